#include "map/claim_name.h"

#include <limits>

#include "map/backup_path.h"

namespace skarnel {
namespace {

constexpr int kNumberAttempts = 100;

}  // namespace

FileError rename_no_replace(FileSystem& fs, const std::string& from, const std::string& to) {
  const FileError renamed = fs.rename_no_replace(from, to);
  if (renamed != FileError::kUnsupported) return renamed;
  const FileError linked = fs.link(from, to);
  if (linked == FileError::kNone) {
    // The name is taken either way; an old name that stays behind is one
    // more name of the same file, which the caller's undo or the next run
    // clears.
    try {
      (void)fs.remove(from);
    } catch (...) {
    }
    return FileError::kNone;
  }
  if (linked != FileError::kUnsupported) return linked;
  FileInfo taken;
  const FileError looked = fs.stat_link(to, &taken);
  if (looked == FileError::kNone) return FileError::kExists;
  if (looked != FileError::kNotFound) return looked;
  return fs.rename(from, to);
}

FileError move_to_next_number(FileSystem& fs, const std::string& path, const std::string& backup,
                              std::uint64_t* highest, std::string* numbered) {
  for (int attempt = 0; attempt < kNumberAttempts; ++attempt) {
    if (*highest == std::numeric_limits<std::uint64_t>::max()) return FileError::kFailed;
    *numbered = numbered_backup_path(backup, ++*highest);
    const FileError moved = rename_no_replace(fs, path, *numbered);
    if (moved != FileError::kExists) return moved;
  }
  return FileError::kFailed;
}

}  // namespace skarnel
