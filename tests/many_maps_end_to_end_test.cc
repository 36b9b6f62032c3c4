// Replace runs over many maps started from outside: runs over overlapping
// maps started at once, and runs ended by SIGKILL at random instants.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/faulty_file_system.h"
#include "tests/map_fixture.h"
#include "tests/test_util.h"

namespace skarnel {
namespace {

using testing::as_string;
using testing::build_map;

// Starts one run for each argument list, all at once, and gives their exit
// statuses; runs still going after `limit` (waiting on each other, say) are
// killed and count as -1.
std::vector<int> run_at_once_within(const std::vector<std::vector<std::string>>& arg_lists,
                                    std::chrono::seconds limit) {
  // All the runs are started before any is waited for, so that they overlap. The statuses come
  // back in the order of the argument lists, whichever run ends first.
  std::vector<int> children;
  for (const std::vector<std::string>& args : arg_lists) {
    children.push_back(testing::start_tool(args));
  }
  // A run that never gets a status of its own keeps this -1, which no exit status or signal can
  // produce.
  std::vector<int> statuses(children.size(), -1);
  std::vector<bool> ended(children.size(), false);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (std::size_t left = children.size(); left > 0;) {
    for (std::size_t i = 0; i < children.size(); ++i) {
      int status = 0;
      // WNOHANG makes waitpid return 0 for a child still running, so one slow run doesn't hold up
      // the look at the others. A child already reaped is skipped, since its id no longer names a
      // child of this process.
      if (ended[i] || waitpid(children[i], &status, WNOHANG) != children[i]) continue;
      ended[i] = true;
      // Death by a signal is told apart from a normal end the way shells do it: SIGKILL, number 9,
      // gives 137.
      statuses[i] = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      --left;
    }
    // The deadline is looked at only after a full pass, so a run that ended in time has its real
    // status recorded. Those left are killed and then reaped, which leaves no process behind to
    // touch the folder of a later test.
    if (left > 0 && std::chrono::steady_clock::now() > deadline) {
      for (std::size_t i = 0; i < children.size(); ++i) {
        if (ended[i]) continue;
        (void)::kill(children[i], SIGKILL);
        (void)waitpid(children[i], nullptr, 0);
      }
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return statuses;
}

TEST(ManyMapsEndToEnd, RunsOverOverlappingMapsStartedAtOnceBothFinishAndLoseNoRename) {
  testing::ScopedTempDir dir;
  testing::write_file("first.txt", std::string("a a2\n"));
  testing::write_file("second.txt", std::string("c c2\n"));
  // The second run names the shared maps in the other order, so that runs
  // taking locks in the order given would wait on each other for good.
  const std::vector<std::string> first = {"-f",     "first.txt", "--maps",
                                          "m1.bsp", "m2.bsp",    "m3.bsp"};
  const std::vector<std::string> second = {"-f",     "second.txt", "--maps",
                                           "m3.bsp", "m2.bsp",     "m4.bsp"};
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    for (const char* map : {"m1.bsp", "m2.bsp", "m3.bsp", "m4.bsp"}) {
      testing::write_file(map, build_map({"a", "x", "c"}));
    }
    const std::vector<int> statuses =
        run_at_once_within({first, second, first, second}, std::chrono::seconds(180));
    EXPECT_EQ(statuses, (std::vector<int>{0, 0, 0, 0}));
    EXPECT_EQ(testing::read_file("m1.bsp"), as_string(build_map({"a2", "x", "c"})));
    EXPECT_EQ(testing::read_file("m2.bsp"), as_string(build_map({"a2", "x", "c2"})));
    EXPECT_EQ(testing::read_file("m3.bsp"), as_string(build_map({"a2", "x", "c2"})));
    EXPECT_EQ(testing::read_file("m4.bsp"), as_string(build_map({"a", "x", "c2"})));
  }
}

TEST(ManyMapsEndToEnd, AVerboseRunSaysWhatEachPairDidBeforeAnyMapMoves) {
  testing::ScopedTempDir dir;
  const std::string first = as_string(build_map({"wall", "floor", "wall"}));
  const std::string second = as_string(build_map({"sky", "floor"}));
  testing::write_file("s.txt", std::string("wall brick\nsky sky\nlava rock\n"));
  const std::vector<std::string> args = {"--verbose", "-f", "s.txt", "--maps", "a.bsp", "b.bsp"};
  for (const bool full : {true, false}) {
    SCOPED_TRACE(full ? "standard output full" : "standard output written");
    testing::write_file("a.bsp", first);
    testing::write_file("b.bsp", second);
    // The backups of an earlier pass would otherwise show up in the snapshot. Removing a file that
    // isn't there is no error.
    std::filesystem::remove("a.bak");
    std::filesystem::remove("b.bak");
    const auto before = testing::snapshot_folder();
    testing::ToolRun run;
    run.args = args;
    // Opening /dev/full succeeds, but writes to it fail as on a full disk, so the failure comes
    // only when the summary is written out.
    if (full) run.stdout_path = "/dev/full";
    const testing::ToolResult result = testing::run_tool(run);
    if (full) {
      // The summary could not be written: no map has moved.
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(result.err, "Error: Cannot write to standard output\n");
      EXPECT_EQ(testing::snapshot_folder(), before);
      continue;
    }
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    // Maps come in argument order, and under each one the pairs in file order. A pair with equal
    // names still reports its match, but as faces left alone, so only the 2 "wall" faces of the 3
    // + 2 count as renamed.
    EXPECT_EQ(result.out, std::string(testing::kBannerText) +
                              "a.bsp\n"
                              "s.txt:1: 'wall' -> 'brick': renamed 2 faces\n"
                              "s.txt:2: 'sky' -> 'sky': matched no face\n"
                              "s.txt:3: 'lava' -> 'rock': matched no face\n"
                              "b.bsp\n"
                              "s.txt:1: 'wall' -> 'brick': matched no face\n"
                              "s.txt:2: 'sky' -> 'sky': left 1 face as it was\n"
                              "s.txt:3: 'lava' -> 'rock': matched no face\n"
                              "Renamed 2 of 5 faces in 2 maps\n");
    EXPECT_EQ(testing::read_file("a.bsp"), as_string(build_map({"brick", "floor", "brick"})));
    EXPECT_EQ(testing::read_file("b.bsp"), second);
    // The second map keeps its bytes, yet it gets a backup like the first.
    EXPECT_EQ(testing::read_file("a.bak"), first);
    EXPECT_EQ(testing::read_file("b.bak"), second);
  }
}

// Blocks until the child ends and gives the raw wait status, not the exit code: callers decode it
// with WIFEXITED and WEXITSTATUS, or compare it with 0, which means a normal exit with 0.
int wait_for(int pid) {
  int status = 0;
  (void)waitpid(pid, &status, 0);
  return status;
}

// Three maps of about 4 MB in two folders, each with an older backup.
class ManyMapsKill : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* map : kMaps) {
      std::vector<std::string> old_names;
      std::vector<std::string> new_names;
      for (int i = 0; i < 25000; ++i) {
        // The map's own path is part of each name, so no two maps share a name or their bytes, and
        // a map or backup put in the wrong place is noticed. Face 307 of the first map is
        // "one/a.bsp/old/7".
        old_names.push_back(std::string(map) + "/old/" + std::to_string(i % 300));
        new_names.push_back(std::string(map) + "/new/" + std::to_string(i % 300));
      }
      old_maps_.push_back(as_string(build_map(old_names)));
      new_maps_.push_back(as_string(build_map(new_names)));
    }
    std::string swaps;
    for (const char* map : kMaps) {
      for (int i = 0; i < 300; ++i) {
        swaps += std::string(map) + "/old/" + std::to_string(i) + " " + map + "/new/" +
                 std::to_string(i) + "\n";
      }
    }
    testing::write_file("swaps.txt", swaps);
    testing::write_file("none.txt", std::string("no_such_name other_name\n"));
    prepare();
    // One undisturbed run is timed to scale the kill instants. It also proves that a finished run
    // yields exactly new_maps_, which the tests use as the measure of a replaced map.
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(wait_for(testing::start_tool(args("swaps.txt", false))), 0);
    whole_ = std::chrono::steady_clock::now() - start;
    for (std::size_t i = 0; i < kMaps.size(); ++i) {
      ASSERT_EQ(testing::read_file(kMaps[i]), new_maps_[i]);
    }
  }

  // The maps go last, in the order of kMaps, since they are the operands of --maps.
  static std::vector<std::string> args(const char* swaps, bool numbered) {
    std::vector<std::string> list = {"-f", swaps, "--maps"};
    if (numbered) list.insert(list.begin(), "--backup=numbered");
    list.insert(list.end(), kMaps.begin(), kMaps.end());
    return list;
  }

  // Emptying both folders also clears hidden files and numbered backups left by the round before.
  // The swap lists lie outside them and survive.
  void prepare() {
    for (const char* folder : {"one", "two"}) {
      std::filesystem::remove_all(folder);
      std::filesystem::create_directory(folder);
    }
    for (std::size_t i = 0; i < kMaps.size(); ++i) {
      testing::write_file(kMaps[i], old_maps_[i]);
      testing::write_file(kBackups[i], older(i));
    }
  }

  // A run that dies (as SIGKILL would end it: no destructor, no undo) just
  // before the final rename of map number `dies_at` (from 1), and the next
  // run that recovers each folder.
  void die_before(std::size_t dies_at) {
    SCOPED_TRACE("the run dies before map " + std::to_string(dies_at) + " takes its name");
    prepare();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      testing::FaultyFileSystem fs;
      fs.before_call = [&](int, const std::string& what) {
        if (what.rfind("rename", 0) != 0) return;
        const std::string& call = fs.detailed_log().back();
        const std::string target = std::string(" -> ") + kMaps[dies_at - 1];
        if (call.size() >= target.size() &&
            call.compare(call.size() - target.size(), target.size(), target) == 0) {
          std::_Exit(137);
        }
      };
      (void)testing::run_in_process(args("swaps.txt", false), fs);
      std::_Exit(0);
    }
    const int status = wait_for(child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 137) << status;
    for (std::size_t i = 0; i < kMaps.size(); ++i) {
      EXPECT_TRUE(testing::read_file(kMaps[i]) == (i + 1 < dies_at ? new_maps_[i] : old_maps_[i]))
          << kMaps[i];
    }
    // The run had passed its commit point (its journal) before any map took
    // its name: the next run finishes it, every map new.
    const testing::ToolResult next = testing::run_tool(args("none.txt", true));
    ASSERT_EQ(next.status, 0) << next.err;
    for (std::size_t i = 0; i < kMaps.size(); ++i) {
      EXPECT_TRUE(testing::read_file(kMaps[i]) == new_maps_[i]) << kMaps[i];
      EXPECT_TRUE(testing::read_file(std::string(kBackups[i]) + ".~1~") == old_maps_[i])
          << kBackups[i];
    }
    for (const char* folder : {"one", "two"}) {
      for (const std::string& name : testing::list_folder(folder)) {
        EXPECT_NE(name.rfind(".skarnel-", 0), 0U) << folder << "/" << name;
      }
    }
  }

  static std::string older(std::size_t i) { return "an older backup of " + std::string(kMaps[i]); }

  // Both arrays, old_maps_ and new_maps_ share one index per map. The order matters too:
  // die_before expects maps to take their names in this order.
  static constexpr std::array<const char*, 3> kMaps = {"one/a.bsp", "one/b.bsp", "two/c.bsp"};
  static constexpr std::array<const char*, 3> kBackups = {"one/a.bak", "one/b.bak", "two/c.bak"};
  testing::ScopedTempDir dir_;
  std::vector<std::string> old_maps_;
  std::vector<std::string> new_maps_;
  std::chrono::steady_clock::duration whole_{};
};

TEST_F(ManyMapsKill, AKillAtAnyInstantLeavesEachMapWholeAndItsBackupMatching) {
  // A fresh seed each time, printed so that a failing run can be repeated.
  const unsigned seed = std::random_device{}();
  std::printf("kill instants seeded with %u\n", seed);
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> instant(0.0, 1.1);
  int all_old = 0;
  int all_new = 0;
  int mixed = 0;
  for (int kill = 0; kill < 30; ++kill) {
    const double fraction = instant(random);
    SCOPED_TRACE("kill at " + std::to_string(fraction) + " of a run");
    prepare();
    const int pid = testing::start_tool(args("swaps.txt", false));
    std::this_thread::sleep_for(
        std::chrono::duration_cast<std::chrono::nanoseconds>(whole_ * fraction));
    (void)::kill(pid, SIGKILL);
    (void)wait_for(pid);
    for (std::size_t i = 0; i < kMaps.size(); ++i) {
      const std::string map = testing::read_file(kMaps[i]);
      EXPECT_TRUE(map == old_maps_[i] || map == new_maps_[i]) << kMaps[i];
    }
    // The next run recovers each folder first: from the dead run's journal
    // every map becomes new, without one every map stays old. It renames
    // nothing and keeps numbered backups, so the backup it found stays as
    // <backup>.~1~.
    const testing::ToolResult next = testing::run_tool(args("none.txt", true));
    ASSERT_EQ(next.status, 0) << next.err;
    int new_count = 0;
    for (std::size_t i = 0; i < kMaps.size(); ++i) {
      const std::string map = testing::read_file(kMaps[i]);
      EXPECT_TRUE(map == old_maps_[i] || map == new_maps_[i]) << kMaps[i];
      const bool is_new = map == new_maps_[i];
      new_count += is_new ? 1 : 0;
      EXPECT_EQ(testing::read_file(kBackups[i]), map) << kBackups[i];
      EXPECT_EQ(testing::read_file(std::string(kBackups[i]) + ".~1~"),
                is_new ? old_maps_[i] : older(i))
          << kBackups[i];
    }
    all_old += new_count == 0 ? 1 : 0;
    all_new += new_count == 3 ? 1 : 0;
    mixed += new_count == 1 || new_count == 2 ? 1 : 0;
    EXPECT_TRUE(new_count == 0 || new_count == 3) << "every map old or every map new";
    for (const char* folder : {"one", "two"}) {
      for (const std::string& name : testing::list_folder(folder)) {
        EXPECT_NE(name.rfind(".skarnel-", 0), 0U) << folder << "/" << name;
      }
    }
  }
  std::printf(
      "SIGKILL over three maps, then the next run: %d every map old, %d every map new, %d a mix\n",
      all_old, all_new, mixed);
}

TEST_F(ManyMapsKill, DeathInTheLastPhaseIsFinishedForEveryMapByTheNextRun) {
  // Before the first map takes its name, between the two maps of one
  // folder, and before the last map (in a folder of its own) does: each
  // after the journal, so each a committed run.
  for (std::size_t dies_at = 1; dies_at <= kMaps.size(); ++dies_at) die_before(dies_at);
}

}  // namespace
}  // namespace skarnel
