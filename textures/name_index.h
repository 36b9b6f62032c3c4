// A hash index from texture names to the entries of a table its user keeps
// (the report's rows, the replacement's pairs), and the walk over face
// records that looks each face's name up in it.
//
// A slot is 16 bytes: the name's whole 64-bit hash, the entry's number plus
// one (0 marking a free slot) and a count the user keeps there (the faces
// bearing the name, or those a pair renamed), so that a hit touches the
// slot and the entry's name and nothing else. The index stays at most half
// full, so a probe ends after a slot or two, and it grows without reading
// a name again.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "map/bsp_format.h"
#include "textures/huge_pages.h"
#include "textures/texture_name.h"

namespace skarnel {

struct NameSlot {
  std::uint64_t hash = 0;
  std::uint32_t entry_plus_one = 0;
  std::uint32_t count = 0;

  std::uint32_t entry() const { return entry_plus_one - 1; }
};
static_assert(sizeof(NameSlot) == 16);

class NameIndex {
 public:
  // Room for `expected` names before the first growth.
  explicit NameIndex(std::size_t expected) {
    std::size_t slots = kFirstSlots;
    while (slots < 2 * expected) slots *= 2;
    slots_.resize(slots);
    mask_ = slots - 1;
  }

  std::size_t size() const { return entries_; }

  // The slot of the entry whose padded name field equals `padded`, or
  // nullptr. `name_of(entry)` gives an entry's padded 64-byte field.
  template <typename NameOf>
  NameSlot* find(const std::uint8_t* padded, std::uint64_t hash, NameOf name_of) {
    for (std::size_t at = home(hash);; at = (at + 1) & mask_) {
      NameSlot& slot = slots_[at];
      if (slot.entry_plus_one == 0) return nullptr;
      if (slot.hash == hash && fields_equal(padded, name_of(slot.entry()))) return &slot;
    }
  }

  // Adds `entry` under `hash`, whose name must not be in the index yet, and
  // returns its slot (valid until the next insert).
  NameSlot* insert(std::uint64_t hash, std::uint32_t entry, std::uint32_t count) {
    if (2 * (entries_ + 1) > slots_.size()) grow();
    ++entries_;
    NameSlot* slot = place(slots_, mask_, hash);
    *slot = {hash, entry + 1, count};
    return slot;
  }

  // Whether the slots fit in a core's own cache, where asking for them
  // ahead costs more than it saves.
  bool is_small() const { return slots_.size() <= kSmallSlots; }

  void prefetch_slot(std::uint64_t hash) const { __builtin_prefetch(&slots_[home(hash)]); }

  // The entry in the hash's first slot, if any: what a lookup of the hash
  // will most likely compare with next.
  bool likely_entry(std::uint64_t hash, std::uint32_t* entry) const {
    const NameSlot& slot = slots_[home(hash)];
    *entry = slot.entry();
    return slot.entry_plus_one != 0;
  }

  // Calls `visit(slot)` for every slot in use, in slot order.
  template <typename Visit>
  void for_each_slot(Visit visit) const {
    for (const NameSlot& slot : slots_) {
      if (slot.entry_plus_one != 0) visit(slot);
    }
  }

 private:
  static constexpr std::size_t kFirstSlots = 1024;
  static constexpr std::size_t kSmallSlots = 4096;

  std::size_t home(std::uint64_t hash) const { return static_cast<std::size_t>(hash) & mask_; }

  static NameSlot* place(HugePageVector<NameSlot>& slots, std::size_t mask, std::uint64_t hash) {
    std::size_t at = static_cast<std::size_t>(hash) & mask;
    while (slots[at].entry_plus_one != 0) at = (at + 1) & mask;
    return &slots[at];
  }

  void grow() {
    HugePageVector<NameSlot> bigger(slots_.size() * 2);
    const std::size_t mask = bigger.size() - 1;
    for (const NameSlot& slot : slots_) {
      if (slot.entry_plus_one != 0) *place(bigger, mask, slot.hash) = slot;
    }
    slots_ = std::move(bigger);
    mask_ = mask;
  }

  HugePageVector<NameSlot> slots_;
  std::size_t mask_ = 0;
  std::size_t entries_ = 0;
};

// How far ahead of its lookups the face walk works.
inline constexpr std::size_t kLookahead = 32;

// Calls `visit(field, padded, hash)` for the name field of each of `count`
// face records from `records`, in order: `padded` is the field itself when
// it is padded, otherwise a padded copy, and `hash` its hash_field.
//
// A lookup touches two places in memory that are unlikely to be cached on a
// large map: the index slot and the entry it points at. The walk asks for
// them ahead, so that those misses overlap: kLookahead faces ahead it hashes
// the field and asks for the slot, half as far ahead `prefetch_entry(entry)`
// asks for what the slot points at. Asking early changes no result.
template <typename Field, typename PrefetchEntry, typename Visit>
void walk_faces(Field* records, std::size_t count, const NameIndex& index,
                PrefetchEntry prefetch_entry, Visit visit) {
  static_assert((kLookahead & (kLookahead - 1)) == 0);
  constexpr std::size_t kHalf = kLookahead / 2;
  struct Ahead {
    const std::uint8_t* padded;
    std::uint64_t hash;
  };
  std::array<Ahead, kLookahead> ahead{};
  // Room for the padded copies of the fields in flight that need one.
  alignas(64) std::array<TextureName, kLookahead> copies;
  const auto field_at = [records](std::size_t i) {
    return records + i * kFaceRecordSize + kFaceNameOffset;
  };
  if (index.is_small()) {
    TextureName copy;
    for (std::size_t i = 0; i < count; ++i) {
      Field* field = field_at(i);
      const std::uint8_t* padded = field;
      if (!field_is_padded(field)) {
        pad_field(field, copy.data());
        padded = copy.data();
      }
      visit(field, padded, hash_field(padded));
    }
    return;
  }
  const auto look_ahead = [&](std::size_t i) {
    const std::uint8_t* field = field_at(i);
    Ahead& next = ahead[i % kLookahead];
    if (field_is_padded(field)) {
      next.padded = field;
    } else {
      pad_field(field, copies[i % kLookahead].data());
      next.padded = copies[i % kLookahead].data();
    }
    next.hash = hash_field(next.padded);
    index.prefetch_slot(next.hash);
  };
  const auto ask_entry = [&](std::uint64_t hash) {
    std::uint32_t entry = 0;
    if (index.likely_entry(hash, &entry)) prefetch_entry(entry);
  };
  for (std::size_t i = 0; i < count && i < kLookahead; ++i) look_ahead(i);
  for (std::size_t i = 0; i < count && i < kHalf; ++i) ask_entry(ahead[i].hash);
  for (std::size_t i = 0; i < count; ++i) {
    const Ahead now = ahead[i % kLookahead];
    if (i + kHalf < count) ask_entry(ahead[(i + kHalf) % kLookahead].hash);
    visit(field_at(i), now.padded, now.hash);
    if (i + kLookahead < count) look_ahead(i + kLookahead);
  }
}

}  // namespace skarnel
