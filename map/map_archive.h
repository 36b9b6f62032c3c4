// The maps inside a zip archive (a .pk3 as a mod ships): every entry under
// maps/ whose name ends in .bsp, whatever its case, read with libzip through
// the FileSystem seam where the build has libzip. An entry's bytes are
// streamed, stored or deflated, through one buffer of whole face records,
// with the header checks of a map on disk. Nothing is ever written: an
// entry's name is only a name, whatever it holds ("..", a leading '/').
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "files/file_system.h"
#include "map/map_file.h"

namespace skarnel {

// Whether the file at `path` begins as a zip archive does: with a local
// file header, or with the end record of an archive that holds nothing. The
// name is not looked at. Only a regular file is read; what cannot be opened
// or read is no archive here (opening it as a map then says why).
bool is_zip_archive(FileSystem& fs, const std::string& path);

// Whether the entry `name` is a map of its archive: under maps/ and ending
// in .bsp, both in any ASCII case. Folder entries end in '/' and are none.
bool is_map_entry(std::string_view name);

enum class ArchiveError {
  kCannotOpen,   // the archive's file cannot be opened or locked for reading
  kCannotRead,   // a read of the archive's file failed
  kCorrupt,      // libzip cannot read it, or an entry's data is bad: corrupt or truncated
  kUnsupported,  // this build has no libzip
  kNoMaps,       // no entry is a map
  kChanged,      // the archive's file changed while it was read
};

// What went wrong with a map inside: an ArchiveError concerns the archive,
// a MapError (not a map, wrong version, damaged) the map itself.
using ArchiveMapError = std::variant<ArchiveError, MapError>;

struct ArchiveMap {
  std::string entry;              // as the archive stores it
  std::uint64_t index = 0;        // libzip's number of the entry
  std::uint64_t size = 0;         // of the map, as the archive says
  std::uint64_t stored_size = 0;  // of its bytes in the archive
  FaceLump faces;                 // once check_map found them
};

class MapArchive {
 public:
  MapArchive();
  MapArchive(const MapArchive&) = delete;
  MapArchive& operator=(const MapArchive&) = delete;
  ~MapArchive();

  // Opens the archive at `path` for reading (a shared lock, as a map for
  // the report) and lists its maps, sorted by entry name. kNoMaps when it
  // holds none.
  std::optional<ArchiveError> open(FileSystem& fs, const std::string& path);
  const std::vector<ArchiveMap>& maps() const { return maps_; }

  // Reads the first bytes of map `i` and checks them as a map's header.
  std::optional<ArchiveMapError> check_map(std::size_t i);

  // Reads map `i` (checked) from its first byte to its last through one
  // buffer, handing its face records to `visit` in order. The whole map is
  // read so that libzip checks its data against the archive's checksum.
  std::optional<ArchiveMapError> stream_map(std::size_t i, const FaceVisitor& visit);

 private:
  struct Reader;
  std::unique_ptr<Reader> reader_;
  std::vector<ArchiveMap> maps_;
};

// Whether this build reads the maps inside archives.
bool map_archives_supported();

}  // namespace skarnel
