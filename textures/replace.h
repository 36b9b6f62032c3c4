// Renaming the faces' texture names in place by the run's three swap lists.
#pragma once

#include <cstdint>

#include "textures/swap_list.h"

namespace skarnel {

// Gives every face whose name equals the `from` of some pair that pair's
// `to`. The lists are searched in the order given, each from its first
// record; the first match wins. A face is looked up once, by the name it had
// on entry, so renames never chain. Returns the number of faces renamed.
std::int64_t apply_swaps(std::uint8_t* faces, std::int32_t face_count,
                         const SwapList& command_line_list, const SwapList& swap_file_list,
                         const SwapList& default_swap_file_list);

}  // namespace skarnel
