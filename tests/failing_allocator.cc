/*
 * Replaces the global operators new and delete so that a chosen allocation can fail. The news go
 * through allocate, which counts the request and then calls malloc; the deletes call free.
 * FailingAllocation arms and disarms the process-wide counters.
 */
#include "tests/failing_allocator.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// Allocations left before the one that fails; negative: none fails.
std::atomic<long> g_left{-1};
std::atomic<long> g_made{0};

bool allocation_fails() {
  g_made.fetch_add(1);
  long left = g_left.load();
  // With fail_at 3 the calls see 2, 1, 0: the third fails and leaves -1, so later ones succeed. A
  // lost exchange reloads left and retries, so no two threads take the same number.
  while (left >= 0) {
    if (g_left.compare_exchange_weak(left, left - 1)) return left == 0;
  }
  return false;
}

void* allocate(std::size_t size) {
  if (allocation_fails()) return nullptr;
  // malloc(0) may return null, which would look like a failure here.
  return std::malloc(size == 0 ? 1 : size);  // NOLINT(cppcoreguidelines-no-malloc)
}

}  // namespace

namespace skarnel::testing {

FailingAllocation::FailingAllocation(long fail_at) {
  g_made = 0;
  g_left = fail_at - 1;
}
FailingAllocation::~FailingAllocation() { g_left = -1; }
long FailingAllocation::made() const { return g_made.load(); }

}  // namespace skarnel::testing

// NOLINTBEGIN(cppcoreguidelines-no-malloc, misc-new-delete-overloads)
void* operator new(std::size_t size) {
  if (void* memory = allocate(size)) return memory;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  if (void* memory = allocate(size)) return memory;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
// NOLINTEND(cppcoreguidelines-no-malloc, misc-new-delete-overloads)
