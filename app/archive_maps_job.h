// Under --maps, a path that is a zip archive (told by its first bytes, not
// by its name) stands for the maps inside it, each named ARCHIVE:ENTRY. The
// report and the dry run read them as maps on disk; a replace is refused.
#pragma once

#include <optional>

#include "app/command_line.h"
#include "app/run_support.h"
#include "files/file_system.h"

namespace skarnel {

// The exit status of the run when some of `options.map_paths` is a zip
// archive; nothing when none is, and the run over maps on disk goes on as
// before. Paths given twice are left for that run to refuse, before any
// file is opened.
std::optional<int> archive_maps_job(const RunOptions& options, const char* invocation_name,
                                    Console& console, FileSystem& fs);

}  // namespace skarnel
