// A failure-point sweep of a whole run in this process: the run is made
// once on a file system that fails nothing, then once for each call that
// run made, with that call failing, each time in a folder made afresh.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "tests/faulty_file_system.h"
#include "tests/test_util.h"

namespace skarnel::testing {

// One run of a sweep.
struct FailedCall {
  int call = 0;       // the call that failed, from 1
  std::string what;   // that call as the clean run's log names it ("rename", ...)
  Snapshot before;    // the folder before the run
  ToolResult result;  // of the run
};

// How the chosen call fails: with an error, or by throwing std::bad_alloc
// as an allocation inside it would.
enum class Fault { kError, kThrow };

// Runs `args` after `prepare` (which makes the folder) on a file system
// that fails no call and hands the run to `check_clean`, the folder as the
// run left it; then for each call of that run, after `prepare` again, runs
// them with that call failing and hands the run to `check` (inside a trace
// that names the call), unless `check_clean` met a fatal failure. Gives
// the clean run's calls.
inline std::vector<std::string> sweep_failing_calls(
    const std::vector<std::string>& args, const std::function<void()>& prepare,
    const std::function<void(const ToolResult&)>& check_clean,
    const std::function<void(const FailedCall&)>& check, Fault fault = Fault::kError) {
  prepare();
  FaultyFileSystem clean;
  check_clean(run_in_process(args, clean));
  std::vector<std::string> calls = clean.log();
  // A clean run that went wrong says so once, not once a call.
  if (::testing::Test::HasFatalFailure()) return calls;
  for (std::size_t at = 0; at < calls.size(); ++at) {
    FailedCall failed;
    failed.call = static_cast<int>(at) + 1;
    failed.what = calls[at];
    SCOPED_TRACE("call " + std::to_string(failed.call) + " (" + failed.what +
                 (fault == Fault::kThrow ? ") throws" : ") fails"));
    prepare();
    failed.before = snapshot_folder();
    FaultyFileSystem fs(failed.call);
    fs.throw_instead = fault == Fault::kThrow;
    failed.result = run_in_process(args, fs);
    check(failed);
  }
  return calls;
}

}  // namespace skarnel::testing
