// An allocator for the tables that lookups read at random: the name index,
// the report's names and the swap pairs. Blocks of 2 MiB and more are
// aligned to 2 MiB and offered to the kernel for huge pages; with 4 KiB
// pages most lookups among a hundred thousand names would also miss the
// TLB, which costs most on virtual machines, where every miss walks two
// sets of page tables.
#pragma once

#if __has_include(<sys/mman.h>)
#include <sys/mman.h>
#endif
#include <cstddef>
#include <cstdlib>
#include <new>
#include <vector>

namespace skarnel {

inline constexpr std::size_t kHugePageSize = std::size_t{2} << 20U;

template <typename T>
struct HugePageAllocator {
  using value_type = T;

  HugePageAllocator() = default;
  template <typename U>
  explicit HugePageAllocator(const HugePageAllocator<U>& /*other*/) {}

  // Only where the kernel takes the hint; elsewhere blocks are ordinary.
  static bool wants_huge_pages(std::size_t bytes) {
#if defined(MADV_HUGEPAGE)
    return bytes >= kHugePageSize;
#else
    (void)bytes;
    return false;
#endif
  }

  T* allocate(std::size_t count) {
    if (count > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    const std::size_t bytes = count * sizeof(T);
#if defined(MADV_HUGEPAGE)
    if (wants_huge_pages(bytes)) {
      const std::size_t rounded = (bytes + kHugePageSize - 1) / kHugePageSize * kHugePageSize;
      void* block = std::aligned_alloc(kHugePageSize, rounded);
      if (block == nullptr) throw std::bad_alloc();
      (void)madvise(block, rounded, MADV_HUGEPAGE);  // a hint: refusal changes nothing
      return static_cast<T*>(block);
    }
#endif
    return static_cast<T*>(::operator new (bytes, std::align_val_t{alignof(T)}));
  }

  void deallocate(T* block, std::size_t count) {
    if (!wants_huge_pages(count * sizeof(T))) {
      ::operator delete (block, std::align_val_t{alignof(T)});
    } else {
      std::free(block);
    }
  }

  template <typename U>
  bool operator==(const HugePageAllocator<U>& /*other*/) const {
    return true;
  }
};

template <typename T>
using HugePageVector = std::vector<T, HugePageAllocator<T>>;

}  // namespace skarnel
