// Writing the changed map back without ever losing it.
//
// The new map is written, as the old one is read, to a file beside the file
// the map path finally names (unnamed until it is complete where the file
// system allows), and reaches the disk before anything else changes. Then
// the previous file is kept under the backup name, an old backup being
// kept aside until the end, and only last does the new file take the map's
// name, in one rename. Any failure before that rename undoes every step:
// the map, the backup and the folders are left as they were.
#pragma once

#include <optional>
#include <string>

#include "files/file_system.h"
#include "map/map_file.h"

namespace skarnel {

enum class BackupMode {
  kSimple,    // the backup name holds the previous file; an old backup is replaced
  kNumbered,  // an old backup first moves to "<backup>.~N~", N one past the highest
};

enum class WriteBackError {
  kOwnBackupName,     // the backup name names the map's own file
  kCannotWrite,       // the new map could not be written or put in place
  kCannotMakeBackup,  // the previous file could not be kept
  kCannotRead,        // the map could not be read whole, or changed while it was read
  kChanged,           // the file at the map path was changed by someone else
  kInterrupted,       // a signal asked the run to end
};

struct WriteBackFailure {
  WriteBackError error;
  std::string path;  // the map path as given, or the backup name
};

// Streams `map` (opened with an exclusive lock) into its replacement,
// passing its face records through `edit`, and puts the result in place.
std::optional<WriteBackFailure> write_back_with_backup(FileSystem& fs, const MapFile& map,
                                                       BackupMode mode, const FaceVisitor& edit);

}  // namespace skarnel
