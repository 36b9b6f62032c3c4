#include "files/run_signals.h"

#if defined(_WIN32)

#include <windows.h>

namespace skarnel {
namespace {

// The console's Ctrl+C and Ctrl+Break, and the closing of its window, while
// the run holds them.
volatile LONG stop_asked = 0;
// Set once the run's files are settled, undone or in place.
HANDLE files_settled = nullptr;
// Windows ends a process whose console closes once its handler returns, or
// after five seconds: the handler waits for the undo within that time.
constexpr DWORD kClosingWaitMilliseconds = 4500;

BOOL WINAPI note_stop(DWORD event) {
  InterlockedExchange(&stop_asked, 1);
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
    if (files_settled != nullptr)
      (void)WaitForSingleObject(files_settled, kClosingWaitMilliseconds);
  }
  return TRUE;
}

// Ctrl+C ignored when the run started (a process group made to ignore it)
// reaches no handler, so it stays ignored.
class WindowsRunSignals final : public RunSignals {
 public:
  void hold_signals() override {
    InterlockedExchange(&stop_asked, 0);
    if (files_settled == nullptr) files_settled = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (files_settled != nullptr) ResetEvent(files_settled);
    SetConsoleCtrlHandler(note_stop, TRUE);
  }
  bool stop_requested() override { return InterlockedCompareExchange(&stop_asked, 0, 0) != 0; }
  void release_signals(HeldSignals held) override {
    // A console that is closing may end the process now.
    if (files_settled != nullptr) SetEvent(files_settled);
    // Once the run's work is done, Ctrl+C stays noted and ignored.
    if (held == HeldSignals::kIgnore) return;
    SetConsoleCtrlHandler(note_stop, FALSE);
    // Ended as Ctrl+C ends a console program, now that every file is back.
    if (stop_requested()) ExitProcess(STATUS_CONTROL_C_EXIT);
  }
};

}  // namespace

RunSignals& machine_signals() {
  static WindowsRunSignals signals;
  return signals;
}

}  // namespace skarnel

#endif  // _WIN32
