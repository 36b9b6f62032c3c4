#include "app/many_maps.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/messages.h"
#include "app/progress.h"
#include "app/run.h"
#include "app/run_support.h"
#include "map/bsp_format.h"
#include "map/map_file.h"
#include "map/map_set.h"
#include "textures/change_summary.h"
#include "textures/replace.h"
#include "textures/swap_file.h"
#include "textures/usage_report.h"

namespace skarnel {
namespace {

// The console of one run, with the progress line erased before each write.
class Console {
 public:
  Console(std::FILE* out, std::FILE* err, Progress& progress)
      : out_(out), err_(err), progress_(progress) {}

  void say(std::string_view text) {
    progress_.clear();
    write_text(out_, text);
  }
  int fail(std::string_view text) {
    progress_.clear();
    write_text(err_, text);
    return kExitFailure;
  }
  int fail(Message message, std::string_view subject) {
    return fail(message_text(message, subject));
  }
  int finish() {
    progress_.clear();
    return finish_output(out_, err_);
  }
  std::FILE* out() {
    progress_.clear();
    return out_;
  }
  std::FILE* err() {
    progress_.clear();
    return err_;
  }

 private:
  std::FILE* out_;
  std::FILE* err_;
  Progress& progress_;
};

std::optional<int> refuse_map_set(FileSystem& fs, const std::vector<std::string>& paths,
                                  BackupSharing sharing, Console& console) {
  const auto refusal = check_map_set(fs, paths, sharing);
  if (!refusal) return std::nullopt;
  switch (refusal->error) {
    case MapSetError::kGivenTwice:
      return console.fail(Message::kGivenTwice, refusal->second);
    case MapSetError::kSharedBackup:
      return console.fail(shared_backup_text(refusal->first, refusal->second, refusal->backup));
  }
  return kExitFailure;
}

// Opens each map in turn, as a single run would, so that the first map that
// cannot be opened or is no good map ends the run before any is read
// through. Gives the bytes that reading the maps' faces will take.
std::optional<int> check_headers(FileSystem& fs, const std::vector<std::string>& paths,
                                 Console& console, std::uint64_t* face_bytes) {
  *face_bytes = 0;
  for (const std::string& path : paths) {
    OpenedMap opened(fs);
    if (const auto error = open_map(fs, path, MapLock::kShared, &opened.map)) {
      return console.fail(message_text(*error, path));
    }
    *face_bytes += kHeaderSize + std::uint64_t{opened.map.faces.count} * kFaceRecordSize;
  }
  return std::nullopt;
}

int report_job(const RunOptions& options, Console& console, Progress& progress, FileSystem& fs) {
  const std::vector<std::string>& paths = options.map_paths;
  if (const auto refused = refuse_map_set(fs, paths, BackupSharing::kAllowed, console)) {
    return *refused;
  }
  std::uint64_t total = 0;
  if (const auto failed = check_headers(fs, paths, console, &total)) return *failed;

  // One tally for every map: its memory grows with the distinct names. The
  // data formats give each map's own rows as well, so each map is tallied
  // alone first and added to the whole.
  const bool by_map = options.format == OutputFormat::kTsv || options.format == OutputFormat::kJson;
  UsageTally tally;
  UsageTally map_tally;
  ReportSections sections;
  const FaceVisitor count = [&](std::uint8_t* records, std::size_t records_count) {
    (by_map ? map_tally : tally).add_faces(records, records_count);
  };
  ProgressFileSystem counted(fs, progress);
  progress.start(total, paths.size(), Progress::Numbered::kYes);
  std::uint64_t faces = 0;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    progress.start_map(i + 1, paths[i]);
    OpenedMap opened(counted);
    if (const auto error = open_map(counted, paths[i], MapLock::kShared, &opened.map)) {
      return console.fail(message_text(*error, paths[i]));
    }
    if (const StreamResult result = stream_map(counted, opened.map, count, nullptr);
        result != StreamResult::kDone) {
      return console.fail(message_text(result, paths[i]));
    }
    faces += opened.map.faces.count;
    if (by_map) {
      sections.push_back({paths[i], map_tally.sorted_rows()});
      tally.merge(map_tally);
      map_tally = UsageTally();
    }
  }
  std::optional<TextureFileSet> files;
  if (const auto failed = check_texture_files(options, fs, console.err(), &files)) return *failed;
  return write_report(options, tally.sorted_rows(), static_cast<std::int64_t>(faces), files,
                      console.out(), console.err(), sections);
}

// The pairs of the swap files, read once for every map.
struct SwapLists {
  SwapList swap_file;
  SwapList default_swap_file;
  std::string default_path;
};

std::optional<int> load_swap_lists(const RunOptions& options, const char* invocation_name,
                                   FileSystem& fs, Console& console, SwapLists* lists) {
  if (options.swap_file_path &&
      !load_swap_file(fs, *options.swap_file_path, SwapFileKind::kNamed, &lists->swap_file)) {
    return console.fail(Message::kSwapFileMissing, *options.swap_file_path);
  }
  // The default swap file is optional, as in a run over one map.
  lists->default_path = default_swap_file_path(invocation_name);
  (void)load_swap_file(fs, lists->default_path, SwapFileKind::kDefault, &lists->default_swap_file);
  return std::nullopt;
}

// What the pairs did in one map.
struct MapSummary {
  std::vector<std::int64_t> renamed_by_pair;
  std::int64_t renamed = 0;
  std::uint64_t faces = 0;
};

// The index counts for every map together; each map's share is what they
// grew by while it was streamed.
class MapShares {
 public:
  explicit MapShares(const PairIndex& index) : index_(index), counted_(index.renamed_by_pair()) {}
  // The share of the map streamed since the last call (or since the start).
  MapSummary take(std::uint64_t faces) {
    MapSummary summary;
    summary.faces = faces;
    summary.renamed_by_pair = index_.renamed_by_pair();
    for (std::size_t pair = 0; pair < counted_.size(); ++pair) {
      summary.renamed_by_pair[pair] -= counted_[pair];
      summary.renamed += summary.renamed_by_pair[pair];
    }
    counted_ = index_.renamed_by_pair();
    return summary;
  }

 private:
  const PairIndex& index_;
  std::vector<std::int64_t> counted_;
};

std::string format_summary(const RunOptions& options, const SwapLists& lists,
                           const PairIndex& index, const std::vector<MapSummary>& maps) {
  const PairLists sources = {PairList{&options.command_line_list, ""},
                             PairList{&lists.swap_file, options.swap_file_path.value_or("")},
                             PairList{&lists.default_swap_file, lists.default_path}};
  std::string text;
  std::int64_t renamed = 0;
  std::uint64_t faces = 0;
  for (std::size_t i = 0; i < maps.size(); ++i) {
    text.append(options.map_paths[i]);
    text.push_back('\n');
    std::int64_t changed = 0;
    text.append(format_pair_lines(sources, index, maps[i].renamed_by_pair, &changed));
    renamed += changed;
    faces += maps[i].faces;
  }
  text.append(format_many_maps_total(renamed, faces, maps.size(), options.dry_run));
  return text;
}

int dry_run_job(const RunOptions& options, const char* invocation_name, Console& console,
                Progress& progress, FileSystem& fs) {
  const std::vector<std::string>& paths = options.map_paths;
  const BackupSharing sharing = options.backup_mode == BackupMode::kNumbered
                                    ? BackupSharing::kAllowed
                                    : BackupSharing::kRefused;
  if (const auto refused = refuse_map_set(fs, paths, sharing, console)) return *refused;
  SwapLists lists;
  if (const auto failed = load_swap_lists(options, invocation_name, fs, console, &lists)) {
    return *failed;
  }
  std::uint64_t total = 0;
  if (const auto failed = check_headers(fs, paths, console, &total)) return *failed;

  const PairLists pair_lists = {PairList{&options.command_line_list, ""},
                                PairList{&lists.swap_file, options.swap_file_path.value_or("")},
                                PairList{&lists.default_swap_file, lists.default_path}};
  PairIndex index(pair_lists, 1, options.pair_match, options.name_case);
  const FaceVisitor rename = [&index](std::uint8_t* records, std::size_t count) {
    (void)index.apply(records, count);
  };
  ProgressFileSystem counted(fs, progress);
  progress.start(total, paths.size(), Progress::Numbered::kYes);
  std::vector<MapSummary> maps;
  MapShares shares(index);
  for (std::size_t i = 0; i < paths.size(); ++i) {
    progress.start_map(i + 1, paths[i]);
    OpenedMap opened(counted);
    if (const auto error = open_map(counted, paths[i], MapLock::kShared, &opened.map)) {
      return console.fail(message_text(*error, paths[i]));
    }
    if (const StreamResult result = stream_map(counted, opened.map, rename, nullptr);
        result != StreamResult::kDone) {
      return console.fail(message_text(result, paths[i]));
    }
    if (index.too_long_name()) {
      return console.fail(message_text(ParseStatus::kNameTooLong, *index.too_long_name()));
    }
    maps.push_back(shares.take(opened.map.faces.count));
  }
  if (options.format != OutputFormat::kTable) {
    std::vector<SummarySection> sections;
    std::uint64_t faces = 0;
    for (std::size_t i = 0; i < maps.size(); ++i) {
      sections.push_back({paths[i], summary_rows(pair_lists, index, maps[i].renamed_by_pair)});
      faces += maps[i].faces;
    }
    // Whether the data reached its reader, finish() tells.
    (void)write_summary_data(options, sections, faces, console.out());
    return console.finish();
  }
  console.say(format_summary(options, lists, index, maps));
  return console.finish();
}

}  // namespace

int many_maps_job(const RunOptions& options, const char* invocation_name, std::FILE* out,
                  std::FILE* err, FileSystem& fs) {
  Progress progress(progress_stream_for(options, err));
  Console console(out, err, progress);
  if (options.list_only) return report_job(options, console, progress, fs);
  if (options.dry_run) return dry_run_job(options, invocation_name, console, progress, fs);
  // The replacement over many maps is built on the two-phase write-back.
  return console.fail(kUsageText);
}

}  // namespace skarnel
