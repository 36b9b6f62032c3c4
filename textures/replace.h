// Renaming the faces' texture names in place by the run's swap lists.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "textures/name_index.h"
#include "textures/name_match.h"
#include "textures/swap_list.h"
#include "textures/threads.h"

namespace skarnel {

// The pair that wins for every `from` of the lists. Lists are taken in
// their order, each from its first record, and the first pair with a `from`
// wins it; later pairs with that `from` are shadowed. Pairs are numbered
// across the lists in that order.
//
// With PairMatch::kPrefix a face matches every pair whose `from` its name
// begins with, and the first of them in that order wins; a pair is
// shadowed when an earlier pair's `from` begins its own, since that pair
// then takes every face it would match. The index holds each winning
// `from` once; a face is looked up once for each length among them, which
// is at most 64 lookups and usually a few. With NameCase::kIgnoreCase
// names and `from`s are compared in their ASCII-folded forms.
//
// With `threads` above 1 the records of each call are split into that many
// runs, looked up side by side by a pool of threads that lives as long as
// the index. Each face's new name depends on its old name alone, so the
// bytes are those of one thread.
class PairIndex {
 public:
  explicit PairIndex(const PairLists& lists, unsigned threads = 1,
                     PairMatch matching = PairMatch::kWholeName,
                     NameCase name_case = NameCase::kExact);

  // Gives every face among `count` records whose name a winning pair
  // matches its new name: that pair's `to`, followed with kPrefix by the
  // rest of the name after `from`. A face is looked up once, by the name it
  // had, so renames never chain. A face whose new name would not fit a
  // name field keeps its name; the first such new name is kept for
  // too_long_name(). Returns the number of faces renamed.
  std::int64_t apply(std::uint8_t* records, std::size_t count);

  // Looks at `count` records as apply() would, changing and counting
  // nothing, only to find a new name that would not fit: a pass made
  // before anything is written.
  void check_lengths(const std::uint8_t* records, std::size_t count);

  // The first new name, in face order, of more than 63 bytes.
  const std::optional<std::string>& too_long_name() const { return too_long_; }

  // Whether pair `number` leaves every face it matches as it was: its `to`
  // is its `from`, and case counts. With kIgnoreCase such a pair gives its
  // spelling to the faces it matches, and counts those it changes.
  bool keeps_names(std::size_t number) const {
    const SwapPair& it = pair(static_cast<std::uint32_t>(number));
    return name_case_ == NameCase::kExact && name_text(it.from.data()) == name_text(it.to.data());
  }
  // Faces renamed so far by each pair. With kIgnoreCase, only the faces
  // whose name the pair changed are counted.
  std::vector<std::int64_t> renamed_by_pair() const;
  // Faces each pair matched and left as they were: with kIgnoreCase those
  // that had the pair's spelling already, with case every face of a pair
  // whose `to` is its `from`.
  std::vector<std::int64_t> kept_by_pair() const;
  // For each pair, the number of the earlier pair that takes its `from`, or
  // -1 when it wins its own.
  const std::vector<std::int64_t>& shadowed_by() const { return shadowed_by_; }

 private:
  const SwapPair& pair(std::uint32_t number) const {
    std::size_t list = 0;
    while (number >= list_ends_[list]) ++list;
    return list_pairs_[list][number - (list == 0 ? 0 : list_ends_[list - 1])];
  }

  // Whole names with case: the index is keyed on the `from`s as stored.
  bool plain() const { return match_ == PairMatch::kWholeName && name_case_ == NameCase::kExact; }

  // Renames the faces among `count` records, counting them by pair with
  // `count_rename(slot)`; a new name too long is put in `*too_long` unless
  // one is there.
  // `count_kept(pair)` counts a face the pair matched and left as it was.
  template <typename CountRename, typename CountKept>
  std::int64_t rename_run(std::uint8_t* records, std::size_t count, CountRename count_rename,
                          CountKept count_kept, std::optional<std::string>* too_long);
  // Calls `run(part, records, count)` on runs of the records, side by side
  // when there are threads for it, and keeps the first too-long name.
  template <typename Run>
  void in_runs(std::uint8_t* records, std::size_t count, Run run);

  // The key of a name: its padded field, folded with kIgnoreCase.
  void make_key(const std::uint8_t* field, std::size_t length, TextureName* key) const;
  // The winning pair's slot for the name of `length` bytes in `field`, or
  // nullptr; `*matched` is the length of its `from`. Only reads the index.
  NameSlot* match(const std::uint8_t* field, std::size_t length, std::size_t* matched);
  // The new name's length, when the slot's pair renames that name.
  std::size_t new_length(const NameSlot& hit, std::size_t length, std::size_t matched) const;
  std::string new_name(const std::uint8_t* field, std::size_t length, const NameSlot& hit,
                       std::size_t matched) const;

  // Each list's pairs, and the number that follows its last pair.
  std::array<const SwapPair*, kPairListCount> list_pairs_{};
  std::array<std::uint32_t, kPairListCount> list_ends_{};
  NameIndex index_;
  std::vector<std::int64_t> shadowed_by_;
  // With case, the winning pairs whose `to` is their `from`, in order.
  std::vector<std::uint32_t> keeping_;
  PairMatch match_;
  NameCase name_case_;
  // Outside whole names with case: each pair's key, and the lengths of the
  // winning `from`s, longest first.
  std::vector<TextureName> keys_;
  std::vector<std::size_t> lengths_;
  // The most a winning pair lengthens a name by (its `to` less its `from`):
  // only names longer than 63 less this can come out too long.
  std::ptrdiff_t growth_ = -static_cast<std::ptrdiff_t>(kNameFieldSize);
  std::optional<std::string> too_long_;
  // With threads: the pool, with kIgnoreCase each run's faces kept by
  // pair, and each run's first too-long name. (Renames are counted on the
  // slots by every run.)
  std::unique_ptr<WorkerPool> pool_;
  std::vector<std::vector<std::uint64_t>> kept_in_run_;
  // With kIgnoreCase: the faces each pair left as they were, on one thread.
  std::vector<std::int64_t> kept_;
  // Renames moved out of the slots' 32-bit counts before they could wrap
  // (a run over many maps renames more than 2^32 faces), by pair; and the
  // most the slots can have counted since.
  std::vector<std::uint64_t> folded_;
  std::uint64_t unfolded_ = 0;
  std::vector<std::optional<std::string>> too_long_in_run_;
};

}  // namespace skarnel
