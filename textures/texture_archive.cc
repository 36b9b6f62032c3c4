#include "textures/texture_archive.h"

#if defined(SKARNEL_HAVE_LIBZIP)
#include <zip.h>

#include <algorithm>
#include <cstring>
#include <vector>
#endif

#include <array>
#include <cstdint>

#include "files/file_io.h"
#include "textures/libzip_loader.h"

namespace skarnel {

#if defined(SKARNEL_HAVE_LIBZIP)
namespace {

// What libzip reads the archive through: positioned reads on the seam, so
// that the archive is never read whole and tests can fail any read. libzip
// reads a few dozen bytes at a time (a local header for every entry), so
// the source reads a window of the file at once and serves those from it.
struct SeamSource {
  static constexpr std::size_t kWindow = std::size_t{64} << 10U;
  FileSystem* fs = nullptr;
  int fd = -1;
  std::uint64_t size = 0;
  std::uint64_t at = 0;
  std::vector<std::uint8_t> window;
  std::uint64_t window_start = 0;  // the file offset of window[0]
  zip_error_t error{};

  // Copies `length` bytes from `at` (all inside the file) to `data`.
  bool read(std::uint8_t* data, std::uint64_t length) {
    const bool inside = at >= window_start && at + length <= window_start + window.size();
    if (!inside) {
      if (length >= kWindow) return read_exactly_at(*fs, fd, data, length, at);
      window_start = at;
      window.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kWindow, size - at)));
      if (!read_exactly_at(*fs, fd, window.data(), window.size(), at)) {
        window.clear();
        return false;
      }
    }
    std::memcpy(data, window.data() + (at - window_start), static_cast<std::size_t>(length));
    return true;
  }
};

zip_int64_t seam_source(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
  auto* source = static_cast<SeamSource*>(state);
  switch (command) {
    case ZIP_SOURCE_OPEN:
      source->at = 0;
      return 0;
    case ZIP_SOURCE_READ: {
      const std::uint64_t left = source->size - source->at;
      const std::uint64_t wanted = length < left ? length : left;
      if (!source->read(static_cast<std::uint8_t*>(data), wanted)) {
        zip_error_set(&source->error, ZIP_ER_READ, 0);
        return -1;
      }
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
    case ZIP_SOURCE_FREE:
      return 0;
    default:
      zip_error_set(&source->error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

}  // namespace

ArchiveListing list_archive(FileSystem& fs, const std::string& path,
                            const std::function<void(std::string_view)>& add) {
  if (!load_libzip()) return ArchiveListing::kUnsupported;
  SeamSource source;
  source.fs = &fs;
  if (fs.open_read(path, OpenWait::kNonBlocking, &source.fd) != FileError::kNone) {
    return ArchiveListing::kCannotOpen;
  }
  FileInfo info;
  if (fs.stat_fd(source.fd, &info) != FileError::kNone) {
    (void)fs.close(source.fd);
    return ArchiveListing::kCannotOpen;
  }
  source.size = info.size;
  zip_error_init(&source.error);
  ArchiveListing result = ArchiveListing::kNotAnArchive;
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* zip_source = zip_source_function_create(seam_source, &source, &error);
  zip_t* archive =
      zip_source == nullptr ? nullptr : zip_open_from_source(zip_source, ZIP_RDONLY, &error);
  if (archive == nullptr && zip_source != nullptr) zip_source_free(zip_source);
  if (archive != nullptr) {
    result = ArchiveListing::kListed;
    const zip_int64_t entries = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < entries; ++i) {
      const char* name = zip_get_name(archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
      if (name == nullptr) {
        result = ArchiveListing::kNotAnArchive;
        break;
      }
      const std::string_view entry(name, std::strlen(name));
      if (!entry.empty() && entry.back() != '/') add(entry);
    }
    zip_discard(archive);  // closes the source as well
  }
  zip_error_fini(&error);
  zip_error_fini(&source.error);
  (void)fs.close(source.fd);
  return result;
}

bool archive_listing_supported() { return true; }

#else

// Without libzip an archive is still told from other files by its first
// four bytes: a local file header, or the end record of an empty archive.
ArchiveListing list_archive(FileSystem& fs, const std::string& path,
                            const std::function<void(std::string_view)>& /*add*/) {
  constexpr std::size_t kSignatureSize = 4;
  constexpr std::array<std::uint8_t, kSignatureSize> kLocalHeader = {'P', 'K', 3, 4};
  constexpr std::array<std::uint8_t, kSignatureSize> kEmptyArchive = {'P', 'K', 5, 6};
  int fd = -1;
  if (fs.open_read(path, OpenWait::kNonBlocking, &fd) != FileError::kNone) {
    return ArchiveListing::kCannotOpen;
  }
  std::array<std::uint8_t, kSignatureSize> signature{};
  const bool read = read_exactly_at(fs, fd, signature.data(), signature.size(), 0);
  (void)fs.close(fd);
  if (read && (signature == kLocalHeader || signature == kEmptyArchive)) {
    return ArchiveListing::kUnsupported;
  }
  return ArchiveListing::kNotAnArchive;
}

bool archive_listing_supported() { return false; }

#endif

}  // namespace skarnel
