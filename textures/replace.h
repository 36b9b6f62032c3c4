// Renaming the faces' texture names in place by the run's swap lists.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "textures/name_index.h"
#include "textures/swap_list.h"
#include "textures/threads.h"

namespace skarnel {

// The pair that wins for every `from` of the lists. Lists are taken in
// their order, each from its first record, and the first pair with a `from`
// wins it; later pairs with that `from` are shadowed. Pairs are numbered
// across the lists in that order.
//
// With `threads` above 1 the records of each call are split into that many
// runs, looked up side by side by a pool of threads that lives as long as
// the index. Each face's new name depends on its old name alone, so the
// bytes are those of one thread.
class PairIndex {
 public:
  explicit PairIndex(const PairLists& lists, unsigned threads = 1);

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

  // Renames the faces among `count` records, counting them by pair with
  // `count_rename(slot)`.
  template <typename CountRename>
  std::int64_t rename_run(std::uint8_t* records, std::size_t count, CountRename count_rename);

  // Each list's pairs, and the number that follows its last pair.
  std::array<const SwapPair*, kPairListCount> list_pairs_{};
  std::array<std::uint32_t, kPairListCount> list_ends_{};
  NameIndex index_;
  std::vector<std::int64_t> shadowed_by_;
  // With threads: the pool, and each run's renames by pair (the slots'
  // counts are kept by one thread only).
  std::unique_ptr<WorkerPool> pool_;
  std::vector<std::vector<std::uint32_t>> renamed_in_run_;
};

}  // namespace skarnel
