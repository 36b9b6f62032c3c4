// Texture names (and paths) are bytes, not text. The data formats write
// them so that a script gets every byte back:
//
// TSV fields. A backslash is written "\\", TAB "\t", line feed "\n",
// carriage return "\r"; every other byte below 0x20, 0x7F, the two bytes of
// each C1 control (U+0080 to U+009F) and every byte that is no part of a
// well-formed UTF-8 sequence are written "\xHH" (two lower-case hex
// digits). Every other byte stands as it is. Decoding replaces each of
// those five escapes by its byte and keeps every other byte.
//
// JSON strings. The text is valid UTF-8 with the escapes of RFC 8259:
// '"' and '\\' escaped, controls (and U+007F to U+009F) as "\u00XX".
// A byte that is no part of a well-formed UTF-8 sequence stands there as
// U+FFFD, and the object then carries the exact bytes as well, in a member
// named after the string's with "_hex" appended: two lower-case hex digits
// per byte. Without that member the string's UTF-8 encoding is the bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "console/utf8.h"

namespace skarnel {

bool is_valid_utf8(std::string_view text);

// Appends `bytes` as one TSV field.
void append_tsv_field(std::string* out, std::string_view bytes);

// Appends `"key":"<bytes as a JSON string>"`, and `,"key_hex":"..."` when
// `bytes` is not valid UTF-8.
void append_json_member(std::string* out, std::string_view key, std::string_view bytes);

}  // namespace skarnel
