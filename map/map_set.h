// The maps of one run over many maps: each file named once, each keeping
// its previous file under a backup name of its own, and one order in which
// their locks are taken.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "files/file_system.h"

namespace skarnel {

enum class MapSetError {
  kGivenTwice,     // two paths name one file (or are one path)
  kSharedBackup,   // the backups of two maps would be one file
  kBackupOfOther,  // one map is the other's backup (the same file, or a link to it)
};

struct MapSetRefusal {
  MapSetError error;
  std::string first;   // the earlier map path; with kBackupOfOther, the map that is a backup
  std::string second;  // the later one: the one a kGivenTwice names; with kBackupOfOther,
                       // the map whose backup it is
  std::string backup;  // with kSharedBackup: the earlier map's backup name
};

enum class BackupSharing {
  kNoBackups,  // a report: no backup is made, so none is looked at
  kRefused,    // simple backups: one map's run would replace the other's backup
  kAllowed,    // numbered backups: each version keeps a number of its own
};

// Checks the paths before anything of the maps is read: only their names
// and those of their folders are looked at. A path that names no file can
// only be given twice as the very same text; a missing map is found when
// it is opened. Where backups are made, a map that is another map's backup
// is refused in either mode: the run would wait for the lock it holds on
// that map itself.
std::optional<MapSetRefusal> check_map_set(FileSystem& fs, const std::vector<std::string>& paths,
                                           BackupSharing sharing);

// The indexes of `paths` in the order their maps' locks are to be taken,
// so that every run, whatever order it was given its maps in, takes the
// locks of shared maps in the same order and no two runs wait on each
// other. A map is placed by the file its path finally names (links
// followed): by the device and inode of that file's folder, then by its
// name there. Not by the file's own inode, which changes each time a run
// replaces the map: two runs would then see a shared map at different
// places. Names are ordered first without the case of their letters, so
// that runs that spell a map in other cases place it alike where the file
// system folds case. Paths whose folder cannot be looked at come last, as
// given.
std::vector<std::size_t> lock_order(FileSystem& fs, const std::vector<std::string>& paths);

}  // namespace skarnel
