#include "files/run_signals.h"

#if !defined(_WIN32)

#include <pthread.h>
#include <csignal>

namespace skarnel {
namespace {

constexpr int kRunEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};

// The process has helper threads, which start with every signal blocked:
// the mask is the calling thread's (pthread_sigmask), and a signal sent to
// the process waits for it.
class PosixRunSignals final : public RunSignals {
 public:
  // Only the signals that end a run now are held.
  void hold_signals() override {
    sigemptyset(&held_);
    for (const int signal : kRunEndingSignals) {
      struct sigaction action {};
      if (::sigaction(signal, nullptr, &action) == 0 && action.sa_handler == SIG_IGN) continue;
      sigaddset(&held_, signal);
    }
    (void)::pthread_sigmask(SIG_BLOCK, &held_, &held_from_);
  }
  bool stop_requested() override {
    sigset_t pending;
    sigemptyset(&pending);
    if (::sigpending(&pending) != 0) return false;
    for (const int signal : kRunEndingSignals) {
      if (sigismember(&held_, signal) == 1 && sigismember(&pending, signal) == 1) return true;
    }
    return false;
  }
  void release_signals(HeldSignals held) override {
    if (held == HeldSignals::kIgnore) {
      // A held signal that is waiting is dropped; the ones that come later
      // are ignored too, since the run's work is done.
      for (const int signal : kRunEndingSignals) {
        if (sigismember(&held_, signal) == 1) (void)std::signal(signal, SIG_IGN);
      }
    }
    (void)::pthread_sigmask(SIG_SETMASK, &held_from_, nullptr);
    sigemptyset(&held_);
  }

 private:
  sigset_t held_{};
  sigset_t held_from_{};
};

}  // namespace

RunSignals& machine_signals() {
  static PosixRunSignals signals;
  return signals;
}

}  // namespace skarnel

#endif  // !_WIN32
