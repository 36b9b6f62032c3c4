#include <csignal>
#include <cstdio>
#include <new>
#include <string>
#include <vector>
#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
// windows.h first: shellapi.h needs its types.
#include <windows.h>

#include <shellapi.h>
#else
#include <sys/resource.h>
#endif

#include "app/messages.h"
#include "app/run.h"
#include "app/wildcards.h"

namespace {

// The arguments as the tool works with them: UTF-8 text. On Windows they
// are taken as UTF-16 from the system, so that paths with characters beyond
// the console's code page reach the tool whole.
std::vector<std::string> arguments(int argc, char** argv) {
#if defined(_WIN32)
  (void)argc;
  (void)argv;
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> result;
  for (int i = 0; wide != nullptr && i < count; ++i) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
    std::string text(size > 0 ? static_cast<std::size_t>(size - 1) : 0, '\0');
    if (size > 1) WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, text.data(), size, nullptr, nullptr);
    result.push_back(text);
  }
  LocalFree(wide);
  // No Windows shell expands wildcards: the program does.
  return skarnel::expand_wildcards(result, skarnel::find_files);
#else
  return std::vector<std::string>(argv, argv + argc);
#endif
}

}  // namespace

int main(int argc, char** argv) {
#if defined(SIGXFSZ)
  // A file-size limit is an ordinary write failure (EFBIG), not a reason to
  // die with the new map half written.
  (void)std::signal(SIGXFSZ, SIG_IGN);
#endif
#if !defined(_WIN32)
  // A run over many maps keeps every map and its new file open until the
  // last is in place: allow as many open files as the system allows us.
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    (void)setrlimit(RLIMIT_NOFILE, &files);
  }
#endif
#if defined(_WIN32)
  // The report's bytes are the same everywhere: no CR before each LF.
  (void)_setmode(_fileno(stdout), _O_BINARY);
  (void)_setmode(_fileno(stderr), _O_BINARY);
#endif
  try {
    const std::vector<std::string> strings = arguments(argc, argv);
    std::vector<const char*> pointers;
    for (const std::string& text : strings) pointers.push_back(text.c_str());
    pointers.push_back(nullptr);
    return skarnel::run_skarnel(static_cast<int>(strings.size()), pointers.data(), stdout, stderr,
                                skarnel::real_file_system(), skarnel::machine_signals());
  } catch (const std::bad_alloc&) {
    const std::string_view text = skarnel::kOutOfMemoryText;
    (void)std::fwrite(text.data(), 1, text.size(), stderr);
    return skarnel::kExitFailure;
  }
}
