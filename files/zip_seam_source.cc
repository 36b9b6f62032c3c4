/*
 * Answers libzip's source commands from a file read at explicit offsets. The callback keeps the
 * position in `at` and the last error in `error`, while read() fetches the bytes, through the
 * window when the request is small. One ZipSeamSource is changed by nearly every command, so two
 * threads must not use it at once.
 */
#include "files/zip_seam_source.h"

#if defined(SKARNEL_HAVE_LIBZIP)
#include <algorithm>
#include <cstring>
#include <new>

#include "files/file_io.h"

namespace skarnel {

bool ZipSeamSource::read(std::uint8_t* data, std::size_t length) {
  const bool inside = at >= window_start && at + length <= window_start + window.size();
  if (!inside) {
    // A large read goes straight to the caller's buffer and leaves the window as it was.
    if (length >= kWindow) return read_exactly_at(*fs, fd, data, length, at);
    window_start = at;
    // Near the end the window is shorter: at 90000 of 100000 bytes it holds 10000. The request
    // still fits, since it lies inside the file.
    window.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kWindow, size - at)));
    if (!read_exactly_at(*fs, fd, window.data(), window.size(), at)) {
      // A failed read may have filled part of the window; emptied, it cannot serve those bytes
      // later.
      window.clear();
      return false;
    }
  }
  std::memcpy(data, window.data() + (at - window_start), length);
  return true;
}

zip_int64_t zip_seam_callback(void* state, void* data, zip_uint64_t length,
                              zip_source_cmd_t command) {
  auto* source = static_cast<ZipSeamSource*>(state);
  switch (command) {
    case ZIP_SOURCE_OPEN:
      source->at = 0;
      return 0;
    case ZIP_SOURCE_READ: {
      const std::uint64_t left = source->size - source->at;
      // No more than libzip's buffer in memory holds.
      const std::uint64_t wanted = length < left ? length : left;
      bool read = false;
      try {
        read = source->read(static_cast<std::uint8_t*>(data), static_cast<std::size_t>(wanted));
      } catch (const std::bad_alloc&) {
        zip_error_set(&source->error, ZIP_ER_MEMORY, 0);
        return -1;
      }
      if (!read) {
        source->read_failed = true;
        zip_error_set(&source->error, ZIP_ER_READ, 0);
        return -1;
      }
      // Moved only after success, so a failed read leaves the position unchanged.
      source->at += wanted;
      return static_cast<zip_int64_t>(wanted);
    }
    case ZIP_SOURCE_CLOSE:
      return 0;
    case ZIP_SOURCE_STAT: {
      auto* stat = static_cast<zip_stat_t*>(data);
      zip_stat_init(stat);
      stat->size = source->size;
      stat->valid |= ZIP_STAT_SIZE;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&source->error, data, length);
    case ZIP_SOURCE_SEEK: {
      const zip_int64_t to =
          zip_source_seek_compute_offset(source->at, source->size, data, length, &source->error);
      if (to < 0) return -1;
      source->at = static_cast<std::uint64_t>(to);
      return 0;
    }
    case ZIP_SOURCE_TELL:
      return static_cast<zip_int64_t>(source->at);
    case ZIP_SOURCE_SUPPORTS:
      return ZIP_SOURCE_SUPPORTS_SEEKABLE;
    // The state is not freed here; it belongs to the code that made it.
    case ZIP_SOURCE_FREE:
      return 0;
    default:
      zip_error_set(&source->error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

}  // namespace skarnel
#endif
