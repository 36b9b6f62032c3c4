// The report and the replacement give the same bytes on one thread and on
// several, around the edges of a chunk (6,400 records) and on a large map,
// with faces in random order and in runs of one name, and whether the
// write-back copies the other lumps inside the system or by reads and
// writes. The processor count and where helper threads start.
#include "textures/threads.h"

#include <gtest/gtest.h>

#if defined(__linux__)
#include <sched.h>
#endif
#if !defined(_WIN32)
#include <pthread.h>
#include <signal.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/count_faces.h"
#include "files/file_system.h"
#include "files/forwarding_file_system.h"
#include "files/run_signals.h"
#include "map/map_file.h"
#include "map/write_back.h"
#include "tests/faulty_file_system.h"
#include "tests/map_fixture.h"
#include "tests/test_util.h"
#include "textures/change_summary.h"
#include "textures/replace.h"
#include "textures/usage_report.h"

namespace skarnel {
namespace {

// Face `i` of a map of many names: mostly a few hot names, some of a wide
// vocabulary, and now and then the empty name, a field with bytes after
// its NUL or one without a NUL.
TextureName face_name_for(std::size_t i) {
  // Depends on `i` alone, so each run builds the same map. Adding 1 keeps face 0 from giving k =
  // 0. Without the shift, k % 16 would depend only on the low four bits of `i`, and the kinds of
  // name would repeat every 16 faces.
  std::uint64_t k = (i + 1) * 0x9E3779B97F4A7C15ULL;
  k ^= k >> 29U;
  // Of the 16 values, one gives the empty name, one a hot name with bytes after its NUL, one a
  // full field, three a clean hot name and ten a vocabulary name. The second kind must be counted
  // and renamed together with the clean hot names.
  switch (k % 16) {
    case 0:
      return testing::name_field("");
    case 1:
      return testing::name_field_with_garbage("textures/x/hot_" + std::to_string(k % 3),
                                              "junk" + std::to_string(k % 7));
    case 2:
      return testing::unterminated_field(static_cast<char>('a' + k % 3));
    case 3:
    case 4:
    case 5:
      return testing::name_field("textures/x/hot_" + std::to_string(k % 3));
    default:
      return testing::name_field("textures/vocabulary/set_" + std::to_string(k % 53) + "/name_" +
                                 std::to_string(k % 20011));
  }
}

enum class Layout {
  kRandom,  // each face its own pick
  kRuns,    // runs of one name, 1 to 23 faces long, as compilers write them
};

std::string map_of(std::size_t faces, Layout layout) {
  testing::MapFixture fixture;
  fixture.faces.reserve(faces);
  std::size_t run = 0;
  std::size_t run_left = 0;
  for (std::size_t i = 0; i < faces; ++i) {
    if (layout == Layout::kRandom) {
      fixture.faces.push_back(face_name_for(i));
      continue;
    }
    if (run_left == 0) {
      ++run;
      run_left =
          static_cast<std::size_t>(1 + (std::uint64_t{run} * 0x2545F4914F6CDD1DULL >> 40U) % 23);
    }
    --run_left;
    fixture.faces.push_back(face_name_for(run));
  }
  return testing::as_string(testing::build_map(fixture));
}

// Refuses every copy inside the system, as between two file systems.
class NoKernelCopies final : public ForwardingFileSystem {
 public:
  NoKernelCopies() : ForwardingFileSystem(real_file_system()) {}
  FileError copy_range(int, std::uint64_t, int, std::size_t, std::size_t* count) override {
    *count = 0;
    ++refused;
    return FileError::kUnsupported;
  }
  int refused = 0;
};

std::string report_of(const TallyRows& rows, std::int64_t faces) {
  std::FILE* out = std::tmpfile();
  print_texture_usage_report(out, rows, faces);
  // C requires a reposition between writing to an update stream and reading from it.
  std::rewind(out);
  std::string text;
  char buffer[65536];
  for (std::size_t got = 0; (got = std::fread(buffer, 1, sizeof buffer, out)) > 0;) {
    text.append(buffer, got);
  }
  (void)std::fclose(out);
  return text;
}

// Pairs over the hot names, part of the vocabulary (in a cycle, so that no
// rename chains) and the empty name; one shadowed.
SwapList some_pairs() {
  SwapList list;
  const auto add = [&list](const std::string& from, const std::string& to) {
    SwapPair& pair = list.pairs.emplace_back();
    store_name(&pair.from, from);
    store_name(&pair.to, to);
    // Places count from 1: the first pair added gets place 1.
    list.places.push_back(static_cast<std::int64_t>(list.places.size()) + 1);
  };
  // The first two pairs exchange two names, so a face renamed twice would get its old name back
  // and show up as a difference.
  add("textures/x/hot_0", "textures/x/hot_1");
  add("textures/x/hot_1", "textures/x/hot_0");
  add("", "empty");
  add("textures/x/hot_0", "shadowed");
  for (int n = 0; n < 20011; n += 3) {
    // n = 60 gives the pair from "set_7/name_60" to "renamed/60", as 60 % 53 is 7. The step of 3
    // leaves two thirds of the name numbers without a pair.
    add("textures/vocabulary/set_" + std::to_string(n % 53) + "/name_" + std::to_string(n),
        "renamed/" + std::to_string(n));
  }
  return list;
}

// "" for equal texts, else where they first differ (the texts may be huge).
std::string difference(const std::string& a, const std::string& b) {
  if (a == b) return "";
  std::size_t at = 0;
  while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
  // If one text is the start of the other, `at` is the shorter one's length, which substr accepts,
  // giving an empty excerpt.
  return "first difference at byte " + std::to_string(at) + " of " + std::to_string(a.size()) +
         " and " + std::to_string(b.size()) + ": \"" + a.substr(at, 40) + "\" against \"" +
         b.substr(at, 40) + "\"";
}

struct Outcome {
  std::string report;
  std::string renamed_map;
  std::string summary;
  std::string written_map;  // what the write-back left at the map's name
};

enum class Copies { kInside, kByReads };

// With `write_back`, written_map is made too.
Outcome run_with(const std::string& path, unsigned threads, Copies copies = Copies::kInside,
                 bool write_back = true) {
  FileSystem& fs = real_file_system();
  Outcome outcome;
  MapFile map;
  EXPECT_FALSE(open_map(fs, path, MapLock::kShared, &map).has_value());
  UsageTally tally;
  EXPECT_EQ(tally_map(fs, map, threads, &tally), StreamResult::kDone);
  outcome.report = report_of(tally.sorted_rows(threads), map.faces.count);

  const SwapList pairs = some_pairs();
  const SwapList none;
  const PairLists lists = {PairList{&none, ""}, PairList{&pairs, "swaps.txt"},
                           PairList{&none, "skarnel.map"}};
  PairIndex index(lists, threads);
  std::int64_t renamed = 0;
  const FaceVisitor rename = [&](std::uint8_t* records, std::size_t count) {
    renamed += index.apply(records, count);
  };
  const ByteSink sink = [&outcome](const std::uint8_t* bytes, std::size_t size) {
    outcome.renamed_map.append(reinterpret_cast<const char*>(bytes), size);
    return true;
  };
  EXPECT_EQ(stream_map(fs, map, rename, &sink), StreamResult::kDone);
  outcome.summary = format_change_summary(lists, index, map.faces.count, true);
  close_map(fs, &map);

  if (!write_back) return outcome;
  // The same renames written back over a copy of the map.
  testing::write_file("w.bsp", testing::read_file(path));
  MapFile written;
  EXPECT_FALSE(open_map(fs, "w.bsp", MapLock::kExclusive, &written).has_value());
  PairIndex again(lists, threads);
  const FaceVisitor rename_again = [&again](std::uint8_t* records, std::size_t count) {
    (void)again.apply(records, count);
  };
  // Copies inside the system where this machine's file system makes them,
  // else as one that makes them would.
  testing::FaultyFileSystem inside;
  NoKernelCopies by_reads;
  FileSystem& write_fs = copies == Copies::kInside ? static_cast<FileSystem&>(inside) : by_reads;
  EXPECT_FALSE(write_back_with_backup(write_fs, machine_signals(), written, BackupMode::kSimple,
                                      rename_again));
  if (copies == Copies::kByReads) {
    EXPECT_GT(by_reads.refused, 0);
  } else {
    EXPECT_NE(std::find(inside.log().begin(), inside.log().end(), "copy_range"),
              inside.log().end());
  }
  close_map(fs, &written);
  outcome.written_map = testing::read_file("w.bsp");
  EXPECT_EQ(difference(testing::read_file("w.bak"), testing::read_file(path)), "");
  return outcome;
}

TEST(ManyThreads, GiveTheBytesOfOneThread) {
  testing::ScopedTempDir dir;
  for (const Layout layout : {Layout::kRandom, Layout::kRuns}) {
    SCOPED_TRACE(layout == Layout::kRandom ? "faces in random order" : "faces in runs");
    for (const std::size_t faces : {0U, 1U, 6399U, 6400U, 6401U, 1000000U}) {
      SCOPED_TRACE(std::to_string(faces) + " faces");
      const std::string map = map_of(faces, layout);
      testing::write_file("m.bsp", map);
      const Outcome one = run_with("m.bsp", 1);
      // The renamed map differs from the map exactly where faces were renamed.
      ASSERT_EQ(one.renamed_map.size(), map.size());
      if (faces >= 6400) {
        EXPECT_NE(difference(one.renamed_map, map), "");
      }
      EXPECT_EQ(difference(one.written_map, one.renamed_map), "");
      for (const unsigned threads : {1U, 2U, 3U, 4U}) {
        for (const Copies copies : {Copies::kInside, Copies::kByReads}) {
          if (threads == 1 && copies == Copies::kInside) continue;  // `one`
          SCOPED_TRACE(std::to_string(threads) + " threads" +
                       (copies == Copies::kInside ? "" : ", no copies inside the system"));
          // The write-back's own part does not depend on the face count
          // past a chunk's edge: a large map is written back once.
          const bool write_back = faces <= kStreamRecords + 1;
          if (!write_back && copies == Copies::kByReads) continue;
          const Outcome many = run_with("m.bsp", threads, copies, write_back);
          EXPECT_EQ(difference(many.report, one.report), "");
          EXPECT_EQ(difference(many.renamed_map, one.renamed_map), "");
          EXPECT_EQ(difference(many.summary, one.summary), "");
          if (write_back) {
            EXPECT_EQ(difference(many.written_map, one.renamed_map), "");
          }
        }
      }
    }
  }
}

// The faces in runs are counted as the same faces in random order: the
// report is a function of the multiset of names alone.
TEST(ManyThreads, FacesInRunsAreCountedAsTheSameFacesInAnyOrder) {
  testing::ScopedTempDir dir;
  testing::MapFixture fixture;
  // Runs that cross each chunk edge, a field with bytes after its NUL next to
  // its padded twin (one name, two fields), and a run of one.
  for (std::size_t i = 0; i < 3 * kStreamRecords + 7; ++i) {
    const std::size_t run = (i + 3) / 11;
    if (run % 5 == 0) {
      fixture.faces.push_back(i % 2 == 0
                                  ? testing::name_field("textures/a/twin")
                                  : testing::name_field_with_garbage("textures/a/twin", "x"));
    } else {
      fixture.faces.push_back(testing::name_field("textures/b/run_" + std::to_string(run % 37)));
    }
  }
  fixture.faces.push_back(testing::name_field("textures/c/alone"));
  testing::write_file("runs.bsp", testing::as_string(testing::build_map(fixture)));
  // The same faces, each record moved: every face's neighbours differ.
  testing::MapFixture shuffled = fixture;
  for (std::size_t i = 0; i + 1 < shuffled.faces.size(); i += 2) {
    std::swap(shuffled.faces[i], shuffled.faces[shuffled.faces.size() - 1 - i]);
  }
  testing::write_file("shuffled.bsp", testing::as_string(testing::build_map(shuffled)));
  for (const unsigned threads : {1U, 2U, 3U, 4U}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    const Outcome runs = run_with("runs.bsp", threads);
    const Outcome shuffled_run = run_with("shuffled.bsp", threads);
    EXPECT_EQ(difference(runs.report, shuffled_run.report), "");
    EXPECT_NE(
        runs.report.find("textures/a/twin                                                  | "),
        std::string::npos);
  }
}

TEST(ThreadsForFaces, OneForSmallMapsOrOneCoreAndNeverMoreThanFour) {
  struct Case {
    std::uint64_t faces;
    unsigned cores;
    unsigned threads;
  };
  // The rows fit one thread per full 25,600 faces, at least one, and at most four or the number of
  // cores: 51,200 faces give 2, while 25,599 give 0, raised to 1. Zero cores count as one.
  const std::vector<Case> cases = {
      {0, 8, 1},       {25599, 8, 1},   {25600, 8, 1},   {51200, 8, 2},    {102400, 8, 4},
      {1000000, 1, 1}, {1000000, 2, 2}, {1000000, 3, 3}, {1000000, 15, 4}, {1000000, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.faces) + " faces, " + std::to_string(c.cores) + " cores");
    EXPECT_EQ(threads_for_faces(c.faces, c.cores), c.threads);
  }
  EXPECT_GE(available_cores(), 1U);
}

TEST(AvailableCores, HonoursTheCgroupsLimitRoundedUp) {
  testing::ScopedTempDir dir;
  struct Case {
    const char* cpu_max;  // nullptr: no such file
    unsigned allowed;     // by the file alone; 0 for no limit
  };
  const std::vector<Case> cases = {
      {"max 100000\n", 0},   {"100000 100000\n", 1}, {"150000 100000\n", 2},
      {"50000 100000\n", 1}, {"1 100000\n", 1},      {"400000 100000\n", 4},
      {"200000 50000\n", 4}, {"100000 0\n", 0},      {"", 0},
      {"lots 100000\n", 0},  {"12x 100000\n", 0},    {nullptr, 0},
  };
  const unsigned unlimited = available_cores("no-such-folder/cpu.max");
  EXPECT_GE(unlimited, 1U);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cpu_max == nullptr ? "(no file)" : c.cpu_max);
    (void)std::remove("cpu.max");
    if (c.cpu_max != nullptr) testing::write_file("cpu.max", c.cpu_max);
    EXPECT_EQ(cores_allowed_by_cpu_max("cpu.max"), c.allowed);
    EXPECT_EQ(available_cores("cpu.max"),
              c.allowed == 0 ? unlimited : std::min(unlimited, c.allowed));
  }
  EXPECT_EQ(cores_allowed_by_cpu_max(""), 0U);
}

#if defined(__linux__)
// A helper starts on another processor than the one its creator was on when
// it made it, and may then run on any of the process's processors again.
TEST(LeaveProcessor, StartsElsewhereThenMayRunAnywhere) {
  cpu_set_t all;
  CPU_ZERO(&all);
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  if (CPU_COUNT(&all) < 2) GTEST_SKIP() << "one processor";
  int creator = -1;
  for (int cpu = 0; cpu < CPU_SETSIZE && creator < 0; ++cpu) {
    if (CPU_ISSET(cpu, &all)) creator = cpu;
  }
  int started_on = -1;
  int allowed_after = 0;
  bool still_all = false;
  std::thread helper([&] {
    leave_processor(creator);
    started_on = sched_getcpu();
    cpu_set_t now;
    CPU_ZERO(&now);
    (void)pthread_getaffinity_np(pthread_self(), sizeof now, &now);
    allowed_after = CPU_COUNT(&now);
    still_all = CPU_EQUAL(&now, &all) != 0;
  });
  helper.join();
  EXPECT_NE(started_on, creator);
  EXPECT_EQ(allowed_after, CPU_COUNT(&all));
  EXPECT_TRUE(still_all);
  // Nothing to leave: an unknown processor, or one the process may not use.
  std::thread unknown([] { leave_processor(-1); });
  unknown.join();
  std::thread outside([] { leave_processor(CPU_SETSIZE + 5); });
  outside.join();
}
#endif

TEST(WorkerPool, RunsEveryPartEachRoundAndPassesOnExceptions) {
  WorkerPool pool(3);
  ASSERT_EQ(pool.parts(), 4U);
  std::vector<std::atomic<int>> runs(4);
  for (int round = 0; round < 50; ++round) {
    pool.run([&runs](std::size_t part) { ++runs[part]; });
  }
  for (const std::atomic<int>& part : runs) EXPECT_EQ(part.load(), 50);
  EXPECT_THROW(pool.run([](std::size_t part) {
    if (part == 2) throw std::runtime_error("part 2");
  }),
               std::runtime_error);
  // The pool still works after a part threw.
  std::atomic<int> after{0};
  pool.run([&after](std::size_t) { ++after; });
  EXPECT_EQ(after.load(), 4);
  EXPECT_THROW(run_on_threads(3,
                              [](std::size_t part) {
                                if (part == 1) throw std::bad_alloc();
                              }),
               std::bad_alloc);
}

#if !defined(_WIN32)
// Whether SIGTERM is blocked in the calling thread.
bool terminate_blocked_here() {
  sigset_t mask;
  sigemptyset(&mask);
  (void)pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  return sigismember(&mask, SIGTERM) == 1;
}

// A helper thread has every signal blocked from its start, so that a
// signal sent to the process reaches the thread that holds signals for
// the write-back; the caller's own mask is as it was.
TEST(Threads, HelpersStartWithEverySignalBlocked) {
  ASSERT_FALSE(terminate_blocked_here());
  std::vector<int> blocked(3, -1);
  run_on_threads(3, [&blocked](std::size_t self) { blocked[self] = terminate_blocked_here(); });
  EXPECT_EQ(blocked, (std::vector<int>{0, 1, 1}));
  WorkerPool pool(2);
  pool.run([&blocked](std::size_t self) { blocked[self] = terminate_blocked_here(); });
  EXPECT_EQ(blocked, (std::vector<int>{0, 1, 1}));
  EXPECT_FALSE(terminate_blocked_here());
}
#endif

// A thread the system will not start is no failure: every part still runs
// once, on the threads there are, though a later start would succeed.
TEST(Threads, EveryPartRunsWhenAThreadCannotStart) {
  for (const int starts : {0, 1}) {
    SCOPED_TRACE(std::to_string(starts) + " thread starts before the refused one");
    refuse_thread_start(starts);
    std::vector<std::atomic<int>> runs(4);
    run_on_threads(4, [&runs](std::size_t part) { ++runs[part]; });
    refuse_thread_start(starts);
    WorkerPool pool(3);
    refuse_thread_start(-1);
    EXPECT_EQ(pool.parts(), static_cast<std::size_t>(starts) + 1);
    pool.run([&runs](std::size_t part) { ++runs[part]; });
    for (std::size_t part = 0; part < runs.size(); ++part) {
      EXPECT_EQ(runs[part].load(), part < pool.parts() ? 2 : 1) << part;
    }
  }
}

}  // namespace
}  // namespace skarnel
