// Maps reached through two spellings on a file system that folds case.
// Where every spelling is one file with one identity (NTFS, ext4 with
// casefold) the map's one lock stands for the file. Where each spelling has
// an identity and locks of its own (vfat through FUSE), a replace run locks
// the file under the spelling its folder lists too, so that runs through any
// spelling take turns, and a run over many maps finds a map given in two
// spellings and takes its locks in one order whatever the spellings.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "files/file_system.h"
#include "map/map_file.h"
#include "tests/map_fixture.h"
#include "tests/test_util.h"
#if !defined(_WIN32)
#include "tests/case_folding_file_system.h"
#endif

namespace skarnel {
namespace {

using testing::as_string;
using testing::build_map;

// Whether the machine's file system here folds case: "A.BSP" then names
// the file written as "a.bsp".
bool folds_case_here() {
  testing::write_file("a.bsp", as_string(build_map({"wall"})));
  FileInfo info;
  return real_file_system().stat_path("A.BSP", &info) == FileError::kNone;
}

TEST(CaseFolding, TwoSpellingsOfOneFileOnThisFileSystemMeetOneLock) {
  testing::ScopedTempDir dir;
  if (!folds_case_here()) GTEST_SKIP() << "this file system keeps case: A.BSP is no a.bsp here";
  FileSystem& fs = real_file_system();
  FileInfo lower;
  FileInfo upper;
  ASSERT_EQ(fs.stat_path("a.bsp", &lower), FileError::kNone);
  ASSERT_EQ(fs.stat_path("A.BSP", &upper), FileError::kNone);
  // The identity names the lock (on Windows its mutex, from the volume and
  // file index), so one identity is one lock whatever the spelling.
  EXPECT_EQ(lower.id(), upper.id());
  EXPECT_EQ(listed_spelling(fs, "A.BSP"), "a.bsp");
  MapFile map;
  ASSERT_EQ(open_map(fs, "A.BSP", MapLock::kExclusive, &map), std::nullopt);
  EXPECT_EQ(map.entry_fd, -1) << "a second lock where the file's own stands for it";
  close_map(fs, &map);
}

#if !defined(_WIN32)

// Two runs on one volume: the first is held at the step after its first
// lock, the second then runs until it waits for a lock or ends, and the
// first goes on. Each run's steps choose the instants; nothing is timed.
struct TwoRuns {
  testing::ToolResult first;
  testing::ToolResult second;
  bool second_waited = false;
};

TwoRuns run_side_by_side(testing::FoldingVolume& volume, const std::vector<std::string>& first,
                         const std::vector<std::string>& second) {
  testing::FoldingFileSystem first_fs(volume);
  testing::FoldingFileSystem second_fs(volume);
  TwoRuns runs;
  std::mutex mutex;
  std::condition_variable moved;
  bool second_paused = false;  // waiting for a lock, or done
  second_fs.before_wait = [&] {
    const std::lock_guard<std::mutex> guard(mutex);
    runs.second_waited = true;
    second_paused = true;
    moved.notify_all();
  };
  std::thread second_run;
  bool locked = false;
  bool started = false;
  first_fs.before_call = [&](const std::string& what) {
    if (started) return;
    if (!locked) {
      locked = what == "lock";
      return;
    }
    started = true;
    second_run = std::thread([&] {
      testing::ToolResult result = testing::run_in_process(second, second_fs, second_fs);
      const std::lock_guard<std::mutex> guard(mutex);
      runs.second = std::move(result);
      second_paused = true;
      moved.notify_all();
    });
    std::unique_lock<std::mutex> guard(mutex);
    moved.wait(guard, [&] { return second_paused; });
  };
  runs.first = testing::run_in_process(first, first_fs, first_fs);
  if (second_run.joinable()) second_run.join();
  EXPECT_TRUE(started) << "the first run took no lock";
  return runs;
}

// The folder's files by their names in lower case: which spelling a file
// keeps is the file system's affair (the first run's backup name, say).
testing::Snapshot folded_snapshot() {
  testing::Snapshot folded;
  for (auto& [name, bytes] : testing::snapshot_folder()) {
    std::string lower = name;
    for (char& c : lower) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    folded[lower] = bytes;
  }
  return folded;
}

const std::string kMap = as_string(build_map({"wall", "floor", "sky"}));
const std::string kFirstRenamed = as_string(build_map({"brick", "floor", "sky"}));
const std::string kBothRenamed = as_string(build_map({"brick", "tile", "sky"}));

TEST(CaseFolding, RunsThroughTwoSpellingsOfOneFileTakeTurns) {
  struct Case {
    const char* first;
    const char* second;
  };
  // The file is stored as "a.bsp": the listed spelling first or second, or
  // neither run's.
  for (const Case& c : {Case{"a.bsp", "A.BSP"}, Case{"A.BSP", "a.bsp"}, Case{"A.bsp", "a.BSP"}}) {
    SCOPED_TRACE(std::string(c.first) + " then " + c.second);
    testing::ScopedTempDir dir;
    testing::write_file("a.bsp", kMap);
    testing::FoldingVolume volume;
    const TwoRuns runs =
        run_side_by_side(volume, {c.first, "wall", "brick"}, {c.second, "floor", "tile"});
    EXPECT_TRUE(runs.second_waited) << "the second run went on while the first held the map";
    EXPECT_FALSE(volume.waited_on_itself());
    EXPECT_EQ(runs.first.err, "");
    EXPECT_EQ(runs.first.status, 0);
    EXPECT_EQ(runs.second.err, "");
    EXPECT_EQ(runs.second.status, 0);
    // The second run read what the first wrote: both renames are in the
    // map, and the backup holds the first run's map.
    const testing::Snapshot expected = {{"a.bsp", kBothRenamed}, {"a.bak", kFirstRenamed}};
    EXPECT_EQ(folded_snapshot(), expected);
  }
}

TEST(CaseFolding, AMapGivenInTwoSpellingsToOneRunIsGivenTwice) {
  for (const char* mode : {"--backup=simple", "--backup=numbered"}) {
    SCOPED_TRACE(mode);
    testing::ScopedTempDir dir;
    testing::write_file("a.bsp", kMap);
    testing::write_file("s.txt", std::string("wall brick\n"));
    const testing::Snapshot before = testing::snapshot_folder();
    testing::FoldingVolume volume;
    testing::FoldingFileSystem fs(volume);
    const testing::ToolResult result =
        testing::run_in_process({mode, "-f", "s.txt", "--maps", "a.bsp", "A.BSP"}, fs, fs);
    EXPECT_FALSE(volume.waited_on_itself());
    EXPECT_EQ(result.out, testing::kBannerText);
    EXPECT_EQ(result.err, "Error: A.BSP is given twice\n");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(testing::snapshot_folder(), before);
  }
}

TEST(CaseFolding, RunsOverManyMapsInOtherSpellingsLockInOneOrder) {
  // Stored as "B.bsp" and "a.bsp": by the given names one run would lock
  // B.bsp first ('B' sorts before 'a') and the other a.bsp ('A' before 'b').
  testing::ScopedTempDir dir;
  testing::write_file("a.bsp", kMap);
  testing::write_file("B.bsp", kMap);
  testing::write_file("s1.txt", std::string("wall brick\n"));
  testing::write_file("s2.txt", std::string("floor tile\n"));
  testing::FoldingVolume volume;
  const TwoRuns runs = run_side_by_side(volume, {"-f", "s1.txt", "--maps", "B.bsp", "a.bsp"},
                                        {"-f", "s2.txt", "--maps", "A.BSP", "b.BSP"});
  EXPECT_FALSE(volume.deadlocked()) << "each run waits for a map the other holds";
  EXPECT_TRUE(runs.second_waited);
  EXPECT_EQ(runs.first.err, "");
  EXPECT_EQ(runs.first.status, 0);
  EXPECT_EQ(runs.second.err, "");
  EXPECT_EQ(runs.second.status, 0);
  const testing::Snapshot expected = {{"a.bsp", kBothRenamed},    {"a.bak", kFirstRenamed},
                                      {"b.bsp", kBothRenamed},    {"b.bak", kFirstRenamed},
                                      {"s1.txt", "wall brick\n"}, {"s2.txt", "floor tile\n"}};
  EXPECT_EQ(folded_snapshot(), expected);
}

#endif

}  // namespace
}  // namespace skarnel
