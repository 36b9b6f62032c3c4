// Walks face records in file order, looking each name up in a hash index.
//
// A lookup touches two places in memory that are unlikely to be cached on a
// large map: the index slot and the record the slot points at. The walk
// works ahead of itself so that those misses overlap instead of following
// one another: kLookahead faces ahead it works out the name's key and asks
// for the slot, half as far ahead it asks for what the slot points at, and
// only then does the lookup itself. Asking early changes no result.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "map/bsp_format.h"
#include "textures/texture_name.h"

namespace skarnel {

inline constexpr std::size_t kLookahead = 32;

// `Index` provides prefetch_slot(key) and prefetch_entry(key);
// `visit(field, key)` is called once per face, in order.
template <typename Field, typename Index, typename Visit>
void for_each_face_key(Field* faces, std::size_t count, const Index& index, Visit visit) {
  static_assert((kLookahead & (kLookahead - 1)) == 0);
  constexpr std::size_t kHalf = kLookahead / 2;
  std::array<NameKey, kLookahead> keys{};
  const auto field_at = [faces](std::size_t i) { return faces + i * kFaceRecordSize; };
  for (std::size_t i = 0; i < count && i < kLookahead; ++i) {
    keys[i] = name_key(field_at(i));
    index.prefetch_slot(keys[i]);
  }
  for (std::size_t i = 0; i < count && i < kHalf; ++i) index.prefetch_entry(keys[i]);
  for (std::size_t i = 0; i < count; ++i) {
    const NameKey key = keys[i % kLookahead];
    if (i + kHalf < count) index.prefetch_entry(keys[(i + kHalf) % kLookahead]);
    visit(field_at(i), key);
    if (i + kLookahead < count) {
      keys[i % kLookahead] = name_key(field_at(i + kLookahead));
      index.prefetch_slot(keys[i % kLookahead]);
    }
  }
}

}  // namespace skarnel
