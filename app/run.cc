#include "app/run.h"

#include <new>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/map_jobs.h"
#include "app/messages.h"
#include "app/progress.h"
#include "app/run_support.h"
#include "console/console_stream.h"
#include "textures/report_formats.h"
#include "textures/texture_files.h"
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

namespace {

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
  // A run over one map is the case of one path.
  const std::vector<std::string> one_map = {options.map_path};
  const std::vector<std::string>& paths = options.many_maps ? options.map_paths : one_map;
  const Presentation& presentation = options.many_maps ? kManyMaps : kOneMap;
  if (options.list_only) return report_maps(options, paths, presentation, console, fs);
  if (options.dry_run) {
    return dry_run_maps(options, invocation_name, paths, presentation, console, fs);
  }
  return replace_maps(options, invocation_name, paths, presentation, console, fs, signals);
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
