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
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "files/path.h"
#include "map/map_file.h"
#include "map/map_set.h"
#include "map/write_back.h"
#include "tests/faulty_file_system.h"
#include "tests/killed_run.h"
#include "tests/loop_mount.h"
#include "tests/map_fixture.h"
#include "tests/test_util.h"

namespace skarnel {
namespace {

using testing::as_string;
using testing::build_map;

const std::vector<std::string> kThreeMaps = {"one/a.bsp", "one/b.bsp", "two/c.bsp"};

// The recoveries of three maps are killed in turn in the builds that
// ask for every double fault (minutes of runs); the builds that repeat the
// suite in another form (sanitizers, 32 bits, plain name paths) kill their
// runs at every call and recover each once.
#if defined(SKARNEL_EVERY_DOUBLE_FAULT)
constexpr bool kThreeMapRecoveriesKilled = true;
#else
constexpr bool kThreeMapRecoveriesKilled = false;
#endif

// The recoveries the next replace run makes first, one beside each map,
// with every map opened and locked first, in the run's lock order.
void recover_with(FileSystem& fs, const std::vector<std::string>& maps) {
  std::vector<MapFile> opened(maps.size());
  std::vector<std::size_t> order = lock_order(fs, maps);
  for (const std::size_t i : order) {
    if (open_map(fs, maps[i], MapLock::kExclusive, &opened[i]) != std::nullopt) return;
  }
  for (const std::size_t i : order) (void)recover_beside(fs, opened[i], RecoveryMode::kRepair);
  for (MapFile& map : opened) close_map(fs, &map);
}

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

struct Scenario {
  const char* what;
  bool numbered;
  bool old_backup;
  std::vector<std::string> maps = {"m.bsp"};
};

std::string old_of(const std::string& map) {
  return map == "m.bsp" ? testing::wall_map() : as_string(build_map({"wall", map}));
}
std::string new_of(const std::string& map) {
  return map == "m.bsp" ? testing::brick_map() : as_string(build_map({"brick", map}));
}
std::string older_of(const std::string& map) {
  return map == "m.bsp" ? std::string(testing::kOlderBackup) : "an older backup of " + map + "\n";
}
std::string backup_of(const std::string& map) { return map.substr(0, map.size() - 4) + ".bak"; }

struct Counts {
  int kills = 0;          // runs killed
  int double_faults = 0;  // their recoveries killed in turn
  int old_runs = 0;       // kills after which every map was old
  int new_runs = 0;       // every map new
};

// Every double fault of one scenario in a fresh folder under the working
// one.
Counts double_faults(const Scenario& s) {
  testing::ScopedTempDir dir(".");
  std::vector<std::string> args = {"-f", "s.txt"};
  if (s.numbered) args.insert(args.begin(), "--backup=numbered");
  if (s.maps.size() > 1) args.emplace_back("--maps");
  args.insert(args.end(), s.maps.begin(), s.maps.end());
  const auto prepare = [&] {
    testing::reset_folder({{"s.txt", "wall brick\n"}});
    for (const std::string& map : s.maps) {
      const std::string folder = folder_of(map);
      if (folder != ".") std::filesystem::create_directories(folder);
      testing::write_file(map, old_of(map));
      if (s.old_backup) testing::write_file(backup_of(map), older_of(map));
    }
  };
  std::vector<std::pair<std::string, std::string>> labels;
  for (const std::string& map : s.maps) {
    labels.emplace_back("<old " + map + ">", old_of(map));
    labels.emplace_back("<new " + map + ">", new_of(map));
    labels.emplace_back("<older " + map + ">", older_of(map));
  }
  // Where the commit point begins: the first of the run's records (a
  // pointer, or the journal). For three maps the recovery is killed at
  // each of its calls after the kills from a little before there on, where
  // the run's records and names move; with old backups only, where every
  // kind of step is taken.
  prepare();
  testing::FaultyFileSystem probe;
  EXPECT_EQ(testing::run_in_process(args, probe).status, 0);
  std::size_t commit = 0;
  const auto is_record = [](const std::string& entry) {
    return entry.find(".pointer") != std::string::npos ||
           entry.find(".journal") != std::string::npos;
  };
  while (commit < probe.detailed_log().size() && !is_record(probe.detailed_log()[commit])) {
    ++commit;
  }
  constexpr int kBeforeTheCommit = 6;
  int sweep_from = 1;
  if (s.maps.size() > 1) {
    sweep_from = s.old_backup && kThreeMapRecoveriesKilled
                     ? static_cast<int>(commit) - kBeforeTheCommit
                     : std::numeric_limits<int>::max();
  }

  // The folders as the whole recovery must leave them.
  const auto expect_whole = [&](const std::string& trace, Counts* counts) {
    SCOPED_TRACE(trace);
    const testing::Snapshot now = testing::snapshot_folder();
    int replaced = 0;
    for (const std::string& map : s.maps) {
      const auto found = now.find(map);
      if (found == now.end()) {
        ADD_FAILURE() << "no " << map;
        return;
      }
      replaced += found->second == new_of(map) ? 1 : 0;
    }
    const bool all_new = replaced == static_cast<int>(s.maps.size());
    EXPECT_TRUE(replaced == 0 || all_new) << replaced << " of the maps new";
    ++(all_new ? counts->new_runs : counts->old_runs);
    testing::Snapshot whole = {{"s.txt", "wall brick\n"}};
    for (const std::string& map : s.maps) {
      const std::string folder = folder_of(map);
      if (folder != ".") whole[folder] = now.count(folder) != 0 ? now.at(folder) : "";
      whole[map] = all_new ? new_of(map) : old_of(map);
      if (all_new) whole[backup_of(map)] = old_of(map);
      if (all_new && s.numbered && s.old_backup) whole[backup_of(map) + ".~1~"] = older_of(map);
      if (!all_new && s.old_backup) whole[backup_of(map)] = older_of(map);
    }
    EXPECT_EQ(testing::labelled(now, labels), testing::labelled(whole, labels));
  };

  Counts counts;
  for (int run_call = 1; run_call < 100000; ++run_call) {
    prepare();
    if (!testing::killed_at(args, run_call)) break;
    ++counts.kills;
    const std::string killed =
        std::string(s.what) + ": run killed before call " + std::to_string(run_call);
    for (int recovery_call = 1; run_call >= sweep_from && recovery_call < 100000; ++recovery_call) {
      // The state the run left, made again by the same kill: a copy of
      // the files would lose which names are links of one file.
      if (recovery_call > 1) {
        prepare();
        EXPECT_TRUE(testing::killed_at(args, run_call));
      }
      if (!recovery_killed_at(s.maps, recovery_call)) break;
      ++counts.double_faults;
      recover_with(real_file_system(), s.maps);
      Counts ignored;
      expect_whole(killed + ", its recovery before call " + std::to_string(recovery_call),
                   &ignored);
    }
    prepare();
    EXPECT_TRUE(testing::killed_at(args, run_call));
    recover_with(real_file_system(), s.maps);
    expect_whole(killed, &counts);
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
  std::printf("%s%s: %d kills (%d left every map old, %d every map new), %d double faults\n",
              where.c_str(), s.what, counts.kills, counts.old_runs, counts.new_runs,
              counts.double_faults);
  EXPECT_GT(counts.old_runs, 0) << s.what;
  EXPECT_GT(counts.new_runs, 0) << s.what;
  if (s.maps.size() == 1 || (s.old_backup && kThreeMapRecoveriesKilled)) {
    EXPECT_GT(counts.double_faults, 0) << s.what;
  }
}

// A scenario's words as a test name: "three maps in two folders, simple"
// is ThreeMapsInTwoFoldersSimple.
std::string name_of(const Scenario& s) {
  std::string name;
  bool word_start = true;
  for (const char c : std::string(s.what)) {
    if (c == ' ' || c == ',') {
      word_start = true;
    } else {
      name += word_start ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
      word_start = false;
    }
  }
  return name;
}

void PrintTo(const Scenario& s, std::ostream* out) { *out << s.what; }

// Each scenario is a test of its own, so that the scenarios' sweeps, each
// thousands of runs, run side by side.
class DoubleFaults : public ::testing::TestWithParam<Scenario> {};

TEST_P(DoubleFaults, AKilledRecoveryAfterAKilledRunIsTakenUpAgainAndLosesNothing) {
  testing::ScopedTempDir dir;
  report("", GetParam(), double_faults(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(DoubleFault, DoubleFaults, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario>& param_info) {
                           return name_of(param_info.param);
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
                                  name_of(param_info.param.scenario);
                         });

}  // namespace
}  // namespace skarnel
