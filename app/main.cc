#include <csignal>
#include <cstdio>
#include <new>

#include "app/messages.h"
#include "app/run.h"

int main(int argc, char** argv) {
  // A file-size limit is an ordinary write failure (EFBIG), not a reason to
  // die with the new map half written.
  (void)std::signal(SIGXFSZ, SIG_IGN);
  try {
    return skarnel::run_skarnel(argc, argv, stdout, stderr, skarnel::real_file_system());
  } catch (const std::bad_alloc&) {
    const std::string_view text = skarnel::kOutOfMemoryText;
    (void)std::fwrite(text.data(), 1, text.size(), stderr);
    return skarnel::kExitFailure;
  }
}
