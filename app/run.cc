#include "app/run.h"

#include <string>

#include "app/command_line.h"
#include "app/messages.h"
#include "map/map_file.h"
#include "map/write_back.h"
#include "textures/change_summary.h"
#include "textures/map_tally.h"
#include "textures/replace.h"
#include "textures/report_formats.h"
#include "textures/swap_file.h"
#include "textures/texture_files.h"
#include "textures/usage_report.h"

namespace skarnel {
namespace {

void write_text(std::FILE* stream, std::string_view text) {
  (void)std::fwrite(text.data(), 1, text.size(), stream);
  (void)std::fflush(stream);
}

Message message_for(MapError error) {
  switch (error) {
    case MapError::kCannotOpen:
      return Message::kCannotOpen;
    case MapError::kCannotRead:
      return Message::kCannotRead;
    case MapError::kNotAMap:
      return Message::kNotAMap;
    case MapError::kWrongVersion:
      return Message::kWrongVersion;
    case MapError::kDamaged:
      return Message::kDamaged;
  }
  return Message::kCannotRead;
}

Message message_for(WriteBackError error) {
  switch (error) {
    case WriteBackError::kOwnBackupName:
      return Message::kOwnBackupName;
    case WriteBackError::kCannotWrite:
    case WriteBackError::kInterrupted:
      return Message::kCannotWrite;
    case WriteBackError::kCannotMakeBackup:
      return Message::kCannotMakeBackup;
    case WriteBackError::kCannotRead:
      return Message::kCannotRead;
    case WriteBackError::kChanged:
      return Message::kChanged;
  }
  return Message::kCannotWrite;
}

Message message_for(TextureSourceError error) {
  switch (error) {
    case TextureSourceError::kCannotOpen:
      return Message::kTexturesCannotOpen;
    case TextureSourceError::kCannotListFolder:
      return Message::kTexturesCannotList;
    case TextureSourceError::kNotAnArchive:
      return Message::kTexturesNotAnArchive;
    case TextureSourceError::kNoArchiveSupport:
      return Message::kTexturesNoArchives;
  }
  return Message::kTexturesCannotOpen;
}

TextSink sink_to(std::FILE* stream) {
  return
      [stream](std::string_view text) { (void)std::fwrite(text.data(), 1, text.size(), stream); };
}

// Closes the map however the run ends.
class OpenedMap {
 public:
  explicit OpenedMap(FileSystem& fs) : fs_(fs) {}
  OpenedMap(const OpenedMap&) = delete;
  OpenedMap& operator=(const OpenedMap&) = delete;
  ~OpenedMap() { close_map(fs_, &map); }
  MapFile map;

 private:
  FileSystem& fs_;
};

// Output the user asked for that did not reach its reader is no success.
int finish_output(std::FILE* out, std::FILE* err) {
  if (std::fflush(out) != 0 || std::ferror(out) != 0) {
    write_text(err, message_text(Message::kCannotWriteOutput));
    return kExitFailure;
  }
  return kExitSuccess;
}

int report_job(const RunOptions& options, std::FILE* out, std::FILE* err, FileSystem& fs) {
  OpenedMap opened(fs);
  if (const auto error = open_map(fs, options.map_path, MapLock::kNone, &opened.map)) {
    write_text(err, message_text(message_for(*error), options.map_path));
    return kExitFailure;
  }
  UsageTally tally;
  const unsigned threads = report_threads(opened.map.faces.count, available_cores());
  if (tally_map(fs, opened.map, threads, &tally) != StreamResult::kDone) {
    write_text(err, message_text(Message::kCannotRead, options.map_path));
    return kExitFailure;
  }
  TallyRows rows = tally.sorted_rows(threads);
  const auto names = static_cast<std::int64_t>(rows.size());
  std::optional<std::int64_t> missing;
  if (!options.texture_sources.empty()) {
    TextureFileSet files(options.name_case);
    for (const std::string& source : options.texture_sources) {
      if (const auto failure = files.add_source(fs, source)) {
        write_text(err, message_text(message_for(failure->error), failure->path));
        return kExitFailure;
      }
    }
    std::erase_if(rows, [&files](const TextureTally& row) {
      return files.has_file(name_text(row.name.data()));
    });
    missing = static_cast<std::int64_t>(rows.size());
  }
  if (options.format != OutputFormat::kTable) {
    ReportDataWriter writer(options.format, MapColumn::kNone, sink_to(out));
    for (const TextureTally& row : rows) writer.add_row({}, row);
    writer.finish({names, static_cast<std::int64_t>(opened.map.faces.count), 0, missing});
  } else if (missing) {
    print_texture_table(out, rows, missing_textures_line(*missing, names, options.texture_sources));
  } else {
    print_texture_usage_report(out, rows, opened.map.faces.count);
  }
  const int status = finish_output(out, err);
  if (status == kExitSuccess && missing.value_or(0) > 0) return kExitMissingTextures;
  return status;
}

int replace_job(const RunOptions& options, const char* invocation_name, std::FILE* out,
                std::FILE* err, FileSystem& fs) {
  OpenedMap opened(fs);
  // A dry run only reads, so it neither takes nor waits for the lock.
  const MapLock lock = options.dry_run ? MapLock::kNone : MapLock::kExclusive;
  if (const auto error = open_map(fs, options.map_path, lock, &opened.map)) {
    write_text(err, message_text(message_for(*error), options.map_path));
    return kExitFailure;
  }
  SwapList swap_file_list;
  if (options.swap_file_path &&
      !load_swap_file(fs, *options.swap_file_path, SwapFileKind::kNamed, &swap_file_list)) {
    write_text(err, message_text(Message::kSwapFileMissing, *options.swap_file_path));
    return kExitFailure;
  }
  // The default swap file is optional: when it cannot be read its list stays
  // empty and nothing is said.
  const std::string default_path = default_swap_file_path(invocation_name);
  SwapList default_swap_file_list;
  (void)load_swap_file(fs, default_path, SwapFileKind::kDefault, &default_swap_file_list);

  const PairLists lists = {PairList{&options.command_line_list, ""},
                           PairList{&swap_file_list, options.swap_file_path.value_or("")},
                           PairList{&default_swap_file_list, default_path}};
  PairIndex index(lists, options.pair_match, options.name_case);
  // A prefix rename can make a name too long for its field. The face lump
  // is read once first to find out, so that such a run writes nothing; a
  // dry run finds out as it goes.
  if (options.pair_match == PairMatch::kPrefix && !options.dry_run) {
    const FaceVisitor check = [&index](std::uint8_t* records, std::size_t count) {
      index.check_lengths(records, count);
    };
    if (stream_map(fs, opened.map, check, nullptr) != StreamResult::kDone) {
      write_text(err, message_text(Message::kCannotRead, options.map_path));
      return kExitFailure;
    }
    if (index.too_long_name()) {
      write_text(err, message_text(Message::kNameTooLong, *index.too_long_name()));
      return kExitFailure;
    }
  }
  std::int64_t renamed = 0;
  const FaceVisitor rename = [&index, &renamed](std::uint8_t* records, std::size_t count) {
    renamed += index.apply(records, count);
  };
  if (options.dry_run) {
    if (stream_map(fs, opened.map, rename, nullptr) != StreamResult::kDone) {
      write_text(err, message_text(Message::kCannotRead, options.map_path));
      return kExitFailure;
    }
  } else if (const auto failure =
                 write_back_with_backup(fs, opened.map, options.backup_mode, rename)) {
    write_text(err, message_text(message_for(failure->error), failure->path));
    return kExitFailure;
  }
  if (options.dry_run && index.too_long_name()) {
    write_text(err, message_text(Message::kNameTooLong, *index.too_long_name()));
    return kExitFailure;
  }
  if (options.format != OutputFormat::kTable) {
    SummaryDataWriter writer(options.format, MapColumn::kNone, sink_to(out));
    writer.add_rows({}, summary_rows(lists, index));
    writer.finish({renamed, opened.map.faces.count, 0, options.dry_run});
    return finish_output(out, err);
  }
  if (!options.dry_run && !options.verbose) return kExitSuccess;
  write_text(out,
             format_change_summary(lists, index, renamed, opened.map.faces.count, options.dry_run));
  return finish_output(out, err);
}

}  // namespace

int run_skarnel(int argc, const char* const* argv, std::FILE* out, std::FILE* err, FileSystem& fs) {
  RunOptions options;
  std::string messages;
  const ParseStatus parsed = parse_command_line(argc, argv, &options, &messages);
  // With --format standard output holds only data. The banner is flushed at
  // once, so that it stays ahead of any message even when both streams end
  // up in one file.
  if (options.format == OutputFormat::kTable) write_text(out, kBanner);
  if (!messages.empty()) write_text(err, messages);
  switch (parsed) {
    case ParseStatus::kOk:
      break;
    case ParseStatus::kUsageError:
    case ParseStatus::kNameTooLong:
      return kExitFailure;
    case ParseStatus::kHelp:
      write_text(out, std::string(kUsageText) + std::string(kLongOptionsText));
      return finish_output(out, err);
    case ParseStatus::kVersion:
      write_text(out, version_text());
      return finish_output(out, err);
  }
  if (options.list_only) return report_job(options, out, err, fs);
  return replace_job(options, argc > 0 ? argv[0] : "", out, err, fs);
}

}  // namespace skarnel
