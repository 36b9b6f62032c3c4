#include "app/run.h"

#include <string>

#include "app/command_line.h"
#include "app/many_maps.h"
#include "app/messages.h"
#include "app/progress.h"
#include "app/run_support.h"
#include "files/console_stream.h"
#include "map/bsp_format.h"
#include "map/map_file.h"
#include "map/write_back.h"
#include "textures/change_summary.h"
#include "textures/replace.h"
#include "textures/swap_file.h"
#include "textures/usage_report.h"

namespace skarnel {

void write_text(std::FILE* stream, std::string_view text) {
  clear_progress_line();
  write_stream(stream, text);
  (void)std::fflush(stream);
}

// Output the user asked for that did not reach its reader is no success.
int finish_output(std::FILE* out, std::FILE* err) {
  if (!flush_stream(out)) {
    write_text(err, message_text(Message::kCannotWriteOutput));
    return kExitFailure;
  }
  return kExitSuccess;
}

namespace {

int report_job(const RunOptions& options, std::FILE* out, std::FILE* err, FileSystem& machine) {
  Progress progress(progress_stream(err));
  ProgressFileSystem fs(machine, progress);
  OpenedMap opened(fs);
  if (const auto error = open_map(fs, options.map_path, MapLock::kNone, &opened.map)) {
    write_text(err, message_text(*error, options.map_path));
    return kExitFailure;
  }
  progress.start(std::uint64_t{opened.map.faces.count} * kFaceRecordSize, 1,
                 Progress::Numbered::kNo);
  progress.start_map(1, options.map_path);
  UsageTally tally;
  const FaceVisitor count = [&tally](std::uint8_t* records, std::size_t records_count) {
    tally.add_faces(records, records_count);
  };
  if (stream_map(fs, opened.map, count, nullptr) != StreamResult::kDone) {
    write_text(err, message_text(MapError::kCannotRead, options.map_path));
    return kExitFailure;
  }
  progress.clear();
  print_texture_usage_report(out, tally.sorted_rows(), opened.map.faces.count);
  return finish_output(out, err);
}

int replace_job(const RunOptions& options, const char* invocation_name, std::FILE* out,
                std::FILE* err, FileSystem& fs) {
  OpenedMap opened(fs);
  // A dry run only reads, so it neither takes nor waits for the lock.
  const MapLock lock = options.dry_run ? MapLock::kNone : MapLock::kExclusive;
  if (const auto error = open_map(fs, options.map_path, lock, &opened.map)) {
    write_text(err, message_text(*error, options.map_path));
    return kExitFailure;
  }
  SwapList swap_file_list;
  if (options.swap_file_path && !load_swap_file(fs, swap_file_open_path(*options.swap_file_path),
                                                SwapFileKind::kNamed, &swap_file_list)) {
    write_text(err, message_text(Message::kSwapFileMissing, *options.swap_file_path));
    return kExitFailure;
  }
  // The default swap file is optional: when it cannot be read its list stays
  // empty and nothing is said.
  const std::string default_path = default_swap_file_path(invocation_name);
  SwapList default_swap_file_list;
  (void)load_swap_file(fs, default_path, SwapFileKind::kDefault, &default_swap_file_list);

  PairIndex index({&options.command_line_list, &swap_file_list, &default_swap_file_list});
  const FaceVisitor rename = [&index](std::uint8_t* records, std::size_t count) {
    (void)index.apply(records, count);
  };
  if (options.dry_run) {
    if (stream_map(fs, opened.map, rename, nullptr) != StreamResult::kDone) {
      write_text(err, message_text(MapError::kCannotRead, options.map_path));
      return kExitFailure;
    }
  } else if (const auto failure =
                 write_back_with_backup(fs, opened.map, options.backup_mode, rename)) {
    write_text(err, message_text(failure->error, failure->path));
    return kExitFailure;
  }
  if (!options.dry_run && !options.verbose) return kExitSuccess;
  const std::array<PairSource, 3> sources = {
      PairSource{&options.command_line_list, ""},
      PairSource{&swap_file_list, options.swap_file_path.value_or("")},
      PairSource{&default_swap_file_list, default_path}};
  write_text(out, format_change_summary(sources, index, opened.map.faces.count, options.dry_run));
  return finish_output(out, err);
}

}  // namespace

int run_skarnel(int argc, const char* const* argv, std::FILE* out, std::FILE* err, FileSystem& fs) {
  // Flushed at once, so that the banner stays ahead of any message even when
  // both streams end up in one file.
  write_text(out, kBanner);

  RunOptions options;
  std::string messages;
  const ParseStatus parsed = parse_command_line(argc, argv, &options, &messages);
  if (!messages.empty()) write_text(err, messages);
  switch (parsed) {
    case ParseStatus::kOk:
      break;
    case ParseStatus::kUsageError:
    case ParseStatus::kNameTooLong:
    case ParseStatus::kOptionAfterMap:
      return kExitFailure;
    case ParseStatus::kHelp:
      write_text(out, std::string(kUsageText) + std::string(kLongOptionsText));
      return finish_output(out, err);
    case ParseStatus::kVersion:
      write_text(out, version_text());
      return finish_output(out, err);
  }
  if (options.many_maps) return many_maps_job(options, argc > 0 ? argv[0] : "", out, err, fs);
  if (options.list_only) return report_job(options, out, err, fs);
  return replace_job(options, argc > 0 ? argv[0] : "", out, err, fs);
}

}  // namespace skarnel
