// Arbitrary bytes as a .pk3 under --maps: libzip's reading of the archive
// through the seam, the choice of the entries that are maps, their header
// checks and their streaming. Every map listed must be one by its name,
// sorted, and a stream must hand over exactly the face records its header
// counted, in whole records.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "files/file_system.h"
#include "map/bsp_format.h"
#include "map/map_archive.h"

namespace {

// One read-only file, "mod.pk3", held in memory; every other call fails.
class MemoryFileSystem final : public skarnel::FileSystem {
 public:
  MemoryFileSystem(const std::uint8_t* data, std::size_t size) : bytes_(data, data + size) {}

  // Every successful open hands out the same descriptor. That works because no position is kept:
  // each read_at brings its own offset.
  skarnel::FileError open_read(const std::string& path, skarnel::OpenWait /*wait*/,
                               int* fd) override {
    *fd = -1;
    if (path != kPath) return skarnel::FileError::kNotFound;
    *fd = kFd;
    return skarnel::FileError::kNone;
  }
  skarnel::FileError read_at(int fd, void* buffer, std::size_t size, std::uint64_t offset,
                             std::size_t* count) override {
    *count = 0;
    if (fd != kFd) return skarnel::FileError::kFailed;
    // A read at or past the end succeeds with a count of 0, which is how the end of the file
    // shows. Returning here also keeps the subtraction below from wrapping.
    if (offset >= bytes_.size()) return skarnel::FileError::kNone;
    const std::size_t left = bytes_.size() - static_cast<std::size_t>(offset);
    *count = size < left ? size : left;
    // The count is cut to what is left: with 100 bytes held, 64 asked for at offset 90 give 10.
    std::memcpy(buffer, bytes_.data() + offset, *count);
    return skarnel::FileError::kNone;
  }
  skarnel::FileError stat_fd(int fd, skarnel::FileInfo* info) override {
    if (fd != kFd) return skarnel::FileError::kFailed;
    *info = skarnel::FileInfo{};
    info->type = skarnel::FileInfo::Type::kRegular;
    info->size = bytes_.size();
    return skarnel::FileError::kNone;
  }
  skarnel::FileError close(int /*fd*/) override { return skarnel::FileError::kNone; }
  skarnel::FileError lock(int /*fd*/, skarnel::LockMode /*mode*/) override {
    return skarnel::FileError::kNone;
  }

  // From here on calls are refused. Those with a descriptor or a count to fill in set it to -1 or
  // 0 first, so the caller never reads an unset value.
  skarnel::FileError open_unnamed(const std::string&, int* fd) override { return refuse(fd); }
  skarnel::FileError open_new(const std::string&, int* fd) override { return refuse(fd); }
  skarnel::FileError duplicate(int, int* copy) override { return refuse(copy); }
  skarnel::FileError give_name(int, const std::string&) override { return kNo; }
  skarnel::FileError read(int, void*, std::size_t, std::size_t* count) override {
    *count = 0;
    return kNo;
  }
  skarnel::FileError write(int, const void*, std::size_t, std::size_t* count) override {
    *count = 0;
    return kNo;
  }
  skarnel::FileError copy_range(int, std::uint64_t, int, std::size_t, std::size_t* count) override {
    *count = 0;
    return kNo;
  }
  // It has no result through which to refuse, so it does nothing.
  void start_writeback(int, std::uint64_t, std::uint64_t) override {}
  skarnel::FileError sync(int) override { return kNo; }
  skarnel::FileError stat_path(const std::string&, skarnel::FileInfo*) override { return kNo; }
  skarnel::FileError stat_link(const std::string&, skarnel::FileInfo*) override { return kNo; }
  skarnel::FileError read_link(const std::string&, std::string*) override { return kNo; }
  skarnel::FileError list_folder(const std::string&, std::vector<std::string>*) override {
    return kNo;
  }
  skarnel::FileError set_owner(int, std::uint32_t, std::uint32_t) override { return kNo; }
  skarnel::FileError copy_attributes(int, int) override { return kNo; }
  skarnel::FileError set_permissions(int, std::uint32_t) override { return kNo; }
  skarnel::FileError set_times(int, const skarnel::FileTime&, const skarnel::FileTime&) override {
    return kNo;
  }
  skarnel::FileError link(const std::string&, const std::string&) override { return kNo; }
  skarnel::FileError rename(const std::string&, const std::string&) override { return kNo; }
  skarnel::FileError rename_no_replace(const std::string&, const std::string&) override {
    return kNo;
  }
  skarnel::FileError remove(const std::string&) override { return kNo; }
  skarnel::FileError sync_folder(const std::string&) override { return kNo; }

  static constexpr const char* kPath = "mod.pk3";

 private:
  // A made-up number that only read_at and stat_fd compare against; it never reaches the system.
  static constexpr int kFd = 3;
  static constexpr skarnel::FileError kNo = skarnel::FileError::kFailed;
  static skarnel::FileError refuse(int* fd) {
    *fd = -1;
    return kNo;
  }
  std::vector<std::uint8_t> bytes_;
};

}  // namespace

// Refused input is a normal outcome and returns 0; abort() marks a broken promise of the archive
// code, which the fuzzer reports as a crash.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  MemoryFileSystem fs(data, size);
  (void)skarnel::is_zip_archive(fs, MemoryFileSystem::kPath);
  // Declared after fs, so it is destroyed first, while the file system it was opened on still
  // exists.
  skarnel::MapArchive archive;
  if (archive.open(fs, MemoryFileSystem::kPath)) return 0;
  const std::vector<skarnel::ArchiveMap>& maps = archive.maps();
  for (std::size_t i = 0; i < maps.size(); ++i) {
    if (!skarnel::is_map_entry(maps[i].entry)) std::abort();
    // Equal neighbours pass, since a zip can hold two entries of one name; only a descending pair
    // is out of order.
    if (i > 0 && maps[i - 1].entry > maps[i].entry) std::abort();
    // A refused map is skipped and the others are still tried. The face lump is read only after
    // this check has passed.
    if (archive.check_map(i)) continue;
    const skarnel::FaceLump faces = maps[i].faces;
    // The sum is done in 64 bits, so a large count cannot wrap round to a small end offset. A lump
    // that ends exactly at the map's size is allowed.
    if (faces.offset + std::uint64_t{faces.count} * skarnel::kFaceRecordSize > maps[i].size) {
      std::abort();
    }
    std::uint64_t seen = 0;
    const skarnel::FaceVisitor count = [&seen](std::uint8_t* records, std::size_t records_count) {
      // Every record is whole: the sanitizer sees a touch past the buffer.
      for (std::size_t r = 0; r < records_count; ++r) {
        // Changes the first byte of each record using its last: record 0 uses bytes 0 and
        // kFaceRecordSize - 1, record 1 starts at kFaceRecordSize. So the buffer must be writable
        // as well as long enough.
        records[r * skarnel::kFaceRecordSize] ^= records[(r + 1) * skarnel::kFaceRecordSize - 1];
      }
      // The records may come in several batches, so the counts are added up over the calls.
      seen += records_count;
    };
    // A true result means the stream failed, perhaps after some batches, so the total is compared
    // only when it succeeded.
    if (!archive.stream_map(i, count) && seen != faces.count) std::abort();
  }
  return 0;
}
