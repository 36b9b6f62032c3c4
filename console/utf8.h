// UTF-8 as the tool reads it wherever it reads it: the console's text, the
// escapes of the data formats, the names a swap file holds. One decoder, so
// that every part agrees on which bytes are well-formed.
#pragma once

#include <cstddef>
#include <string_view>

namespace skarnel {

// The length of the well-formed UTF-8 sequence that starts at `text[at]`
// (1 to 4), or 0 when the byte there starts none: no overlong forms, no
// surrogates, nothing past U+10FFFF, no sequence cut off by the end.
std::size_t utf8_sequence_length(std::string_view text, std::size_t at);

// The code point of the well-formed sequence of `length` bytes (as
// utf8_sequence_length gives it) at `text[at]`.
char32_t utf8_code_point(std::string_view text, std::size_t at, std::size_t length);

}  // namespace skarnel
