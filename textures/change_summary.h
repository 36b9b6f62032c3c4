// The change summary of --dry-run and --verbose: one line per pair, in the
// order the lookup takes them, then the total.
//
//   argument 2: 'wall_a' -> 'wall_b': renamed 12 faces
//   swaps.txt:3: 'wall_b' -> 'wall_c': matched no face
//   swaps.txt:5: 'wall_a' -> 'stone': shadowed by argument 2
//   swaps.txt:6: 'sky' -> 'sky': left 4 faces as they were
//   Renamed 12 of 420 faces
//
// A pair's place is "argument N" (the position of its `from` on the command
// line) or "<file>:<line>". A dry run ends with
// "Dry run: would rename 12 of 420 faces; nothing was written" instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "textures/replace.h"
#include "textures/swap_list.h"

namespace skarnel {

// A pair's place: "argument N" for the command line (an empty `file`),
// "<file>:<line>" for a swap file.
std::string format_pair_place(const std::string& file, std::int64_t number);

// One line for each line of the swap files that gave no pair, in the lists'
// order and file order: "swaps.txt:4: gives no pair".
std::string format_lines_without_pair(const PairLists& lists);

// `lists` as `index` was built from them, after the lines that gave no
// pair. The total counts the faces
// whose name changed: those of a pair whose `to` is its `from` are left out.
std::string format_change_summary(const PairLists& lists, const PairIndex& index,
                                  std::uint64_t face_count, bool dry_run);

// The pair lines alone, with `renamed_by_pair` faces for each pair (one
// map's share of the index's counts, say). `*changed` is set to the faces
// whose name changed.
std::string format_pair_lines(const PairLists& lists, const PairIndex& index,
                              const std::vector<std::int64_t>& renamed_by_pair,
                              std::int64_t* changed);
// The same with `kept_by_pair` faces that each pair matched and left as
// they were; a pair that did both says both counts:
//   swaps.txt:2: 'floor' -> 'Floor': renamed 3 faces, left 1 face as it was
std::string format_pair_lines(const PairLists& lists, const PairIndex& index,
                              const std::vector<std::int64_t>& renamed_by_pair,
                              const std::vector<std::int64_t>& kept_by_pair, std::int64_t* changed);

// The last line of a run over `map_count` maps:
//   Renamed 12 of 4200 faces in 10 maps
//   Dry run: would rename 12 of 4200 faces in 10 maps; nothing was written
std::string format_many_maps_total(std::int64_t renamed, std::uint64_t face_count,
                                   std::size_t map_count, bool dry_run);

}  // namespace skarnel
