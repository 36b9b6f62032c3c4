#include "app/messages.h"

namespace skarnel {
namespace {

#if !defined(SKARNEL_VERSION)
#error "SKARNEL_VERSION comes from the project's version in CMakeLists.txt"
#endif

std::string line(std::string_view before, std::string_view subject, std::string_view after) {
  std::string text(before);
  text.append(subject);
  text.append(after);
  return text;
}

}  // namespace

std::string message_text(Message message, std::string_view subject) {
  switch (message) {
    case Message::kOutOfMemory:
      return std::string(kOutOfMemoryText);
    case Message::kCannotWriteOutput:
      return "Error: Cannot write to standard output\n";
    case Message::kSwapFileMissing:
      return line("Error: Failed to open file ", subject, "\n");
    case Message::kGivenTwice:
      return line("Error: ", subject, " is given twice\n");
    case Message::kRecoveredRemoved:
      return line("Recovered: removed ", subject, ", left by an interrupted run\n");
    case Message::kRecoveredRestored:
      return line("Recovered: ", subject, " restored from an interrupted run\n");
    case Message::kWouldRemove:
      return line("Dry run: would remove ", subject, ", left by an interrupted run\n");
    case Message::kWouldRestore:
      return line("Dry run: would restore ", subject, " from an interrupted run\n");
  }
  return {};
}

std::string message_text(MapError error, std::string_view map_path) {
  switch (error) {
    case MapError::kCannotOpen:
      return line("Error: Cannot open file ", map_path, "\n");
    case MapError::kCannotRead:
      return line("Error: Cannot read file ", map_path, "\n");
    case MapError::kCannotLock:
      // The file may read well; it is the replace that cannot go ahead.
      return line("Error: Cannot write file ", map_path, "\n");
    case MapError::kNotAMap:
      return line("Error: ", map_path, " is not a valid map\n");
    case MapError::kWrongVersion:
      return line("Error: ", map_path, " is wrong version\n");
    case MapError::kDamaged:
      return line("Error: ", map_path, " is truncated or damaged\n");
  }
  return {};
}

std::string message_text(WriteBackError error, std::string_view path) {
  switch (error) {
    case WriteBackError::kOwnBackupName:
      return line("Error: ", path, " is its own backup name\n");
    case WriteBackError::kCannotWrite:
      return line("Error: Cannot write file ", path, "\n");
    case WriteBackError::kInterrupted:
      // Nothing failed: the run undoes every step and ends as the signal
      // that asked for the stop would have ended it.
      return {};
    case WriteBackError::kCannotMakeBackup:
      return line("Error: Cannot make backup ", path, "\n");
    case WriteBackError::kCannotRead:
      return message_text(MapError::kCannotRead, path);
    case WriteBackError::kChanged:
      return line("Error: ", path, " changed during the run\n");
    case WriteBackError::kCancelled:
      // The one step that can call the run off is the summary's write.
      return message_text(Message::kCannotWriteOutput);
  }
  return {};
}

std::string message_text(StreamResult result, std::string_view map_path) {
  if (result == StreamResult::kChanged) return message_text(WriteBackError::kChanged, map_path);
  return message_text(MapError::kCannotRead, map_path);
}

std::string message_text(ParseStatus status, std::string_view subject) {
  switch (status) {
    case ParseStatus::kUsageError:
      return std::string(kUsageText);
    case ParseStatus::kNameTooLong:
      return line("Error: texture name '", subject, "' is longer than 63 characters\n");
    case ParseStatus::kOptionAfterMap:
      return line("Error: ", subject, " must come before the map path\n");
    case ParseStatus::kOk:
    case ParseStatus::kHelp:
    case ParseStatus::kVersion:
      break;
  }
  return {};
}

std::string message_text(TextureSourceError error, std::string_view path) {
  switch (error) {
    case TextureSourceError::kCannotOpen:
      return line("Error: Cannot open texture folder or archive ", path, "\n");
    case TextureSourceError::kCannotListFolder:
      return line("Error: Cannot read folder ", path, "\n");
    case TextureSourceError::kNotAnArchive:
      return line("Error: ", path, " is neither a folder nor a zip archive\n");
    case TextureSourceError::kNoArchiveSupport:
      return line("Error: ", path, " is an archive, and this skarnel was built without libzip\n");
  }
  return {};
}

std::string missing_textures_line(std::int64_t missing, std::int64_t names,
                                  const std::vector<std::string>& sources) {
  std::string text =
      std::to_string(missing) + " of " + std::to_string(names) + " textures have no file under ";
  for (std::size_t at = 0; at < sources.size(); ++at) {
    if (at > 0) text.append(" or ");
    text.append(sources[at]);
  }
  text.push_back('\n');
  return text;
}

std::string odd_count_text(std::string_view name) {
  return line("Error: <from texture> '", name, "' missing <to texture>\n") +
         std::string(kUsageText);
}

std::string version_text() {
  return line("skarnel ", SKARNEL_VERSION,
              "\n"
              "Copyright (C) 2026 The Skarnel developers\n"
              "License MIT: <https://opensource.org/licenses/MIT>\n");
}

std::string shared_backup_text(std::string_view first_map, std::string_view second_map,
                               std::string_view backup) {
  return line("Error: ", first_map, " and ") + line("", second_map, " share the backup name ") +
         line("", backup, "\n");
}

std::string message_text(const MapSetRefusal& refusal) {
  switch (refusal.error) {
    case MapSetError::kGivenTwice:
      return message_text(Message::kGivenTwice, refusal.second);
    case MapSetError::kSharedBackup:
      return shared_backup_text(refusal.first, refusal.second, refusal.backup);
  }
  return {};
}

}  // namespace skarnel
