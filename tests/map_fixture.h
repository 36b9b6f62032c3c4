// Builds small maps in code, for tests, the example map and benchmarks.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "map/bsp_format.h"
#include "textures/texture_name.h"

namespace skarnel::testing {

using Bytes = std::vector<std::uint8_t>;

// A field holding `name`, zero-filled after it.
TextureName name_field(std::string_view name);
// A field holding `name`, its terminator, then `garbage` after the terminator.
TextureName name_field_with_garbage(std::string_view name, std::string_view garbage);
// A field of 64 name bytes and no terminator.
TextureName unterminated_field(char fill);

struct MapFixture {
  std::vector<TextureName> faces;
  std::array<std::uint8_t, 4> magic = kMapMagic;
  std::uint32_t version = kMapVersion;
  std::uint32_t extra_face_lump_bytes = 0;   // counted in the lump length, after the records
  std::optional<std::uint32_t> face_offset;  // overrides the real offset
  std::optional<std::uint32_t> face_length;  // overrides the real length
};

// A whole map: a 17-entry header, an entity lump, a shader lump, the face
// lump and a trailing vertex lump. Everything but the names is a fixed,
// position-dependent pattern, so a test can see any byte that moved.
Bytes build_map(const MapFixture& fixture);
Bytes build_map(const std::vector<std::string>& names);

// The small map the end-to-end tests rename: faces wall, floor, wall, sky;
// and the same map once "wall" has become "brick".
const std::string& wall_map();
const std::string& brick_map();

// Offset of face record `index` in a map made by build_map.
std::size_t face_record_offset(std::size_t index);

// Name of face `index` of `map` as the tool sees it (bytes before the NUL).
std::string face_name(const Bytes& map, std::size_t index);

}  // namespace skarnel::testing
