// What libzip reads an archive through: positioned reads on the file-system
// seam, so that an archive is never read whole, tests can fail any read and
// the progress line counts the bytes. libzip reads a few dozen bytes at a
// time (a local header for every entry), so the source reads a window of
// the file at once and serves those from it. Built only with libzip.
#pragma once

#if defined(SKARNEL_HAVE_LIBZIP)
#include <zip.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "files/file_system.h"

namespace skarnel {

struct ZipSeamSource {
  static constexpr std::size_t kWindow = std::size_t{64} << 10U;
  FileSystem* fs = nullptr;
  int fd = -1;
  std::uint64_t size = 0;
  std::uint64_t at = 0;
  std::vector<std::uint8_t> window;
  std::uint64_t window_start = 0;  // the file offset of window[0]
  bool read_failed = false;        // tells a failed read from bad data
  zip_error_t error{};

  ZipSeamSource() { zip_error_init(&error); }
  ZipSeamSource(const ZipSeamSource&) = delete;
  ZipSeamSource& operator=(const ZipSeamSource&) = delete;
  ~ZipSeamSource() { zip_error_fini(&error); }

  // Copies `length` bytes from `at` (all inside the file) to `data`, a
  // buffer in memory: `length` fits a std::size_t.
  bool read(std::uint8_t* data, std::size_t length);
};

// The callback of zip_source_function_create, with a ZipSeamSource as its
// state. An allocation that fails inside it is told to libzip as
// ZIP_ER_MEMORY: no exception passes through libzip's frames.
zip_int64_t zip_seam_callback(void* state, void* data, zip_uint64_t length,
                              zip_source_cmd_t command);

}  // namespace skarnel
#endif
