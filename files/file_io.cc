/*
 * Each loop counts in `done` the bytes moved so far and asks the seam only for the rest, so an
 * interrupted or short call resumes where it stopped; a size of 0 succeeds without a call.
 */
#include "files/file_io.h"

namespace skarnel {

bool read_exactly_at(FileSystem& fs, int fd, std::uint8_t* buffer, std::size_t size,
                     std::uint64_t offset) {
  std::size_t done = 0;
  while (done < size) {
    std::size_t got = 0;
    const FileError error = fs.read_at(fd, buffer + done, size - done, offset + done, &got);
    if (error == FileError::kInterrupted) continue;
    if (error != FileError::kNone || got == 0) return false;
    done += got;
  }
  return true;
}

std::int64_t read_up_to(FileSystem& fs, int fd, std::uint8_t* buffer, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    std::size_t got = 0;
    const FileError error = fs.read(fd, buffer + done, size - done, &got);
    if (error == FileError::kInterrupted) continue;
    if (error != FileError::kNone) return -1;
    // The end is no error here: asked for 10 bytes with 4 left, the passes get 4, then 0, and 4 is
    // returned.
    if (got == 0) break;
    done += got;
  }
  return static_cast<std::int64_t>(done);
}

bool write_all(FileSystem& fs, int fd, const std::uint8_t* bytes, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    std::size_t wrote = 0;
    const FileError error = fs.write(fd, bytes + done, size - done, &wrote);
    if (error == FileError::kInterrupted) continue;
    // A write that moves nothing counts as a failure, since repeating it might never end.
    if (error != FileError::kNone || wrote == 0) return false;
    done += wrote;
  }
  return true;
}

}  // namespace skarnel
