// Swap files: text files of renaming pairs, one "<from> <to>" per line,
// read as raw bytes. A line read is at most 1023 bytes (a longer line is
// taken in several reads, each handled as a line of its own); one that
// starts with ';' is a comment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "textures/swap_list.h"

namespace skarnel {

inline constexpr std::size_t kMaxLineRead = 1023;

// Scans one line read for two white-space separated names. Returns false
// (no pair) when it holds fewer than two, or when either is 64 characters
// or more, which no name field can hold. A zero byte ends the scan.
bool scan_swap_line(std::string_view line, SwapPair* pair);

// Fills `*list` with the pairs of the swap file's bytes.
void parse_swap_text(std::string_view text, SwapList* list);

// Reads the swap file at `path` into `*list`. Returns false, with `*list`
// empty, when the file cannot be opened or is a directory; a read error
// part-way ends the file there.
bool load_swap_file(const std::string& path, SwapList* list);

// The invocation name cut at its last '.', then ".map" appended.
std::string default_swap_file_path(std::string_view invocation_name);

}  // namespace skarnel
