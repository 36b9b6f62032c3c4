// The "-l" report: every distinct texture name of the map's faces with the
// number of faces that use it, in unsigned byte order.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "map/huge_page_allocator.h"
#include "textures/texture_name.h"

namespace skarnel {

struct TextureTally {
  TextureName name;  // copied from the first face bearing it; zero after the name
  std::int32_t uses = 0;
};

using TallyRows = std::vector<TextureTally, HugePageAllocator<TextureTally>>;

// -1, 0 or +1 by the unsigned byte order of the two names.
int compare_tallies(const TextureTally& a, const TextureTally& b);

// One row per distinct name among `face_count` records starting at `faces`,
// sorted by compare_tallies.
TallyRows tally_texture_usage(const std::uint8_t* faces, std::int32_t face_count);

// Writes the report table. Write errors are left on the stream for the
// caller to find with ferror/fflush.
void print_texture_usage_report(std::FILE* out, const TallyRows& rows, std::int32_t face_count);

}  // namespace skarnel
