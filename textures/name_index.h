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

  template <typename NameOf>
  const NameSlot* find(const std::uint8_t* padded, std::uint64_t hash, NameOf name_of) const {
    return const_cast<NameIndex*>(this)->find(padded, hash, name_of);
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

  void prefetch_slot(std::uint64_t hash) const { __builtin_prefetch(&slots_[home(hash)]); }

  // The entry in the hash's first slot, if any: what a lookup of the hash
  // will most likely compare with next.
  bool likely_entry(std::uint64_t hash, std::uint32_t* entry) const {
    const NameSlot& slot = slots_[home(hash)];
    *entry = slot.entry();
    return slot.entry_plus_one != 0;
  }

  // The slots by place, in use or free (entry_plus_one 0), for a walk that
  // looks ahead.
  std::size_t slot_count() const { return slots_.size(); }
  const NameSlot& slot_at(std::size_t at) const { return slots_[at]; }

  // Calls `visit(slot)` for every slot in use, in slot order.
  template <typename Visit>
  void for_each_slot(Visit visit) const {
    for (const NameSlot& slot : slots_) {
      if (slot.entry_plus_one != 0) visit(slot);
    }
  }
  template <typename Visit>
  void for_each_slot(Visit visit) {
    for (NameSlot& slot : slots_) {
      if (slot.entry_plus_one != 0) visit(slot);
    }
  }

 private:
  static constexpr std::size_t kFirstSlots = 1024;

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

// What a face's field was found as.
struct FieldMatch {
  NameSlot* slot;             // nullptr: the name is not in the index
  const std::uint8_t* field;  // the padded field: the face's own or `scratch`
  std::uint64_t hash;         // its hash_field
};

// Looks up the name in a face's `field`, whose hash_field is `hash`. The
// field is taken as it stands first: a hit means it equals a stored name,
// all of whose fields are padded. Only on a miss is it checked for bytes
// after its NUL, and then looked up again as a padded copy in `*scratch`.
template <typename NameOf>
FieldMatch match_field(NameIndex& index, const std::uint8_t* field, std::uint64_t hash,
                       NameOf name_of, TextureName* scratch) {
  if (NameSlot* slot = index.find(field, hash, name_of)) return {slot, field, hash};
  if (field_is_padded(field)) return {nullptr, field, hash};
  pad_field(field, scratch->data());
  const std::uint64_t padded_hash = hash_field(scratch->data());
  return {index.find(scratch->data(), padded_hash, name_of), scratch->data(), padded_hash};
}

// How far ahead of its lookups the face walk works.
inline constexpr std::size_t kLookahead = 32;

// Calls `visit(field, hash)` for the name field of each of `count` face
// records from `records`, in order, with the field's hash_field as it
// stands.
//
// A lookup touches two places in memory that are unlikely to be cached on a
// large map: the index slot and the entry it points at. The walk asks for
// them ahead, so that those misses overlap: kLookahead faces ahead it hashes
// the field and asks for the slot, half as far ahead `prefetch_entry(entry)`
// asks for what the slot points at. Asking early changes no result. (Even
// where the index fits in a core's second-level cache this pays: measured
// on 1,000 names, 33 against 35 ms for 1M faces.)
template <typename Field, typename PrefetchEntry, typename Visit>
void walk_faces(Field* records, std::size_t count, const NameIndex& index,
                PrefetchEntry prefetch_entry, Visit visit) {
  static_assert((kLookahead & (kLookahead - 1)) == 0);
  constexpr std::size_t kHalf = kLookahead / 2;
  const auto field_at = [records](std::size_t i) {
    return records + i * kFaceRecordSize + kFaceNameOffset;
  };
  std::array<std::uint64_t, kLookahead> hashes{};
  const auto look_ahead = [&](std::size_t i) {
    hashes[i % kLookahead] = hash_field(field_at(i));
    index.prefetch_slot(hashes[i % kLookahead]);
  };
  const auto ask_entry = [&](std::uint64_t hash) {
    std::uint32_t entry = 0;
    if (index.likely_entry(hash, &entry)) prefetch_entry(entry);
  };
  for (std::size_t i = 0; i < count && i < kLookahead; ++i) look_ahead(i);
  for (std::size_t i = 0; i < count && i < kHalf; ++i) ask_entry(hashes[i]);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint64_t hash = hashes[i % kLookahead];
    if (i + kHalf < count) ask_entry(hashes[(i + kHalf) % kLookahead]);
    visit(field_at(i), hash);
    if (i + kLookahead < count) look_ahead(i + kLookahead);
  }
}

// As walk_faces, for a visit that can reuse what it found for the face
// before: a face whose field equals the previous one's, all 64 bytes as
// read, is neither hashed nor looked up, and `repeat()` is called for it
// instead of `visit`. Compilers write the faces of one texture one after
// another (runs of about a dozen faces in shipped maps), so most faces then
// cost one 64-byte compare. The first of the records is always visited.
template <typename Field, typename PrefetchEntry, typename Visit, typename Repeat>
void walk_face_runs(Field* records, std::size_t count, const NameIndex& index,
                    PrefetchEntry prefetch_entry, Visit visit, Repeat repeat) {
  static_assert((kLookahead & (kLookahead - 1)) == 0);
  constexpr std::size_t kHalf = kLookahead / 2;
  const auto field_at = [records](std::size_t i) {
    return records + i * kFaceRecordSize + kFaceNameOffset;
  };
  std::array<std::uint64_t, kLookahead> hashes{};
  std::array<bool, kLookahead> repeats{};
  // A repeat keeps the hash before it, so that asking for entries ahead
  // takes no branch: with many names a branch there cost a quarter of the
  // count (the loads it guards no longer overlap).
  const auto look_ahead = [&](std::size_t i) {
    const bool same = i > 0 && fields_equal(field_at(i), field_at(i - 1));
    repeats[i % kLookahead] = same;
    if (same) {
      hashes[i % kLookahead] = hashes[(i - 1) % kLookahead];
    } else {
      hashes[i % kLookahead] = hash_field(field_at(i));
      index.prefetch_slot(hashes[i % kLookahead]);
    }
  };
  const auto ask_entry = [&](std::uint64_t hash) {
    std::uint32_t entry = 0;
    if (index.likely_entry(hash, &entry)) prefetch_entry(entry);
  };
  for (std::size_t i = 0; i < count && i < kLookahead; ++i) look_ahead(i);
  for (std::size_t i = 0; i < count && i < kHalf; ++i) ask_entry(hashes[i]);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint64_t hash = hashes[i % kLookahead];
    if (i + kHalf < count) ask_entry(hashes[(i + kHalf) % kLookahead]);
    if (repeats[i % kLookahead]) {
      repeat();
    } else {
      visit(field_at(i), hash);
    }
    if (i + kLookahead < count) look_ahead(i + kLookahead);
  }
}

}  // namespace skarnel
