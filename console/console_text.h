// The tool's text is UTF-8 bytes; a Windows console takes UTF-16. Names in
// maps are bytes of any kind, so what is not UTF-8 is shown byte by byte.
#pragma once

#include <string>
#include <string_view>

namespace skarnel {

// Shows one byte that is not part of a UTF-8 sequence (as the console's
// own code page would).
using ByteShown = char16_t (*)(unsigned char byte);

// `text` in UTF-16. Only well-formed UTF-8 is decoded: no overlong forms,
// no surrogates, nothing above U+10FFFF. Each other byte, and the bytes of
// a sequence cut off at the end, go through `shown` one at a time.
std::u16string console_text(std::string_view text, ByteShown shown);

}  // namespace skarnel
