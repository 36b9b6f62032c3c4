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
  kGivenTwice,    // two paths name one file (or are one path)
  kSharedBackup,  // the backups of two maps would be one file
};

struct MapSetRefusal {
  MapSetError error;
  std::string first;   // the earlier map path
  std::string second;  // the later one: the one a kGivenTwice names
  std::string backup;  // with kSharedBackup: the earlier map's backup name
};

enum class BackupSharing {
  kRefused,  // simple backups: one map's run would replace the other's backup
  kAllowed,  // numbered backups: each version keeps a number of its own
};

// Checks the paths before anything of the maps is read: only their names
// and those of their folders are looked at. A path that names no file can
// only be given twice as the very same text; a missing map is found when
// it is opened.
std::optional<MapSetRefusal> check_map_set(FileSystem& fs, const std::vector<std::string>& paths,
                                           BackupSharing sharing);

// The indexes of `paths` in the order their locks are to be taken: by the
// device and inode of the file each path finally names, so that every run,
// whatever the order it was given its maps in, takes the locks of shared
// maps in the same order and no two runs can wait on each other. Paths
// that name no file come last, in the order given.
std::vector<std::size_t> lock_order(FileSystem& fs, const std::vector<std::string>& paths);

}  // namespace skarnel
