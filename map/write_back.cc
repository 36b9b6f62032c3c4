#include "map/write_back.h"

#include <unistd.h>
#include <cerrno>
#include <cstdint>

#include "map/backup_path.h"

namespace skarnel {
namespace {

constexpr const char* kTemporarySuffix = ".tmp-XXXXXX";
constexpr mode_t kPermissionBits = 07777;
constexpr mode_t kFallbackMode = 0644;
constexpr std::size_t kCopyChunk = 1U << 20U;
constexpr int kLinkAttempts = 100;

std::string directory_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool write_all(FileSystem& fs, int fd, const std::uint8_t* bytes, std::uint64_t size) {
  std::uint64_t done = 0;
  while (done < size) {
    const std::uint64_t left = size - done;
    const std::size_t want = left < (1ULL << 30U) ? static_cast<std::size_t>(left) : 1U << 30U;
    const ssize_t wrote = fs.write(fd, bytes + done, want);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    done += static_cast<std::uint64_t>(wrote);
  }
  return true;
}

// A new file beside `target`, holding `bytes` (or, with `source_fd` >= 0,
// everything read from that descriptor), with `mode`, synced and closed.
// Returns its name, or an empty string after removing what was made.
std::string write_temporary(FileSystem& fs, const std::string& target, mode_t mode,
                            const std::uint8_t* bytes, std::uint64_t size, int source_fd) {
  std::string path = target + kTemporarySuffix;
  // Allocated before the file exists, so running out of memory leaves none.
  std::string chunk(source_fd < 0 ? 0 : kCopyChunk, '\0');
  const int fd = fs.make_temporary(&path);
  if (fd < 0) return {};
  bool ok = fs.change_mode(fd, mode) == 0;
  if (ok && source_fd < 0) {
    ok = write_all(fs, fd, bytes, size);
  } else if (ok) {
    for (;;) {
      const ssize_t got = fs.read(source_fd, chunk.data(), chunk.size());
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) ok = false;
      if (got <= 0) break;
      if (!write_all(fs, fd, reinterpret_cast<const std::uint8_t*>(chunk.data()),
                     static_cast<std::uint64_t>(got))) {
        ok = false;
        break;
      }
    }
  }
  ok = ok && fs.sync(fd) == 0;
  // close() is checked too: some file systems report write errors only there.
  ok = fs.close(fd) == 0 && ok;
  if (!ok) {
    fs.remove(path);
    return {};
  }
  return path;
}

bool link_errno_means_copy(int error) {
  return error == EXDEV || error == EPERM || error == EMLINK || error == ENOTSUP ||
         error == EOPNOTSUPP;
}

// Keeps the map's current file under `backup`, replacing any old backup in
// one rename. A hard link costs nothing; where the backup lies on another
// file system the bytes are copied there instead.
bool keep_backup(FileSystem& fs, const std::string& map_path, const std::string& backup,
                 mode_t mode) {
  const std::string stem = backup + ".tmp-" + std::to_string(getpid()) + "-";
  for (int attempt = 0; attempt < kLinkAttempts; ++attempt) {
    const std::string linked = stem + std::to_string(attempt);
    if (fs.link(map_path, linked) == 0) {
      if (fs.rename(linked, backup) == 0) return true;
      fs.remove(linked);
      return false;
    }
    if (errno == EEXIST) continue;
    if (!link_errno_means_copy(errno)) return false;
    const int source = fs.open_read(map_path);
    if (source < 0) return false;
    const std::string copy = write_temporary(fs, backup, mode, nullptr, 0, source);
    fs.close(source);
    if (copy.empty()) return false;
    if (fs.rename(copy, backup) == 0) return true;
    fs.remove(copy);
    return false;
  }
  return false;
}

}  // namespace

bool write_back_with_backup(const MapImage& image, const std::string& map_path, FileSystem& fs,
                            std::string* err) {
  const std::string backup = backup_path_for(map_path);
  struct stat map_info {};
  const bool map_known = fs.stat(map_path, &map_info) == 0;
  struct stat backup_info {};
  if (backup == map_path ||
      (map_known && fs.stat(backup, &backup_info) == 0 && backup_info.st_dev == map_info.st_dev &&
       backup_info.st_ino == map_info.st_ino)) {
    *err = "Error: " + map_path + " is its own backup name\n";
    return false;
  }
  const mode_t mode = map_known ? (map_info.st_mode & kPermissionBits) : kFallbackMode;

  const std::string written =
      write_temporary(fs, map_path, mode, image.bytes.get(), image.size, -1);
  if (written.empty()) {
    *err = "Error: Cannot write file " + map_path + "\n";
    return false;
  }
  if (!keep_backup(fs, map_path, backup, mode)) {
    fs.remove(written);
    *err = "Error: Cannot make backup " + backup + "\n";
    return false;
  }
  // The backup's rename is made durable before the map's, so a crash never
  // leaves a new map with its backup still missing.
  const std::string backup_directory = directory_of(backup);
  const std::string map_directory = directory_of(map_path);
  fs.sync_directory(backup_directory);
  if (fs.rename(written, map_path) != 0) {
    fs.remove(written);
    *err = "Error: Cannot write file " + map_path + "\n";
    return false;
  }
  // Best effort: the rename has happened, and some file systems cannot sync
  // a directory at all.
  fs.sync_directory(map_directory);
  return true;
}

}  // namespace skarnel
