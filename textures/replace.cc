#include "textures/replace.h"

#include <cstring>

#include "map/bsp_format.h"

namespace skarnel {
namespace {

std::size_t total_pairs(const std::array<const SwapList*, 3>& lists) {
  std::size_t total = 0;
  for (const SwapList* list : lists) {
    total += list->count > 0 ? static_cast<std::size_t>(list->count) : 0;
  }
  return total;
}

}  // namespace

PairIndex::PairIndex(const std::array<const SwapList*, 3>& lists) : index_(total_pairs(lists)) {
  const auto from_of = [this](std::uint32_t entry) { return pairs_[entry]->from.data(); };
  pairs_.reserve(total_pairs(lists));
  for (const SwapList* list : lists) {
    for (std::int32_t i = 0; i < list->count; ++i) {
      const SwapPair* pair = &list->pairs[static_cast<std::size_t>(i)];
      const NameKey key = name_key(pair->from.data());
      const std::uint32_t earlier = index_.find(pair->from.data(), key, from_of);
      pairs_.push_back(pair);
      shadowed_by_.push_back(earlier == NameIndex::kNotFound ? -1
                                                             : static_cast<std::int32_t>(earlier));
      if (earlier == NameIndex::kNotFound) {
        index_.insert(key, static_cast<std::uint32_t>(pairs_.size() - 1), from_of);
      }
    }
  }
  renamed_.assign(pairs_.size(), 0);
}

std::int64_t PairIndex::apply(std::uint8_t* records, std::size_t count) {
  if (pairs_.empty()) return 0;
  const auto from_of = [this](std::uint32_t entry) { return pairs_[entry]->from.data(); };
  std::int64_t renamed = 0;
  walk_faces(
      records, count, index_,
      [this](std::uint32_t entry) {
        // `from` is compared and `to` copied: two cache lines.
        __builtin_prefetch(pairs_[entry]->from.data());
        __builtin_prefetch(pairs_[entry]->to.data());
      },
      [&](std::uint8_t* field, const NameKey& key) {
        // A field without a terminator holds no name any pair can match.
        if (key.length == kNameFieldSize) return;
        const std::uint32_t hit = index_.find(field, key, from_of);
        if (hit == NameIndex::kNotFound) return;
        std::memcpy(field, pairs_[hit]->to.data(), kNameFieldSize);  // zero after the name
        ++renamed_[hit];
        ++renamed;
      });
  return renamed;
}

std::int64_t apply_swaps(std::uint8_t* records, std::int32_t face_count,
                         const SwapList& command_line_list, const SwapList& swap_file_list,
                         const SwapList& default_swap_file_list) {
  if (face_count <= 0) return 0;
  PairIndex index({&command_line_list, &swap_file_list, &default_swap_file_list});
  return index.apply(records, static_cast<std::size_t>(face_count));
}

}  // namespace skarnel
