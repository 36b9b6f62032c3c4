#include "app/many_maps.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/archive_maps_job.h"
#include "app/count_faces.h"
#include "app/messages.h"
#include "app/progress.h"
#include "app/run.h"
#include "app/run_support.h"
#include "console/console_stream.h"
#include "map/bsp_format.h"
#include "map/map_file.h"
#include "map/map_set.h"
#include "map/recovery.h"
#include "map/write_back.h"
#include "textures/change_summary.h"
#include "textures/replace.h"
#include "textures/swap_file.h"
#include "textures/threads.h"
#include "textures/usage_report.h"

namespace skarnel {
namespace {

std::optional<int> refuse_map_set(FileSystem& fs, const std::vector<std::string>& paths,
                                  BackupSharing sharing, Console& console) {
  const auto refusal = check_map_set(fs, paths, sharing);
  if (!refusal) return std::nullopt;
  return console.fail(message_text(*refusal));
}

// Opens each map in turn, as a single run would, so that the first map that
// cannot be opened or is no good map ends the run before any is read
// through.
struct MapSizes {
  std::uint64_t face_bytes = 0;     // that reading every map's faces will take
  std::uint64_t largest_faces = 0;  // of one map
  std::uint64_t faces = 0;          // of every map
};

std::optional<int> check_headers(FileSystem& fs, const std::vector<std::string>& paths,
                                 Console& console, MapSizes* sizes) {
  for (const std::string& path : paths) {
    OpenedMap opened(fs);
    if (const auto error = open_map(fs, path, MapLock::kShared, &opened.map)) {
      return console.fail(message_text(*error, path));
    }
    const std::uint64_t faces = opened.map.faces.count;
    sizes->face_bytes += kHeaderSize + faces * kFaceRecordSize;
    sizes->largest_faces = faces > sizes->largest_faces ? faces : sizes->largest_faces;
    sizes->faces += faces;
  }
  return std::nullopt;
}

}  // namespace

int report_maps(const RunOptions& options, const std::vector<std::string>& paths,
                const Presentation& presentation, Console& console, FileSystem& fs) {
  Progress& progress = console.progress();
  MapSizes sizes;
  if (presentation.set_checked_first) {
    if (const auto refused = refuse_map_set(fs, paths, BackupSharing::kNoBackups, console)) {
      return *refused;
    }
    if (const auto failed = check_headers(fs, paths, console, &sizes)) return *failed;
  }

  // One tally for every map: its memory grows with the distinct names.
  // Counting fills a tally afresh, so each map is tallied alone and added to
  // the whole; the data formats give each map's own rows as well.
  const bool by_map = presentation.map_column && (options.format == OutputFormat::kTsv ||
                                                  options.format == OutputFormat::kJson);
  UsageTally tally;
  ReportSections sections;
  ProgressFileSystem counted(fs, progress);
  // A numbered line counts every map's header too; one without numbers,
  // the map's faces alone.
  if (presentation.numbered) {
    progress.start(sizes.face_bytes, paths.size(), Progress::Numbered::kYes);
  }
  std::uint64_t faces = 0;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (presentation.numbered) progress.start_map(i + 1, paths[i]);
    OpenedMap opened(counted);
    if (const auto error = open_map(counted, paths[i], MapLock::kShared, &opened.map)) {
      return console.fail(message_text(*error, paths[i]));
    }
    if (!presentation.numbered) {
      progress.start(std::uint64_t{opened.map.faces.count} * kFaceRecordSize, 1,
                     Progress::Numbered::kNo);
      progress.start_map(1, paths[i]);
    }
    const unsigned threads = threads_for_faces(opened.map.faces.count, available_cores());
    UsageTally map_tally;
    if (const StreamResult result = tally_map(counted, opened.map, threads, &map_tally);
        result != StreamResult::kDone) {
      return console.fail(message_text(result, paths[i]));
    }
    faces += opened.map.faces.count;
    if (by_map) sections.push_back({paths[i], map_tally.sorted_rows(threads)});
    if (paths.size() == 1) {
      tally = std::move(map_tally);
    } else {
      tally.merge(map_tally);
    }
  }
  std::optional<TextureFileSet> files;
  if (const auto failed = check_texture_files(options, fs, console, &files)) return *failed;
  return write_report(options, tally.sorted_rows(threads_for_faces(faces, available_cores())),
                      static_cast<std::int64_t>(faces), files, console, sections);
}

namespace {

// What the pairs did in one map: only the pairs that renamed a face there,
// so that the run's memory grows with the names the maps use, not with
// the pairs times the maps.
struct MapSummary {
  struct Share {
    std::uint32_t pair;
    std::uint64_t faces;
  };
  std::vector<Share> renamed_by_pair;
  std::vector<Share> kept_by_pair;  // the faces a pair matched and left as they were
  std::uint64_t faces = 0;
};

// The index counts for every map together; each map's share is what they
// grew by while it was streamed.
class MapShares {
 public:
  explicit MapShares(const PairIndex& index)
      : index_(index), counted_(index.renamed_by_pair()), kept_(index.kept_by_pair()) {}
  // The share of the map streamed since the last call (or since the start).
  MapSummary take(std::uint64_t faces) {
    MapSummary summary;
    summary.faces = faces;
    take_shares(index_.renamed_by_pair(), &counted_, &summary.renamed_by_pair);
    take_shares(index_.kept_by_pair(), &kept_, &summary.kept_by_pair);
    return summary;
  }

 private:
  static void take_shares(const std::vector<std::int64_t>& now, std::vector<std::int64_t>* counted,
                          std::vector<MapSummary::Share>* shares) {
    for (std::size_t pair = 0; pair < counted->size(); ++pair) {
      const std::int64_t share = now[pair] - (*counted)[pair];
      if (share == 0) continue;
      shares->push_back({static_cast<std::uint32_t>(pair), static_cast<std::uint64_t>(share)});
      (*counted)[pair] = now[pair];
    }
    shares->shrink_to_fit();
  }

  const PairIndex& index_;
  std::vector<std::int64_t> counted_;
  std::vector<std::int64_t> kept_;
};

// Writes the summary a map at a time, so that only one map's lines are
// ever held as text.
// What the recoveries of dead runs did (or would do) comes first.
void write_summary(const RunOptions& options, const SwapLists& lists, const PairIndex& index,
                   const std::vector<MapSummary>& maps, const std::vector<Recovered>& recovered,
                   Console& console) {
  const PairLists sources = pair_lists_of(options, lists);
  std::vector<std::int64_t> renamed_by_pair(index.renamed_by_pair().size(), 0);
  if (options.format != OutputFormat::kTable) {
    // Standard output holds the data alone.
    if (options.dry_run || options.verbose) console.tell(format_lines_without_pair(sources));
    if (!recovered.empty()) console.tell(recovery_lines(recovered, options.dry_run));
    std::vector<SummarySection> sections;
    std::uint64_t faces = 0;
    std::vector<std::int64_t> kept_by_pair(renamed_by_pair.size(), 0);
    for (std::size_t i = 0; i < maps.size(); ++i) {
      for (const MapSummary::Share& share : maps[i].renamed_by_pair) {
        renamed_by_pair[share.pair] = static_cast<std::int64_t>(share.faces);
      }
      for (const MapSummary::Share& share : maps[i].kept_by_pair) {
        kept_by_pair[share.pair] = static_cast<std::int64_t>(share.faces);
      }
      sections.push_back(
          {options.map_paths[i], summary_rows(sources, index, renamed_by_pair, kept_by_pair)});
      for (const MapSummary::Share& share : maps[i].renamed_by_pair) {
        renamed_by_pair[share.pair] = 0;
      }
      for (const MapSummary::Share& share : maps[i].kept_by_pair) kept_by_pair[share.pair] = 0;
      faces += maps[i].faces;
    }
    (void)write_summary_data(options, sections, faces, console.out());
    return;
  }
  if (!recovered.empty()) console.say(recovery_lines(recovered, options.dry_run));
  console.say(format_lines_without_pair(sources));
  std::int64_t renamed = 0;
  std::uint64_t faces = 0;
  std::vector<std::int64_t> kept_by_pair(renamed_by_pair.size(), 0);
  for (std::size_t i = 0; i < maps.size(); ++i) {
    for (const MapSummary::Share& share : maps[i].renamed_by_pair) {
      renamed_by_pair[share.pair] = static_cast<std::int64_t>(share.faces);
    }
    for (const MapSummary::Share& share : maps[i].kept_by_pair) {
      kept_by_pair[share.pair] = static_cast<std::int64_t>(share.faces);
    }
    console.say(options.map_paths[i] + "\n");
    std::int64_t changed = 0;
    console.say(format_pair_lines(sources, index, renamed_by_pair, kept_by_pair, &changed));
    for (const MapSummary::Share& share : maps[i].renamed_by_pair) renamed_by_pair[share.pair] = 0;
    for (const MapSummary::Share& share : maps[i].kept_by_pair) kept_by_pair[share.pair] = 0;
    renamed += changed;
    faces += maps[i].faces;
  }
  console.say(format_many_maps_total(renamed, faces, maps.size(), options.dry_run));
}

// Numbered backups keep each version under its own number, so maps may
// share a backup name; simple ones would replace each other's.
BackupSharing backup_sharing(const RunOptions& options) {
  return options.backup_mode == BackupMode::kNumbered ? BackupSharing::kAllowed
                                                      : BackupSharing::kRefused;
}

int dry_run_job(const RunOptions& options, const char* invocation_name, Console& console,
                Progress& progress, FileSystem& fs) {
  const std::vector<std::string>& paths = options.map_paths;
  if (const auto refused = refuse_map_set(fs, paths, backup_sharing(options), console)) {
    return *refused;
  }
  SwapLists lists;
  const bool swap_file_read = load_swap_lists(options, invocation_name, fs, &lists);
  MapSizes sizes;
  if (const auto failed = check_headers(fs, paths, console, &sizes)) return *failed;
  if (!swap_file_read) return console.fail(Message::kSwapFileMissing, *options.swap_file_path);
  if (const std::string failed = swap_read_failure_text(pair_lists_of(options, lists));
      !failed.empty()) {
    return console.fail(failed);
  }

  PairIndex index(pair_lists_of(options, lists),
                  threads_for_faces(sizes.largest_faces, available_cores()), options.pair_match,
                  options.name_case);
  const FaceVisitor rename = [&index](std::uint8_t* records, std::size_t count) {
    (void)index.apply(records, count);
  };
  ProgressFileSystem counted(fs, progress);
  progress.start(sizes.face_bytes, paths.size(), Progress::Numbered::kYes);
  std::vector<MapSummary> maps;
  std::vector<Recovered> recovered;
  MapShares shares(index);
  for (std::size_t i = 0; i < paths.size(); ++i) {
    progress.start_map(i + 1, paths[i]);
    OpenedMap opened(counted);
    if (const auto error = open_map(counted, paths[i], MapLock::kShared, &opened.map)) {
      return console.fail(message_text(*error, paths[i]));
    }
    // What the real run would refuse before writing, the dry run refuses too.
    if (const auto refused = check_backup_name(counted, opened.map)) {
      return console.fail(message_text(refused->error, refused->path));
    }
    if (const StreamResult result = stream_map(counted, opened.map, rename, nullptr);
        result != StreamResult::kDone) {
      return console.fail(message_text(result, paths[i]));
    }
    if (index.too_long_name()) {
      return console.fail(name_too_long_text(*index.too_long_name(), paths[i]));
    }
    maps.push_back(shares.take(opened.map.faces.count));
    add_recovered(counted, &recovered,
                  recover_beside(counted, opened.map, RecoveryMode::kDescribe));
  }
  write_summary(options, lists, index, maps, recovered, console);
  return console.finish();
}

// Every map is locked for the whole run, in one fixed order; every map is
// streamed into its new file and every check made before the first map is
// put in place. Until the last is, any failure undoes every map.
int replace_job(const RunOptions& options, const char* invocation_name, Console& console,
                Progress& progress, FileSystem& fs, RunSignals& signals) {
  const std::vector<std::string>& paths = options.map_paths;
  if (const auto refused = refuse_map_set(fs, paths, backup_sharing(options), console)) {
    return *refused;
  }
  SwapLists lists;
  const bool swap_file_read = load_swap_lists(options, invocation_name, fs, &lists);

  ProgressFileSystem counted(fs, progress);
  // Declared before the write-back, so that the maps stay open (and locked)
  // until its undo has run.
  std::vector<std::unique_ptr<OpenedMap>> opened(paths.size());
  for (const std::size_t i : lock_order(fs, paths)) {
    opened[i] = std::make_unique<OpenedMap>(counted);
    if (const auto error = open_map(counted, paths[i], MapLock::kExclusive, &opened[i]->map)) {
      return console.fail(message_text(*error, paths[i]));
    }
  }
  if (!swap_file_read) return console.fail(Message::kSwapFileMissing, *options.swap_file_path);
  if (const std::string failed = swap_read_failure_text(pair_lists_of(options, lists));
      !failed.empty()) {
    return console.fail(failed);
  }

  std::uint64_t total = 0;
  std::uint64_t largest = 0;
  for (const auto& map : opened) {
    total += map->map.size();
    largest = map->map.faces.count > largest ? map->map.faces.count : largest;
  }
  PairIndex index(pair_lists_of(options, lists), threads_for_faces(largest, available_cores()),
                  options.pair_match, options.name_case);
  const FaceVisitor rename = [&index](std::uint8_t* records, std::size_t count) {
    (void)index.apply(records, count);
  };
  std::vector<const MapFile*> maps_read;
  for (const auto& map : opened) maps_read.push_back(&map->map);
  if (const auto refused = refuse_too_long_names(options, index, fs, maps_read, console)) {
    return *refused;
  }
  WriteBack write_back(counted, signals, options.backup_mode);
  std::vector<MapSummary> maps;
  MapShares shares(index);
  progress.start(total, paths.size(), Progress::Numbered::kYes);
  for (std::size_t i = 0; i < paths.size(); ++i) {
    progress.start_map(i + 1, paths[i]);
    if (const auto failure = write_back.prepare(opened[i]->map, rename)) {
      return console.fail(message_text(failure->error, failure->path));
    }
    maps.push_back(shares.take(opened[i]->map.faces.count));
  }
  // The summary has reached its reader before the first map's name moves: a
  // summary that cannot be written stops the run with every file as it was.
  const std::function<bool()> before_commit = [&] {
    // The maps are read: what is left takes no time worth showing.
    progress.stop();
    if (!options.verbose && options.format == OutputFormat::kTable) return true;
    write_summary(options, lists, index, maps, write_back.recovered(), console);
    return console.flushed();
  };
  if (const auto failure = write_back.commit(before_commit)) {
    return console.fail(message_text(failure->error, failure->path));
  }
  return kExitSuccess;
}

}  // namespace

int many_maps_job(const RunOptions& options, const char* invocation_name, Console& console,
                  FileSystem& fs, RunSignals& signals) {
  // Archives stand for the maps inside them.
  if (const auto status = archive_maps_job(options, invocation_name, console, fs)) return *status;
  Progress& progress = console.progress();
  if (options.list_only) return report_maps(options, options.map_paths, {}, console, fs);
  if (options.dry_run) return dry_run_job(options, invocation_name, console, progress, fs);
  return replace_job(options, invocation_name, console, progress, fs, signals);
}

}  // namespace skarnel
