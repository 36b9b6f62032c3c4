/*
 * Recognises zip archives by their first bytes and reads the maps stored in them through libzip,
 * which pulls its bytes from a descriptor of the FileSystem seam. Opening locks the file, records
 * its state and builds a sorted list of map entries; checking a map then locates its faces, and
 * streaming it relies on that location. Each of these two steps opens the entry afresh and reads
 * it forward only. The recorded file state is compared again at the end of a stream. Without
 * libzip, the same interface reports that archives are unsupported.
 */
#include "map/map_archive.h"

#if defined(SKARNEL_HAVE_LIBZIP)
#include <zip.h>

#include <algorithm>
#include <cstring>
#endif

#include <array>

#include "files/file_io.h"
#include "files/libzip_loader.h"
#include "files/zip_seam_source.h"
#include "map/bsp_format.h"

namespace skarnel {
namespace {

constexpr std::size_t kSignatureSize = 4;
constexpr std::array<std::uint8_t, kSignatureSize> kLocalHeader = {'P', 'K', 3, 4};
constexpr std::array<std::uint8_t, kSignatureSize> kEmptyArchive = {'P', 'K', 5, 6};
constexpr std::string_view kMapsFolder = "maps/";
constexpr std::string_view kMapExtension = ".bsp";

bool same_ascii_case_blind(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Only A to Z are folded, whatever the locale; other bytes must match exactly.
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

bool is_zip_archive(FileSystem& fs, const std::string& path) {
  int fd = -1;
  // Non-blocking, so that a FIFO cannot stall the open; it is never read.
  if (fs.open_read(path, OpenWait::kNonBlocking, &fd) != FileError::kNone) return false;
  FileInfo info;
  std::array<std::uint8_t, kSignatureSize> signature{};
  // The type and size are tested before the read, so a FIFO or a file under four bytes never
  // reaches it.
  const bool read = fs.stat_fd(fd, &info) == FileError::kNone &&
                    info.type == FileInfo::Type::kRegular && info.size >= kSignatureSize &&
                    read_exactly_at(fs, fd, signature.data(), signature.size(), 0);
  (void)fs.close(fd);
  return read && (signature == kLocalHeader || signature == kEmptyArchive);
}

bool is_map_entry(std::string_view name) {
  // The shortest name accepted is "maps/.bsp", nine characters. The length test keeps the two
  // parts from overlapping and the subtraction below from wrapping.
  return name.size() >= kMapsFolder.size() + kMapExtension.size() &&
         same_ascii_case_blind(name.substr(0, kMapsFolder.size()), kMapsFolder) &&
         same_ascii_case_blind(name.substr(name.size() - kMapExtension.size()), kMapExtension);
}

#if defined(SKARNEL_HAVE_LIBZIP)

namespace {

constexpr std::size_t kStreamBytes = kStreamRecords * kFaceRecordSize;

}  // namespace

// libzip is given the address of `source`, so a Reader must stay where it was created; MapArchive
// holds it on the heap.
struct MapArchive::Reader {
  ZipSeamSource source;
  FileInfo info;  // of the archive's file once locked
  zip_t* archive = nullptr;

  ~Reader() {
    // The archive goes before the descriptor, because libzip may still call the source while it is
    // being discarded.
    if (archive != nullptr) zip_discard(archive);  // closes the source as well
    if (source.fd >= 0) (void)source.fs->close(source.fd);
  }
  // Only meaningful after a libzip call has failed: the flag on the source separates a failed file
  // read from bad archive data.
  ArchiveError failure() const {
    return source.read_failed ? ArchiveError::kCannotRead : ArchiveError::kCorrupt;
  }

  // One entry open for reading, from its first byte; closed however the
  // read ends.
  class Entry {
   public:
    // A failed open leaves a null handle, so opened() has to be asked before any read.
    Entry(Reader& reader, std::uint64_t index) : file_(zip_fopen_index(reader.archive, index, 0)) {}
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;
    ~Entry() {
      if (file_ != nullptr) (void)zip_fclose(file_);
    }
    bool opened() const { return file_ != nullptr; }
    // Fills `size` bytes, or fails: bad data, or the entry ends first.
    bool read(std::uint8_t* to, std::size_t size) {
      // zip_fread may deliver fewer bytes than asked, hence the loop. Zero means the entry ended
      // and a negative value an error; both fail while bytes are still owed.
      while (size > 0) {
        const zip_int64_t got = zip_fread(file_, to, size);
        if (got <= 0) return false;
        to += got;
        size -= static_cast<std::size_t>(got);
      }
      return true;
    }
    // Whether the entry ends here. libzip checks the checksum when it
    // reaches the end, so only a read there says the data was good.
    bool at_end() {
      std::uint8_t byte = 0;
      // A result of 1 means the entry is longer than stated, and -1 that its data is bad; both
      // give false.
      return zip_fread(file_, &byte, 1) == 0;
    }
    // Closing reports a checksum that did not match, where the read did not.
    bool close() {
      zip_file_t* file = file_;
      // Cleared first so that the destructor does not close the handle a second time.
      file_ = nullptr;
      return zip_fclose(file) == 0;
    }

   private:
    zip_file_t* file_;
  };
};

// Defaulted here rather than in the header, since unique_ptr needs the complete Reader to destroy
// it.
MapArchive::MapArchive() = default;
MapArchive::~MapArchive() = default;

// Error returns release nothing themselves: the Reader is already owned by reader_, and its
// destructor closes whatever was opened.
std::optional<ArchiveError> MapArchive::open(FileSystem& fs, const std::string& path) {
  if (!load_libzip()) return ArchiveError::kUnsupported;
  reader_ = std::make_unique<Reader>();
  Reader& reader = *reader_;
  reader.source.fs = &fs;
  if (fs.open_read(path, OpenWait::kNonBlocking, &reader.source.fd) != FileError::kNone) {
    reader.source.fd = -1;
    return ArchiveError::kCannotOpen;
  }
  if (fs.lock(reader.source.fd, LockMode::kShared) != FileError::kNone) {
    return ArchiveError::kCannotOpen;
  }
  // Taken once the lock is held, so that changes made while waiting for it are part of the state
  // stream_map compares with.
  if (fs.stat_fd(reader.source.fd, &reader.info) != FileError::kNone) {
    return ArchiveError::kCannotRead;
  }
  if (reader.info.type != FileInfo::Type::kRegular) return ArchiveError::kCannotOpen;
  reader.source.size = reader.info.size;
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_function_create(zip_seam_callback, &reader.source, &error);
  reader.archive = source == nullptr ? nullptr : zip_open_from_source(source, ZIP_RDONLY, &error);
  zip_error_fini(&error);
  if (reader.archive == nullptr) {
    // libzip takes over the source only when the open succeeds; after a failure it is still ours
    // to free.
    if (source != nullptr) zip_source_free(source);
    return reader.failure();
  }
  const zip_int64_t entries = zip_get_num_entries(reader.archive, 0);
  for (zip_int64_t i = 0; i < entries; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    // The raw flag returns the name's bytes as stored, without conversion to UTF-8.
    const char* name = zip_get_name(reader.archive, index, ZIP_FL_ENC_RAW);
    if (name == nullptr) return reader.failure();
    const std::string_view entry(name, std::strlen(name));
    if (!is_map_entry(entry)) continue;
    zip_stat_t stat;
    zip_stat_init(&stat);
    // A size is required, since the header check and the length of the stream are both worked out
    // from it.
    if (zip_stat_index(reader.archive, index, ZIP_FL_ENC_RAW, &stat) != 0 ||
        (stat.valid & ZIP_STAT_SIZE) == 0) {
      return reader.failure();
    }
    ArchiveMap map;
    map.entry = entry;
    map.index = index;
    map.size = stat.size;
    map.stored_size = (stat.valid & ZIP_STAT_COMP_SIZE) != 0 ? stat.comp_size : stat.size;
    maps_.push_back(std::move(map));
  }
  // An archive may hold one name twice: its entries keep their order then.
  std::sort(maps_.begin(), maps_.end(), [](const ArchiveMap& a, const ArchiveMap& b) {
    // Names compare bytewise, so "maps/B.bsp" comes before "maps/a.bsp". Sorting moves positions
    // in the list, while `index` still leads to the right entry.
    return a.entry != b.entry ? a.entry < b.entry : a.index < b.index;
  });
  if (maps_.empty()) return ArchiveError::kNoMaps;
  return std::nullopt;
}

// `i` is a position in maps(), not libzip's index, and is not range-checked. The face lump is set
// only when the header passes.
std::optional<ArchiveMapError> MapArchive::check_map(std::size_t i) {
  ArchiveMap& map = maps_[i];
  Reader::Entry entry(*reader_, map.index);
  if (!entry.opened()) return reader_->failure();
  std::uint8_t header[kHeaderSize];
  // A map shorter than a header is read only to its stated size, so the header check, not a failed
  // read, decides what is wrong with it.
  const std::size_t available =
      map.size < kHeaderSize ? static_cast<std::size_t>(map.size) : kHeaderSize;
  if (!entry.read(header, available)) return reader_->failure();
  if (const auto error = check_map_header(header, available, map.size, &map.faces)) return *error;
  return std::nullopt;
}

// Records reach `visit` before the checksum is verified, so whatever the visitor gathered counts
// only if no error is returned.
std::optional<ArchiveMapError> MapArchive::stream_map(std::size_t i, const FaceVisitor& visit) {
  const ArchiveMap& map = maps_[i];
  Reader::Entry entry(*reader_, map.index);
  if (!entry.opened()) return reader_->failure();
  std::vector<std::uint8_t> buffer(kStreamBytes);
  // Bytes outside the face lump pass through the buffer unseen.
  const auto skip = [&](std::uint64_t bytes) {
    while (bytes > 0) {
      const std::size_t piece =
          bytes < kStreamBytes ? static_cast<std::size_t>(bytes) : kStreamBytes;
      if (!entry.read(buffer.data(), piece)) return false;
      bytes -= piece;
    }
    return true;
  };
  if (!skip(map.faces.offset)) return reader_->failure();
  // With 15000 faces the visitor gets 6400, 6400 and then 2200 records.
  for (std::uint64_t record = 0; record < map.faces.count;) {
    const std::uint64_t left = map.faces.count - record;
    const std::size_t count =
        left < kStreamRecords ? static_cast<std::size_t>(left) : kStreamRecords;
    if (!entry.read(buffer.data(), count * kFaceRecordSize)) return reader_->failure();
    visit(buffer.data(), count);
    record += count;
  }
  const std::uint64_t faces_end =
      map.faces.offset + std::uint64_t{map.faces.count} * kFaceRecordSize;
  // check_map_header made sure the faces end within the map, so the subtraction cannot wrap. The
  // order matters: the rest is consumed, then the end is probed, then the entry is closed.
  if (!skip(map.size - faces_end) || !entry.at_end() || !entry.close()) {
    return reader_->failure();
  }
  // As for a map on disk: bytes read from a file rewritten meanwhile are no
  // count.
  FileInfo after;
  if (reader_->source.fs->stat_fd(reader_->source.fd, &after) != FileError::kNone) {
    return ArchiveError::kCannotRead;
  }
  if (!same_file_state(reader_->info, after)) return ArchiveError::kChanged;
  return std::nullopt;
}

// Tells only how the build was made; open can still return kUnsupported when libzip fails to load.
bool map_archives_supported() { return true; }

#else

// Empty, but needed to complete the type that reader_ points to.
struct MapArchive::Reader {};

MapArchive::MapArchive() = default;
MapArchive::~MapArchive() = default;

std::optional<ArchiveError> MapArchive::open(FileSystem& /*fs*/, const std::string& /*path*/) {
  return ArchiveError::kUnsupported;
}

std::optional<ArchiveMapError> MapArchive::check_map(std::size_t /*i*/) {
  return ArchiveError::kUnsupported;
}

std::optional<ArchiveMapError> MapArchive::stream_map(std::size_t /*i*/,
                                                      const FaceVisitor& /*visit*/) {
  return ArchiveError::kUnsupported;
}

bool map_archives_supported() { return false; }

#endif

}  // namespace skarnel
