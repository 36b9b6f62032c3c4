// The record that is a replace run's commit point. Once every new map of
// the run is written and on the disk, and before any name the user sees
// changes, the run writes one journal, in the folder of its first map in
// lock order: every map it replaces, the names of the files it made for
// each with their roles, and the identity of every version involved. With
// the journal in place the run is committed; without it, it is not. A run
// that touches other folders first leaves a pointer in each of them, which
// names the journal, so that a recovery that starts in any of those folders
// finds the one record (a pointer whose journal is absent: never
// committed). Both are plain text lines, bounded and checked on read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/file_system.h"

namespace skarnel {

// The largest journal or pointer that is read; anything longer is no record.
inline constexpr std::size_t kMaxJournalBytes = std::size_t{16} << 20U;
// The most maps one journal lists, and pointers it names.
inline constexpr std::size_t kMaxJournalMaps = std::size_t{1} << 16U;
// The longest path a record holds.
inline constexpr std::size_t kMaxJournalPath = std::size_t{1} << 15U;

// Which version a file is: the same file, with the same contents.
struct Version {
  FileId id;
  std::uint64_t size = 0;
  FileTime modified;

  bool operator==(const Version&) const = default;
};

Version version_of(const FileInfo& info);

// One map of a committed run.
struct JournalMap {
  std::string target;  // the file the map path finally names
  std::string backup;  // the backup name
  bool numbered = false;
  std::uint64_t highest = 0;  // the highest number of the backup when the run began
  std::string new_path;       // the new map, renamed over `target`
  Version new_map;
  Version previous;           // the map before the run
  FileTime previous_changed;  // its change time at the run's last look, before the journal
  std::string copy_path;      // the previous map beside the backup: it becomes the backup
  Version copy;               // a second name of `previous`, or a copy of it
  std::string kept_path;      // the old backup's second name (or where it was moved); may be empty
  Version old_backup;         // with `kept_path`
  bool old_moved = false;     // `kept_path` is the old backup's only name (no link could be made)

  bool operator==(const JournalMap&) const = default;
};

struct Journal {
  std::string run;
  std::vector<std::string> pointers;  // every pointer of the run, removed before the journal
  std::vector<JournalMap> maps;       // in the order they are put in place

  bool operator==(const Journal&) const = default;
};

std::string format_journal(const Journal& journal);
// nullopt for anything that format_journal would not have made whole.
std::optional<Journal> parse_journal(std::string_view bytes);

// What a pointer says: where the run's journal is.
std::string format_pointer(const std::string& journal_path);
std::optional<std::string> parse_pointer(std::string_view bytes);

// Reads a whole record of at most kMaxJournalBytes through `fd`; false on
// a failed read or a longer file.
bool read_record(FileSystem& fs, int fd, std::string* bytes);

}  // namespace skarnel
