#include "textures/replace.h"

#include <cstring>
#include <new>

#include "map/bsp_format.h"

namespace skarnel {
namespace {

std::size_t total_pairs(const PairLists& lists) {
  std::size_t total = 0;
  for (const PairList& list : lists) total += list.list->pairs.size();
  // Pairs are numbered in 32 bits; so many would not fit in memory anyway.
  if (total >= 0xFFFFFFFFU) throw std::bad_alloc();
  return total;
}

}  // namespace

PairIndex::PairIndex(const PairLists& lists) : index_(total_pairs(lists)) {
  std::uint32_t number = 0;
  for (std::size_t at = 0; at < lists.size(); ++at) {
    list_pairs_[at] = lists[at].list->pairs.data();
    number += static_cast<std::uint32_t>(lists[at].list->pairs.size());
    list_ends_[at] = number;
  }
  shadowed_by_.reserve(number);
  const auto from_of = [this](std::uint32_t entry) { return pair(entry).from.data(); };
  for (std::uint32_t entry = 0; entry < number; ++entry) {
    const std::uint8_t* from = pair(entry).from.data();
    const std::uint64_t hash = hash_field(from);
    const NameSlot* earlier = index_.find(from, hash, from_of);
    shadowed_by_.push_back(earlier == nullptr ? -1 : std::int64_t{earlier->entry()});
    if (earlier == nullptr) index_.insert(hash, entry, 0);
  }
}

std::int64_t PairIndex::apply(std::uint8_t* records, std::size_t count) {
  if (shadowed_by_.empty()) return 0;
  const auto from_of = [this](std::uint32_t entry) { return pair(entry).from.data(); };
  std::int64_t renamed = 0;
  TextureName scratch;
  walk_faces(
      records, count, index_,
      [this](std::uint32_t entry) {
        // `from` is compared and `to` copied: two cache lines.
        __builtin_prefetch(pair(entry).from.data());
        __builtin_prefetch(pair(entry).to.data());
      },
      [&](std::uint8_t* field, std::uint64_t hash) {
        // A field without a terminator differs from every `from` in its
        // last byte, so it matches none.
        NameSlot* hit = match_field(index_, field, hash, from_of, &scratch).slot;
        if (hit == nullptr) return;
        std::memcpy(field, pair(hit->entry()).to.data(), kNameFieldSize);  // zero after the name
        ++hit->count;
        ++renamed;
      });
  return renamed;
}

std::vector<std::int64_t> PairIndex::renamed_by_pair() const {
  std::vector<std::int64_t> renamed(shadowed_by_.size(), 0);
  index_.for_each_slot([&renamed](const NameSlot& slot) { renamed[slot.entry()] = slot.count; });
  return renamed;
}

}  // namespace skarnel
