/*
 * Converts bytes to UTF-16 by taking one well-formed sequence, or one stray byte, off the front of
 * the text each turn.
 */
#include "console/console_text.h"

#include "console/utf8.h"

#include <cstddef>
#include <cstdint>

namespace skarnel {
namespace {

constexpr char32_t kFirstBeyondBasicPlane = 0x10000;
constexpr char16_t kHighSurrogateBase = 0xD800;
constexpr char16_t kLowSurrogateBase = 0xDC00;
constexpr unsigned kSurrogateBits = 10;
constexpr char32_t kSurrogateMask = 0x3FF;

}  // namespace

std::u16string console_text(std::string_view text, ByteShown shown) {
  std::u16string result;
  // Enough for any input: no sequence yields more units than it has bytes.
  result.reserve(text.size());
  while (!text.empty()) {
    const std::size_t length = utf8_sequence_length(text, 0);
    if (length == 0) {
      result.push_back(shown(static_cast<unsigned char>(text[0])));
      // Only one byte goes, so a valid character right after a broken sequence is still decoded.
      text.remove_prefix(1);
      continue;
    }
    const char32_t code_point = utf8_code_point(text, 0, length);
    if (code_point < kFirstBeyondBasicPlane) {
      result.push_back(static_cast<char16_t>(code_point));
    } else {
      // U+1F600 leaves 0xF600 here: its upper bits, 0x3D, give 0xD83D and its low ten, 0x200, give
      // 0xDE00.
      const char32_t above = code_point - kFirstBeyondBasicPlane;
      result.push_back(static_cast<char16_t>(kHighSurrogateBase + (above >> kSurrogateBits)));
      result.push_back(static_cast<char16_t>(kLowSurrogateBase + (above & kSurrogateMask)));
    }
    text.remove_prefix(length);
  }
  return result;
}

}  // namespace skarnel
