/*
 * Appends names made of arbitrary bytes to JSON or tab-separated output without letting control
 * bytes through raw. Both writers walk the bytes and choose between copying, a short escape and a
 * hex escape, and whole UTF-8 sequences are copied unchanged. They differ on stray bytes: the
 * tab-separated form keeps their values in escapes, while the JSON string replaces them and the
 * member writer adds a hex copy.
 */
#include "textures/name_escape.h"

#include <cstdint>

namespace skarnel {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";
constexpr std::uint8_t kDelete = 0x7F;
constexpr std::uint8_t kFirstPrintable = 0x20;
// U+0080 to U+009F are encoded as 0xC2 followed by 0x80 to 0x9F.
constexpr std::uint8_t kC1Lead = 0xC2;
constexpr std::uint8_t kC1FirstTrail = 0x80;
constexpr std::uint8_t kC1LastTrail = 0x9F;
constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

std::uint8_t byte_at(std::string_view text, std::size_t at) {
  return static_cast<std::uint8_t>(text[at]);
}

// False past the end, so a caller may ask about the byte after the last one.
bool is_trail(std::string_view text, std::size_t at, std::uint8_t low = 0x80,
              std::uint8_t high = 0xBF) {
  if (at >= text.size()) return false;
  const std::uint8_t byte = byte_at(text, at);
  return byte >= low && byte <= high;
}

void append_hex_byte(std::string* out, std::uint8_t byte) {
  out->push_back(kHexDigits[byte >> 4U]);
  out->push_back(kHexDigits[byte & 0x0FU]);
}

// A lone 0xC2 (before a byte below 0x80, or at the end) is a stray byte.
bool is_c1_control(std::string_view text, std::size_t at) {
  return byte_at(text, at) == kC1Lead && is_trail(text, at + 1, kC1FirstTrail, kC1LastTrail);
}

void append_json_string(std::string* out, std::string_view bytes) {
  out->push_back('"');
  for (std::size_t at = 0; at < bytes.size();) {
    const std::uint8_t byte = byte_at(bytes, at);
    if (byte < kFirstPrintable || byte == kDelete) {
      out->append("\\u00");
      append_hex_byte(out, byte);
      ++at;
    } else if (byte == '"' || byte == '\\') {
      out->push_back('\\');
      out->push_back(static_cast<char>(byte));
      ++at;
    } else if (byte < 0x80) {
      out->push_back(static_cast<char>(byte));
      ++at;
    } else if (is_c1_control(bytes, at)) {
      out->append("\\u00");
      append_hex_byte(out, byte_at(bytes, at + 1));
      at += 2;
    } else if (const std::size_t length = utf8_sequence_length(bytes, at); length != 0) {
      out->append(bytes.substr(at, length));
      at += length;
    } else {
      // One replacement for each stray byte, so 0xFF 0xFE gives two, and their values are lost
      // from this string.
      out->append(kReplacementCharacter);
      ++at;
    }
  }
  out->push_back('"');
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = utf8_sequence_length(text, at);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

void append_tsv_field(std::string* out, std::string_view bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    const std::uint8_t byte = byte_at(bytes, at);
    const char* short_escape = nullptr;
    switch (byte) {
      case '\\':
        // Doubling the backslash keeps a name that holds a backslash and a t apart from one that
        // holds a tab.
        short_escape = "\\\\";
        break;
      case '\t':
        short_escape = "\\t";
        break;
      case '\n':
        short_escape = "\\n";
        break;
      case '\r':
        short_escape = "\\r";
        break;
      default:
        break;
    }
    if (short_escape != nullptr) {
      out->append(short_escape);
      ++at;
      continue;
    }
    if (byte >= kFirstPrintable && byte < kDelete) {
      out->push_back(static_cast<char>(byte));
      ++at;
      continue;
    }
    const bool c1_control = is_c1_control(bytes, at);
    // Control bytes and DEL are forced to 0, as they would count as one-byte UTF-8 and be copied
    // raw.
    const std::size_t length = byte < 0x80 || c1_control ? 0 : utf8_sequence_length(bytes, at);
    if (length != 0) {
      out->append(bytes.substr(at, length));
      at += length;
      continue;
    }
    // A control byte, DEL, the two bytes of a C1 control, a stray byte.
    const std::size_t escaped = c1_control ? 2 : 1;
    // Each byte gets its own escape, so U+0085 is written \xc2\x85 here, unlike in JSON.
    for (std::size_t k = 0; k < escaped; ++k) {
      out->append("\\x");
      append_hex_byte(out, byte_at(bytes, at + k));
    }
    at += escaped;
  }
}

// Writes no comma before the member, so the caller separates it from earlier ones. For key `name`
// and the bytes `a` 0xFF, a second member `name_hex` follows with the value 61ff, covering the
// whole name and not just the stray byte.
void append_json_member(std::string* out, std::string_view key, std::string_view bytes) {
  append_json_string(out, key);
  out->push_back(':');
  append_json_string(out, bytes);
  if (is_valid_utf8(bytes)) return;
  out->push_back(',');
  append_json_string(out, std::string(key) + "_hex");
  out->append(":\"");
  for (const char byte : bytes) append_hex_byte(out, static_cast<std::uint8_t>(byte));
  out->push_back('"');
}

}  // namespace skarnel
