// Running a few pieces of work side by side.
#pragma once

#include <cstddef>
#include <exception>
#include <thread>
#include <vector>

namespace skarnel {

// Calls `work(0)` ... `work(count - 1)`, each on a thread of its own (the
// caller's own for 0), and returns when all have ended. An exception thrown
// by any is thrown again here, the lowest-numbered first.
template <typename Work>
void run_on_threads(std::size_t count, Work work) {
  std::vector<std::exception_ptr> errors(count);
  const auto guarded = [&](std::size_t self) {
    try {
      work(self);
    } catch (...) {
      errors[self] = std::current_exception();
    }
  };
  {
    std::vector<std::jthread> helpers;
    helpers.reserve(count > 0 ? count - 1 : 0);
    for (std::size_t self = 1; self < count; ++self) helpers.emplace_back(guarded, self);
    if (count > 0) guarded(0);
  }  // joined
  for (const std::exception_ptr& error : errors) {
    if (error) std::rethrow_exception(error);
  }
}

}  // namespace skarnel
