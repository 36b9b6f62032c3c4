// Texture names as every part of the tool stores them: a text ended by a NUL
// inside a fixed 64-byte field. Bytes after the first NUL are no part of the
// name. A field with no NUL at all is read as a name of all 64 bytes; such a
// name can be counted and printed but never stored as a new name.
//
// The lookups of the report and the replacement run these once or more per
// face, so they are defined here where the compiler can inline them. Where
// SSE2 and 128-bit products are at hand they are used; SKARNEL_PORTABLE
// builds the plain paths, which give the same results.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "map/bsp_format.h"

#if defined(__SSE2__) && !defined(SKARNEL_PORTABLE)
#include <emmintrin.h>
#define SKARNEL_NAMES_SSE2 1
#endif
#if defined(__SIZEOF_INT128__) && !defined(SKARNEL_PORTABLE)
#define SKARNEL_NAMES_INT128 1
#endif

namespace skarnel {

using TextureName = std::array<std::uint8_t, kNameFieldSize>;

// Length of the name held in a 64-byte field: the position of its first NUL,
// or 64 when there is none. Never reads past the field.
inline std::size_t name_length(const std::uint8_t* field);

// Lookups key a face on its whole 64-byte field as read, which is exact
// for a padded field: one whose bytes after the name are all zero (or that
// has no NUL). Two padded fields hold the same name exactly when all their
// 64 bytes agree. Stored names are normally padded; a field with other
// bytes after its NUL is looked up by a padded copy.
inline bool field_is_padded(const std::uint8_t* field);
// Copies the name in `field` to `padded` and zeroes the rest of it.
inline void pad_field(const std::uint8_t* field, std::uint8_t* padded);
// All 64 bytes equal.
inline bool fields_equal(const std::uint8_t* a, const std::uint8_t* b);
// How many of the fields' first bytes agree: 0 to 64.
inline std::size_t bytes_alike(const std::uint8_t* a, const std::uint8_t* b);
// A hash of all 64 bytes of a field, padded or not. A prefix or a
// case-folded lookup hashes the padded field it builds, the same way.
inline std::uint64_t hash_field(const std::uint8_t* field);

// Unsigned byte order in which the terminator is the smallest byte, so a
// prefix sorts first. Returns exactly -1, 0 or +1.
int compare_names(const std::uint8_t* a, const std::uint8_t* b);

// Stores text as a name: the field is zeroed, then the text is copied in.
// Returns false, leaving the field untouched, if the text does not fit with
// its terminator (more than 63 bytes).
bool store_name(TextureName* name, std::string_view text);

std::string_view name_text(const std::uint8_t* field);

#if defined(SKARNEL_NAMES_SSE2)
// One bit per byte of two 64-byte fields: set where they agree.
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

inline std::uint64_t zero_byte_mask(const std::uint8_t* field) {
  static constexpr std::array<std::uint8_t, kNameFieldSize> kZeros{};
  return equal_byte_mask(field, kZeros.data());
}
#endif

inline std::size_t name_length(const std::uint8_t* field) {
  static_assert(kNameFieldSize == 64);
#if defined(SKARNEL_NAMES_SSE2)
  const std::uint64_t zeros = zero_byte_mask(field);
  return zeros == 0 ? kNameFieldSize : static_cast<std::size_t>(std::countr_zero(zeros));
#else
  const void* nul = std::memchr(field, 0, kNameFieldSize);
  if (nul == nullptr) return kNameFieldSize;
  return static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - field);
#endif
}

inline bool field_is_padded(const std::uint8_t* field) {
#if defined(SKARNEL_NAMES_SSE2)
  // Every byte from the first NUL on is zero when the mask's bits from its
  // lowest set one are all set: adding that bit then carries out of the top.
  const std::uint64_t zeros = zero_byte_mask(field);
  return zeros == 0 || zeros + (zeros & (~zeros + 1)) == 0;
#else
  std::size_t at = name_length(field);
  while (at < kNameFieldSize && field[at] == 0) ++at;
  return at == kNameFieldSize;
#endif
}

inline std::size_t bytes_alike(const std::uint8_t* a, const std::uint8_t* b) {
#if defined(SKARNEL_NAMES_SSE2)
  return static_cast<std::size_t>(std::countr_one(equal_byte_mask(a, b)));
#else
  std::size_t same = 0;
  while (same < kNameFieldSize && a[same] == b[same]) ++same;
  return same;
#endif
}

inline void pad_field(const std::uint8_t* field, std::uint8_t* padded) {
  const std::size_t length = name_length(field);
  std::memcpy(padded, field, length);
  std::memset(padded + length, 0, kNameFieldSize - length);
}

inline bool fields_equal(const std::uint8_t* a, const std::uint8_t* b) {
#if defined(SKARNEL_NAMES_SSE2)
  const auto same = [a, b](std::size_t part) {
    return _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 16 * part)),
                          _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 16 * part)));
  };
  const __m128i all =
      _mm_and_si128(_mm_and_si128(same(0), same(1)), _mm_and_si128(same(2), same(3)));
  return _mm_movemask_epi8(all) == 0xFFFF;
#else
  return std::memcmp(a, b, kNameFieldSize) == 0;
#endif
}

// The two halves of the 128-bit product of `a` and `b`, folded into one.
inline std::uint64_t fold_product(std::uint64_t a, std::uint64_t b) {
#if defined(SKARNEL_NAMES_INT128)
  __extension__ using Wide = unsigned __int128;
  const Wide product = static_cast<Wide>(a) * b;
  return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64U);
#else
  constexpr std::uint64_t kLow = 0xFFFFFFFFULL;
  const std::uint64_t low_low = (a & kLow) * (b & kLow);
  const std::uint64_t high_low = (a >> 32U) * (b & kLow);
  const std::uint64_t low_high = (a & kLow) * (b >> 32U);
  const std::uint64_t high_high = (a >> 32U) * (b >> 32U);
  const std::uint64_t middle = (low_low >> 32U) + (high_low & kLow) + low_high;
  const std::uint64_t upper = high_high + (high_low >> 32U) + (middle >> 32U);
  const std::uint64_t lower = (middle << 32U) | (low_low & kLow);
  return lower ^ upper;
#endif
}

inline std::uint64_t hash_field(const std::uint8_t* field) {
  // Four pairs of 8-byte words, multiplied independently and folded: four
  // products that overlap, no branch, whatever the name's length.
  constexpr std::array<std::uint64_t, 8> kSalt = {
      0xA0761D6478BD642FULL, 0xE7037ED1A0B428DBULL, 0x8EBC6AF09C88C6E3ULL, 0x589965CC75374CC3ULL,
      0x1D8E4E27C47D124FULL, 0xEB44ACCAB455D165ULL, 0x9E3779B97F4A7C15ULL, 0xC2B2AE3D27D4EB4FULL};
  const auto word = [field](std::size_t index) {
    // The eight bytes as a little-endian number, whatever the machine: one
    // load where it is little-endian (a byte loop is not always turned into
    // one, and costs a third of the report's time).
    std::uint64_t value = 0;
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(&value, field + 8 * index, 8);
    } else {
      for (std::size_t b = 0; b < 8; ++b) {
        value |= static_cast<std::uint64_t>(field[8 * index + b]) << (8 * b);
      }
    }
    return value;
  };
  static_assert(kNameFieldSize == 8 * kSalt.size());
  const std::uint64_t hash = fold_product(word(0) ^ kSalt[0], word(1) ^ kSalt[1]) ^
                             fold_product(word(2) ^ kSalt[2], word(3) ^ kSalt[3]) ^
                             fold_product(word(4) ^ kSalt[4], word(5) ^ kSalt[5]) ^
                             fold_product(word(6) ^ kSalt[6], word(7) ^ kSalt[7]);
  return fold_product(hash ^ kSalt[0], kSalt[1]);
}

}  // namespace skarnel
