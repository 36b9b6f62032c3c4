// A run over many maps ("--maps"): one report for all of them, or one
// replacement that renames in every map or in none.
#pragma once

#include <cstdio>

#include "app/command_line.h"
#include "files/file_system.h"

namespace skarnel {

// Carries out the job for `options.map_paths`; returns the exit status.
int many_maps_job(const RunOptions& options, const char* invocation_name, std::FILE* out,
                  std::FILE* err, FileSystem& fs);

}  // namespace skarnel
