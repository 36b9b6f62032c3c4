// What the tool writes to its standard output and error. Elsewhere the bytes
// go to the stream as they are; on Windows a stream that is a console gets
// the text as UTF-16, so that it shows every name whatever the console's
// code page. Redirected, a stream gets the same bytes everywhere.
#pragma once

#include <cstdio>
#include <string_view>

namespace skarnel {

void write_stream(std::FILE* stream, std::string_view text);

// Flushes `stream`; false if anything written to it did not arrive.
bool flush_stream(std::FILE* stream);

}  // namespace skarnel
