// Giving a file a name without ever taking one that another file has:
// how numbered backups get their numbers.
#pragma once

#include <cstdint>
#include <string>

#include "files/file_system.h"

namespace skarnel {

// Renames `from` to `to` only where `to` does not exist: in one step where
// the system can, else by a link and a removal, and where the file system
// has no links either, by a look and a rename. kExists when `to` is taken.
FileError rename_no_replace(FileSystem& fs, const std::string& from, const std::string& to);

// Moves `path` to the first free number of `backup` above `*highest`,
// never over another file. The number taken is left in `*highest` and the
// name in `*numbered`, which is set before the move is made. Where no
// number is free the move fails (kFailed); else it fails as a move would.
FileError move_to_next_number(FileSystem& fs, const std::string& path, const std::string& backup,
                              std::uint64_t* highest, std::string* numbered);

}  // namespace skarnel
