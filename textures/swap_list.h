// Renaming pairs. A run holds three lists, searched in this order: the pairs
// given on the command line, those of the "-f" swap file and those of the
// default swap file. Each list is filled once and then only read.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "textures/huge_pages.h"
#include "textures/texture_name.h"

namespace skarnel {

// Both names end with a NUL inside their field and are zero after it, so a
// `to` is copied over a face's whole field as it stands.
struct SwapPair {
  TextureName from;
  TextureName to;
};

// What stopped a swap file from being read whole; its list is then empty.
enum class SwapReadFailure {
  kNone,
  kCannotRead,  // a read failed part-way
  kNotUtf16,    // it begins with a UTF-16 mark, and what follows does not convert
};

// Consecutive lines of a swap file, `first` to `last`.
struct LineRun {
  std::int64_t first = 0;
  std::int64_t last = 0;
};

struct SwapList {
  HugePageVector<SwapPair> pairs;
  // Where each pair came from: the argument number of its `from` on the
  // command line, or the line number in its file. 64 bits: a swap file may
  // have more lines than 32 bits count.
  std::vector<std::int64_t> places;
  // The lines of its file that gave no pair (comments aside), in file order,
  // run by run so that a file of blank lines costs a few bytes.
  std::vector<LineRun> lines_without_pair;
  SwapReadFailure failure = SwapReadFailure::kNone;
};

// One list and where it came from.
struct PairList {
  const SwapList* list = nullptr;
  std::string file;  // empty for the command line
};

// A run's lists in the order the lookup takes them and the change summary
// shows them: the command line, the "-f" swap file, the default swap file.
inline constexpr std::size_t kPairListCount = 3;
using PairLists = std::array<PairList, kPairListCount>;

}  // namespace skarnel
