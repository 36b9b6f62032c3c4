// Renaming the faces' texture names in place by the run's swap lists.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "textures/name_index.h"
#include "textures/name_match.h"
#include "textures/swap_list.h"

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
class PairIndex {
 public:
  explicit PairIndex(const PairLists& lists, PairMatch matching = PairMatch::kWholeName,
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

  // The key of a name: its padded field, folded with kIgnoreCase.
  void make_key(const std::uint8_t* field, std::size_t length, TextureName* key) const;
  // The winning pair's slot for the name of `length` bytes in `field`, or
  // nullptr; `*matched` is the length of its `from`.
  NameSlot* match(const std::uint8_t* field, std::size_t length, std::size_t* matched);
  // The new name's length, when the slot's pair renames that name.
  std::size_t new_length(const NameSlot& hit, std::size_t length, std::size_t matched) const;
  void note_too_long(const std::uint8_t* field, std::size_t length, const NameSlot& hit,
                     std::size_t matched);
  // Every face, one at a time: any mode but whole names with case.
  template <typename Visit>
  void visit_matches(std::uint8_t* records, std::size_t count, Visit visit);

  // Each list's pairs, and the number that follows its last pair.
  std::array<const SwapPair*, kPairListCount> list_pairs_{};
  std::array<std::uint32_t, kPairListCount> list_ends_{};
  NameIndex index_;
  std::vector<std::int64_t> shadowed_by_;
  PairMatch match_;
  NameCase name_case_;
  // Outside whole names with case: each pair's key, and the lengths of the
  // winning `from`s, longest first.
  std::vector<TextureName> keys_;
  std::vector<std::size_t> lengths_;
  std::optional<std::string> too_long_;
};

}  // namespace skarnel
