// Where a run's time goes, phase by phase, measured inside one process on
// files already in the page cache; the best of several rounds is printed.
//
//   profile report <map> [threads]
//     read (the face lump through the stream buffer, nothing done with it),
//     count (read and tally), sort, print (to /dev/null)
//   profile replace <map> <swap file> [threads]
//     swap load, index, read, rename (read and look up; nothing written)
//
// The write-back's own steps (write, sync, renames, folder sync, the old
// backup's removal) are what a whole run takes beyond these.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "app/count_faces.h"
#include "files/file_system.h"
#include "map/map_file.h"
#include "textures/replace.h"
#include "textures/swap_file.h"
#include "textures/usage_report.h"

namespace {

using skarnel::FileSystem;
using skarnel::MapFile;

constexpr int kRounds = 5;

// The fastest of kRounds calls of `phase`, in milliseconds.
double best_ms(const std::function<void()>& phase) {
  double best = 1e300;
  for (int round = 0; round < kRounds; ++round) {
    const auto start = std::chrono::steady_clock::now();
    phase();
    const auto end = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double, std::milli>(end - start).count());
  }
  return best;
}

bool open(FileSystem& fs, const char* path, MapFile* map) {
  if (skarnel::open_map(fs, path, skarnel::MapLock::kShared, map)) {
    (void)std::fprintf(stderr, "profile: cannot open %s\n", path);
    return false;
  }
  return true;
}

void row(const char* phase, double ms, std::uint64_t faces) {
  std::printf("| %s | %.1f | %.1f |\n", phase, ms, ms * 1e6 / static_cast<double>(faces));
}

int report(const char* path, unsigned threads) {
  FileSystem& fs = skarnel::real_file_system();
  MapFile map;
  if (!open(fs, path, &map)) return 1;
  const std::uint64_t faces = map.faces.count;
  const double read = best_ms([&] {
    (void)skarnel::stream_map(
        fs, map, [](std::uint8_t*, std::size_t) {}, nullptr);
  });
  skarnel::UsageTally tally;
  const double count = best_ms([&] {
    tally = skarnel::UsageTally();
    (void)skarnel::tally_map(fs, map, threads, &tally);
  });
  skarnel::TallyRows rows;
  const double sort = best_ms([&] { rows = tally.sorted_rows(threads); });
  std::FILE* null = std::fopen("/dev/null", "w");
  const double print = best_ms(
      [&] { skarnel::print_texture_usage_report(null, rows, static_cast<std::int64_t>(faces)); });
  (void)std::fclose(null);
  std::printf(
      "%s: %llu faces, %zu names, %u threads\n\n| phase | ms | ns per face |\n|---|---:|---:|\n",
      path, static_cast<unsigned long long>(faces), rows.size(), threads);
  row("read (one thread)", read, faces);
  row("read and count", count, faces);
  row("sort", sort, faces);
  row("print", print, faces);
  skarnel::close_map(fs, &map);
  return 0;
}

int replace(const char* path, const char* swaps, unsigned threads) {
  FileSystem& fs = skarnel::real_file_system();
  MapFile map;
  if (!open(fs, path, &map)) return 1;
  const std::uint64_t faces = map.faces.count;
  skarnel::SwapList list;
  const double load = best_ms(
      [&] { (void)skarnel::load_swap_file(fs, swaps, skarnel::SwapFileKind::kNamed, &list); });
  const skarnel::SwapList none;
  const skarnel::PairLists lists = {skarnel::PairList{&none, ""}, skarnel::PairList{&list, swaps},
                                    skarnel::PairList{&none, "skarnel.map"}};
  const double index = best_ms([&] { skarnel::PairIndex built(lists, threads); });
  const double read = best_ms([&] {
    (void)skarnel::stream_map(
        fs, map, [](std::uint8_t*, std::size_t) {}, nullptr);
  });
  skarnel::PairIndex pairs(lists, threads);
  const double rename = best_ms([&] {
    (void)skarnel::stream_map(
        fs, map, [&pairs](std::uint8_t* records, std::size_t n) { pairs.apply(records, n); },
        nullptr);
  });
  std::printf(
      "%s with %s: %llu faces, %zu pairs, %u threads\n\n| phase | ms | ns per face "
      "|\n|---|---:|---:|\n",
      path, swaps, static_cast<unsigned long long>(faces), list.pairs.size(), threads);
  row("swap load", load, faces);
  row("index", index, faces);
  row("read", read, faces);
  row("read and rename", rename, faces);
  skarnel::close_map(fs, &map);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const auto threads_at = [&](int at) {
    return argc > at ? static_cast<unsigned>(std::strtoul(argv[at], nullptr, 10)) : 1U;
  };
  if (argc >= 3 && std::strcmp(argv[1], "report") == 0) return report(argv[2], threads_at(3));
  if (argc >= 4 && std::strcmp(argv[1], "replace") == 0) {
    return replace(argv[2], argv[3], threads_at(4));
  }
  (void)std::fputs("usage: profile report <map> [threads] | replace <map> <swaps> [threads]\n",
                   stderr);
  return 2;
}
