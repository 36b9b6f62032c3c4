/*
 * Builds the tool's messages as strings and leaves the writing to the caller. Each message_text()
 * overload switches on one kind of failure, and several pass a case on to another overload, so
 * that the same failure reads the same wherever it was found. An empty string means there is
 * nothing to say. No function keeps any state, so they can be called in any order.
 */
#include "app/messages.h"

namespace skarnel {
namespace {

#if !defined(SKARNEL_VERSION)
#error "SKARNEL_VERSION comes from the project's version in CMakeLists.txt"
#endif

// Adds no newline of its own; the caller puts it in `after`. A message with more than one subject
// joins several calls with +, which works because the result is a std::string and not a view.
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
    case Message::kArchiveNotRenamed:
      return line("Error: ", subject, " is an archive; unpack it to rename its maps\n");
  }
  // Reached when the value matches no case. The switch has no default, so that a compiler that
  // checks enum switches can point out a new enumerator that still lacks its text.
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

// The caller must cope with an empty result, since one of the errors has no text. For kCancelled
// the path is dropped, because the message is about standard output and not about a file.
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

// Every result other than kChanged, even one that stands for success, gives the read error, so
// call this just for a stream that fell short.
std::string message_text(StreamResult result, std::string_view map_path) {
  if (result == StreamResult::kChanged) return message_text(WriteBackError::kChanged, map_path);
  return message_text(MapError::kCannotRead, map_path);
}

std::string message_text(ParseStatus status, std::string_view subject) {
  switch (status) {
    case ParseStatus::kUsageError:
      return std::string(kUsageText);
    case ParseStatus::kNameTooLong:
      // The limit is spelled out in the text and tied to no constant, so a change to the name
      // length has to be made here by hand.
      return line("Error: texture name '", subject, "' is longer than 63 characters\n");
    case ParseStatus::kOptionAfterMap:
      return line("Error: ", subject, " must come before the map path\n");
    case ParseStatus::kUnknownOptionAfterMap:
      return line("Error: unknown option ", subject, "\n");
    case ParseStatus::kMapAfterMap:
      return line("Error: ", subject, " is a map; put --maps before the maps to work on several\n");
    case ParseStatus::kEmptyPrefixFrom:
      return "Error: --prefix needs a from texture that is not empty\n";
    // Listed by name instead of under a default, so that a status added later is not silently
    // treated as one with no message.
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
    case TextureSourceError::kOutOfMemory:
      return message_text(Message::kOutOfMemory);
    // The text for a map that cannot be read says just "file", so it fits a script's path as well.
    case TextureSourceError::kCannotReadScript:
      return message_text(MapError::kCannotRead, path);
  }
  return {};
}

// Has one text of its own, for an archive without maps; the other cases borrow theirs. Rewording a
// borrowed message therefore changes what is said about archives too.
std::string message_text(ArchiveError error, std::string_view path) {
  switch (error) {
    case ArchiveError::kCannotOpen:
      return message_text(MapError::kCannotOpen, path);
    case ArchiveError::kCannotRead:
      return message_text(MapError::kCannotRead, path);
    case ArchiveError::kCorrupt:
      return message_text(TextureSourceError::kNotAnArchive, path);
    case ArchiveError::kUnsupported:
      return message_text(TextureSourceError::kNoArchiveSupport, path);
    case ArchiveError::kNoMaps:
      return line("Error: ", path, " holds no map\n");
    case ArchiveError::kChanged:
      return message_text(WriteBackError::kChanged, path);
  }
  return {};
}

namespace {

// Gives a bare phrase, without "Error:" or a newline, because scripts_left_out_text() sets it in
// the middle of its warning. The views point at string literals, so they stay valid after the
// return.
std::string_view script_fault_text(ScriptFault fault) {
  switch (fault) {
    case ScriptFault::kUnclosedComment:
      return "a /* comment is never closed";
    case ScriptFault::kUnclosedBlock:
      return "a block is never closed";
    case ScriptFault::kStrayClose:
      return "a } closes no block";
    case ScriptFault::kNameWithoutBlock:
      return "a name has no block after it";
    case ScriptFault::kBlockWithoutName:
      return "a block has no name before it";
  }
  return {};
}

}  // namespace

std::string scripts_left_out_text(const TextureFileSet& files) {
  // 16 << 20 is 16777216 bytes, the "16 MiB" written out below. Changing the constant stops the
  // build here until the text is changed with it.
  static_assert(kMaxScriptBytes == std::uint64_t{16} << 20U, "the warning names the limit");
  std::string text;
  for (const ScriptLeftOut& script : files.scripts_left_out()) {
    text.append("Warning: ").append(script.path);
    // A script with a fault gets its line number and the reason, as in "Warning: a.shader:12: a }
    // closes no block; its materials count as missing". One without a fault is taken to be over
    // the size limit, so a further reason for leaving scripts out would need its own branch.
    if (script.fault) {
      text.append(":").append(std::to_string(script.fault->line)).append(": ");
      text.append(script_fault_text(script.fault->fault));
    } else {
      text.append(" is larger than 16 MiB");
    }
    text.append("; its materials count as missing\n");
  }
  return text;
}

// A name with two images lacking files gives two lines, and a name with none gives no line. An
// image that two names share is told once under each of them.
std::string missing_images_text(const TextureFileSet& files, const TallyRows& rows) {
  std::string text;
  for (const TextureTally& row : rows) {
    const std::string_view name = name_text(row.name.data());
    for (const std::string& image : files.images_without_file(name)) {
      text.append(name).append(": image ").append(image).append(" has no file\n");
    }
  }
  return text;
}

std::string archive_map_name(std::string_view archive_path, std::string_view entry) {
  // The entry is turned into a std::string first, since a string and a view cannot be relied on to
  // join with +.
  return line("", archive_path, ":") + std::string(entry);
}

std::string missing_textures_line(std::int64_t missing, std::int64_t names,
                                  const std::vector<std::string>& sources) {
  std::string text =
      std::to_string(missing) + " of " + std::to_string(names) + " textures have no file under ";
  for (std::size_t at = 0; at < sources.size(); ++at) {
    // The separator goes before each source but the first: 3 missing of 40 under "base" and "mod"
    // gives "3 of 40 textures have no file under base or mod".
    if (at > 0) text.append(" or ");
    text.append(sources[at]);
  }
  text.push_back('\n');
  return text;
}

std::string swap_read_failure_text(const PairLists& lists) {
  for (const PairList& list : lists) {
    switch (list.list->failure) {
      case SwapReadFailure::kNone:
        // Leaves the switch and not the loop, so the next list is looked at. The first list that
        // failed ends the search, and failures in later lists are not told.
        break;
      case SwapReadFailure::kCannotRead:
        return message_text(MapError::kCannotRead, list.file);
      case SwapReadFailure::kNotUtf16:
        return line("Error: ", list.file, " is not valid UTF-16 text\n");
    }
  }
  return {};
}

std::string needs_list_text(std::string_view option) {
  return line("Error: ", option, " needs -l\n") + std::string(kUsageText);
}

std::string name_too_long_text(std::string_view name, std::string_view map_path) {
  std::string text = message_text(ParseStatus::kNameTooLong, name);
  if (map_path.empty()) return text;
  // Takes off the newline that ends the message from kNameTooLong, so that the map can follow on
  // the same line: "... 63 characters" becomes "... 63 characters in a.bsp", and the newline is
  // put back last. This relies on that message ending in exactly one newline.
  text.pop_back();
  return line(text, " in ", map_path) + "\n";
}

std::string odd_count_text(std::string_view name) {
  return line("Error: <from texture> '", name, "' missing <to texture>\n") +
         std::string(kUsageText);
}

std::string version_text() {
  // SKARNEL_VERSION has to expand to a string, not a bare number, because it is passed as a
  // string_view.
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

// `dry_run` changes just the opening words. A real recovery reads "Recovered: kept a.bak as
// a.bak.~2~, a version that is no longer in place".
std::string kept_aside_text(std::string_view path, std::string_view numbered, bool dry_run) {
  return line(dry_run ? "Dry run: would keep " : "Recovered: kept ", path, " as ") +
         line("", numbered, ", a version that is no longer in place\n");
}

// The order of the arguments matters: first the map that is a backup, then the map it backs up.
// Both are plain views, so swapping them compiles and reverses the meaning.
std::string backup_of_text(std::string_view map, std::string_view other_map) {
  return line("Error: ", map, " is the backup of ") + line("", other_map, "\n");
}

// Which fields of the refusal are read depends on its error: `second` alone for a map given twice,
// all three names for a shared backup, and `first` as the backup of `second` in the last case.
// Whoever fills in a refusal must keep to these roles.
std::string message_text(const MapSetRefusal& refusal) {
  switch (refusal.error) {
    case MapSetError::kGivenTwice:
      return message_text(Message::kGivenTwice, refusal.second);
    case MapSetError::kSharedBackup:
      return shared_backup_text(refusal.first, refusal.second, refusal.backup);
    case MapSetError::kBackupOfOther:
      return backup_of_text(refusal.first, refusal.second);
  }
  return {};
}

}  // namespace skarnel
