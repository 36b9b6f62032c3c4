#include "app/run.h"

#include <functional>
#include <new>
#include <string>
#include <vector>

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
#include "textures/map_tally.h"
#include "textures/replace.h"
#include "textures/swap_file.h"
#include "textures/threads.h"
#include "textures/usage_report.h"

namespace skarnel {

void write_text(std::FILE* stream, std::string_view text) {
  clear_progress_line();
  write_stream(stream, text);
  (void)std::fflush(stream);
}

namespace {

bool output_reached(std::FILE* out) { return flush_stream(out); }

}  // namespace

// Output the user asked for that did not reach its reader is no success.
int finish_output(std::FILE* out, std::FILE* err) {
  if (!output_reached(out)) {
    write_text(err, message_text(Message::kCannotWriteOutput));
    return kExitFailure;
  }
  return kExitSuccess;
}

std::string recovery_lines(const std::vector<Recovered>& steps, bool dry_run) {
  std::string text;
  for (const Recovered& step : steps) {
    const bool removed = step.action == Recovered::Action::kRemoved;
    const Message message =
        dry_run ? (removed ? Message::kWouldRemove : Message::kWouldRestore)
                : (removed ? Message::kRecoveredRemoved : Message::kRecoveredRestored);
    text += message_text(message, step.path);
  }
  return text;
}

namespace {

int report_job(const RunOptions& options, std::FILE* out, std::FILE* err, FileSystem& machine) {
  Progress progress(progress_stream(err));
  ProgressFileSystem fs(machine, progress);
  OpenedMap opened(fs);
  if (const auto error = open_map(fs, options.map_path, MapLock::kShared, &opened.map)) {
    write_text(err, message_text(*error, options.map_path));
    return kExitFailure;
  }
  progress.start(std::uint64_t{opened.map.faces.count} * kFaceRecordSize, 1,
                 Progress::Numbered::kNo);
  progress.start_map(1, options.map_path);
  UsageTally tally;
  const unsigned threads = threads_for_faces(opened.map.faces.count, available_cores());
  if (const StreamResult result = tally_map(fs, opened.map, threads, &tally);
      result != StreamResult::kDone) {
    write_text(err, message_text(result, options.map_path));
    return kExitFailure;
  }
  progress.clear();
  print_texture_usage_report(out, tally.sorted_rows(threads), opened.map.faces.count);
  return finish_output(out, err);
}

int replace_job(const RunOptions& options, const char* invocation_name, std::FILE* out,
                std::FILE* err, FileSystem& machine) {
  Progress progress(progress_stream(err));
  ProgressFileSystem fs(machine, progress);
  // The swap files are read before the map is locked, so that a slow pipe
  // holds up no other run on the map. A missing -f file is told after the
  // map is found, as before.
  SwapList swap_file_list;
  const bool swap_file_read =
      !options.swap_file_path || load_swap_file(fs, swap_file_open_path(*options.swap_file_path),
                                                SwapFileKind::kNamed, &swap_file_list);
  // The default swap file is optional: when it cannot be read its list stays
  // empty and nothing is said.
  const std::string default_path = default_swap_file_path(invocation_name);
  SwapList default_swap_file_list;
  if (swap_file_read) {
    (void)load_swap_file(fs, default_path, SwapFileKind::kDefault, &default_swap_file_list);
  }

  OpenedMap opened(fs);
  // A dry run only reads: it waits for a replace run, never for a reader.
  const MapLock lock = options.dry_run ? MapLock::kShared : MapLock::kExclusive;
  if (const auto error = open_map(fs, options.map_path, lock, &opened.map)) {
    write_text(err, message_text(*error, options.map_path));
    return kExitFailure;
  }
  if (!swap_file_read) {
    write_text(err, message_text(Message::kSwapFileMissing, *options.swap_file_path));
    return kExitFailure;
  }
  // A dry run reads the faces only; a replace reads the whole map.
  progress.start(
      options.dry_run ? std::uint64_t{opened.map.faces.count} * kFaceRecordSize : opened.map.size(),
      1, Progress::Numbered::kNo);
  progress.start_map(1, options.map_path);

  const PairLists lists = {PairList{&options.command_line_list, ""},
                           PairList{&swap_file_list, options.swap_file_path.value_or("")},
                           PairList{&default_swap_file_list, default_path}};
  PairIndex index(lists, threads_for_faces(opened.map.faces.count, available_cores()));
  const FaceVisitor rename = [&index](std::uint8_t* records, std::size_t count) {
    (void)index.apply(records, count);
  };
  const auto summary = [&](const std::vector<Recovered>& recovered) {
    return recovery_lines(recovered, options.dry_run) +
           format_change_summary(lists, index, opened.map.faces.count, options.dry_run);
  };

  if (options.dry_run) {
    // What the real run would refuse before writing, the dry run refuses too.
    if (const auto refused = check_backup_name(fs, opened.map)) {
      write_text(err, message_text(refused->error, refused->path));
      return kExitFailure;
    }
    if (const StreamResult result = stream_map(fs, opened.map, rename, nullptr);
        result != StreamResult::kDone) {
      write_text(err, message_text(result, options.map_path));
      return kExitFailure;
    }
    write_text(out, summary(recover_beside(fs, opened.map, RecoveryMode::kDescribe)));
    return finish_output(out, err);
  }

  WriteBack write_back(fs, options.backup_mode);
  // The summary is written, and has reached its reader, before the map's
  // name moves: a summary that cannot be written stops the run like any
  // other failure, with every file as it was.
  const std::function<bool()> before_commit = [&] {
    // The maps are read: what is left takes no time worth showing.
    progress.stop();
    if (!options.verbose) return true;
    write_text(out, summary(write_back.recovered()));
    return output_reached(out);
  };
  auto failure = write_back.prepare(opened.map, rename);
  if (!failure) failure = write_back.commit(before_commit);
  if (failure) {
    write_text(err, message_text(failure->error, failure->path));
    return kExitFailure;
  }
  return kExitSuccess;
}

int run_job(int argc, const char* const* argv, std::FILE* out, std::FILE* err, FileSystem& fs) {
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

}  // namespace

int run_skarnel(int argc, const char* const* argv, std::FILE* out, std::FILE* err, FileSystem& fs) {
  // Every file step is undone while the exception passes, before this.
  try {
    return run_job(argc, argv, out, err, fs);
  } catch (const std::bad_alloc&) {
    write_text(err, kOutOfMemoryText);
    return kExitFailure;
  }
}

}  // namespace skarnel
