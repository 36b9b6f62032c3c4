// Maps reached through two spellings on a file system that folds case.
// Where every spelling is one file with one identity (NTFS, ext4 with
// casefold) the map's one lock stands for the file. Where each spelling has
// an identity and locks of its own (vfat through FUSE), a replace run locks
// the file under the spelling its folder lists too, so that runs through any
// spelling take turns, and a run over many maps finds a map given in two
// spellings and takes its locks in one order whatever the spellings.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <unistd.h>
#endif

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "files/file_system.h"
#include "files/forwarding_file_system.h"
#include "files/run_signals.h"
#include "map/map_file.h"
#include "tests/map_fixture.h"
#include "tests/test_util.h"
#if !defined(_WIN32)
#include "tests/case_folding_file_system.h"
#include "tests/loop_mount.h"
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

// Passes every call to the machine's own file system, and tells when a
// lock has been taken and before a lock is waited for.
class TellingFileSystem final : public ForwardingFileSystem, public RunSignals {
 public:
  TellingFileSystem() : ForwardingFileSystem(real_file_system()) {}
  std::function<void()> before_wait;
  std::function<void()> after_lock;

  FileError lock(int fd, LockMode mode) override {
    if (mode == LockMode::kExclusive || mode == LockMode::kExclusiveUntilStop) {
      const FileError claimed = ForwardingFileSystem::lock(fd, LockMode::kClaim);
      if (claimed != FileError::kWouldWait) return taken(claimed);
      if (before_wait) before_wait();
    }
    return taken(ForwardingFileSystem::lock(fd, mode));
  }
  void hold_signals() override {}
  bool stop_requested() override { return false; }
  void release_signals(HeldSignals) override {}

 private:
  FileError taken(FileError result) const {
    if (result == FileError::kNone && after_lock) after_lock();
    return result;
  }
};

// Two runs side by side, each on a file system of its own kind `RunFs`
// (made from `made`): the first is held at its first lock taken, the second
// then runs until it waits for a lock or ends, and the first goes on. Each
// run's steps choose the instants; nothing is timed.
struct TwoRuns {
  testing::ToolResult first;
  testing::ToolResult second;
  bool second_waited = false;
};

template <typename RunFs, typename... Made>
TwoRuns run_side_by_side(const std::vector<std::string>& first,
                         const std::vector<std::string>& second, Made&... made) {
  RunFs first_fs(made...);
  RunFs second_fs(made...);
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
  first_fs.after_lock = [&] {
    if (second_run.joinable()) return;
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
  EXPECT_TRUE(second_run.joinable()) << "the first run took no lock";
  if (second_run.joinable()) second_run.join();
  return runs;
}

// The folder's files by their names in lower case: which spelling a file
// keeps is the file system's affair (the first run's backup name, say).
testing::Snapshot folded_snapshot(const std::string& folder = ".") {
  testing::Snapshot folded;
  for (auto& [name, bytes] : testing::snapshot_folder(folder)) {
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
    for (const bool respell : {false, true}) {
      SCOPED_TRACE(std::string(c.first) + " then " + c.second +
                   (respell ? ", renames respell" : ", names keep their spelling"));
      testing::ScopedTempDir dir;
      testing::write_file("a.bsp", kMap);
      testing::FoldingVolume volume;
      volume.renames_respell = respell;
      const TwoRuns runs = run_side_by_side<testing::FoldingFileSystem>(
          {c.first, "wall", "brick"}, {c.second, "floor", "tile"}, volume);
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
}

TEST(CaseFolding, ALockWaitedForIsRetakenUnderTheSpellingThatTheFolderListsThen) {
  // vfat keeps the spelling a file is renamed to: a run through A.BSP that
  // puts its new map in place makes A.BSP the listed spelling, whose lock
  // the runs that start then take. One that waited for the lock of a.bsp
  // meanwhile must hold A.BSP's as well, or it and they would not take turns.
  testing::ScopedTempDir dir;
  testing::write_file("a.bsp", kMap);
  testing::FoldingVolume volume;
  volume.renames_respell = true;
  testing::FoldingFileSystem holder(volume);
  testing::FoldingFileSystem waiter(volume);
  testing::FoldingFileSystem later(volume);
  int held = -1;
  ASSERT_EQ(holder.open_read("a.bsp", OpenWait::kNonBlocking, &held), FileError::kNone);
  ASSERT_EQ(holder.lock(held, LockMode::kExclusive), FileError::kNone);

  std::mutex mutex;
  std::condition_variable moved;
  bool waiting = false;
  waiter.before_wait = [&] {
    const std::lock_guard<std::mutex> guard(mutex);
    waiting = true;
    moved.notify_all();
  };
  MapFile map;
  std::optional<MapError> opened;
  std::thread waiting_run([&] { opened = open_map(waiter, "a.bsp", MapLock::kExclusive, &map); });
  {
    std::unique_lock<std::mutex> guard(mutex);
    moved.wait(guard, [&] { return waiting; });
  }
  testing::write_file("new", kFirstRenamed);
  ASSERT_EQ(holder.rename("new", "A.BSP"), FileError::kNone);
  (void)holder.close(held);
  waiting_run.join();
  ASSERT_EQ(opened, std::nullopt);
  EXPECT_EQ(map.size(), kFirstRenamed.size());

  ASSERT_EQ(listed_spelling(later, "a.bsp"), "A.BSP");
  int fd = -1;
  ASSERT_EQ(later.open_read("A.BSP", OpenWait::kNonBlocking, &fd), FileError::kNone);
  EXPECT_EQ(later.lock(fd, LockMode::kClaim), FileError::kWouldWait);
  (void)later.close(fd);
  close_map(waiter, &map);
  EXPECT_FALSE(volume.waited_on_itself());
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
  const TwoRuns runs = run_side_by_side<testing::FoldingFileSystem>(
      {"-f", "s1.txt", "--maps", "B.bsp", "a.bsp"}, {"-f", "s2.txt", "--maps", "A.BSP", "b.BSP"},
      volume);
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

TEST(CaseFolding, RunsThroughTwoSpellingsTakeTurnsOnFileSystemsThatFoldCase) {
  struct Kind {
    const char* what;
    const char* tools;
    const char* commands;
    const char* folder;
    // Through FUSE the kernel keeps each spelling's entry apart for a
    // while: a run that waited may still find the replaced file under its
    // spelling, and then sees the change only at its last look. It must
    // say so and leave the first run's map; it may never exit 0 over it.
    bool may_see_a_change;
  };
  const Kind kinds[] = {
      // An inode for each spelling, and locks with it.
      {"vfat through FUSE", "fusefat mkfs.vfat",
       "mkfs.vfat image >/dev/null && fusefat -o rw+ image mnt >/dev/null 2>&1", "mnt", true},
      // One inode for each file, whatever the spelling.
      {"vfat", "mkfs.vfat", "mkfs.vfat image >/dev/null && mount -o loop image mnt 2>/dev/null",
       "mnt", false},
      {"ext4 with casefold", "mkfs.ext4 chattr",
       "mkfs.ext4 -q -O casefold image && mount -o loop image mnt 2>/dev/null && "
       "mkdir mnt/d && chattr +F mnt/d",
       "mnt/d", false},
  };
  // The map is Maps/a.bsp; the folder's spelling counts too.
  struct Order {
    const char* first;
    const char* second;
  };
  const Order orders[] = {
      {"Maps/a.bsp", "Maps/A.BSP"}, {"Maps/A.BSP", "Maps/a.bsp"}, {"maps/a.bsp", "MAPS/a.bsp"}};
  std::size_t skipped = 0;
  for (const Kind& kind : kinds) {
    for (const Order& order : orders) {
      SCOPED_TRACE(std::string(kind.what) + ": " + order.first + " then " + order.second);
      testing::ScopedTempDir dir;
      const testing::LoopMount mount(
          kind.tools, std::string("truncate -s 64M image && ") + kind.commands,
          "cannot mount an image here (no loop device or FUSE, or no such file system)");
      if (!mount.mounted()) {
        std::printf("%s: skipped: %s\n", kind.what, mount.reason().c_str());
        ++skipped;
        continue;
      }
      const std::string mounted = kind.folder;
      const std::string folder = mounted + "/Maps";
      std::filesystem::create_directory(folder);
      testing::write_file(folder + "/a.bsp", kMap);
      const TwoRuns runs =
          run_side_by_side<TellingFileSystem>({mounted + "/" + order.first, "wall", "brick"},
                                              {mounted + "/" + order.second, "floor", "tile"});
      EXPECT_TRUE(runs.second_waited);
      EXPECT_EQ(runs.first.err, "");
      EXPECT_EQ(runs.first.status, 0);
      testing::Snapshot now = folded_snapshot(folder);
      if (kind.may_see_a_change) {
        // A version kept under a number, where a file's identity seemed
        // to change (a new map, or an old backup whose times the kernel
        // reads again from the disk at its coarser grain), is no loss.
        for (auto file = now.begin(); file != now.end();) {
          const bool a_version =
              file->second == kMap || file->second == kFirstRenamed || file->second == kBothRenamed;
          if (file->first.rfind("a.bak.~", 0) == 0 && a_version) {
            std::printf("%s: %s kept a version under a number\n", kind.what, file->first.c_str());
            file = now.erase(file);
          } else {
            ++file;
          }
        }
      }
      if (kind.may_see_a_change && runs.second.status != 0) {
        std::printf("%s: the second run saw the change\n", kind.what);
        EXPECT_EQ(runs.second.err,
                  "Error: " + mounted + "/" + order.second + " changed during the run\n");
        EXPECT_EQ(runs.second.status, 1);
        const testing::Snapshot first_only = {{"a.bsp", kFirstRenamed}, {"a.bak", kMap}};
        EXPECT_EQ(now, first_only);
        continue;
      }
      EXPECT_EQ(runs.second.err, "");
      EXPECT_EQ(runs.second.status, 0);
      const testing::Snapshot expected = {{"a.bsp", kBothRenamed}, {"a.bak", kFirstRenamed}};
      EXPECT_EQ(now, expected);
    }
  }
  if (skipped == std::size(orders) * std::size(kinds)) {
    GTEST_SKIP() << "no file system that folds case could be mounted";
  }
}

#endif

}  // namespace
}  // namespace skarnel
