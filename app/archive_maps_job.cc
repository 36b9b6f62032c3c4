#include "app/archive_maps_job.h"

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "app/count_faces.h"
#include "app/messages.h"
#include "app/progress.h"
#include "app/run.h"
#include "app/run_support.h"
#include "map/bsp_format.h"
#include "map/map_archive.h"
#include "map/map_file.h"
#include "map/map_set.h"
#include "map/write_back.h"
#include "textures/change_summary.h"
#include "textures/replace.h"
#include "textures/swap_file.h"
#include "textures/threads.h"
#include "textures/usage_report.h"

namespace skarnel {
namespace {

// One map of the run: a file on disk, or an entry of an archive.
struct MapItem {
  std::string name;                // what messages name: the path, or ARCHIVE:ENTRY
  std::string path;                // the map's path, or the archive's
  MapArchive* archive = nullptr;   // none for a map on disk
  std::size_t entry = 0;           // in archive->maps()
  std::uint64_t faces = 0;         // once its header is checked
  std::uint64_t stream_bytes = 0;  // that the progress line counts for it
};

std::string error_text(const ArchiveMapError& error, const MapItem& item) {
  if (const auto* map_error = std::get_if<MapError>(&error)) {
    return message_text(*map_error, item.name);
  }
  return message_text(std::get<ArchiveError>(error), item.path);
}

// The maps of the run in the order given, each archive's in entry order.
// Every map's header is checked before any map is read through, as for
// maps on disk, so that a bad one ends the run first.
class MapItems {
 public:
  // `archives` says which of `paths` are archives.
  std::optional<int> gather(FileSystem& fs, const std::vector<std::string>& paths,
                            const std::vector<bool>& archives, Console& console) {
    for (std::size_t at = 0; at < paths.size(); ++at) {
      const std::string& path = paths[at];
      if (!archives[at]) {
        OpenedMap opened(fs);
        if (const auto error = open_map(fs, path, MapLock::kShared, &opened.map)) {
          return console.fail(message_text(*error, path));
        }
        const std::uint64_t faces = opened.map.faces.count;
        items_.push_back({path, path, nullptr, 0, faces, kHeaderSize + faces * kFaceRecordSize});
        continue;
      }
      archives_.push_back(std::make_unique<MapArchive>());
      MapArchive& archive = *archives_.back();
      if (const auto error = archive.open(fs, path)) {
        return console.fail(message_text(*error, path));
      }
      for (std::size_t i = 0; i < archive.maps().size(); ++i) {
        const ArchiveMap& map = archive.maps()[i];
        MapItem item{archive_map_name(path, map.entry), path, &archive, i, 0, map.stored_size};
        if (const auto error = archive.check_map(i)) return console.fail(error_text(*error, item));
        item.faces = archive.maps()[i].faces.count;
        items_.push_back(std::move(item));
      }
    }
    return std::nullopt;
  }

  const std::vector<MapItem>& items() const { return items_; }
  std::uint64_t stream_bytes() const {
    std::uint64_t bytes = 0;
    for (const MapItem& item : items_) bytes += item.stream_bytes;
    return bytes;
  }
  std::uint64_t largest_faces() const {
    std::uint64_t largest = 0;
    for (const MapItem& item : items_) largest = item.faces > largest ? item.faces : largest;
    return largest;
  }

 private:
  std::vector<std::unique_ptr<MapArchive>> archives_;
  std::vector<MapItem> items_;
};

int report_job(const RunOptions& options, const std::vector<bool>& archives, Console& console,
               FileSystem& fs) {
  Progress& progress = console.progress();
  ProgressFileSystem counted(fs, progress);
  MapItems maps;
  if (const auto failed = maps.gather(counted, options.map_paths, archives, console)) {
    return *failed;
  }
  const std::vector<MapItem>& items = maps.items();

  const bool by_map = options.format == OutputFormat::kTsv || options.format == OutputFormat::kJson;
  UsageTally tally;
  ReportSections sections;
  progress.start(maps.stream_bytes(), items.size(), Progress::Numbered::kYes);
  std::uint64_t faces = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const MapItem& item = items[i];
    progress.start_map(i + 1, item.name);
    UsageTally map_tally;
    unsigned threads = 1;
    if (item.archive == nullptr) {
      OpenedMap opened(counted);
      if (const auto error = open_map(counted, item.path, MapLock::kShared, &opened.map)) {
        return console.fail(message_text(*error, item.name));
      }
      threads = threads_for_faces(opened.map.faces.count, available_cores());
      if (const StreamResult result = tally_map(counted, opened.map, threads, &map_tally);
          result != StreamResult::kDone) {
        return console.fail(message_text(result, item.name));
      }
      faces += opened.map.faces.count;
    } else {
      const FaceVisitor count = [&map_tally](std::uint8_t* records, std::size_t records_count) {
        map_tally.add_faces(records, records_count);
      };
      if (const auto error = item.archive->stream_map(item.entry, count)) {
        return console.fail(error_text(*error, item));
      }
      faces += item.faces;
    }
    if (by_map) sections.push_back({item.name, map_tally.sorted_rows(threads)});
    tally.merge(map_tally);
  }
  progress.stop();
  std::optional<TextureFileSet> files;
  if (const auto failed = check_texture_files(options, fs, console, &files)) return *failed;
  return write_report(options, tally.sorted_rows(threads_for_faces(faces, available_cores())),
                      static_cast<std::int64_t>(faces), files, console, sections);
}

// What the pairs did in one map: the pairs that renamed a face there, and
// those that matched faces and left them, so that memory grows with the
// names the maps use, not with pairs times maps.
struct MapShare {
  std::vector<std::pair<std::uint32_t, std::int64_t>> renamed_by_pair;
  std::vector<std::pair<std::uint32_t, std::int64_t>> kept_by_pair;
  std::uint64_t faces = 0;
};

// What the counts `now` grew by since `counted`, which then takes them.
std::vector<std::pair<std::uint32_t, std::int64_t>> grown(const std::vector<std::int64_t>& now,
                                                          std::vector<std::int64_t>* counted) {
  std::vector<std::pair<std::uint32_t, std::int64_t>> shares;
  for (std::size_t pair = 0; pair < counted->size(); ++pair) {
    if (now[pair] == (*counted)[pair]) continue;
    shares.emplace_back(static_cast<std::uint32_t>(pair), now[pair] - (*counted)[pair]);
    (*counted)[pair] = now[pair];
  }
  return shares;
}

// The index counts for every map together; a map's share is what the counts
// grew by while it was streamed.
MapShare take_share(const PairIndex& index, std::uint64_t faces, std::vector<std::int64_t>* counted,
                    std::vector<std::int64_t>* kept) {
  MapShare share;
  share.faces = faces;
  share.renamed_by_pair = grown(index.renamed_by_pair(), counted);
  share.kept_by_pair = grown(index.kept_by_pair(), kept);
  return share;
}

// The summary of a run over many maps, a map at a time, after what the
// recoveries of dead runs would do.
int write_dry_run_summary(const RunOptions& options, const PairLists& lists, const PairIndex& index,
                          const std::vector<MapItem>& items, const std::vector<MapShare>& shares,
                          const std::vector<Recovered>& recovered, Console& console) {
  std::vector<std::int64_t> renamed_by_pair(index.renamed_by_pair().size(), 0);
  std::vector<std::int64_t> kept_by_pair(renamed_by_pair.size(), 0);
  const auto set_share = [&](const MapShare& share, bool on) {
    for (const auto& [pair, faces] : share.renamed_by_pair) renamed_by_pair[pair] = on ? faces : 0;
    for (const auto& [pair, faces] : share.kept_by_pair) kept_by_pair[pair] = on ? faces : 0;
  };
  std::uint64_t faces = 0;
  if (options.format != OutputFormat::kTable) {
    // Standard output holds the data alone.
    console.tell(format_lines_without_pair(lists));
    if (!recovered.empty()) console.tell(recovery_lines(recovered, true));
    std::vector<SummarySection> sections;
    for (std::size_t i = 0; i < items.size(); ++i) {
      set_share(shares[i], true);
      sections.push_back(
          {items[i].name, summary_rows(lists, index, renamed_by_pair, kept_by_pair)});
      set_share(shares[i], false);
      faces += shares[i].faces;
    }
    (void)write_summary_data(options, sections, faces, console.out());
    return console.finish();
  }
  if (!recovered.empty()) console.say(recovery_lines(recovered, true));
  console.say(format_lines_without_pair(lists));
  std::int64_t renamed = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    set_share(shares[i], true);
    std::int64_t changed = 0;
    console.say(items[i].name + "\n" +
                format_pair_lines(lists, index, renamed_by_pair, kept_by_pair, &changed));
    set_share(shares[i], false);
    renamed += changed;
    faces += shares[i].faces;
  }
  console.say(format_many_maps_total(renamed, faces, items.size(), true));
  return console.finish();
}

int dry_run_job(const RunOptions& options, const char* invocation_name,
                const std::vector<bool>& archives, Console& console, FileSystem& fs) {
  // The swap files are read before any map is opened; a missing -f file is
  // told once the maps are found.
  SwapLists swap_lists;
  const bool swap_file_read = load_swap_lists(options, invocation_name, fs, &swap_lists);

  Progress& progress = console.progress();
  ProgressFileSystem counted(fs, progress);
  MapItems maps;
  if (const auto failed = maps.gather(counted, options.map_paths, archives, console)) {
    return *failed;
  }
  if (!swap_file_read) return console.fail(Message::kSwapFileMissing, *options.swap_file_path);
  const std::vector<MapItem>& items = maps.items();
  const PairLists lists = pair_lists_of(options, swap_lists);
  if (const std::string failed = swap_read_failure_text(lists); !failed.empty()) {
    return console.fail(failed);
  }
  PairIndex index(lists, threads_for_faces(maps.largest_faces(), available_cores()),
                  options.pair_match, options.name_case);
  const FaceVisitor rename = [&index](std::uint8_t* records, std::size_t count) {
    (void)index.apply(records, count);
  };
  std::vector<std::int64_t> counted_by_pair = index.renamed_by_pair();
  std::vector<std::int64_t> kept_by_pair = index.kept_by_pair();
  std::vector<MapShare> shares;
  std::vector<Recovered> recovered;
  progress.start(maps.stream_bytes(), items.size(), Progress::Numbered::kYes);
  for (std::size_t i = 0; i < items.size(); ++i) {
    const MapItem& item = items[i];
    progress.start_map(i + 1, item.name);
    if (item.archive == nullptr) {
      OpenedMap opened(counted);
      if (const auto error = open_map(counted, item.path, MapLock::kShared, &opened.map)) {
        return console.fail(message_text(*error, item.name));
      }
      // What the real run would refuse before writing, the dry run refuses too.
      if (const auto refused = check_backup_name(counted, opened.map)) {
        return console.fail(message_text(refused->error, refused->path));
      }
      if (const StreamResult result = stream_map(counted, opened.map, rename, nullptr);
          result != StreamResult::kDone) {
        return console.fail(message_text(result, item.name));
      }
      const std::vector<Recovered> steps =
          recover_beside(counted, opened.map, RecoveryMode::kDescribe);
      recovered.insert(recovered.end(), steps.begin(), steps.end());
    } else if (const auto error = item.archive->stream_map(item.entry, rename)) {
      return console.fail(error_text(*error, item));
    }
    if (index.too_long_name()) {
      return console.fail(name_too_long_text(*index.too_long_name(), item.name));
    }
    shares.push_back(take_share(index, item.faces, &counted_by_pair, &kept_by_pair));
  }
  progress.stop();
  return write_dry_run_summary(options, lists, index, items, shares, recovered, console);
}

}  // namespace

std::optional<int> archive_maps_job(const RunOptions& options, const char* invocation_name,
                                    Console& console, FileSystem& fs) {
  const std::vector<std::string>& paths = options.map_paths;
  // Paths given twice, and maps whose backups would be one file, are
  // refused by the run over maps on disk before any file is opened. An
  // archive has no backup, but it is not known for one yet: it is taken as a
  // map there.
  const bool simple_backups = !options.list_only && options.backup_mode != BackupMode::kNumbered;
  if (check_map_set(fs, paths,
                    simple_backups ? BackupSharing::kRefused : BackupSharing::kAllowed)) {
    return std::nullopt;
  }
  std::vector<bool> archives;
  std::optional<std::string> first_archive;
  for (const std::string& path : paths) {
    archives.push_back(is_zip_archive(fs, path));
    if (archives.back() && !first_archive) first_archive = path;
  }
  if (!first_archive) return std::nullopt;
  if (!options.list_only && !options.dry_run) {
    return console.fail(message_text(Message::kArchiveNotRenamed, *first_archive));
  }
  if (options.list_only) return report_job(options, archives, console, fs);
  return dry_run_job(options, invocation_name, archives, console, fs);
}

}  // namespace skarnel
