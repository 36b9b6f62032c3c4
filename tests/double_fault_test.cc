// Double faults: a run killed at each call of the seam in turn, then the
// recovery that the next run makes killed at each of its own calls, then a
// whole recovery. However the two kills fall, the folder is then as if the
// first run had never started or had finished: the map old or new, the
// backup holding the version that goes with it, numbered backups each
// holding a version of their own, and no hidden name left. A recovery
// undoes a dead run with the mark of "not committed" (its new map) removed
// last, so a recovery killed half-way is taken up again the same way.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <cstdio>
#include <string>
#include <vector>

#include "map/map_file.h"
#include "map/write_back.h"
#include "tests/faulty_file_system.h"
#include "tests/killed_run.h"
#include "tests/loop_mount.h"
#include "tests/map_fixture.h"
#include "tests/test_util.h"

namespace skarnel {
namespace {

// A recovery, as the next replace run makes it first, in a child that dies
// just before call `call`; true when it died there.
bool recovery_killed_at(int call) {
  constexpr int kKilled = 97;
  constexpr int kRanToTheEnd = 99;
  const pid_t child = fork();
  if (child == 0) {
    testing::FaultyFileSystem fs;
    fs.before_call = [call](int number, const std::string&) {
      if (number == call) _exit(kKilled);
    };
    MapFile map;
    if (open_map(fs, "m.bsp", MapLock::kExclusive, &map) == std::nullopt) {
      (void)recover_beside(fs, map, RecoveryMode::kRepair);
    }
    _exit(kRanToTheEnd);
  }
  int status = 0;
  (void)waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == kKilled;
}

void recover() {
  MapFile map;
  ASSERT_EQ(open_map(real_file_system(), "m.bsp", MapLock::kExclusive, &map), std::nullopt);
  (void)recover_beside(real_file_system(), map, RecoveryMode::kRepair);
  close_map(real_file_system(), &map);
}

struct Scenario {
  const char* what;
  bool numbered;
  bool old_backup;
};

// Every double fault of one scenario in a fresh folder under the working
// one; how many there were.
int double_faults(const Scenario& s) {
  const std::string& old_map = testing::wall_map();
  const std::string& new_map = testing::brick_map();
  const std::string older = testing::kOlderBackup;
  testing::ScopedTempDir dir(".");
  std::vector<std::string> args = {"-f", "s.txt", "m.bsp"};
  if (s.numbered) args.insert(args.begin(), "--backup=numbered");
  const auto prepare = [&] {
    std::vector<std::pair<std::string, std::string>> files = {{"m.bsp", old_map},
                                                              {"s.txt", "wall brick\n"}};
    if (s.old_backup) files.emplace_back("m.bak", older);
    testing::reset_folder(files);
  };
  const std::vector<std::pair<std::string, std::string>> labels = {
      {"<old map>", old_map}, {"<new map>", new_map}, {"<older>", older}};
  int faults = 0;
  for (int run_call = 1; run_call < 100000; ++run_call) {
    prepare();
    if (!testing::killed_at(args, run_call)) break;
    for (int recovery_call = 1; recovery_call < 100000; ++recovery_call) {
      SCOPED_TRACE(std::string(s.what) + ": run killed before call " + std::to_string(run_call) +
                   ", its recovery before call " + std::to_string(recovery_call));
      // The state the run left, made again by the same kill: a copy of
      // the files would lose which names are links of one file.
      if (recovery_call > 1) {
        prepare();
        EXPECT_TRUE(testing::killed_at(args, run_call));
      }
      if (!recovery_killed_at(recovery_call)) break;
      ++faults;
      recover();
      const testing::Snapshot now = testing::snapshot_folder();
      const auto map = now.find("m.bsp");
      if (map == now.end()) {
        ADD_FAILURE() << "no map";
        continue;
      }
      const bool replaced = map->second == new_map;
      testing::Snapshot whole = {{"s.txt", "wall brick\n"}};
      whole["m.bsp"] = replaced ? new_map : old_map;
      if (replaced) whole["m.bak"] = old_map;
      if (replaced && s.numbered && s.old_backup) whole["m.bak.~1~"] = older;
      if (!replaced && s.old_backup) whole["m.bak"] = older;
      EXPECT_EQ(testing::labelled(now, labels), testing::labelled(whole, labels));
    }
  }
  return faults;
}

const Scenario kScenarios[] = {
    {"simple, an old backup", false, true},
    {"numbered, an old backup", true, true},
    {"simple, no old backup", false, false},
    {"numbered, no old backup", true, false},
};

TEST(DoubleFault, AKilledRecoveryAfterAKilledRunIsTakenUpAgainAndLosesNothing) {
  testing::ScopedTempDir dir;
  for (const Scenario& s : kScenarios) {
    const int faults = double_faults(s);
    std::printf("%s: %d double faults\n", s.what, faults);
    EXPECT_GT(faults, 0);
  }
}

TEST(DoubleFault, OnOtherFileSystems) {
  testing::ScopedTempDir dir;
  int skipped = 0;
  for (const std::string type : {"xfs", "btrfs", "vfat"}) {
    SCOPED_TRACE(type);
    testing::LoopMount mount(type);
    if (!mount.mounted()) {
      std::printf("%s: skipped: %s\n", type.c_str(), mount.reason().c_str());
      ++skipped;
      continue;
    }
    testing::ScopedTempDir inside("mnt");
    // The two scenarios with an old backup: every step of both modes.
    for (const Scenario& s : {kScenarios[0], kScenarios[1]}) {
      const int faults = double_faults(s);
      std::printf("%s, %s: %d double faults\n", type.c_str(), s.what, faults);
      EXPECT_GT(faults, 0);
    }
  }
  if (skipped == 3) GTEST_SKIP() << "no file system image could be mounted";
}

}  // namespace
}  // namespace skarnel
