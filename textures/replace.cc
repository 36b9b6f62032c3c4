#include "textures/replace.h"

#include <array>
#include <cstring>
#include <vector>

#include "map/bsp_format.h"
#include "map/huge_page_allocator.h"
#include "textures/face_lookup.h"

namespace skarnel {
namespace {

struct PairSlot {
  std::uint32_t tag = 0;
  const SwapPair* pair = nullptr;  // nullptr marks a free slot
};

// An index of the `from` names, each holding the pair that wins for it. It
// finds for every face the same pair as a search of the lists in order.
class PairIndex {
 public:
  explicit PairIndex(const std::array<const SwapList*, 3>& lists) {
    std::size_t total = 0;
    for (const SwapList* list : lists) {
      total += list->count > 0 ? static_cast<std::size_t>(list->count) : 0;
    }
    std::size_t slot_count = 16;
    while (slot_count < 2 * total) slot_count *= 2;
    slots_.resize(slot_count);
    mask_ = slot_count - 1;
    for (const SwapList* list : lists) {
      for (std::int32_t i = 0; i < list->count; ++i) {
        insert_if_absent(&list->pairs[static_cast<std::size_t>(i)]);
      }
    }
  }

  void prefetch_slot(const NameKey& key) const {
    __builtin_prefetch(&slots_[static_cast<std::size_t>(key.hash) & mask_]);
  }

  void prefetch_entry(const NameKey& key) const {
    const PairSlot& slot = slots_[static_cast<std::size_t>(key.hash) & mask_];
    if (slot.pair != nullptr) {
      // `from` is compared and `to` copied: two cache lines.
      __builtin_prefetch(slot.pair->from.data());
      __builtin_prefetch(slot.pair->to.data());
    }
  }

  const SwapPair* find(const std::uint8_t* field, const NameKey& key) const {
    const std::size_t length = key.length;
    const std::uint64_t hash = key.hash;
    const auto tag = static_cast<std::uint32_t>(hash >> 32U);
    for (std::size_t at = static_cast<std::size_t>(hash) & mask_;; at = (at + 1) & mask_) {
      const PairSlot& slot = slots_[at];
      if (slot.pair == nullptr) return nullptr;
      if (slot.tag == tag && same_name(field, length, slot.pair->from.data())) {
        return slot.pair;
      }
    }
  }

 private:
  // Lists are inserted in precedence order, so a `from` already present
  // belongs to a pair that wins over this one.
  void insert_if_absent(const SwapPair* pair) {
    const std::uint64_t hash = name_key(pair->from.data()).hash;
    const auto tag = static_cast<std::uint32_t>(hash >> 32U);
    for (std::size_t at = static_cast<std::size_t>(hash) & mask_;; at = (at + 1) & mask_) {
      PairSlot& slot = slots_[at];
      if (slot.pair == nullptr) {
        slot = {tag, pair};
        return;
      }
      if (slot.tag == tag && names_equal(slot.pair->from.data(), pair->from.data())) return;
    }
  }

  std::vector<PairSlot, HugePageAllocator<PairSlot>> slots_;
  std::size_t mask_ = 0;
};

}  // namespace

std::int64_t apply_swaps(std::uint8_t* faces, std::int32_t face_count,
                         const SwapList& command_line_list, const SwapList& swap_file_list,
                         const SwapList& default_swap_file_list) {
  if (face_count <= 0) return 0;
  const PairIndex index({&command_line_list, &swap_file_list, &default_swap_file_list});
  std::int64_t renamed = 0;
  for_each_face_key(faces, static_cast<std::size_t>(face_count), index,
                    [&index, &renamed](std::uint8_t* field, const NameKey& key) {
                      // A field without a terminator holds no name any pair can match.
                      if (key.length == kNameFieldSize) return;
                      const SwapPair* hit = index.find(field, key);
                      if (hit == nullptr) return;
                      std::memset(field, 0, kNameFieldSize);
                      std::memcpy(field, hit->to.data(), name_length(hit->to.data()));
                      ++renamed;
                    });
  return renamed;
}

}  // namespace skarnel
