// Running pieces of the texture jobs side by side: how many threads a map is
// worth, a one-off fan-out, and a pool of threads that stay for a whole run.
//
// Helper threads are started with every signal blocked, so that a signal
// sent to the process always reaches the thread that started the run,
// where the write-back holds or handles it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace skarnel {

inline constexpr unsigned kMostThreads = 4;
// A map with fewer faces than this per thread is worked on with fewer
// threads; the threads' start and their merges would cost more than they
// save (about 4 MiB of face records each).
inline constexpr std::uint64_t kFacesPerThread = 25600;

// The processors this process may run on: its affinity where the system
// tells it (else std::thread::hardware_concurrency), and no more than its
// cgroup's CPU limit allows; at least 1.
unsigned available_cores();
// The same with the limit read from the cgroup v2 `cpu.max` file at
// `cpu_max_path`.
unsigned available_cores(const std::string& cpu_max_path);

// The processors a cgroup v2 `cpu.max` file allows: its quota over its
// period, rounded up, at least 1. 0 where it sets no limit ("max"), or the
// file is missing or not of that form.
unsigned cores_allowed_by_cpu_max(const std::string& cpu_max_path);

// The processor the calling thread runs on, or -1 where the system does not
// tell.
int current_processor();

// Called first in a new helper thread, with the processor its creator ran
// on when it made it: moves the thread to another of the process's
// processors, then lets it run on any of them again. A new thread is
// otherwise placed beside its creator and may stay there for a whole count
// while another processor is idle. Does nothing where the process has one
// processor or `creator` is -1.
void leave_processor(int creator);

// Threads for a map of `face_count` faces with `cores` processors free:
// at least 1, never more than the cores or kMostThreads.
unsigned threads_for_faces(std::uint64_t face_count, unsigned cores);

// For tests: of the thread starts to come, the one after the next `starts`
// is refused as under a process limit (pthread_create's EAGAIN), once;
// negative: none is. A thread that cannot start is no failure: its work is
// done by fewer threads.
void refuse_thread_start(int starts);

// Calls `work(0)` ... `work(count - 1)`, each on a thread of its own (the
// caller's own for 0), and returns when all have ended. An exception thrown
// by any is thrown again here, the lowest-numbered first.
void run_on_threads(std::size_t count, const std::function<void(std::size_t)>& work);

// `helpers` threads that wait for work, for work given many times over.
class WorkerPool {
 public:
  explicit WorkerPool(std::size_t helpers);
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  ~WorkerPool();

  std::size_t parts() const { return helpers_.size() + 1; }
  // Calls `work(0)` on the caller and `work(1)` ... `work(parts() - 1)` on
  // the helpers, and returns when all have ended; exceptions as for
  // run_on_threads.
  void run(const std::function<void(std::size_t)>& work);

 private:
  void serve(std::size_t self);

  std::mutex mutex_;
  std::condition_variable start_;
  std::condition_variable done_;
  const std::function<void(std::size_t)>* work_ = nullptr;
  std::uint64_t round_ = 0;
  std::size_t running_ = 0;
  bool stopping_ = false;
  std::vector<std::exception_ptr> errors_;
  std::vector<std::jthread> helpers_;
  int creator_processor_ = -1;
};

}  // namespace skarnel
