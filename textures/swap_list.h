// Renaming pairs. A run holds three lists, searched in this order: the pairs
// given on the command line, those of the "-f" swap file and those of the
// default swap file. Each list is filled once and then only read.
#pragma once

#include <cstdint>
#include <vector>

#include "map/huge_page_allocator.h"
#include "textures/texture_name.h"

namespace skarnel {

struct SwapPair {
  TextureName from;  // always NUL-terminated within the field
  TextureName to;    // always NUL-terminated within the field
};

struct SwapList {
  // Storage is sized once; only the first `count` records are valid, and
  // there may be room for more.
  std::vector<SwapPair, HugePageAllocator<SwapPair>> pairs;
  std::int32_t count = 0;
};

}  // namespace skarnel
