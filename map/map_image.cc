#include "map/map_image.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "map/bsp_format.h"
#include "map/huge_page_allocator.h"

namespace skarnel {
namespace {

// Linux moves at most this much in one read(); larger maps take several.
constexpr std::uint64_t kMaxReadChunk = 1ULL << 30U;

class FileCloser {
 public:
  explicit FileCloser(int fd) : fd_(fd) {}
  FileCloser(const FileCloser&) = delete;
  FileCloser& operator=(const FileCloser&) = delete;
  ~FileCloser() { close(fd_); }

 private:
  int fd_;
};

bool read_exactly(int fd, std::uint8_t* buffer, std::uint64_t size) {
  std::uint64_t done = 0;
  while (done < size) {
    const std::uint64_t want = size - done < kMaxReadChunk ? size - done : kMaxReadChunk;
    const ssize_t got = read(fd, buffer + done, static_cast<std::size_t>(want));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;  // an error, or the file shrank under us
    done += static_cast<std::uint64_t>(got);
  }
  return true;
}

// Maps the whole file read-only and faults its pages in at once; the report
// then reads the page cache directly. nullptr when mapping is not possible.
std::uint8_t* map_read_only(int fd, std::uint64_t size) {
  void* mapped =
      mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
  return mapped == MAP_FAILED ? nullptr : static_cast<std::uint8_t*>(mapped);
}

// A block for a copy of the map. Large ones are offered huge pages: the
// whole block is written by the read and walked by every job, and 4 KiB
// pages would cost a page fault and a TLB miss every 25 faces.
MapBytes allocate_block(std::uint64_t size) {
  if (size >= kHugePageSize) {
    const std::uint64_t rounded = (size + kHugePageSize - 1) / kHugePageSize * kHugePageSize;
    void* block = std::aligned_alloc(kHugePageSize, static_cast<std::size_t>(rounded));
    if (block == nullptr) return nullptr;
    madvise(block, static_cast<std::size_t>(rounded), MADV_HUGEPAGE);
    return MapBytes(static_cast<std::uint8_t*>(block),
                    MapBytesRelease{MapBytesRelease::Kind::kHugePages, size});
  }
  // One byte at least, so that an empty file still gets a block.
  return MapBytes(new (std::nothrow) std::uint8_t[size == 0 ? 1 : size]);
}

}  // namespace

void MapBytesRelease::operator()(std::uint8_t* bytes) const {
  switch (kind) {
    case Kind::kArray:
      delete[] bytes;
      break;
    case Kind::kHugePages:
      std::free(bytes);
      break;
    case Kind::kMapping:
      munmap(bytes, static_cast<std::size_t>(size));
      break;
  }
}

bool load_map_image(const std::string& path, MapImage* image, std::string* err, MapAccess access) {
  *image = MapImage{};
  // O_NONBLOCK keeps a FIFO from stalling the open; anything that is not a
  // regular file is refused right after.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    *err = "Error: Cannot open file " + path + "\n";
    return false;
  }
  {
    FileCloser closer(fd);
    struct stat info {};
    if (fstat(fd, &info) != 0) {
      *err = "Error: Cannot read file " + path + "\n";
      return false;
    }
    if (!S_ISREG(info.st_mode)) {
      *err = "Error: Cannot open file " + path + "\n";
      return false;
    }
    if (info.st_size < 0) {
      *err = "Error: Cannot read file " + path + "\n";
      return false;
    }
    const auto size = static_cast<std::uint64_t>(info.st_size);
    if (size > static_cast<std::uint64_t>(PTRDIFF_MAX)) {
      *err = "Error: Out of memory\n";
      return false;
    }
    image->size = size;
    if (access == MapAccess::kReadOnly && size != 0) {
      if (std::uint8_t* mapped = map_read_only(fd, size)) {
        image->bytes = MapBytes(mapped, MapBytesRelease{MapBytesRelease::Kind::kMapping, size});
      }
    }
    if (!image->bytes) {
      image->bytes = allocate_block(size);
      if (!image->bytes) {
        *err = "Error: Out of memory\n";
        return false;
      }
      if (!read_exactly(fd, image->bytes.get(), size)) {
        *err = "Error: Cannot read file " + path + "\n";
        return false;
      }
    }
  }  // the map is closed before any check
  return locate_faces(path, image, err);
}

bool locate_faces(const std::string& path, MapImage* image, std::string* err) {
  const std::uint8_t* bytes = image->bytes.get();
  const std::uint64_t size = image->size;
  if (size < kMagicSize + kVersionSize ||
      std::memcmp(bytes + kMagicOffset, kMapMagic.data(), kMagicSize) != 0) {
    *err = "Error: " + path + " is not a valid map\n";
    return false;
  }
  if (read_le32(bytes + kVersionOffset) != kMapVersion) {
    *err = "Error: " + path + " is wrong version\n";
    return false;
  }
  if (size < kHeaderSize) {
    *err = "Error: " + path + " is truncated or damaged\n";
    return false;
  }
  const std::uint64_t offset = read_le32(bytes + kFaceLumpEntryOffset + kLumpOffsetField);
  const std::uint64_t length = read_le32(bytes + kFaceLumpEntryOffset + kLumpLengthField);
  const std::uint64_t count = length / kFaceRecordSize;
  // All in 64 bits: a 32-bit offset plus at most a 32-bit length cannot wrap.
  if (offset + count * kFaceRecordSize > size) {
    *err = "Error: " + path + " is truncated or damaged\n";
    return false;
  }
  image->faces = image->bytes.get() + offset;
  image->face_count = static_cast<std::int32_t>(count);
  return true;
}

}  // namespace skarnel
