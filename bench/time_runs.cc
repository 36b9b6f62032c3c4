// Times commands as whole processes, their output sent to /dev/null.
//
//   time_runs <runs> <command> [args...]
//     prints the median, fastest and slowest wall time in milliseconds and
//     the largest peak resident size in MiB;
//   time_runs --vs <runs> <command A> [args...] -- <command B> [args...]
//     runs A and B in turn, A B A B ..., after one run of each that is not
//     counted, and prints for A and for B the median, fastest and slowest
//     time and the peak, then the ratio A/B of each pair: its median, lowest
//     and highest. Pairs keep a comparison fair while the machine's speed
//     drifts.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct Run {
  double ms = 0;
  long peak_kib = 0;
};

bool run_once(char** argv, Run* run) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child == 0) {
    const int null = open("/dev/null", O_WRONLY);
    (void)dup2(null, 1);
    (void)execvp(argv[0], argv);
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  (void)wait4(child, &status, 0, &usage);
  const auto end = std::chrono::steady_clock::now();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    (void)std::fprintf(stderr, "time_runs: %s failed\n", argv[0]);
    return false;
  }
  run->ms = std::chrono::duration<double, std::milli>(end - start).count();
  run->peak_kib = usage.ru_maxrss;
  return true;
}

// "median fastest slowest"
void print_spread(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  std::printf("%.1f %.1f %.1f", values[values.size() / 2], values.front(), values.back());
}

int single(long runs, char** argv) {
  std::vector<double> times;
  long peak_kib = 0;
  for (long i = 0; i < runs; ++i) {
    Run run;
    if (!run_once(argv, &run)) return 1;
    times.push_back(run.ms);
    peak_kib = std::max(peak_kib, run.peak_kib);
  }
  print_spread(times);
  std::printf(" %.1f\n", static_cast<double>(peak_kib) / 1024.0);
  return 0;
}

int paired(long runs, char** a, char** b) {
  Run warm;
  if (!run_once(a, &warm) || !run_once(b, &warm)) return 1;
  std::vector<double> times_a;
  std::vector<double> times_b;
  std::vector<double> ratios;
  long peak_a = 0;
  long peak_b = 0;
  for (long i = 0; i < runs; ++i) {
    Run run_a;
    Run run_b;
    if (!run_once(a, &run_a) || !run_once(b, &run_b)) return 1;
    times_a.push_back(run_a.ms);
    times_b.push_back(run_b.ms);
    ratios.push_back(run_a.ms / run_b.ms);
    peak_a = std::max(peak_a, run_a.peak_kib);
    peak_b = std::max(peak_b, run_b.peak_kib);
  }
  print_spread(times_a);
  std::printf(" %.1f ", static_cast<double>(peak_a) / 1024.0);
  print_spread(times_b);
  std::printf(" %.1f ", static_cast<double>(peak_b) / 1024.0);
  std::sort(ratios.begin(), ratios.end());
  std::printf("%.2f %.2f %.2f\n", ratios[ratios.size() / 2], ratios.front(), ratios.back());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 5 && std::strcmp(argv[1], "--vs") == 0) {
    const long runs = std::strtol(argv[2], nullptr, 10);
    char** a = argv + 3;
    char** b = a;
    while (*b != nullptr && std::strcmp(*b, "--") != 0) ++b;
    if (runs > 0 && *b != nullptr && b != a && b[1] != nullptr) {
      *b = nullptr;  // ends A's arguments
      return paired(runs, a, b + 1);
    }
  } else if (argc >= 3) {
    const long runs = std::strtol(argv[1], nullptr, 10);
    if (runs > 0) return single(runs, argv + 2);
  }
  (void)std::fputs(
      "usage: time_runs <runs> <command> [args...]\n"
      "       time_runs --vs <runs> <command A> [args...] -- <command B> [args...]\n",
      stderr);
  return 2;
}
