// Renaming the faces' texture names in place by the run's three swap lists.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "textures/name_index.h"
#include "textures/swap_list.h"

namespace skarnel {

// The pair that wins for every `from` of the three lists. Lists are taken
// in the order given, each from its first record, and the first pair with a
// `from` wins it; later pairs with that `from` are shadowed. Pairs are
// numbered across the lists in that order.
class PairIndex {
 public:
  explicit PairIndex(const std::array<const SwapList*, 3>& lists);

  // Gives every face among `count` records whose name is a winning `from`
  // that pair's `to`. A face is looked up once, by the name it had, so
  // renames never chain. Returns the number of faces renamed.
  std::int64_t apply(std::uint8_t* records, std::size_t count);

  // Faces renamed so far by each pair.
  const std::vector<std::int64_t>& renamed_by_pair() const { return renamed_; }
  // For each pair, the number of the earlier pair that takes its `from`, or
  // -1 when it wins its own.
  const std::vector<std::int32_t>& shadowed_by() const { return shadowed_by_; }

 private:
  std::vector<const SwapPair*> pairs_;
  NameIndex index_;
  std::vector<std::int64_t> renamed_;
  std::vector<std::int32_t> shadowed_by_;
};

// The whole replacement over `face_count` records in one call. Returns the
// number of faces renamed.
std::int64_t apply_swaps(std::uint8_t* records, std::int32_t face_count,
                         const SwapList& command_line_list, const SwapList& swap_file_list,
                         const SwapList& default_swap_file_list);

}  // namespace skarnel
