// A run of the tool's entry in a child of this process that dies just
// before call N of the file-system seam, as SIGKILL would end it there: no
// undo, no destructor. Kill instants are the run's own steps, never a clock.
#pragma once

#include <sys/wait.h>
#include <unistd.h>
#include <string>
#include <vector>

#include "tests/faulty_file_system.h"
#include "tests/test_util.h"

namespace skarnel::testing {

// True when the run died before call `call` (from 1); false when it made
// fewer calls and ended by itself.
inline bool killed_at(const std::vector<std::string>& args, int call) {
  constexpr int kKilled = 97;
  constexpr int kRanToTheEnd = 99;
  const pid_t child = fork();
  if (child == 0) {
    FaultyFileSystem fs;
    fs.before_call = [call](int number, const std::string&) {
      if (number == call) _exit(kKilled);
    };
    (void)run_in_process(args, fs);
    _exit(kRanToTheEnd);
  }
  int status = 0;
  (void)waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == kKilled;
}

}  // namespace skarnel::testing
