// The names a replace run gives the files it makes beside a map and its
// backup: ".skarnel-<tag>-<run>.<role>". The tag says which map and backup
// name the file belongs to, the run which run made it, and the role what it
// holds, so that the next run can tell what a dead run was doing. The run
// holds a lock on each such file while it lives; a file whose lock can be
// taken was left by a run that is gone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "files/file_system.h"

namespace skarnel {

enum class RunFileRole {
  kNewMap,      // the new map, beside the map; renamed over it to commit
  kBackupCopy,  // the previous map, beside the backup; becomes the backup after the commit
  kOldBackup,   // the old backup's second name, beside it; removed after the commit
  kKeptBackup,  // the same with numbered backups; becomes "<backup>.~N~" after the commit
  kJournal,     // the run's commit point (journal.h), in the folder of its first map
  kPointer,     // in each other folder the run touches: where its journal is
  kDraft,       // a journal or pointer while it is written, where it cannot be unnamed
};

struct RunFileName {
  std::string tag;
  std::string run;
  RunFileRole role = RunFileRole::kNewMap;
};

// The characters of a tag and of a run's name.
inline constexpr std::size_t kRunTagLength = 16;
inline constexpr std::size_t kRunIdLength = 6;

// A file name (no folder).
std::string run_file_name(std::string_view tag, std::string_view run, RunFileRole role);
// What a file name says, if it is one that run_file_name makes.
std::optional<RunFileName> parse_run_file_name(std::string_view name);

// The tag of a map (its folder and file name) and its backup (its folder
// and file name); folders are told by device and inode, so that every path
// to them gives the same tag.
std::string run_tag(const FileInfo& map_folder, std::string_view map_name,
                    const FileInfo& backup_folder, std::string_view backup_name);

// A new run's name, different from one run to the next.
std::string new_run_id();

}  // namespace skarnel
