// The one place where reads and writes through the seam are retried: after
// an interruption, and after a short count, until all was moved or nothing
// more can be.
#pragma once

#include <cstddef>
#include <cstdint>

#include "files/file_system.h"

namespace skarnel {

// Reads exactly `size` bytes from `offset`. False on an error, or when the
// file ends first (it is shorter than it was said to be).
bool read_exactly_at(FileSystem& fs, int fd, std::uint8_t* buffer, std::size_t size,
                     std::uint64_t offset);

// Reads up to `size` bytes, fewer only at the end of the input. Returns the
// count, or -1 on an error.
std::int64_t read_up_to(FileSystem& fs, int fd, std::uint8_t* buffer, std::size_t size);

// Writes all `size` bytes; false on any error (a file too large or a full disk among them).
bool write_all(FileSystem& fs, int fd, const std::uint8_t* bytes, std::size_t size);

}  // namespace skarnel
