// A run over many maps ("--maps"): one report for all of them, or one
// replacement that renames in every map or in none.
#pragma once

#include "app/command_line.h"
#include "app/run_support.h"
#include "files/file_system.h"
#include "files/run_signals.h"

namespace skarnel {

// Carries out the job for `options.map_paths` on the run's console;
// returns the exit status.
int many_maps_job(const RunOptions& options, const char* invocation_name, Console& console,
                  FileSystem& fs, RunSignals& signals);

}  // namespace skarnel
