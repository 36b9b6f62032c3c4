// One run of the tool, from the banner to the exit status.
#pragma once

#include <cstdio>

#include "files/file_system.h"

namespace skarnel {

enum ExitStatus : int {
  kExitSuccess = 0,
  kExitFailure = 1,
  // The report with --textures found names that have no file.
  kExitMissingTextures = 3,
};

// Carries out the job the arguments ask for; only this layer writes to the
// console and decides the exit status.
int run_skarnel(int argc, const char* const* argv, std::FILE* out, std::FILE* err, FileSystem& fs);

}  // namespace skarnel
