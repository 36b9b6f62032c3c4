// Whole-buffer forms of the texture jobs, for tests that hold a few face
// records in memory: the tool itself always works a chunk at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "textures/swap_list.h"
#include "textures/usage_report.h"

namespace skarnel::testing {

// The report's rows of `face_count` records from `records`, in one piece.
TallyRows tally_texture_usage(const std::uint8_t* records, std::int32_t face_count);

// The whole replacement over `face_count` records by three lists in
// precedence order. Returns the number of faces renamed.
std::int64_t apply_swaps(std::uint8_t* records, std::int32_t face_count,
                         const SwapList& command_line_list, const SwapList& swap_file_list,
                         const SwapList& default_swap_file_list);

// -1, 0 or +1 by the unsigned byte order of the rows' names: the report's
// order.
int compare_tallies(const TextureTally& a, const TextureTally& b);

// The pairs of a swap file's bytes.
void parse_swap_text(std::string_view text, SwapList* list);

// The bytes of a zip archive holding `entries` (path, bytes) in that order,
// stored without compression; a path ending in '/' is a folder. Past 65,535
// entries it carries the Zip64 end records. Built here byte by byte, so
// that tests need no zip library of their own.
std::string zip_bytes(const std::vector<std::pair<std::string, std::string>>& entries);

}  // namespace skarnel::testing
