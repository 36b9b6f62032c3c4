// One run of the tool, from the banner to the exit status.
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>

#include "files/file_system.h"
#include "files/run_signals.h"

namespace skarnel {

enum ExitStatus : int {
  kExitSuccess = 0,
  kExitFailure = 1,
  // The report with --textures found names that have no file.
  kExitMissingTextures = 3,
};

// The run's clock, which the progress line times itself by.
using RunClock = std::function<std::chrono::steady_clock::time_point()>;

// Carries out the job the arguments ask for; only this layer writes to the
// console and decides the exit status. Each call is a run of its own: runs
// share nothing but the file system and the signals.
int run_skarnel(int argc, const char* const* argv, std::FILE* out, std::FILE* err, FileSystem& fs,
                RunSignals& signals, const RunClock& now = std::chrono::steady_clock::now);

}  // namespace skarnel
