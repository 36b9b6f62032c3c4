// Double faults: a run killed at each call of the seam in turn, then the
// recovery that the next run makes killed at each of its own calls, then a
// whole recovery. However the two kills fall, the folders are then as if
// the first run had never started or had finished, for every map of it at
// once: every map old or every map new, each backup holding the version
// that goes with its map, numbered backups each holding a version of their
// own, and no hidden name left. A run is committed by its journal alone; a
// recovery finishes a committed run from the journal and removes it last,
// so a recovery killed half-way is taken up again from the same journal.
// One map, and three maps in two folders (whose journal lies in the first
// folder and a pointer to it in the other); for three maps the recovery is
// killed after each kill in the commit, where the journal and the names
// move, which is where two kills can meet.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "tests/faulty_file_system.h"
#include "tests/kill_scenarios.h"
#include "tests/killed_run.h"
#include "tests/loop_mount.h"
#include "tests/test_util.h"

namespace skarnel {
namespace {

using testing::Counts;
using testing::expect_whole;
using testing::kThreeMaps;
using testing::prepare;
using testing::recover_with;
using testing::Scenario;

// The recoveries of three maps are killed in turn in the builds that
// ask for every double fault (minutes of runs); the builds that repeat the
// suite in another form (sanitizers, 32 bits, plain name paths) kill their
// runs at every call and recover each once.
#if defined(SKARNEL_EVERY_DOUBLE_FAULT)
constexpr bool kThreeMapRecoveriesKilled = true;
#else
constexpr bool kThreeMapRecoveriesKilled = false;
#endif

// Those recoveries in a child that dies just before call `call`; true when
// it died there.
bool recovery_killed_at(const std::vector<std::string>& maps, int call) {
  constexpr int kKilled = 97;
  constexpr int kRanToTheEnd = 99;
  const pid_t child = fork();
  if (child == 0) {
    testing::FaultyFileSystem fs;
    fs.before_call = [call](int number, const std::string&) {
      if (number == call) _exit(kKilled);
    };
    recover_with(fs, maps);
    _exit(kRanToTheEnd);
  }
  int status = 0;
  (void)waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == kKilled;
}

// Every double fault of one scenario in a fresh folder under the working
// one.
Counts double_faults(const Scenario& s) {
  testing::ScopedTempDir dir(".");
  const std::vector<std::string> args = testing::run_args(s);
  // Where the commit point begins: the first of the run's records (a
  // pointer, or the journal). For three maps the recovery is killed at
  // each of its calls after the kills from a little before there on, where
  // the run's records and names move; with old backups only, where every
  // kind of step is taken.
  prepare(s);
  testing::FaultyFileSystem probe;
  EXPECT_EQ(testing::run_in_process(args, probe).status, 0);
  const int commit = testing::commit_call(probe.detailed_log()) - 1;
  constexpr int kBeforeTheCommit = 6;
  int sweep_from = 1;
  if (s.maps.size() > 1) {
    sweep_from = s.old_backup && kThreeMapRecoveriesKilled ? commit - kBeforeTheCommit
                                                           : std::numeric_limits<int>::max();
  }

  Counts counts;
  for (int run_call = 1; run_call < 100000; ++run_call) {
    prepare(s);
    if (!testing::killed_at(args, run_call)) break;
    ++counts.kills;
    const std::string killed =
        std::string(s.what) + ": run killed before call " + std::to_string(run_call);
    for (int recovery_call = 1; run_call >= sweep_from && recovery_call < 100000; ++recovery_call) {
      // The state the run left, made again by the same kill: a copy of
      // the files would lose which names are links of one file.
      if (recovery_call > 1) {
        prepare(s);
        EXPECT_TRUE(testing::killed_at(args, run_call));
      }
      if (!recovery_killed_at(s.maps, recovery_call)) break;
      ++counts.double_faults;
      recover_with(real_file_system(), s.maps);
      Counts ignored;
      expect_whole(s, killed + ", its recovery before call " + std::to_string(recovery_call),
                   &ignored);
    }
    prepare(s);
    EXPECT_TRUE(testing::killed_at(args, run_call));
    recover_with(real_file_system(), s.maps);
    expect_whole(s, killed, &counts);
  }
  return counts;
}

const Scenario kScenarios[] = {
    {"simple, an old backup", false, true},
    {"numbered, an old backup", true, true},
    {"simple, no old backup", false, false},
    {"numbered, no old backup", true, false},
    {"three maps in two folders, simple, old backups", false, true, kThreeMaps},
    {"three maps in two folders, numbered, old backups", true, true, kThreeMaps},
    {"three maps in two folders, simple, no old backups", false, false, kThreeMaps},
    {"three maps in two folders, numbered, no old backups", true, false, kThreeMaps},
};

void report(const std::string& where, const Scenario& s, const Counts& counts) {
  testing::print_counts(where, s, counts);
  testing::expect_both_outcomes(s, counts);
  if (s.maps.size() == 1 || (s.old_backup && kThreeMapRecoveriesKilled)) {
    EXPECT_GT(counts.double_faults, 0) << s.what;
  }
}

// Each scenario is a test of its own, so that the scenarios' sweeps, each
// thousands of runs, run side by side.
class DoubleFaults : public ::testing::TestWithParam<Scenario> {};

TEST_P(DoubleFaults, AKilledRecoveryAfterAKilledRunIsTakenUpAgainAndLosesNothing) {
  testing::ScopedTempDir dir;
  report("", GetParam(), double_faults(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(DoubleFault, DoubleFaults, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario>& param_info) {
                           return testing::name_of(param_info.param);
                         });

// The scenarios with old backups on other file systems: every step of both
// modes for one map, and simple backups for three.
struct OnAnotherFileSystem {
  const char* type;
  Scenario scenario;
};

std::vector<OnAnotherFileSystem> on_other_file_systems() {
  std::vector<OnAnotherFileSystem> cases;
  for (const char* type : {"xfs", "btrfs", "vfat"}) {
    for (const Scenario& s : {kScenarios[0], kScenarios[1], kScenarios[4]}) {
      cases.push_back({type, s});
    }
  }
  return cases;
}

void PrintTo(const OnAnotherFileSystem& c, std::ostream* out) {
  *out << c.type << ", " << c.scenario.what;
}

class DoubleFaultsOnAnotherFileSystem : public ::testing::TestWithParam<OnAnotherFileSystem> {};

TEST_P(DoubleFaultsOnAnotherFileSystem, LoseNothingEither) {
  const OnAnotherFileSystem& param = GetParam();
  testing::ScopedTempDir dir;
  testing::LoopMount mount(param.type);
  if (!mount.mounted()) GTEST_SKIP() << param.type << ": " << mount.reason();
  testing::ScopedTempDir inside("mnt");
  report(std::string(param.type) + ", ", param.scenario, double_faults(param.scenario));
}

INSTANTIATE_TEST_SUITE_P(DoubleFault, DoubleFaultsOnAnotherFileSystem,
                         ::testing::ValuesIn(on_other_file_systems()),
                         [](const ::testing::TestParamInfo<OnAnotherFileSystem>& param_info) {
                           return std::string(param_info.param.type) + "_" +
                                  testing::name_of(param_info.param.scenario);
                         });

}  // namespace
}  // namespace skarnel
