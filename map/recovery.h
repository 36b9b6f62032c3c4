// Repairing what a replace run that died (a kill, a crash, a power cut)
// left beside a map and its backup, before the next run on that map writes
// anything. A dead run with a journal (journal.h) had committed, and is
// finished from it for every map it names, in every folder; one without had
// not, and its files are undone. Either way every map of that run is whole,
// each backup holds the version that goes with it, and no name of that run
// is left. A version that was on disk is never removed, a file that is no
// longer the version recorded is kept under the next numbered backup name,
// and a live run's files, which it holds locked, are never touched.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "files/file_system.h"

namespace skarnel {

// What one step of the recovery did, or in a dry run would do.
struct Recovered {
  enum class Action {
    kRemoved,   // `path` was removed: an unfinished new map, or a name that repeats a version
    kRestored,  // `path` (the backup name, or a numbered backup) was given back its version
    kKept,      // `path`, a version no longer in place, was kept as the numbered backup `kept_as`
  };
  Action action = Action::kRemoved;
  std::string path;
  std::string kept_as;  // with kKept

  bool operator==(const Recovered&) const = default;
};

// Adds to `all` the steps it does not hold yet: the recoveries beside two
// maps of one folder, described in a dry run that repairs nothing, both
// find the same dead run's files, through paths that may spell the folder
// differently (a map reached through a symbolic link). Steps are told
// apart by their folder's device and inode and their file name.
void add_recovered(FileSystem& fs, std::vector<Recovered>* all,
                   const std::vector<Recovered>& steps);

enum class RecoveryMode {
  kRepair,    // before a replace run
  kDescribe,  // a dry run: says what a replace run would repair, and changes nothing
};

// The map and backup whose dead runs are looked for.
struct RecoverySite {
  std::string map_target;     // the file the map path finally names
  FileInfo map;               // of the map, opened and locked by the caller
  std::string backup;         // the backup name
  std::string map_folder;     // folder_of(map_target)
  std::string backup_folder;  // folder_of(backup)
  std::string tag;            // run_tag for this map and backup
  int map_fd = -1;            // the map open for reading, where the caller has it so
};

struct RecoveryResult {
  bool listed = false;  // false: a folder could not be listed
  std::vector<Recovered> steps;
  // The highest number among the backup's numbered backups, after the
  // recovery; 0 when there is none.
  std::uint64_t highest_number = 0;
};

// Lists the map's folder (and the backup's, where it is another), repairs
// every dead run of this map, and every dead run of another map that lies
// there with its backup, while no live run holds that map. Of a dead run
// whose map is not found there (or is held) only an unfinished new map is
// removed. Nothing to repair costs one listing per folder.
RecoveryResult recover_dead_runs(FileSystem& fs, const RecoverySite& site, RecoveryMode mode);

}  // namespace skarnel
