// Ends a replace run on a large map from outside at many points: with
// SIGKILL, and with each signal that a user or the system sends to end a
// program. After a kill the map holds all of its old bytes or all of its new
// ones, and the next run's recovery leaves the folder as if the run had
// never started or had finished: the backup holding the version that goes
// with the map, and nothing else. After an ending signal that is so at once.
// The kills are made with unnamed temporary files, with named ones (forced
// through the file-system seam), and, as root where loop devices work, on
// xfs, btrfs and vfat images made in the test's own folder.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "files/file_system.h"
#include "map/map_file.h"
#include "map/write_back.h"
#include "tests/faulty_file_system.h"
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

// Kill points per kind of run, and the map's size; fewer and smaller where
// the sanitizers make each run slow.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kKillPoints = 10;
constexpr int kSignalPoints = 3;
constexpr std::size_t kFaces = 15000;  // about 2.5 MB
#else
constexpr int kKillPoints = 30;
constexpr int kSignalPoints = 8;
constexpr std::size_t kFaces = 60000;  // about 10 MB
#endif

// Starts a run in the working folder and returns its process id.
using Starter = std::function<int()>;

int start_binary() { return testing::start_tool(kArgs); }

// The tool's entry in a child of this process, on a file system that
// makes no unnamed files, so that every file the run makes has a name.
int start_with_named_files() {
  const pid_t child = fork();
  if (child == 0) {
    testing::FaultyFileSystem fs;
    fs.no_unnamed_files = true;
    _exit(testing::run_in_process(kArgs, fs).status);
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

// A file system image made in the working folder and mounted on "mnt"
// until the end of the test; `reason` says why not where it cannot be.
class LoopMount {
 public:
  explicit LoopMount(const std::string& type) {
    if (geteuid() != 0) {
      reason_ = "needs root";
      return;
    }
    // NOLINTNEXTLINE(cert-env33-c): the test runs the system's tools on purpose
    if (std::system(("command -v mkfs." + type + " >/dev/null").c_str()) != 0) {
      reason_ = "mkfs." + type + " is not installed";
      return;
    }
    constexpr const char* kImageSize = "320M";  // xfs takes no less than 300 MiB
    const std::string commands = std::string("truncate -s ") + kImageSize + " image && mkfs." +
                                 type + " image >/dev/null 2>&1 && " +
                                 "mkdir -p mnt && mount -o loop image mnt 2>/dev/null";
    // NOLINTNEXTLINE(cert-env33-c)
    if (std::system(commands.c_str()) != 0) {
      reason_ = "cannot mount a " + type + " image here (no loop device or no " + type +
                " in this kernel)";
      std::error_code ignored;
      std::filesystem::remove("image", ignored);
      return;
    }
    mounted_ = true;
  }
  LoopMount(const LoopMount&) = delete;
  LoopMount& operator=(const LoopMount&) = delete;
  ~LoopMount() {
    if (!mounted_) return;
    // NOLINTNEXTLINE(cert-env33-c)
    (void)std::system("umount mnt && rm -f image");
  }
  bool mounted() const { return mounted_; }
  const std::string& reason() const { return reason_; }

 private:
  bool mounted_ = false;
  std::string reason_;
};

class KillSafety : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<std::string> old_names;
    std::vector<std::string> new_names;
    for (std::size_t i = 0; i < kFaces; ++i) {
      old_names.push_back("textures/old/" + std::to_string(i % 500));
      new_names.push_back("textures/new/" + std::to_string(i % 500));
    }
    old_map_ = testing::as_string(testing::build_map(old_names));
    new_map_ = testing::as_string(testing::build_map(new_names));
    for (int i = 0; i < 500; ++i) {
      swaps_ += "textures/old/" + std::to_string(i) + " textures/new/" + std::to_string(i) + "\n";
    }
  }

  void prepare() {
    testing::reset_folder(
        {{"m.bsp", old_map_}, {"m.bak", testing::kOlderBackup}, {"swaps.txt", swaps_}});
  }

  // How long a whole run takes, to spread the kills over it.
  std::chrono::steady_clock::duration time_whole_run(const Starter& start) {
    prepare();
    const auto begin = std::chrono::steady_clock::now();
    const int status = wait_for(start());
    const auto whole = std::chrono::steady_clock::now() - begin;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(testing::read_file("m.bsp"), new_map_);
    return whole;
  }

  // What the next replace run's recovery does first.
  static void recover() {
    MapFile map;
    ASSERT_EQ(open_map(real_file_system(), "m.bsp", MapLock::kExclusive, &map), std::nullopt);
    (void)recover_beside(real_file_system(), map, RecoveryMode::kRepair);
    close_map(real_file_system(), &map);
  }

  // The folder is whole: the map old or new, the backup with it, nothing else.
  void expect_whole(Tally* tally, bool count) {
    const std::string map = testing::read_file("m.bsp");
    ASSERT_TRUE(map == old_map_ || map == new_map_);
    EXPECT_EQ(testing::read_file("m.bak"), map == new_map_ ? old_map_ : testing::kOlderBackup);
    EXPECT_EQ(testing::list_folder(), (std::vector<std::string>{"m.bak", "m.bsp", "swaps.txt"}));
    if (count) ++(map == new_map_ ? tally->new_map : tally->old_map);
  }

  // Starts a run, sends `signal` after `fraction` of a whole run, and checks
  // what is left: for SIGKILL after the recovery that the next run makes,
  // for the signals a run waits for at once.
  void end_run_at(const Starter& start, std::chrono::steady_clock::duration whole, int signal,
                  double fraction, Tally* tally) {
    prepare();
    const int pid = start();
    std::this_thread::sleep_for(
        std::chrono::duration_cast<std::chrono::nanoseconds>(whole * fraction));
    (void)kill(pid, signal);
    const int status = wait_for(pid);
    ++tally->kills;
    // A run that finished first exits 0; any other ends by the signal.
    EXPECT_TRUE((WIFEXITED(status) && WEXITSTATUS(status) == 0) ||
                (WIFSIGNALED(status) && WTERMSIG(status) == signal))
        << status;
    const std::string map = testing::read_file("m.bsp");
    EXPECT_TRUE(map == old_map_ || map == new_map_);
    if (signal != SIGKILL) {
      if (WIFSIGNALED(status)) {
        EXPECT_EQ(map, old_map_);
      }
      expect_whole(tally, true);
      return;
    }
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
    ++(map == new_map_ ? tally->new_map : tally->old_map);
    recover();
    expect_whole(tally, false);
  }

  void kill_all_over(const char* where, const Starter& start, int points, Tally* tally) {
    const auto whole = time_whole_run(start);
    // Over a little more than a whole run, since a run timed once may take
    // longer the next time: the last points meet runs that have ended.
    constexpr double kSpan = 1.2;
    for (int point = 0; point <= points; ++point) {
      SCOPED_TRACE(std::string(where) + ": kill point " + std::to_string(point));
      end_run_at(start, whole, SIGKILL, kSpan * point / points, tally);
    }
    std::printf(
        "%s: %d SIGKILLs; %d left the old map, %d the new; before recovery %d left hidden "
        "names (%d of them partial files); after recovery nothing was left\n",
        where, tally->kills, tally->old_map, tally->new_map, tally->left_names,
        tally->partial_files);
    // The kills reached both sides of the commit.
    EXPECT_GT(tally->old_map, 0) << where;
    EXPECT_GT(tally->new_map, 0) << where;
  }

  testing::ScopedTempDir dir_;
  std::string old_map_;
  std::string new_map_;
  std::string swaps_;
};

TEST_F(KillSafety, SigkillLeavesOldOrNewAndTheNextRunRepairsTheRest) {
  Tally unnamed;
  kill_all_over("unnamed temporary files", start_binary, kKillPoints, &unnamed);
  Tally named;
  kill_all_over("named temporary files", start_with_named_files, kKillPoints, &named);
}

TEST_F(KillSafety, SigkillOnOtherFileSystems) {
  std::vector<std::string> skipped;
  for (const std::string type : {"xfs", "btrfs", "vfat"}) {
    SCOPED_TRACE(type);
    LoopMount mount(type);
    if (!mount.mounted()) {
      std::printf("%s: skipped: %s\n", type.c_str(), mount.reason().c_str());
      skipped.push_back(type);
      continue;
    }
    testing::ScopedTempDir inside("mnt");
    Tally tally;
    kill_all_over(type.c_str(), start_binary, kKillPoints, &tally);
  }
  if (skipped.size() == 3) GTEST_SKIP() << "no file system image could be mounted";
}

TEST_F(KillSafety, EndingSignalsUndoTheRunAndEndItAsTheSignalWould) {
  const auto whole = time_whole_run(start_binary);
  Tally tally;
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) {
    for (int point = 0; point <= kSignalPoints; ++point) {
      SCOPED_TRACE(std::string(strsignal(signal)) + " at point " + std::to_string(point));
      end_run_at(start_binary, whole, signal, static_cast<double>(point) / kSignalPoints, &tally);
    }
  }
  std::printf("signals: %d found the old map, %d the new\n", tally.old_map, tally.new_map);
}

}  // namespace
}  // namespace skarnel
