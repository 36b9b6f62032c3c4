// Ends a replace run from outside and checks what is left. The kills that
// decide the verdict are made at a step of the run, not at an instant: a
// run in a child of this process dies by SIGKILL (or gets an ending signal)
// just before call N of the file-system seam, for every N until a run
// makes fewer calls than N. So both outcomes are certain, the old map (a
// kill before the commit) and the new one (after it), and the tests assert
// both. After a kill the map holds all of its old bytes or all of its new
// ones, and the next run's recovery leaves the folder as if the run had
// never started or had finished: the backup holding the version that goes
// with the map, and nothing else. After an ending signal that is so at once.
// The sweeps run with unnamed temporary files, with named ones (forced
// through the seam), and, as root where loop devices work, on xfs, btrfs
// and vfat images made in the test's own folder. The real binary, on a map
// large enough for threads, is also killed at instants spread over a run;
// those kills assert only what holds at every instant.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "files/file_system.h"
#include "map/map_file.h"
#include "map/write_back.h"
#include "tests/faulty_file_system.h"
#include "tests/loop_mount.h"
#include "tests/map_fixture.h"
#include "tests/test_util.h"

namespace skarnel {
namespace {

int wait_for(int pid) {
  int status = 0;
  (void)waitpid(pid, &status, 0);
  return status;
}

const std::vector<std::string> kArgs = {"-f", "swaps.txt", "m.bsp"};

// Kill instants for the real binary, and its map's size; fewer and smaller
// where the sanitizers make each run slow.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kKillPoints = 10;
constexpr std::size_t kFaces = 15000;  // about 2.5 MB
#else
constexpr int kKillPoints = 30;
constexpr std::size_t kFaces = 60000;  // about 10 MB
#endif
// The map of the step sweeps: a few buffers of faces, so that a run makes a
// few hundred calls and every one of them is a kill point.
constexpr std::size_t kStepFaces = 1200;

// Starts a run in the working folder and returns its process id.

// A run in a child of this process that gets `signal` just before call
// number `call` of the seam (from 1), or ends by itself when it makes fewer
// calls. Signals are held and delivered as the machine's own seam does.
// A run that made fewer calls than `call` and succeeded exits with this.
constexpr int kRanToTheEnd = 99;
// A run that made fewer calls and failed.
constexpr int kFailedBeforeTheCall = 98;

int start_ended_at(int call, int signal, bool named_files) {
  const pid_t child = fork();
  if (child == 0) {
    // SIGQUIT would leave a core of this test program in the folder.
    const rlimit no_core{0, 0};
    (void)setrlimit(RLIMIT_CORE, &no_core);
    testing::FaultyFileSystem fs;
    fs.no_unnamed_files = named_files;
    fs.real_signals = true;
    bool sent = false;
    fs.before_call = [call, signal, &sent](int number, const std::string&) {
      if (number != call) return;
      sent = true;
      (void)raise(signal);
    };
    const int status = testing::run_in_process(kArgs, fs).status;
    if (!sent) _exit(status == 0 ? kRanToTheEnd : kFailedBeforeTheCall);
    _exit(status);
  }
  return child;
}

// What the kills of one kind found.
struct Tally {
  int kills = 0;
  int old_map = 0;
  int new_map = 0;
  int left_names = 0;     // kills that left hidden names behind
  int partial_files = 0;  // hidden names holding no whole version
};

class KillSafety : public ::testing::Test {
 protected:
  void SetUp() override { use_map(kStepFaces); }

  // The maps before and after a run, of `faces` faces over 500 names.
  void use_map(std::size_t faces) {
    std::vector<std::string> old_names;
    std::vector<std::string> new_names;
    for (std::size_t i = 0; i < faces; ++i) {
      old_names.push_back("textures/old/" + std::to_string(i % 500));
      new_names.push_back("textures/new/" + std::to_string(i % 500));
    }
    old_map_ = testing::as_string(testing::build_map(old_names));
    new_map_ = testing::as_string(testing::build_map(new_names));
    swaps_.clear();
    for (int i = 0; i < 500; ++i) {
      swaps_ += "textures/old/" + std::to_string(i) + " textures/new/" + std::to_string(i) + "\n";
    }
  }

  void prepare() {
    testing::reset_folder(
        {{"m.bsp", old_map_}, {"m.bak", testing::kOlderBackup}, {"swaps.txt", swaps_}});
  }

  // What the next replace run's recovery does first.
  static void recover() {
    MapFile map;
    ASSERT_EQ(open_map(real_file_system(), "m.bsp", MapLock::kExclusive, &map), std::nullopt);
    (void)recover_beside(real_file_system(), map, RecoveryMode::kRepair);
    close_map(real_file_system(), &map);
  }

  // The folder is whole: the map old or new, the backup with it, nothing else.
  void expect_whole() {
    const std::string map = testing::read_file("m.bsp");
    ASSERT_TRUE(map == old_map_ || map == new_map_);
    EXPECT_EQ(testing::read_file("m.bak"), map == new_map_ ? old_map_ : testing::kOlderBackup);
    EXPECT_EQ(testing::list_folder(), (std::vector<std::string>{"m.bak", "m.bsp", "swaps.txt"}));
  }

  // After a SIGKILL: the map is whole, the names left say what they hold,
  // and the recovery that the next run makes leaves the folder whole.
  void expect_repaired_after_kill(Tally* tally) {
    ++tally->kills;
    const std::string map = testing::read_file("m.bsp");
    ASSERT_TRUE(map == old_map_ || map == new_map_);
    ++(map == new_map_ ? tally->new_map : tally->old_map);
    bool left = false;
    for (const std::string& name : testing::list_folder()) {
      if (name.rfind(".skarnel-", 0) != 0) continue;
      left = true;
      const std::string kept = testing::read_file(name);
      if (kept != old_map_ && kept != new_map_ && kept != testing::kOlderBackup) {
        ++tally->partial_files;
      }
    }
    tally->left_names += left ? 1 : 0;
    recover();
    expect_whole();
  }

  // Ends a run at each call of the seam in turn, with `signal`, until a run
  // makes fewer calls; checks what each left, and that the calls before the
  // commit left the old map and those after it the new one.
  void end_at_every_step(const std::string& where, int signal, bool named_files, Tally* tally) {
    for (int call = 1;; ++call) {
      SCOPED_TRACE(where + ": " + strsignal(signal) + " before call " + std::to_string(call));
      prepare();
      const int status = wait_for(start_ended_at(call, signal, named_files));
      if (WIFEXITED(status) && WEXITSTATUS(status) == kRanToTheEnd) {
        EXPECT_EQ(testing::read_file("m.bsp"), new_map_);
        expect_whole();
        break;
      }
      ASSERT_LT(call, 100000) << "the run never ends";
      if (signal == SIGKILL) {
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        expect_repaired_after_kill(tally);
        continue;
      }
      // A signal that comes before the commit undoes the run and ends it as
      // the signal would; one that comes after it is ignored.
      ++tally->kills;
      ASSERT_TRUE((WIFEXITED(status) && WEXITSTATUS(status) == 0) ||
                  (WIFSIGNALED(status) && WTERMSIG(status) == signal))
          << status;
      const std::string map = testing::read_file("m.bsp");
      EXPECT_EQ(map, WIFSIGNALED(status) ? old_map_ : new_map_);
      ++(map == new_map_ ? tally->new_map : tally->old_map);
      expect_whole();
    }
    std::printf(
        "%s, %s: %d runs ended at a step; %d left the old map, %d the new; before recovery %d "
        "left hidden names (%d of them partial files); after it nothing was left\n",
        where.c_str(), strsignal(signal), tally->kills, tally->old_map, tally->new_map,
        tally->left_names, tally->partial_files);
    // Steps before and after the commit were both reached.
    EXPECT_GT(tally->old_map, 0) << where;
    EXPECT_GT(tally->new_map, 0) << where;
  }

  testing::ScopedTempDir dir_;
  std::string old_map_;
  std::string new_map_;
  std::string swaps_;
};

TEST_F(KillSafety, SigkillAtEveryStepLeavesOldOrNewAndTheNextRunRepairsTheRest) {
  Tally unnamed;
  end_at_every_step("unnamed temporary files", SIGKILL, false, &unnamed);
  Tally named;
  end_at_every_step("named temporary files", SIGKILL, true, &named);
}

TEST_F(KillSafety, SigkillAtEveryStepOnOtherFileSystems) {
  std::vector<std::string> skipped;
  for (const std::string type : {"xfs", "btrfs", "vfat"}) {
    SCOPED_TRACE(type);
    testing::LoopMount mount(type);
    if (!mount.mounted()) {
      std::printf("%s: skipped: %s\n", type.c_str(), mount.reason().c_str());
      skipped.push_back(type);
      continue;
    }
    testing::ScopedTempDir inside("mnt");
    Tally tally;
    end_at_every_step(type, SIGKILL, false, &tally);
  }
  if (skipped.size() == 3) GTEST_SKIP() << "no file system image could be mounted";
}

TEST_F(KillSafety, EndingSignalsAtEveryStepUndoTheRunOrAreIgnoredAfterTheCommit) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) {
    Tally tally;
    end_at_every_step("ending signals", signal, false, &tally);
  }
}

// The real binary on a map large enough for its threads, killed at
// instants spread over a little more than one timed run. How many kills
// land before the commit depends on the machine's speed, so these kills
// assert only what holds at every instant.
TEST_F(KillSafety, SigkillAtAnyInstantOfTheBinaryLeavesAWholeMap) {
  use_map(kFaces);
  prepare();
  const auto begin = std::chrono::steady_clock::now();
  const int whole_status = wait_for(testing::start_tool(kArgs));
  const auto whole = std::chrono::steady_clock::now() - begin;
  ASSERT_TRUE(WIFEXITED(whole_status) && WEXITSTATUS(whole_status) == 0) << whole_status;
  ASSERT_EQ(testing::read_file("m.bsp"), new_map_);
  Tally tally;
  for (int point = 0; point <= kKillPoints; ++point) {
    SCOPED_TRACE("kill point " + std::to_string(point));
    prepare();
    const int pid = testing::start_tool(kArgs);
    std::this_thread::sleep_for(
        std::chrono::duration_cast<std::chrono::nanoseconds>(whole * (1.2 * point / kKillPoints)));
    (void)kill(pid, SIGKILL);
    const int status = wait_for(pid);
    // A run that finished first exits 0; any other ends by the signal.
    ASSERT_TRUE((WIFEXITED(status) && WEXITSTATUS(status) == 0) ||
                (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL))
        << status;
    expect_repaired_after_kill(&tally);
  }
  std::printf("the binary: %d SIGKILLs; %d left the old map, %d the new\n", tally.kills,
              tally.old_map, tally.new_map);
}

}  // namespace
}  // namespace skarnel
