/*
 * Sizes a thread count for a job and runs its numbered parts side by side, on threads started for
 * one call or kept waiting between calls. Either way the caller works as part 0, and each part
 * stores its exception in its own slot, read once all have ended. The pool announces work by
 * raising a round number under its mutex.
 */
#include "textures/threads.h"

#if defined(__linux__)
#include <sched.h>
#endif
#if !defined(_WIN32)
#include <pthread.h>
#include <signal.h>
#endif
#include <algorithm>

namespace skarnel {
namespace {

void rethrow_first(std::vector<std::exception_ptr>* errors) {
  for (std::exception_ptr& error : *errors) {
    if (error) {
      const std::exception_ptr first = error;
      // Cleared before the throw, since a pool reuses its slots and an old error would surface
      // again in the next run.
      std::fill(errors->begin(), errors->end(), nullptr);
      std::rethrow_exception(first);
    }
  }
}

}  // namespace

unsigned available_cores() {
#if defined(__linux__)
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
#endif
  return std::max(std::thread::hardware_concurrency(), 1U);
}

unsigned threads_for_faces(std::uint64_t face_count, unsigned cores) {
  // With 8 cores, 60000 faces give 60000 / 25600 = 2 threads; 200000 give 7, cut to kMostThreads,
  // 4.
  const std::uint64_t by_size = std::max<std::uint64_t>(1, face_count / kFacesPerThread);
  return static_cast<unsigned>(
      std::min<std::uint64_t>({by_size, std::max(cores, 1U), kMostThreads}));
}

void block_signals_in_this_thread() {
#if !defined(_WIN32)
  sigset_t all;
  sigfillset(&all);
  (void)pthread_sigmask(SIG_BLOCK, &all, nullptr);
#endif
}

void run_on_threads(std::size_t count, const std::function<void(std::size_t)>& work) {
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
    // For a count of 0, `count - 1` would wrap to a huge size.
    helpers.reserve(count > 0 ? count - 1 : 0);
    for (std::size_t self = 1; self < count; ++self) {
      helpers.emplace_back([&guarded, self] {
        block_signals_in_this_thread();
        guarded(self);
      });
    }
    if (count > 0) guarded(0);
  }  // joined
  rethrow_first(&errors);
}

WorkerPool::WorkerPool(std::size_t helpers) {
  // Sized before any helper starts, so the slots never move while threads write to them.
  errors_.resize(helpers + 1);
  helpers_.reserve(helpers);
  for (std::size_t self = 1; self <= helpers; ++self) {
    helpers_.emplace_back([this, self] { serve(self); });
  }
}

WorkerPool::~WorkerPool() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  start_.notify_all();
  helpers_.clear();  // joins
}

void WorkerPool::serve(std::size_t self) {
  block_signals_in_this_thread();
  // Starts at 0 like round_, so a helper that first gets the lock after run() has raised the round
  // still takes that work.
  std::uint64_t seen = 0;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    start_.wait(lock, [&] { return stopping_ || round_ != seen; });
    if (stopping_) return;
    seen = round_;
    const std::function<void(std::size_t)>* work = work_;
    lock.unlock();
    try {
      (*work)(self);
    } catch (...) {
      errors_[self] = std::current_exception();
    }
    lock.lock();
    // Counted under the mutex, which also makes this helper's error slot visible to run().
    if (--running_ == 0) done_.notify_one();
  }
}

// Calls must not overlap, as they share work_, running_ and the error slots.
void WorkerPool::run(const std::function<void(std::size_t)>& work) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    work_ = &work;
    running_ = helpers_.size();
    ++round_;
  }
  start_.notify_all();
  // An exception here must wait: helpers may still be calling `work` through the stored pointer.
  try {
    work(0);
  } catch (...) {
    errors_[0] = std::current_exception();
  }
  {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [this] { return running_ == 0; });
    work_ = nullptr;
  }
  rethrow_first(&errors_);
}

}  // namespace skarnel
