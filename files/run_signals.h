// What happens on Ctrl-C: the signals that end a run from outside (SIGINT,
// SIGTERM, SIGHUP, SIGQUIT, SIGPIPE; on Windows Ctrl+C, Ctrl+Break and the
// closing of the console) wait while the write-back holds them, so that
// it can undo its file steps before the run ends as the signal would have
// ended it. One POSIX half (run_signals_posix.cc) and one Windows half
// (run_signals_windows.cc); tests put in a double that asks for a stop at
// a chosen step.
#pragma once

namespace skarnel {

// What release_signals does with a run-ending signal that arrived while
// they were held.
enum class HeldSignals {
  kDeliver,  // it ends the process now, as it would have
  kIgnore,   // it is dropped, and so is any that arrives before the process ends
};

class RunSignals {
 public:
  RunSignals() = default;
  RunSignals(const RunSignals&) = delete;
  RunSignals& operator=(const RunSignals&) = delete;
  virtual ~RunSignals() = default;

  // From now the run-ending signals wait. A signal that was ignored when
  // the run started (nohup, a script's background job) stays ignored: it
  // neither waits nor asks for a stop.
  virtual void hold_signals() = 0;
  // Whether one of the held signals has arrived.
  virtual bool stop_requested() = 0;
  virtual void release_signals(HeldSignals held) = 0;
};

// The machine's own signals.
RunSignals& machine_signals();

}  // namespace skarnel
