// Ends the tool from outside at many points of a replace run on a large map:
// with SIGKILL, and with each signal that a user or the system sends to end
// a program. Each time the map must hold all of its old bytes or all of its
// new ones, the backup its older bytes or the map's previous ones, and
// nothing else may be left in the folder.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/map_fixture.h"
#include "tests/test_util.h"

namespace skarnel {
namespace {

int wait_for(int pid) {
  int status = 0;
  (void)waitpid(pid, &status, 0);
  return status;
}

class KillSafety : public ::testing::Test {
 protected:
  void SetUp() override {
    constexpr std::size_t kFaces = 60000;  // about 10 MB
    std::vector<std::string> old_names;
    std::vector<std::string> new_names;
    for (std::size_t i = 0; i < kFaces; ++i) {
      old_names.push_back("textures/old/" + std::to_string(i % 500));
      new_names.push_back("textures/new/" + std::to_string(i % 500));
    }
    old_map_ = testing::as_string(testing::build_map(old_names));
    new_map_ = testing::as_string(testing::build_map(new_names));
    std::string swaps;
    for (int i = 0; i < 500; ++i) {
      swaps += "textures/old/" + std::to_string(i) + " textures/new/" + std::to_string(i) + "\n";
    }
    testing::write_file("swaps.txt", swaps);

    // One whole run, timed, to spread the signals over it.
    prepare();
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(wait_for(testing::start_tool({"-f", "swaps.txt", "m.bsp"})), 0);
    whole_ = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(testing::read_file("m.bsp"), new_map_);
  }

  void prepare() {
    for (const std::string& name : testing::list_folder()) {
      if (name != "swaps.txt") std::filesystem::remove(name);
    }
    testing::write_file("m.bsp", old_map_);
    testing::write_file("m.bak", testing::kOlderBackup);
  }

  // Starts a run, sends `signal` after `fraction` of a whole run, and checks
  // what is left. Unless `strict`, hidden temporary names may be left, each
  // only a second name of a whole version of the map or the backup.
  void end_run_at(int signal, double fraction, bool strict) {
    prepare();
    const int pid = testing::start_tool({"-f", "swaps.txt", "m.bsp"});
    std::this_thread::sleep_for(
        std::chrono::duration_cast<std::chrono::nanoseconds>(whole_ * fraction));
    (void)kill(pid, signal);
    const int status = wait_for(pid);
    // A run that finished first exits 0; any other ends by the signal.
    EXPECT_TRUE((WIFEXITED(status) && WEXITSTATUS(status) == 0) ||
                (WIFSIGNALED(status) && WTERMSIG(status) == signal))
        << status;
    const std::string map = testing::read_file("m.bsp");
    const std::string backup = testing::read_file("m.bak");
    EXPECT_TRUE(map == old_map_ || map == new_map_);
    if (map == new_map_) {
      EXPECT_EQ(backup, old_map_);
      ++new_seen_;
    } else {
      EXPECT_TRUE(backup == testing::kOlderBackup || backup == old_map_);
      ++old_seen_;
    }
    std::vector<std::string> left = testing::list_folder();
    if (!strict) {
      // At most the two second names the renames at the end give for a
      // moment: the old backup's and the previous map's or the new map's.
      std::size_t hidden = 0;
      for (auto it = left.begin(); it != left.end();) {
        if (it->rfind(".skarnel-", 0) != 0) {
          ++it;
          continue;
        }
        const std::string kept = testing::read_file(*it);
        EXPECT_TRUE(kept == old_map_ || kept == new_map_ || kept == testing::kOlderBackup) << *it;
        ++hidden;
        it = left.erase(it);
      }
      EXPECT_LE(hidden, 2U);
      named_left_ += hidden > 0 ? 1 : 0;
    }
    EXPECT_EQ(left, (std::vector<std::string>{"m.bak", "m.bsp", "swaps.txt"}));
  }

  testing::ScopedTempDir dir_;
  std::string old_map_;
  std::string new_map_;
  std::chrono::steady_clock::duration whole_{};
  int old_seen_ = 0;
  int new_seen_ = 0;
  int named_left_ = 0;
};

TEST_F(KillSafety, SigkillLeavesOldOrNewAndNothingElse) {
  constexpr int kPoints = 30;
  for (int point = 0; point <= kPoints; ++point) {
    SCOPED_TRACE("kill point " + std::to_string(point));
    // While the map is read and written nothing has a name; in the few
    // renames at the end, the old backup and a finished file briefly have
    // second, hidden ones, which a kill there leaves behind.
    end_run_at(SIGKILL, static_cast<double>(point) / kPoints, false);
  }
  std::printf("SIGKILL: %d found the old map, %d the new, %d left hidden names\n", old_seen_,
              new_seen_, named_left_);
}

TEST_F(KillSafety, EndingSignalsUndoTheRunAndEndItAsTheSignalWould) {
  constexpr int kPoints = 8;
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) {
    for (int point = 0; point <= kPoints; ++point) {
      SCOPED_TRACE(std::string(strsignal(signal)) + " at point " + std::to_string(point));
      end_run_at(signal, static_cast<double>(point) / kPoints, true);
    }
  }
  std::printf("signals: %d found the old map, %d the new\n", old_seen_, new_seen_);
}

}  // namespace
}  // namespace skarnel
