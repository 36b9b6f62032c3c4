// The three jobs of a run, each over the maps at `paths`: the report, the
// dry run and the replace. A run over one map is the case of one path
// presented as kOneMap; a run with --maps presents its maps as kManyMaps.
#pragma once

#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/progress.h"
#include "app/run_support.h"
#include "files/file_system.h"
#include "files/run_signals.h"

namespace skarnel {

// How a job presents its maps.
struct Presentation {
  bool numbered = true;      // "map N of M: " on the progress line
  bool map_column = true;    // each map's rows under its name (TSV, JSON)
  bool map_headings = true;  // the change summary's lines under each map's name, then a total
                             // that counts the maps; messages name the map
  // The paths are a set of maps: checked as one before any map is read (no
  // map named twice, no backup shared, every header good), and a path that
  // is a zip archive stands for the maps inside it (ARCHIVE:ENTRY).
  bool map_set = true;
};
// The progress line's numbering under `presentation`.
inline Progress::Numbered numbering_of(const Presentation& presentation) {
  return presentation.numbered ? Progress::Numbered::kYes : Progress::Numbered::kNo;
}
inline constexpr Presentation kOneMap{false, false, false, false};
inline constexpr Presentation kManyMaps{};

// One table of every map's names. Returns the exit status.
int report_maps(const RunOptions& options, const std::vector<std::string>& paths,
                const Presentation& presentation, Console& console, FileSystem& fs);

// Streams every map's faces through the pairs and says what a replace
// would rename and what its recoveries would repair; writes nothing.
int dry_run_maps(const RunOptions& options, const char* invocation_name,
                 const std::vector<std::string>& paths, const Presentation& presentation,
                 Console& console, FileSystem& fs);

// Renames in every map or in none: every map is locked for the whole run,
// streamed into its new file and checked before the first is put in place.
int replace_maps(const RunOptions& options, const char* invocation_name,
                 const std::vector<std::string>& paths, const Presentation& presentation,
                 Console& console, FileSystem& fs, RunSignals& signals);

}  // namespace skarnel
