// Swap files: text files of renaming pairs, one "<from> <to>" per line,
// read as raw bytes. A line read is at most 1023 bytes (a longer line is
// taken in several reads, each handled as a line of its own); one that
// starts with ';' is a comment. A UTF-8 byte-order mark at the start is
// skipped; a file that starts with a UTF-16 mark (FF FE or FE FF) is read
// as UTF-16 of that byte order and scanned as its UTF-8 conversion.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "files/file_system.h"
#include "textures/swap_list.h"

namespace skarnel {

inline constexpr std::size_t kMaxLineRead = 1023;

// The white space that separates names in a swap file, that of the C
// locale's isspace(), by byte: one load per byte where six compares were
// (the swap load of 100,000 pairs took 17 ms). The --format=swap writer
// asks the same table which names cannot stand in a line.
inline constexpr std::array<bool, 256> kSwapFileSpace = [] {
  std::array<bool, 256> space{};
  for (const char c : {' ', '\t', '\n', '\v', '\f', '\r'}) {
    space[static_cast<unsigned char>(c)] = true;
  }
  return space;
}();

inline bool is_swap_file_space(char byte) {
  return kSwapFileSpace[static_cast<unsigned char>(byte)];
}

// Scans one line read for two white-space separated names. Returns false
// (no pair) when it holds fewer than two, or when either is 64 characters
// or more, which no name field can hold. A zero byte ends the scan.
bool scan_swap_line(std::string_view line, SwapPair* pair);

// Fills `buffer` with up to `size` bytes from the start of the source's
// rest; fewer only at its end (or after an error, which ends it too).
using ByteSource = std::function<std::size_t(std::uint8_t* buffer, std::size_t size)>;

// Fills `*list` with the pairs of the source's bytes, read once, in order,
// and the lines that give none. UTF-16 that does not convert leaves the
// list empty but for its failure, kNotUtf16.
// `size_hint` is the source's size where it is known (0 where not): storage
// for as many pairs as that many bytes could hold is reserved up front, and
// only the part the pairs fill is ever touched.
void read_swap_pairs(const ByteSource& source, std::uint64_t size_hint, SwapList* list);

enum class SwapFileKind {
  kNamed,    // "-f": anything that can be read, pipes included
  kDefault,  // only a regular file; anything else counts as missing
};

// Reads the swap file at `path` into `*list`. Returns false, with `*list`
// empty, when it cannot be opened (or, for kDefault, is no regular file).
// A read error part-way leaves the list empty but for its failure,
// kCannotRead.
bool load_swap_file(FileSystem& fs, const std::string& path, SwapFileKind kind, SwapList* list);

// The invocation name's file name (after its last '/') cut at its last '.'
// that is not its first character, then ".map" appended; the folder part is
// kept: "./skarnel" gives "./skarnel.map", "skarnel.x" "skarnel.map".
std::string default_swap_file_path(std::string_view invocation_name);

}  // namespace skarnel
