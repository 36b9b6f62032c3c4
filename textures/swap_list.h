// Renaming pairs. A run holds three lists, searched in this order: the pairs
// given on the command line, those of the "-f" swap file and those of the
// default swap file. Each list is filled once and then only read.
#pragma once

#include <cstdint>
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

struct SwapList {
  // Storage is sized once; only the first `count` records are valid.
  HugePageVector<SwapPair> pairs;
  // Where each pair came from: the argument number of its `from` on the
  // command line, or the line number in its file.
  std::vector<std::int32_t> places;
  std::int32_t count = 0;
};

}  // namespace skarnel
