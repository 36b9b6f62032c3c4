#include "textures/texture_archive.h"

#if defined(SKARNEL_HAVE_LIBZIP)
#include <zip.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>
#endif

#include <array>
#include <cstdint>

#include "files/file_io.h"
#include "files/libzip_loader.h"
#include "files/zip_seam_source.h"

namespace skarnel {

#if defined(SKARNEL_HAVE_LIBZIP)
namespace {

// The end records of the zip format, as far as the memory check reads them.
constexpr std::uint32_t kEndRecordSignature = 0x06054B50;
constexpr std::size_t kEndRecordSize = 22;
constexpr std::size_t kEndEntriesAt = 10;  // u16, every disk's
constexpr std::size_t kEndDirectorySizeAt = 12;
constexpr std::size_t kMaxCommentSize = 0xFFFF;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064B50;
constexpr std::size_t kZip64LocatorSize = 20;
constexpr std::size_t kZip64LocatorRecordAt = 8;  // u64
constexpr std::uint32_t kZip64RecordSignature = 0x06064B50;
constexpr std::size_t kZip64RecordSize = 56;
constexpr std::size_t kZip64EntriesAt = 32;  // u64, every disk's
constexpr std::size_t kZip64DirectorySizeAt = 40;
constexpr std::uint64_t kCentralHeaderSize = 46;
// What libzip keeps for each entry while an archive is open, and a little
// more: measured near 300 bytes with libzip 1.7.
constexpr std::uint64_t kLibzipBytesPerEntry = 256;

std::uint64_t le(const std::uint8_t* bytes, int count) {
  std::uint64_t value = 0;
  for (int i = count - 1; i >= 0; --i) value = (value << 8U) | bytes[i];
  return value;
}

// libzip (1.7 at least) reports an allocation that failed while it read the
// central directory as "not a zip archive". So when it refuses a file
// whose end records are sound, and the memory the listing they promise
// would take cannot be had now, memory is what ran out.
bool listing_cannot_be_allocated(FileSystem& fs, int fd, std::uint64_t size) {
  const std::size_t tail_size =
      static_cast<std::size_t>(std::min<std::uint64_t>(size, kEndRecordSize + kMaxCommentSize));
  std::vector<std::uint8_t> tail(tail_size);
  const std::uint64_t tail_at = size - tail_size;
  if (tail_size < kEndRecordSize || !read_exactly_at(fs, fd, tail.data(), tail_size, tail_at)) {
    return false;
  }
  std::size_t end = tail_size - kEndRecordSize + 1;
  do {
    --end;
  } while (end > 0 && le(tail.data() + end, 4) != kEndRecordSignature);
  if (le(tail.data() + end, 4) != kEndRecordSignature) return false;
  std::uint64_t entries = le(tail.data() + end + kEndEntriesAt, 2);
  std::uint64_t directory_size = le(tail.data() + end + kEndDirectorySizeAt, 4);
  const std::uint64_t end_at = tail_at + end;
  if (end_at >= kZip64LocatorSize) {
    std::array<std::uint8_t, kZip64LocatorSize> locator{};
    std::array<std::uint8_t, kZip64RecordSize> record{};
    if (read_exactly_at(fs, fd, locator.data(), locator.size(), end_at - kZip64LocatorSize) &&
        le(locator.data(), 4) == kZip64LocatorSignature) {
      const std::uint64_t record_at = le(locator.data() + kZip64LocatorRecordAt, 8);
      if (record_at > size || size - record_at < kZip64RecordSize ||
          !read_exactly_at(fs, fd, record.data(), record.size(), record_at) ||
          le(record.data(), 4) != kZip64RecordSignature) {
        return false;
      }
      entries = le(record.data() + kZip64EntriesAt, 8);
      directory_size = le(record.data() + kZip64DirectorySizeAt, 8);
    }
  }
  // Counts the file cannot hold are damage, not a want of memory.
  if (directory_size > size || entries > directory_size / kCentralHeaderSize) return false;
  const std::uint64_t needed = entries * kLibzipBytesPerEntry + directory_size;
  if (needed > static_cast<std::size_t>(-1)) return true;
  const std::unique_ptr<std::uint8_t[]> block(new (std::nothrow)
                                                  std::uint8_t[static_cast<std::size_t>(needed)]);
  return block == nullptr;
}

ArchiveListing failure_of(const zip_error_t* error) {
  return zip_error_code_zip(error) == ZIP_ER_MEMORY ? ArchiveListing::kOutOfMemory
                                                    : ArchiveListing::kNotAnArchive;
}

// The bytes of entry `index`, `size` of them once unpacked.
ArchiveListing read_entry(zip_t* archive, zip_uint64_t index, std::uint64_t size,
                          std::string* bytes) {
  zip_file_t* file = zip_fopen_index(archive, index, 0);
  if (file == nullptr) return failure_of(zip_get_error(archive));
  const std::unique_ptr<zip_file_t, decltype(&zip_fclose)> closing(file, &zip_fclose);
  bytes->resize(static_cast<std::size_t>(size));
  std::uint64_t done = 0;
  while (done < size) {
    const zip_int64_t got = zip_fread(file, bytes->data() + done, size - done);
    if (got < 0) return failure_of(zip_file_get_error(file));
    if (got == 0) return ArchiveListing::kNotAnArchive;  // shorter than its record says
    done += static_cast<std::uint64_t>(got);
  }
  return ArchiveListing::kListed;
}

// Closes the descriptor however the listing ends (an exception of the
// visitor's too).
struct ClosedAtEnd {
  FileSystem& fs;
  int fd;
  ClosedAtEnd(FileSystem& file_system, int descriptor) : fs(file_system), fd(descriptor) {}
  ClosedAtEnd(const ClosedAtEnd&) = delete;
  ClosedAtEnd& operator=(const ClosedAtEnd&) = delete;
  ~ClosedAtEnd() { (void)fs.close(fd); }
};

struct ZipError {
  zip_error_t error{};
  ZipError() { zip_error_init(&error); }
  ZipError(const ZipError&) = delete;
  ZipError& operator=(const ZipError&) = delete;
  ~ZipError() { zip_error_fini(&error); }
};

}  // namespace

ArchiveListing list_archive(FileSystem& fs, const std::string& path,
                            const ArchiveVisitor& visitor) {
  if (!load_libzip()) return ArchiveListing::kUnsupported;
  ZipSeamSource source;
  source.fs = &fs;
  if (fs.open_read(path, OpenWait::kNonBlocking, &source.fd) != FileError::kNone) {
    return ArchiveListing::kCannotOpen;
  }
  const ClosedAtEnd closing(fs, source.fd);
  FileInfo info;
  if (fs.stat_fd(source.fd, &info) != FileError::kNone) return ArchiveListing::kCannotOpen;
  if (info.size == 0) return ArchiveListing::kNotAnArchive;
  source.size = info.size;
  ZipError error;
  zip_source_t* zip_source = zip_source_function_create(zip_seam_callback, &source, &error.error);
  if (zip_source == nullptr) return failure_of(&error.error);
  zip_t* opened = zip_open_from_source(zip_source, ZIP_RDONLY, &error.error);
  if (opened == nullptr) {
    zip_source_free(zip_source);
    const ArchiveListing failure = failure_of(&error.error);
    if (failure == ArchiveListing::kNotAnArchive &&
        listing_cannot_be_allocated(fs, source.fd, source.size)) {
      return ArchiveListing::kOutOfMemory;
    }
    return failure;
  }
  // Discarding the archive closes the source as well.
  const std::unique_ptr<zip_t, decltype(&zip_discard)> archive(opened, &zip_discard);
  const zip_int64_t entries = zip_get_num_entries(archive.get(), 0);
  std::string bytes;
  for (zip_int64_t i = 0; i < entries; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive.get(), index, ZIP_FL_ENC_RAW, &stat) != 0 ||
        (stat.valid & ZIP_STAT_NAME) == 0 || (stat.valid & ZIP_STAT_SIZE) == 0) {
      return failure_of(zip_get_error(archive.get()));
    }
    const std::string_view entry(stat.name, std::strlen(stat.name));
    if (entry.empty() || entry.back() == '/') continue;
    visitor.file(entry);
    if (visitor.wants_bytes && visitor.wants_bytes(entry, stat.size)) {
      if (const ArchiveListing read = read_entry(archive.get(), index, stat.size, &bytes);
          read != ArchiveListing::kListed) {
        return read;
      }
      visitor.bytes(entry, bytes);
    }
  }
  return ArchiveListing::kListed;
}

bool archive_listing_supported() { return true; }

#else

// Without libzip an archive is still told from other files by its first
// four bytes: a local file header, or the end record of an empty archive.
ArchiveListing list_archive(FileSystem& fs, const std::string& path,
                            const ArchiveVisitor& /*visitor*/) {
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
