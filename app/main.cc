#include <cstdio>
#include <new>

#include "app/run.h"

int main(int argc, char** argv) {
  try {
    return skarnel::run_skarnel(argc, argv, stdout, stderr, skarnel::real_file_system());
  } catch (const std::bad_alloc&) {
    (void)std::fputs("Error: Out of memory\n", stderr);
    return skarnel::kExitFailure;
  }
}
