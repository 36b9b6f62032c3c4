// The journal a committed run leaves beside its map when it dies before it
// has put everything in place, made by hand for a state set up in the
// working folder: each version's identity is read from the file that holds
// it there, so that the recovery finds the versions the journal names.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "files/file_system.h"
#include "map/journal.h"
#include "tests/test_util.h"

namespace skarnel::testing {

// One map of the dead run, by names in the working folder; an empty name
// stands for a file the run did not make.
struct DeadCommit {
  std::string map = "m.bsp";
  std::string backup = "m.bak";
  bool numbered = false;
  std::uint64_t highest = 0;
  std::string new_name;   // the new map's own name, which it has lost once in place
  std::string copy_name;  // the previous map's name beside the backup
  std::string copy_from;  // the file that holds that version now (the copy, or the backup)
  std::string kept_name;  // the old backup's second name
  std::string old_from;   // the file that holds the old backup now
};

inline std::string here(const std::string& name) {
  return (std::filesystem::current_path() / name).string();
}

inline FileInfo info_here(const std::string& name) {
  FileInfo info;
  if (name.empty() || real_file_system().stat_link(name, &info) != FileError::kNone) return {};
  return info;
}

inline Version version_here(const std::string& name) {
  const FileInfo info = info_here(name);
  return info.inode == 0 ? Version{} : version_of(info);
}

inline void write_dead_journal(const std::string& journal_name, const std::string& run,
                               const std::vector<DeadCommit>& maps) {
  Journal journal;
  journal.run = run;
  for (const DeadCommit& dead : maps) {
    JournalMap map;
    map.target = here(dead.map);
    map.backup = here(dead.backup);
    map.numbered = dead.numbered;
    map.highest = dead.highest;
    map.new_path = here(dead.new_name);
    map.new_map = std::filesystem::exists(dead.new_name) ? version_here(dead.new_name)
                                                         : version_here(dead.map);
    map.copy_path = here(dead.copy_name);
    map.copy = version_here(dead.copy_from);
    map.previous = map.copy;
    map.previous_changed = info_here(dead.copy_from).changed;
    if (!dead.kept_name.empty()) {
      map.kept_path = here(dead.kept_name);
      map.old_backup = version_here(dead.old_from);
    }
    journal.maps.push_back(map);
  }
  write_file(journal_name, format_journal(journal));
}

}  // namespace skarnel::testing
