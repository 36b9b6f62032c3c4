// Runs a command several times with its output sent to /dev/null and
// prints the median, fastest and slowest wall time in milliseconds and the
// largest peak resident size in MiB:  time_runs <runs> <command> [args...]
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 3) {
    (void)std::fputs("usage: time_runs <runs> <command> [args...]\n", stderr);
    return 2;
  }
  const long runs = std::strtol(argv[1], nullptr, 10);
  std::vector<double> times;
  long peak_kib = 0;
  for (long run = 0; run < runs; ++run) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
      const int null = open("/dev/null", O_WRONLY);
      (void)dup2(null, 1);
      (void)execvp(argv[2], argv + 2);
      _exit(127);
    }
    int status = 0;
    rusage usage{};
    (void)wait4(child, &status, 0, &usage);
    const auto end = std::chrono::steady_clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      (void)std::fprintf(stderr, "time_runs: %s failed\n", argv[2]);
      return 1;
    }
    times.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    peak_kib = std::max(peak_kib, usage.ru_maxrss);
  }
  std::sort(times.begin(), times.end());
  std::printf("%.1f %.1f %.1f %.1f\n", times[times.size() / 2], times.front(), times.back(),
              static_cast<double>(peak_kib) / 1024.0);
  return 0;
}
