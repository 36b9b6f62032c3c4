#include "textures/threads.h"

#if defined(__linux__)
#include <sched.h>
#endif
#if !defined(_WIN32)
#include <pthread.h>
#include <signal.h>
#endif
#include <algorithm>
#include <atomic>
#include <fstream>
#include <sstream>
#include <string_view>
#include <system_error>
#include <utility>

namespace skarnel {
namespace {

// Thread starts to come before the one a test has refused; negative: none
// is refused.
std::atomic<int> thread_starts_left{-1};

// Every signal blocked in the calling thread while it lives, so that a
// thread started meanwhile begins with them blocked: a signal sent to the
// process can then never reach it, not even before its first line runs.
class SignalsBlocked {
 public:
  SignalsBlocked() {
#if !defined(_WIN32)
    sigset_t all;
    sigfillset(&all);
    (void)pthread_sigmask(SIG_BLOCK, &all, &before_);
#endif
  }
  SignalsBlocked(const SignalsBlocked&) = delete;
  SignalsBlocked& operator=(const SignalsBlocked&) = delete;
  ~SignalsBlocked() {
#if !defined(_WIN32)
    (void)pthread_sigmask(SIG_SETMASK, &before_, nullptr);
#endif
  }

 private:
#if !defined(_WIN32)
  sigset_t before_{};
#endif
};

bool may_start_thread() {
  int left = thread_starts_left.load();
  while (left >= 0 && !thread_starts_left.compare_exchange_weak(left, left - 1)) {
  }
  return left != 0;
}

// Starts `body` on a new thread at the end of `threads` (with room
// reserved); false when the system gives no more threads (EAGAIN under a
// process limit), which is no failure: the caller does the work itself.
template <typename Body>
bool start_thread(std::vector<std::jthread>* threads, Body&& body) {
  if (!may_start_thread()) return false;
  const SignalsBlocked blocked;
  try {
    threads->emplace_back(std::forward<Body>(body));
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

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

namespace {

// Where the cgroup v2 hierarchy is mounted (alone, or beside the older
// hierarchies), and the line of /proc/self/cgroup that names this process's
// cgroup in it ("0::/some/group").
constexpr std::string_view kCgroupRoots[] = {"/sys/fs/cgroup", "/sys/fs/cgroup/unified"};
constexpr const char* kOwnCgroups = "/proc/self/cgroup";
constexpr std::string_view kUnifiedPrefix = "0::";
// More processors than any limit can mean; keeps the count in an unsigned.
constexpr std::uint64_t kMostCgroupCores = std::uint64_t{1} << 20U;

// The `cpu.max` file of this process's own cgroup, or "" where there is none.
std::string own_cpu_max_path() {
  std::ifstream cgroups(kOwnCgroups);
  std::string line;
  while (std::getline(cgroups, line)) {
    if (line.starts_with(kUnifiedPrefix)) {
      std::string group = line.substr(kUnifiedPrefix.size());
      if (group.empty() || group.front() != '/') return {};
      if (group.back() != '/') group.push_back('/');
      for (const std::string_view root : kCgroupRoots) {
        std::string path = std::string(root) + group + "cpu.max";
        if (std::ifstream(path).good()) return path;
      }
      return {};
    }
  }
  return {};
}

unsigned affinity_cores() {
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

}  // namespace

unsigned cores_allowed_by_cpu_max(const std::string& cpu_max_path) {
  if (cpu_max_path.empty()) return 0;
  std::ifstream file(cpu_max_path);
  std::string quota_text;
  std::uint64_t period = 0;
  if (!(file >> quota_text >> period) || period == 0 || quota_text == "max") return 0;
  std::istringstream quota_stream(quota_text);
  std::uint64_t quota = 0;
  if (!(quota_stream >> quota) || !quota_stream.eof()) return 0;
  const std::uint64_t cores = std::max<std::uint64_t>(1, (quota + period - 1) / period);
  return static_cast<unsigned>(std::min(cores, kMostCgroupCores));
}

unsigned available_cores(const std::string& cpu_max_path) {
  const unsigned cores = affinity_cores();
  const unsigned allowed = cores_allowed_by_cpu_max(cpu_max_path);
  return allowed == 0 ? cores : std::min(cores, allowed);
}

unsigned available_cores() { return available_cores(own_cpu_max_path()); }

int current_processor() {
#if defined(__linux__)
  return sched_getcpu();
#else
  return -1;
#endif
}

void leave_processor(int creator) {
#if defined(__linux__)
  if (creator < 0 || creator >= CPU_SETSIZE) return;
  cpu_set_t all;
  CPU_ZERO(&all);
  if (pthread_getaffinity_np(pthread_self(), sizeof all, &all) != 0 || CPU_COUNT(&all) < 2 ||
      !CPU_ISSET(creator, &all)) {
    return;
  }
  cpu_set_t others = all;
  CPU_CLR(creator, &others);
  // Leaving the creator's processor out moves the thread at once; the whole
  // set again lets the system move it later as it sees fit.
  if (pthread_setaffinity_np(pthread_self(), sizeof others, &others) == 0) {
    (void)pthread_setaffinity_np(pthread_self(), sizeof all, &all);
  }
#else
  (void)creator;
#endif
}

unsigned threads_for_faces(std::uint64_t face_count, unsigned cores) {
  // With 8 cores, 60000 faces give 60000 / 25600 = 2 threads; 200000 give 7, cut to kMostThreads,
  // 4.
  const std::uint64_t by_size = std::max<std::uint64_t>(1, face_count / kFacesPerThread);
  return static_cast<unsigned>(
      std::min<std::uint64_t>({by_size, std::max(cores, 1U), kMostThreads}));
}

void refuse_thread_start(int starts) { thread_starts_left = starts; }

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
    helpers.reserve(count > 0 ? count - 1 : 0);
    // Each helper starts on another processor than this one's, so that two
    // processors are used from the first face on.
    const int creator = count > 1 ? current_processor() : -1;
    std::size_t started = 1;
    while (started < count && start_thread(&helpers, [&guarded, self = started, creator] {
             leave_processor(creator);
             guarded(self);
           })) {
      ++started;
    }
    if (count > 0) guarded(0);
    // What no thread could be started for, the caller does.
    for (std::size_t self = started; self < count; ++self) guarded(self);
  }  // joined
  rethrow_first(&errors);
}

WorkerPool::WorkerPool(std::size_t helpers) {
  errors_.resize(helpers + 1);
  helpers_.reserve(helpers);
  if (helpers > 0) creator_processor_ = current_processor();
  // The pool works with the threads it could start, however few.
  for (std::size_t self = 1; self <= helpers; ++self) {
    if (!start_thread(&helpers_, [this, self] { serve(self); })) break;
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
  leave_processor(creator_processor_);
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
