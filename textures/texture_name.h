// Texture names as every part of the tool stores them: a text ended by a NUL
// inside a fixed 64-byte field. Bytes after the first NUL are no part of the
// name. A field with no NUL at all is read as a name of all 64 bytes; such a
// name can be counted and printed but never stored as a new name.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "map/bsp_format.h"

namespace skarnel {

using TextureName = std::array<std::uint8_t, kNameFieldSize>;

// Length of the name held in a 64-byte field: the position of its first NUL,
// or 64 when there is none. Never reads past the field.
inline std::size_t name_length(const std::uint8_t* field);

// Whether the name of `length` bytes in `field` is the name held in the
// 64-byte field `other`: the same bytes up to and including the terminator.
inline bool same_name(const std::uint8_t* field, std::size_t length, const std::uint8_t* other);

// Exact equality: same bytes up to and including the terminator.
bool names_equal(const std::uint8_t* a, const std::uint8_t* b);

// Unsigned byte order in which the terminator is the smallest byte, so a
// prefix sorts first. Returns exactly -1, 0 or +1.
int compare_names(const std::uint8_t* a, const std::uint8_t* b);

// Hash of the first `length` bytes of a 64-byte field (the terminator and
// what follows it take no part).
inline std::uint64_t name_hash(const std::uint8_t* field, std::size_t length);

// Stores text as a name: the field is zeroed, then the text is copied in.
// Returns false, leaving the field untouched, if the text does not fit with
// its terminator (more than 63 bytes).
bool store_name(TextureName* name, std::string_view text);

std::string_view name_text(const std::uint8_t* field);

// A name's length and hash, worked out ahead of a lookup.
struct NameKey {
  std::uint64_t hash = 0;
  std::size_t length = 0;
};

inline NameKey name_key(const std::uint8_t* field) {
  const std::size_t length = name_length(field);
  return {name_hash(field, length), length};
}

// The lookups of the report and the replacement run these once or more per
// face, so they are defined here where the compiler can inline them.

#if defined(__SSE2__)
// One bit per byte of a 64-byte field: set where it holds zero, or where
// two fields agree.
inline std::uint64_t zero_byte_mask(const std::uint8_t* field) {
  const __m128i zero = _mm_setzero_si128();
  std::uint64_t mask = 0;
  for (std::size_t part = 0; part < 4; ++part) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(field + 16 * part));
    mask |= static_cast<std::uint64_t>(
                static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, zero))))
            << (16 * part);
  }
  return mask;
}

inline std::uint64_t equal_byte_mask(const std::uint8_t* a, const std::uint8_t* b) {
  std::uint64_t mask = 0;
  for (std::size_t part = 0; part < 4; ++part) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 16 * part));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 16 * part));
    mask |= static_cast<std::uint64_t>(
                static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y))))
            << (16 * part);
  }
  return mask;
}
#endif

inline std::size_t name_length(const std::uint8_t* field) {
  static_assert(kNameFieldSize == 64);
#if defined(__SSE2__)
  const std::uint64_t zeros = zero_byte_mask(field);
  return zeros == 0 ? kNameFieldSize : static_cast<std::size_t>(std::countr_zero(zeros));
#else
  const void* nul = std::memchr(field, 0, kNameFieldSize);
  if (nul == nullptr) return kNameFieldSize;
  return static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - field);
#endif
}

inline bool same_name(const std::uint8_t* field, std::size_t length, const std::uint8_t* other) {
#if defined(__SSE2__)
  // The bytes that must agree: the name and its terminator, if it has one.
  const std::uint64_t needed =
      length >= kNameFieldSize - 1 ? ~std::uint64_t{0} : (std::uint64_t{2} << length) - 1;
  return (~equal_byte_mask(field, other) & needed) == 0;
#else
  if (std::memcmp(field, other, length) != 0) return false;
  return length == kNameFieldSize || other[length] == 0;
#endif
}

inline std::uint64_t name_hash(const std::uint8_t* field, std::size_t length) {
  // Pairs of 8-byte words are multiplied independently and folded, so a
  // name of 40 bytes costs three multiplications that overlap, not a chain.
  __extension__ using Wide = unsigned __int128;
  constexpr std::array<std::uint64_t, 8> kSalt = {
      0xA0761D6478BD642FULL, 0xE7037ED1A0B428DBULL, 0x8EBC6AF09C88C6E3ULL, 0x589965CC75374CC3ULL,
      0x1D8E4E27C47D124FULL, 0xEB44ACCAB455D165ULL, 0x9E3779B97F4A7C15ULL, 0xC2B2AE3D27D4EB4FULL};
  const auto fold = [](std::uint64_t a, std::uint64_t b) {
    const Wide product = static_cast<Wide>(a) * b;
    return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64U);
  };
  const auto word = [field, length](std::size_t index) {
    std::uint64_t value = 0;
    std::memcpy(&value, field + 8 * index, 8);  // within the 64-byte field
    const std::size_t start = 8 * index;
    if (start >= length) return std::uint64_t{0};
    if (length - start < 8) value &= (std::uint64_t{1} << (8 * (length - start))) - 1;
    return value;
  };
  std::uint64_t hash = length * 0x9E3779B97F4A7C15ULL;
  for (std::size_t index = 0; 8 * index < length; index += 2) {
    hash ^= fold(word(index) ^ kSalt[index], word(index + 1) ^ kSalt[index + 1]);
  }
  return fold(hash ^ kSalt[0], kSalt[1]);
}

}  // namespace skarnel
