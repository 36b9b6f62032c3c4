// Renaming the faces' texture names in place by the run's swap lists.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "textures/name_index.h"
#include "textures/swap_list.h"

namespace skarnel {

// The pair that wins for every `from` of the lists. Lists are taken in
// their order, each from its first record, and the first pair with a `from`
// wins it; later pairs with that `from` are shadowed. Pairs are numbered
// across the lists in that order.
class PairIndex {
 public:
  explicit PairIndex(const PairLists& lists);

  // Gives every face among `count` records whose name is a winning `from`
  // that pair's `to`. A face is looked up once, by the name it had, so
  // renames never chain. Returns the number of faces renamed.
  std::int64_t apply(std::uint8_t* records, std::size_t count);

  std::size_t pair_count() const { return shadowed_by_.size(); }
  // Faces renamed so far by each pair.
  std::vector<std::int64_t> renamed_by_pair() const;
  // For each pair, the number of the earlier pair that takes its `from`, or
  // -1 when it wins its own.
  const std::vector<std::int64_t>& shadowed_by() const { return shadowed_by_; }

 private:
  const SwapPair& pair(std::uint32_t number) const {
    std::size_t list = 0;
    while (number >= list_ends_[list]) ++list;
    return list_pairs_[list][number - (list == 0 ? 0 : list_ends_[list - 1])];
  }

  // Each list's pairs, and the number that follows its last pair.
  std::array<const SwapPair*, kPairListCount> list_pairs_{};
  std::array<std::uint32_t, kPairListCount> list_ends_{};
  NameIndex index_;
  std::vector<std::int64_t> shadowed_by_;
};

}  // namespace skarnel
