#include "map/claim_name.h"

#include <cerrno>
#include <limits>

#include "map/backup_path.h"

namespace skarnel {
namespace {

constexpr int kNumberAttempts = 100;

bool no_links_here(int error) {
  return error == EXDEV || error == EPERM || error == EMLINK || error == ENOTSUP ||
         error == EOPNOTSUPP;
}

}  // namespace

int rename_no_replace(FileSystem& fs, const std::string& from, const std::string& to) {
  if (fs.rename_no_replace(from, to) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  if (fs.link(from, to) == 0) {
    // The name is taken either way; an old name that stays behind is one
    // more name of the same file, which the caller's undo or the next run
    // clears.
    try {
      (void)fs.remove(from);
    } catch (...) {
    }
    return 0;
  }
  if (!no_links_here(errno)) return -1;
  FileInfo taken;
  if (fs.stat_link(to, &taken) == 0) {
    errno = EEXIST;
    return -1;
  }
  if (errno != ENOENT) return -1;
  return fs.rename(from, to);
}

bool move_to_next_number(FileSystem& fs, const std::string& path, const std::string& backup,
                         std::uint64_t* highest, std::string* numbered) {
  for (int attempt = 0; attempt < kNumberAttempts; ++attempt) {
    if (*highest == std::numeric_limits<std::uint64_t>::max()) return false;
    *numbered = numbered_backup_path(backup, ++*highest);
    if (rename_no_replace(fs, path, *numbered) == 0) return true;
    if (errno != EEXIST) return false;
  }
  return false;
}

}  // namespace skarnel
