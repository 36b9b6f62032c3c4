// Finishing a committed run from its journal: each map it lists becomes its
// new version, each backup the previous one, and with numbered backups the
// old backup takes the next number. The same steps put a run's maps in
// place right after its commit point, and finish a dead run's in the next
// run's recovery. Every step looks first at what is there, so that steps
// already made are not made again, and a recovery killed half-way is taken
// up from the same journal. A file whose identity is no longer the one the
// journal records is never renamed over a name: a whole version goes to the
// next free numbered backup name, a copy cut short (no version) is removed.
#pragma once

#include <cstddef>
#include <vector>

#include "files/file_system.h"
#include "map/journal.h"
#include "map/recovery.h"

namespace skarnel {

enum class MapClaims {
  kHeld,   // the caller holds every map of the journal (the run itself)
  kClaim,  // each map is claimed first; one that a live run holds is left for later
};

struct RollForward {
  bool done = false;  // every map is in place: only the records are left to remove
  std::vector<Recovered> steps;
  // The journal's maps (by their place in it) where another program's map
  // was in place: their new versions were kept aside, not put there.
  std::vector<std::size_t> kept_aside;
};

// `own` is the map the caller holds itself, which needs no claim.
RollForward roll_forward(FileSystem& fs, const Journal& journal, RecoveryMode mode,
                         MapClaims claims, const FileId& own = {});

// Removes the pointers a journal names, then the journal at `journal_path`,
// each folder synced after; false where one could not be removed.
bool remove_records(FileSystem& fs, const Journal& journal, const std::string& journal_path,
                    RecoveryMode mode, std::vector<Recovered>* steps);

}  // namespace skarnel
