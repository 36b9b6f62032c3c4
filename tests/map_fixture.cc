/*
 * Lays out a small map in memory from front to back: a zeroed header, then one lump after another.
 * Each directory entry is written just before its lump is appended, so the current size of the
 * buffer is that lump's offset. The helpers that locate face records repeat this layout as a sum,
 * so a change to the lumps before the faces must be made in both places.
 */
#include "tests/map_fixture.h"

#include <cstring>

#include "textures/texture_name.h"

namespace skarnel::testing {
namespace {

constexpr std::size_t kWrittenHeaderSize = kLumpDirectoryOffset + kLumpEntrySize * kLumpCount;
constexpr std::string_view kEntities =
    "{\n\"classname\" \"worldspawn\"\n\"message\" \"fixture\"\n}\n";
constexpr std::size_t kShaderLumpSize = 72;
constexpr std::size_t kVertexLumpSize = 44;
constexpr std::size_t kEntityLumpIndex = 0;
constexpr std::size_t kShaderLumpIndex = 1;
constexpr std::size_t kVertexLumpIndex = 10;

// Finds the entry from the buffer's start on each call, because appending may move the buffer. The
// lump number must be below kLumpCount.
void set_lump(Bytes* map, std::size_t lump, std::uint32_t offset, std::uint32_t length) {
  std::uint8_t* entry = map->data() + kLumpDirectoryOffset + kLumpEntrySize * lump;
  write_le32(entry + kLumpOffsetField, offset);
  write_le32(entry + kLumpLengthField, length);
}

// The source must not lie inside the map itself, since the resize can move the buffer.
void append_bytes(Bytes* map, const void* bytes, std::size_t size) {
  const std::size_t at = map->size();
  map->resize(at + size);
  std::memcpy(map->data() + at, bytes, size);
}

void append_pattern(Bytes* map, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    // The size before the push is the new byte's own offset p, so it gets (p * 131 + 7) mod 256: 7
    // at 0, 138 at 1, 13 at 2.
    map->push_back(static_cast<std::uint8_t>((map->size() * 131U + 7U) & 0xFFU));
  }
}

std::size_t face_lump_offset() { return kWrittenHeaderSize + kEntities.size() + kShaderLumpSize; }

}  // namespace

TextureName name_field(std::string_view name) {
  TextureName field{};
  // A name that fills the field or is longer is cut there and gets no terminator.
  std::memcpy(field.data(), name.data(),
              name.size() < kNameFieldSize ? name.size() : kNameFieldSize);
  return field;
}

TextureName name_field_with_garbage(std::string_view name, std::string_view garbage) {
  TextureName field = name_field(name);
  // The extra 1 keeps the zero that ends the name. Name, zero and garbage together must fit in the
  // field.
  std::memcpy(field.data() + name.size() + 1, garbage.data(), garbage.size());
  return field;
}

TextureName unterminated_field(char fill) {
  TextureName field{};
  field.fill(static_cast<std::uint8_t>(fill));
  return field;
}

Bytes build_map(const MapFixture& fixture) {
  Bytes map(kWrittenHeaderSize, 0);
  std::memcpy(map.data(), fixture.magic.data(), kMagicSize);
  write_le32(map.data() + kVersionOffset, fixture.version);

  set_lump(&map, kEntityLumpIndex, static_cast<std::uint32_t>(map.size()),
           static_cast<std::uint32_t>(kEntities.size()));
  append_bytes(&map, kEntities.data(), kEntities.size());
  set_lump(&map, kShaderLumpIndex, static_cast<std::uint32_t>(map.size()), kShaderLumpSize);
  append_pattern(&map, kShaderLumpSize);

  const auto offset = static_cast<std::uint32_t>(map.size());
  const auto length = static_cast<std::uint32_t>(fixture.faces.size() * kFaceRecordSize +
                                                 fixture.extra_face_lump_bytes);
  // An override changes the directory entry alone; the records are still appended at the real
  // offset.
  set_lump(&map, kFaceLumpIndex, fixture.face_offset.value_or(offset),
           fixture.face_length.value_or(length));
  for (const TextureName& name : fixture.faces) {
    FaceRecord record{};
    record.name = name;
    for (std::size_t i = 0; i < kFaceRestSize; ++i) {
      // The record is not appended yet, so its coming file offset is worked out here to continue
      // append_pattern's sequence.
      record.rest[i] =
          static_cast<std::uint8_t>(((map.size() + kNameFieldSize + i) * 131U + 7U) & 0xFFU);
    }
    append_bytes(&map, &record, sizeof record);
  }
  append_pattern(&map, fixture.extra_face_lump_bytes);

  set_lump(&map, kVertexLumpIndex, static_cast<std::uint32_t>(map.size()), kVertexLumpSize);
  append_pattern(&map, kVertexLumpSize);
  return map;
}

Bytes build_map(const std::vector<std::string>& names) {
  MapFixture fixture;
  for (const std::string& name : names) fixture.faces.push_back(name_field(name));
  return build_map(fixture);
}

const std::string& wall_map() {
  static const std::string map = [] {
    const Bytes bytes = build_map({"wall", "floor", "wall", "sky"});
    return std::string(bytes.begin(), bytes.end());
  }();
  return map;
}

const std::string& brick_map() {
  static const std::string map = [] {
    const Bytes bytes = build_map({"brick", "floor", "brick", "sky"});
    return std::string(bytes.begin(), bytes.end());
  }();
  return map;
}

std::size_t face_record_offset(std::size_t index) {
  // Takes no account of a face_offset override, whereas face_name follows the directory.
  return face_lump_offset() + index * kFaceRecordSize;
}

std::string face_name(const Bytes& map, std::size_t index) {
  const std::size_t offset = read_le32(map.data() + kFaceLumpEntryOffset + kLumpOffsetField);
  return std::string(name_text(map.data() + offset + index * kFaceRecordSize));
}

}  // namespace skarnel::testing
