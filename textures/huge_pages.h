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
#include <cstdint>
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

  static std::size_t round_up(std::size_t bytes) {
    return (bytes + kHugePageSize - 1) / kHugePageSize * kHugePageSize;
  }

  // Only where the kernel takes the hint; elsewhere blocks are ordinary.
  static bool wants_huge_pages(std::size_t bytes) {
#if defined(MADV_HUGEPAGE)
    return bytes >= kHugePageSize;
#else
    (void)bytes;
    return false;
#endif
  }

  // Large blocks are mapped on their own and unmapped when freed, so that
  // their pages go back to the system at once: from the C library's heap a
  // freed table could stay resident while the next grows (the report's
  // threads each grow and free several).
  T* allocate(std::size_t count) {
    if (count > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    const std::size_t bytes = count * sizeof(T);
#if defined(MADV_HUGEPAGE)
    if (wants_huge_pages(bytes)) {
      // Mapped with a huge page of slack, then cut to an aligned block.
      const std::size_t rounded = round_up(bytes);
      void* mapped = mmap(nullptr, rounded + kHugePageSize, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (mapped == MAP_FAILED) throw std::bad_alloc();
      const std::size_t misaligned = reinterpret_cast<std::uintptr_t>(mapped) % kHugePageSize;
      const std::size_t head = misaligned == 0 ? 0 : kHugePageSize - misaligned;
      char* block = static_cast<char*>(mapped) + head;
      if (head > 0) (void)munmap(mapped, head);
      (void)munmap(block + rounded, kHugePageSize - head);
      (void)madvise(block, rounded, MADV_HUGEPAGE);  // a hint: refusal changes nothing
      return static_cast<T*>(static_cast<void*>(block));
    }
#endif
    return static_cast<T*>(::operator new (bytes, std::align_val_t{alignof(T)}));
  }

  void deallocate(T* block, std::size_t count) {
    const std::size_t bytes = count * sizeof(T);
    if (!wants_huge_pages(bytes)) {
      ::operator delete (block, std::align_val_t{alignof(T)});
      return;
    }
#if defined(MADV_HUGEPAGE)
    (void)munmap(block, round_up(bytes));
#endif
  }

  template <typename U>
  bool operator==(const HugePageAllocator<U>& /*other*/) const {
    return true;
  }
};

template <typename T>
using HugePageVector = std::vector<T, HugePageAllocator<T>>;

}  // namespace skarnel
