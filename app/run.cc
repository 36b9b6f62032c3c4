#include "app/run.h"

#include <functional>
#include <new>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/count_faces.h"
#include "app/many_maps.h"
#include "app/messages.h"
#include "app/progress.h"
#include "app/run_support.h"
#include "console/console_stream.h"
#include "map/bsp_format.h"
#include "map/map_file.h"
#include "map/write_back.h"
#include "textures/change_summary.h"
#include "textures/replace.h"
#include "textures/report_formats.h"
#include "textures/swap_file.h"
#include "textures/texture_files.h"
#include "textures/threads.h"
#include "textures/usage_report.h"

namespace skarnel {

void write_text(std::FILE* stream, std::string_view text) {
  write_stream(stream, text);
  (void)std::fflush(stream);
}

namespace {

bool output_reached(std::FILE* out) { return flush_stream(out); }

}  // namespace

bool Console::flushed() { return output_reached(out_); }

TextSink sink_to(std::FILE* stream) {
  return [stream](std::string_view text) { write_stream(stream, text); };
}

std::FILE* progress_stream_for(const RunOptions& options, std::FILE* err) {
  // With --format no byte of any output may change.
  return options.format == OutputFormat::kTable ? progress_stream(err) : nullptr;
}

std::optional<int> check_texture_files(const RunOptions& options, FileSystem& fs, Console& console,
                                       std::optional<TextureFileSet>* files) {
  if (options.texture_sources.empty()) return std::nullopt;
  files->emplace(options.name_case);
  for (const std::string& source : options.texture_sources) {
    if (const auto failure = (*files)->add_source(fs, source)) {
      return console.fail(message_text(failure->error, failure->path));
    }
  }
  if (const std::string left_out = scripts_left_out_text(**files); !left_out.empty()) {
    console.tell(left_out);
  }
  return std::nullopt;
}

int write_report(const RunOptions& options, const TallyRows& all_rows, std::int64_t faces,
                 const std::optional<TextureFileSet>& files, Console& console,
                 const ReportSections& sections) {
  std::FILE* out = console.out();
  const auto names = static_cast<std::int64_t>(all_rows.size());
  const auto has_no_file = [&files](const TextureTally& row) {
    return !files || !files->has_file(name_text(row.name.data()));
  };
  // Without --textures every row is shown: no copy of a table that can
  // hold a million names.
  TallyRows without_file;
  if (files) {
    for (const TextureTally& row : all_rows) {
      if (has_no_file(row)) without_file.push_back(row);
    }
  }
  const TallyRows& rows = files ? without_file : all_rows;
  const auto missing = static_cast<std::int64_t>(rows.size());
  if (options.format == OutputFormat::kTable) {
    if (files) {
      print_texture_table(out, rows,
                          missing_textures_line(missing, names, options.texture_sources));
    } else {
      print_texture_usage_report(out, rows, faces);
    }
  } else {
    // The map column, when there is one, takes each map's own rows; a swap
    // file wants each name once.
    const bool by_map = !sections.empty() && options.format != OutputFormat::kSwap;
    ReportDataWriter writer(options.format, by_map ? MapColumn::kPath : MapColumn::kNone,
                            sink_to(out));
    if (by_map) {
      for (const ReportSection& section : sections) {
        for (const TextureTally& row : section.rows) {
          if (has_no_file(row)) writer.add_row(section.map, row);
        }
      }
    } else {
      for (const TextureTally& row : rows) writer.add_row({}, row);
    }
    ReportTotals totals{names, faces, static_cast<std::int64_t>(sections.size()), std::nullopt};
    if (files) totals.missing = missing;
    writer.finish(totals);
  }
  // With --format the images go to stderr: stdout holds the format alone.
  if (const std::string images =
          files && options.verbose ? missing_images_text(*files, all_rows) : "";
      !images.empty()) {
    if (options.format == OutputFormat::kTable) {
      console.say(images);
    } else {
      console.tell(images);
    }
  }
  const int status = console.finish();
  if (status == kExitSuccess && files && missing > 0) return kExitMissingTextures;
  return status;
}

int write_summary_data(const RunOptions& options, const std::vector<SummarySection>& sections,
                       std::uint64_t faces, std::FILE* out) {
  const MapColumn column = options.many_maps ? MapColumn::kPath : MapColumn::kNone;
  SummaryDataWriter writer(options.format, column, sink_to(out));
  std::int64_t renamed = 0;
  for (const SummarySection& section : sections) {
    writer.add_rows(section.map, section.rows);
    renamed += changed_faces(section.rows);
  }
  writer.finish({renamed, faces, static_cast<std::int64_t>(sections.size()), options.dry_run});
  return output_reached(out) ? kExitSuccess : kExitFailure;
}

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
    if (step.action == Recovered::Action::kKept) {
      text += kept_aside_text(step.path, step.kept_as, dry_run);
      continue;
    }
    const bool removed = step.action == Recovered::Action::kRemoved;
    const Message message =
        dry_run ? (removed ? Message::kWouldRemove : Message::kWouldRestore)
                : (removed ? Message::kRecoveredRemoved : Message::kRecoveredRestored);
    text += message_text(message, step.path);
  }
  return text;
}

// Reads the swap files before any map is locked, so that a slow pipe holds
// up no other run. The default swap file is optional: when it cannot be
// read its list stays empty and nothing is said.
bool load_swap_lists(const RunOptions& options, const char* invocation_name, FileSystem& fs,
                     SwapLists* lists) {
  if (options.swap_file_path && !load_swap_file(fs, swap_file_open_path(*options.swap_file_path),
                                                SwapFileKind::kNamed, &lists->swap_file)) {
    return false;
  }
  lists->default_path = default_swap_file_path(invocation_name);
  (void)load_swap_file(fs, lists->default_path, SwapFileKind::kDefault, &lists->default_swap_file);
  return true;
}

PairLists pair_lists_of(const RunOptions& options, const SwapLists& lists) {
  return {PairList{&options.command_line_list, ""},
          PairList{&lists.swap_file, options.swap_file_path.value_or("")},
          PairList{&lists.default_swap_file, lists.default_path}};
}

std::optional<int> refuse_too_long_names(const RunOptions& options, PairIndex& index,
                                         FileSystem& fs, const std::vector<const MapFile*>& maps,
                                         Console& console) {
  if (options.pair_match != PairMatch::kPrefix) return std::nullopt;
  const FaceVisitor check = [&index](std::uint8_t* records, std::size_t count) {
    index.check_lengths(records, count);
  };
  for (const MapFile* map : maps) {
    if (const StreamResult result = stream_map(fs, *map, check, nullptr);
        result != StreamResult::kDone) {
      return console.fail(message_text(result, map->path));
    }
    // Under --maps the message names the map that holds the face.
    if (index.too_long_name()) {
      return console.fail(
          name_too_long_text(*index.too_long_name(), options.many_maps ? map->path : ""));
    }
  }
  return std::nullopt;
}

namespace {

int replace_job(const RunOptions& options, const char* invocation_name, Console& console,
                FileSystem& machine, RunSignals& signals) {
  Progress& progress = console.progress();
  ProgressFileSystem fs(machine, progress);
  // A missing -f file is told after the map is found, as with --maps.
  SwapLists swap_lists;
  const bool swap_file_read = load_swap_lists(options, invocation_name, fs, &swap_lists);

  OpenedMap opened(fs);
  // A dry run only reads: it waits for a replace run, never for a reader.
  const MapLock lock = options.dry_run ? MapLock::kShared : MapLock::kExclusive;
  if (const auto error = open_map(fs, options.map_path, lock, &opened.map)) {
    return console.fail(message_text(*error, options.map_path));
  }
  if (!swap_file_read) return console.fail(Message::kSwapFileMissing, *options.swap_file_path);
  // A dry run reads the faces only; a replace reads the whole map.
  progress.start(
      options.dry_run ? std::uint64_t{opened.map.faces.count} * kFaceRecordSize : opened.map.size(),
      1, Progress::Numbered::kNo);
  progress.start_map(1, options.map_path);

  const PairLists lists = pair_lists_of(options, swap_lists);
  if (const std::string failed = swap_read_failure_text(lists); !failed.empty()) {
    return console.fail(failed);
  }
  PairIndex index(lists, threads_for_faces(opened.map.faces.count, available_cores()),
                  options.pair_match, options.name_case);
  const FaceVisitor rename = [&index](std::uint8_t* records, std::size_t count) {
    (void)index.apply(records, count);
  };
  // With --format standard output holds the data alone; what a recovery
  // did goes to standard error then.
  const bool data = options.format != OutputFormat::kTable;
  const auto summary = [&](const std::vector<Recovered>& recovered) {
    if (data) {
      console.tell((options.dry_run || options.verbose ? format_lines_without_pair(lists) : "") +
                   recovery_lines(recovered, options.dry_run));
      return write_summary_data(options, {{"", summary_rows(lists, index)}}, opened.map.faces.count,
                                console.out()) == kExitSuccess;
    }
    console.say(recovery_lines(recovered, options.dry_run) +
                format_change_summary(lists, index, opened.map.faces.count, options.dry_run));
    return console.flushed();
  };
  // A dry run finds out as it goes.
  if (!options.dry_run) {
    if (const auto refused =
            refuse_too_long_names(options, index, machine, {&opened.map}, console)) {
      return *refused;
    }
  }

  if (options.dry_run) {
    // What the real run would refuse before writing, the dry run refuses too.
    if (const auto refused = check_backup_name(fs, opened.map)) {
      return console.fail(message_text(refused->error, refused->path));
    }
    if (const StreamResult result = stream_map(fs, opened.map, rename, nullptr);
        result != StreamResult::kDone) {
      return console.fail(message_text(result, options.map_path));
    }
    if (index.too_long_name()) {
      return console.fail(message_text(ParseStatus::kNameTooLong, *index.too_long_name()));
    }
    (void)summary(recover_beside(fs, opened.map, RecoveryMode::kDescribe));
    return console.finish();
  }

  WriteBack write_back(fs, signals, options.backup_mode);
  // The summary is written, and has reached its reader, before the map's
  // name moves: a summary that cannot be written stops the run like any
  // other failure, with every file as it was.
  const std::function<bool()> before_commit = [&] {
    // The maps are read: what is left takes no time worth showing.
    progress.stop();
    if (!options.verbose && !data) return true;
    return summary(write_back.recovered());
  };
  auto failure = write_back.prepare(opened.map, rename);
  if (!failure) failure = write_back.commit(before_commit);
  if (failure) {
    return console.fail(message_text(failure->error, failure->path));
  }
  return kExitSuccess;
}

int run_job(int argc, const char* const* argv, std::FILE* out, std::FILE* err, FileSystem& fs,
            RunSignals& signals, const RunClock& now) {
  RunOptions options;
  std::string messages;
  const ParseStatus parsed = parse_command_line(argc, argv, &options, &messages, &fs);
  // The run's own progress line and console.
  Progress progress(progress_stream_for(options, err), now);
  Console console(out, err, progress);
  // With --format standard output holds only data. The banner is flushed at
  // once, so that it stays ahead of any message even when both streams end
  // up in one file.
  if (options.format == OutputFormat::kTable && !options.format_given) console.say(kBanner);
  if (!messages.empty()) console.tell(messages);
  switch (parsed) {
    case ParseStatus::kOk:
      break;
    case ParseStatus::kUsageError:
    case ParseStatus::kNameTooLong:
    case ParseStatus::kOptionAfterMap:
    case ParseStatus::kUnknownOptionAfterMap:
    case ParseStatus::kMapAfterMap:
    case ParseStatus::kEmptyPrefixFrom:
      return kExitFailure;
    case ParseStatus::kHelp:
      console.say(std::string(kUsageText) + std::string(kLongOptionsText));
      return console.finish();
    case ParseStatus::kVersion:
      console.say(version_text());
      return console.finish();
  }
  const char* invocation_name = argc > 0 ? argv[0] : "";
  if (options.many_maps) return many_maps_job(options, invocation_name, console, fs, signals);
  if (options.list_only) return report_maps(options, {options.map_path}, kOneMap, console, fs);
  return replace_job(options, invocation_name, console, fs, signals);
}

}  // namespace

int run_skarnel(int argc, const char* const* argv, std::FILE* out, std::FILE* err, FileSystem& fs,
                RunSignals& signals, const RunClock& now) {
  // Every file step is undone, and the progress line erased, while the
  // exception passes, before this.
  try {
    return run_job(argc, argv, out, err, fs, signals, now);
  } catch (const std::bad_alloc&) {
    write_text(err, kOutOfMemoryText);
    return kExitFailure;
  }
}

}  // namespace skarnel
