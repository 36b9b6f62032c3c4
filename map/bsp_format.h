// The compiled map format, as far as this tool reads it: the header's magic
// and version, entry 12 of the lump directory (the faces), and the texture
// name field at the start of every face record. Every other byte of a map
// is carried through unread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace skarnel {

inline constexpr std::array<std::uint8_t, 4> kMapMagic = {'I', 'B', 'S', 'P'};
inline constexpr std::uint32_t kMapVersion = 44;

inline constexpr std::size_t kMagicOffset = 0;
inline constexpr std::size_t kMagicSize = 4;
inline constexpr std::size_t kVersionOffset = 4;
inline constexpr std::size_t kVersionSize = 4;

// The lump directory follows the version: one (offset, length) pair of
// little-endian 32-bit integers per lump.
inline constexpr std::size_t kLumpDirectoryOffset = 8;
inline constexpr std::size_t kLumpEntrySize = 8;
inline constexpr std::size_t kLumpOffsetField = 0;
inline constexpr std::size_t kLumpLengthField = 4;
inline constexpr std::size_t kLumpCount = 17;
inline constexpr std::size_t kFaceLumpIndex = 12;

inline constexpr std::size_t kFaceLumpEntryOffset =
    kLumpDirectoryOffset + kLumpEntrySize * kFaceLumpIndex;
// A map must hold at least the header up to the face lump's directory entry.
inline constexpr std::size_t kHeaderSize = kFaceLumpEntryOffset + kLumpEntrySize;
static_assert(kHeaderSize == 112);

// A face record starts with its texture name, a NUL-terminated text inside a
// fixed 64-byte field; the remaining 100 bytes are geometry this tool never
// touches.
inline constexpr std::size_t kNameFieldSize = 64;
inline constexpr std::size_t kMaxNameLength = kNameFieldSize - 1;
inline constexpr std::size_t kFaceRestSize = 100;
inline constexpr std::size_t kFaceRecordSize = kNameFieldSize + kFaceRestSize;
inline constexpr std::size_t kFaceNameOffset = 0;

// The layout of one face record. Code walks the file's bytes with the
// constants above and never casts this struct onto them.
struct FaceRecord {
  std::array<std::uint8_t, kNameFieldSize> name;
  std::array<std::uint8_t, kFaceRestSize> rest;
};
static_assert(sizeof(FaceRecord) == kFaceRecordSize);
static_assert(kFaceRecordSize == 164);

inline std::uint32_t read_le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8U) |
         (static_cast<std::uint32_t>(p[2]) << 16U) | (static_cast<std::uint32_t>(p[3]) << 24U);
}

inline void write_le32(std::uint8_t* p, std::uint32_t value) {
  p[0] = static_cast<std::uint8_t>(value);
  p[1] = static_cast<std::uint8_t>(value >> 8U);
  p[2] = static_cast<std::uint8_t>(value >> 16U);
  p[3] = static_cast<std::uint8_t>(value >> 24U);
}

}  // namespace skarnel
