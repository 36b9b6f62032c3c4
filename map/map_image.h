// A whole map file held in memory, with the position and number of its face
// records. The bytes are exactly what was read; only name fields are ever
// changed, so the image keeps the file's length.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace skarnel {

// Releases an image's block the way it was made.
struct MapBytesRelease {
  enum class Kind { kArray, kHugePages, kMapping };
  Kind kind = Kind::kArray;
  std::uint64_t size = 0;
  void operator()(std::uint8_t* bytes) const;
};
using MapBytes = std::unique_ptr<std::uint8_t[], MapBytesRelease>;

enum class MapAccess {
  kPrivateCopy,  // the bytes are read into a block of the image's own
  kReadOnly,     // the file may be mapped read-only instead: nothing is copied
};

struct MapImage {
  MapBytes bytes;
  std::uint64_t size = 0;
  std::uint8_t* faces = nullptr;  // first face record, inside `bytes`
  std::int32_t face_count = 0;    // records that lie wholly inside `bytes`
};

// Reads the map at `path` whole and checks it. On failure returns false and
// sets `*err` to the complete message line for the user; `*image` is then
// not to be used.
bool load_map_image(const std::string& path, MapImage* image, std::string* err,
                    MapAccess access = MapAccess::kPrivateCopy);

// Checks the header of bytes already in `image` and locates the faces.
// Shared by the loader and by callers that build images in memory.
bool locate_faces(const std::string& path, MapImage* image, std::string* err);

}  // namespace skarnel
