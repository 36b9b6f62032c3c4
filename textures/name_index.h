// A hash index from texture names to the entries of a table its user keeps
// (the report's rows, the replacement's pairs), and the walk over face
// records that looks each face's name up in it.
//
// Slots hold a 32-bit tag (the hash's high half) and the entry's number
// plus one, 0 marking a free slot; the index stays at most half full, so a
// probe ends after a slot or two.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "map/bsp_format.h"
#include "textures/huge_pages.h"
#include "textures/texture_name.h"

namespace skarnel {

class NameIndex {
 public:
  static constexpr std::uint32_t kNotFound = 0xFFFFFFFFU;

  // Room for `expected` names before the first growth.
  explicit NameIndex(std::size_t expected) {
    std::size_t slots = kFirstSlots;
    while (slots < 2 * expected) slots *= 2;
    slots_.resize(slots);
    mask_ = slots - 1;
  }

  std::size_t size() const { return entries_; }

  // The entry whose name equals the name in `field`, or kNotFound.
  // `name_of(entry)` gives an entry's 64-byte name field.
  template <typename NameOf>
  std::uint32_t find(const std::uint8_t* field, const NameKey& key, NameOf name_of) const {
    const std::uint32_t tag = tag_of(key.hash);
    for (std::size_t at = home(key.hash);; at = (at + 1) & mask_) {
      const Slot& slot = slots_[at];
      if (slot.entry_plus_one == 0) return kNotFound;
      if (slot.tag == tag && names_equal(field, key.length, name_of(slot.entry_plus_one - 1))) {
        return slot.entry_plus_one - 1;
      }
    }
  }

  // Adds `entry` under `key`, whose name must not be in the index yet.
  template <typename NameOf>
  void insert(const NameKey& key, std::uint32_t entry, NameOf name_of) {
    place(slots_, mask_, key.hash, entry);
    if (2 * ++entries_ > slots_.size()) grow(name_of);
  }

  void prefetch_slot(const NameKey& key) const { __builtin_prefetch(&slots_[home(key.hash)]); }

  // The entry in the key's first slot, or kNotFound: what a lookup of the
  // key will most likely read next.
  std::uint32_t likely_entry(const NameKey& key) const {
    return slots_[home(key.hash)].entry_plus_one - 1;
  }

 private:
  struct Slot {
    std::uint32_t tag = 0;
    std::uint32_t entry_plus_one = 0;
  };
  static constexpr std::size_t kFirstSlots = 1024;

  static std::uint32_t tag_of(std::uint64_t hash) {
    return static_cast<std::uint32_t>(hash >> 32U);
  }
  std::size_t home(std::uint64_t hash) const { return static_cast<std::size_t>(hash) & mask_; }

  static void place(HugePageVector<Slot>& slots, std::size_t mask, std::uint64_t hash,
                    std::uint32_t entry) {
    std::size_t at = static_cast<std::size_t>(hash) & mask;
    while (slots[at].entry_plus_one != 0) at = (at + 1) & mask;
    slots[at] = {tag_of(hash), entry + 1};
  }

  template <typename NameOf>
  void grow(NameOf name_of) {
    HugePageVector<Slot> bigger(slots_.size() * 2);
    const std::size_t mask = bigger.size() - 1;
    for (const Slot& slot : slots_) {
      if (slot.entry_plus_one == 0) continue;
      place(bigger, mask, name_key(name_of(slot.entry_plus_one - 1)).hash, slot.entry_plus_one - 1);
    }
    slots_ = std::move(bigger);
    mask_ = mask;
  }

  HugePageVector<Slot> slots_;
  std::size_t mask_ = 0;
  std::size_t entries_ = 0;
};

// How far ahead of its lookups the face walk works.
inline constexpr std::size_t kLookahead = 32;

// Calls `visit(field, key)` for the name field of each of `count` face
// records from `records`, in order. A lookup touches two places in memory
// that are unlikely to be cached on a large map: the index slot and the
// entry it points at. The walk asks for them ahead, so that those misses
// overlap: kLookahead faces ahead it works out the key and asks for the
// slot, half as far ahead `prefetch_entry(entry)` asks for what the slot
// points at. Asking early changes no result.
template <typename Field, typename PrefetchEntry, typename Visit>
void walk_faces(Field* records, std::size_t count, const NameIndex& index,
                PrefetchEntry prefetch_entry, Visit visit) {
  static_assert((kLookahead & (kLookahead - 1)) == 0);
  constexpr std::size_t kHalf = kLookahead / 2;
  std::array<NameKey, kLookahead> keys{};
  const auto field_at = [records](std::size_t i) {
    return records + i * kFaceRecordSize + kFaceNameOffset;
  };
  const auto ask_entry = [&](const NameKey& key) {
    const std::uint32_t entry = index.likely_entry(key);
    if (entry != NameIndex::kNotFound) prefetch_entry(entry);
  };
  for (std::size_t i = 0; i < count && i < kLookahead; ++i) {
    keys[i] = name_key(field_at(i));
    index.prefetch_slot(keys[i]);
  }
  for (std::size_t i = 0; i < count && i < kHalf; ++i) ask_entry(keys[i]);
  for (std::size_t i = 0; i < count; ++i) {
    const NameKey key = keys[i % kLookahead];
    if (i + kHalf < count) ask_entry(keys[(i + kHalf) % kLookahead]);
    visit(field_at(i), key);
    if (i + kLookahead < count) {
      keys[i % kLookahead] = name_key(field_at(i + kLookahead));
      index.prefetch_slot(keys[i % kLookahead]);
    }
  }
}

}  // namespace skarnel
