#include "files/file_io.h"

#include <cerrno>

namespace skarnel {

bool read_exactly_at(FileSystem& fs, int fd, std::uint8_t* buffer, std::size_t size,
                     std::uint64_t offset) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = fs.read_at(fd, buffer + done, size - done, offset + done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

std::int64_t read_up_to(FileSystem& fs, int fd, std::uint8_t* buffer, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = fs.read(fd, buffer + done, size - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return static_cast<std::int64_t>(done);
}

bool write_all(FileSystem& fs, int fd, const std::uint8_t* bytes, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t wrote = fs.write(fd, bytes + done, size - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    done += static_cast<std::size_t>(wrote);
  }
  return true;
}

}  // namespace skarnel
