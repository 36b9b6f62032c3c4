#include "console/console_text.h"

#include <cstddef>
#include <cstdint>

namespace skarnel {
namespace {

constexpr char32_t kLargestCodePoint = 0x10FFFF;
constexpr char32_t kFirstSurrogate = 0xD800;
constexpr char32_t kLastSurrogate = 0xDFFF;
constexpr char32_t kFirstBeyondBasicPlane = 0x10000;
constexpr char16_t kHighSurrogateBase = 0xD800;
constexpr char16_t kLowSurrogateBase = 0xDC00;
constexpr unsigned kSurrogateBits = 10;
constexpr char32_t kSurrogateMask = 0x3FF;
constexpr unsigned kContinuationBits = 6;
constexpr unsigned char kContinuationMask = 0xC0;
constexpr unsigned char kContinuationTag = 0x80;
constexpr unsigned char kContinuationValue = 0x3F;

struct LeadByte {
  unsigned char mask;  // the bits that say the sequence's length
  unsigned char tag;
  std::size_t length;  // bytes in the sequence
  char32_t smallest;   // below this it is an overlong form
};

// Sequences of one to four bytes, by their first byte.
constexpr LeadByte kLeadBytes[] = {
    {0x80, 0x00, 1, 0x0},
    {0xE0, 0xC0, 2, 0x80},
    {0xF0, 0xE0, 3, 0x800},
    {0xF8, 0xF0, 4, 0x10000},
};

// The code point at the start of `text` and its length in bytes, or a
// length of 0 when no well-formed sequence starts there.
std::size_t decode_one(std::string_view text, char32_t* code_point) {
  const auto first = static_cast<unsigned char>(text[0]);
  for (const LeadByte& lead : kLeadBytes) {
    if ((first & lead.mask) != lead.tag) continue;
    if (text.size() < lead.length) return 0;
    char32_t value = first & static_cast<unsigned char>(~lead.mask);
    for (std::size_t i = 1; i < lead.length; ++i) {
      const auto next = static_cast<unsigned char>(text[i]);
      if ((next & kContinuationMask) != kContinuationTag) return 0;
      value = (value << kContinuationBits) | (next & kContinuationValue);
    }
    if (value < lead.smallest || value > kLargestCodePoint ||
        (value >= kFirstSurrogate && value <= kLastSurrogate)) {
      return 0;
    }
    *code_point = value;
    return lead.length;
  }
  return 0;
}

}  // namespace

std::u16string console_text(std::string_view text, ByteShown shown) {
  std::u16string result;
  result.reserve(text.size());
  while (!text.empty()) {
    char32_t code_point = 0;
    const std::size_t length = decode_one(text, &code_point);
    if (length == 0) {
      result.push_back(shown(static_cast<unsigned char>(text[0])));
      text.remove_prefix(1);
      continue;
    }
    if (code_point < kFirstBeyondBasicPlane) {
      result.push_back(static_cast<char16_t>(code_point));
    } else {
      const char32_t above = code_point - kFirstBeyondBasicPlane;
      result.push_back(static_cast<char16_t>(kHighSurrogateBase + (above >> kSurrogateBits)));
      result.push_back(static_cast<char16_t>(kLowSurrogateBase + (above & kSurrogateMask)));
    }
    text.remove_prefix(length);
  }
  return result;
}

}  // namespace skarnel
