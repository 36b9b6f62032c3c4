#include "console/utf8.h"

#include <cstdint>

namespace skarnel {
namespace {

constexpr std::uint8_t kFirstTrail = 0x80;
constexpr std::uint8_t kLastTrail = 0xBF;
constexpr unsigned kTrailBits = 6;
constexpr std::uint8_t kTrailValue = 0x3F;
// The bits of the first byte that the code point keeps, by sequence length.
constexpr std::uint8_t kLeadValue[] = {0, 0x7F, 0x1F, 0x0F, 0x07};

std::uint8_t byte_at(std::string_view text, std::size_t at) {
  return static_cast<std::uint8_t>(text[at]);
}

bool is_trail(std::string_view text, std::size_t at, std::uint8_t low = kFirstTrail,
              std::uint8_t high = kLastTrail) {
  if (at >= text.size()) return false;
  const std::uint8_t byte = byte_at(text, at);
  return byte >= low && byte <= high;
}

}  // namespace

std::size_t utf8_sequence_length(std::string_view text, std::size_t at) {
  const std::uint8_t lead = byte_at(text, at);
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return is_trail(text, at + 1) ? 2 : 0;
  // The second byte's range rules out overlong forms (after 0xE0, 0xF0),
  // surrogates (after 0xED) and code points past U+10FFFF (after 0xF4).
  std::uint8_t low = kFirstTrail;
  std::uint8_t high = kLastTrail;
  if (lead == 0xE0) low = 0xA0;
  if (lead == 0xED) high = 0x9F;
  if (lead == 0xF0) low = 0x90;
  if (lead == 0xF4) high = 0x8F;
  if (lead >= 0xE0 && lead <= 0xEF) {
    return is_trail(text, at + 1, low, high) && is_trail(text, at + 2) ? 3 : 0;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    return is_trail(text, at + 1, low, high) && is_trail(text, at + 2) && is_trail(text, at + 3)
               ? 4
               : 0;
  }
  return 0;
}

char32_t utf8_code_point(std::string_view text, std::size_t at, std::size_t length) {
  char32_t value = byte_at(text, at) & kLeadValue[length];
  for (std::size_t i = 1; i < length; ++i) {
    value = (value << kTrailBits) | (byte_at(text, at + i) & kTrailValue);
  }
  return value;
}

}  // namespace skarnel
