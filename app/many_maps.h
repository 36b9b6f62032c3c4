// A run over many maps ("--maps"): one report for all of them, or one
// replacement that renames in every map or in none.
#pragma once

#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/run_support.h"
#include "files/file_system.h"
#include "files/run_signals.h"

namespace skarnel {

// How a job presents its output. A run over many maps (--maps) numbers
// its progress line and gives each map its own rows in the data formats;
// a run over one map does neither.
struct Presentation {
  bool numbered = true;    // "map N of M: " on the progress line
  bool map_column = true;  // each map's rows under its path (TSV, JSON)
  // The set is checked before any map is read through: no map named
  // twice, and every header good.
  bool set_checked_first = true;
};
inline constexpr Presentation kOneMap{false, false, false};

// The report job for `paths` (a run over one map is the case of one path):
// one table of every map's names. Returns the exit status.
int report_maps(const RunOptions& options, const std::vector<std::string>& paths,
                const Presentation& presentation, Console& console, FileSystem& fs);

// Carries out the job for `options.map_paths` on the run's console;
// returns the exit status.
int many_maps_job(const RunOptions& options, const char* invocation_name, Console& console,
                  FileSystem& fs, RunSignals& signals);

}  // namespace skarnel
