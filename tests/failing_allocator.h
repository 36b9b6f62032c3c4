// Fails one allocation of the global operator new on purpose. Only the
// program that links failing_allocator.cc has it: that file replaces the
// global operators new and delete.
#pragma once

namespace skarnel::testing {

// While it lives, allocation number `fail_at` (counted from 1) fails as the
// machine's would when out of memory; 0 counts allocations and fails none.
class FailingAllocation {
 public:
  explicit FailingAllocation(long fail_at);
  FailingAllocation(const FailingAllocation&) = delete;
  FailingAllocation& operator=(const FailingAllocation&) = delete;
  ~FailingAllocation();
  // The allocations asked for since it was made, the failing one included.
  long made() const;
};

}  // namespace skarnel::testing
