// Kills on Windows: a replace run killed just before each call of the
// file-system seam in turn, then the recovery that the next run makes,
// after which every map is wholly old or wholly new (kill_scenarios.h).
// Windows has no fork: this program starts itself again, and the child,
// told so by its command line, makes the one run on a seam that ends the
// process at once at the call it is given, as TerminateProcess from
// outside would: no destructor, no undo, its handles closed by the system.
// The recovery is then made here. A child under Wine takes some
// hundredths of a second to start and end, more on a loaded machine, so
// the recoveries are killed in turn for one map only, after the kills that
// fell once the run had reached its commit point (its journal's first call
// on): about seven hundred double faults of two children each.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "tests/faulty_file_system.h"
#include "tests/kill_scenarios.h"
#include "tests/test_util.h"

namespace skarnel {
namespace {

using testing::Counts;
using testing::expect_whole;
using testing::prepare;
using testing::recover_with;
using testing::Scenario;

// How a child ends: killed at its call, or having made every call first.
constexpr unsigned kKilled = 97;
constexpr unsigned kRanToTheEnd = 99;
// The child's command line: this flag with the call to die before, then
// "run" and the run's arguments, or "recover" and the maps.
constexpr char kKillFlag[] = "--skarnel-killed-at=";

// The child's half, before any test starts: with the flag on its command
// line the program makes its one run and ends there.
class KilledChild final : public ::testing::Environment {
 public:
  void SetUp() override {
    // The arguments as the C library split the command line (the child's
    // are ASCII, the same in any code page), from the flag on.
    std::vector<std::string> words;
    for (int i = 1; i < __argc; ++i) {
      if (__argv[i] != nullptr) words.emplace_back(__argv[i]);
    }
    const std::string flag = kKillFlag;
    auto at = words.begin();
    while (at != words.end() && at->rfind(flag, 0) != 0) ++at;
    if (words.end() - at < 2) return;
    const int call = std::stoi(at->substr(flag.size()));
    const std::string mode = at[1];
    const std::vector<std::string> rest(at + 2, words.end());
    testing::FaultyFileSystem fs;
    fs.before_call = [call](int number, const std::string&) {
      if (number == call) TerminateProcess(GetCurrentProcess(), kKilled);
    };
    if (mode == "run") {
      (void)testing::run_in_process(rest, fs);
    } else {
      recover_with(fs, rest);
    }
    TerminateProcess(GetCurrentProcess(), kRanToTheEnd);
  }
};

[[maybe_unused]] ::testing::Environment* const kChild =
    ::testing::AddGlobalTestEnvironment(new KilledChild);

// Starts this program again, in the working folder, to make one run (or
// one recovery, `words` after "recover") that dies just before call
// `call`; true when it died there, false when it made fewer calls.
bool killed_at(const std::string& mode, const std::vector<std::string>& words, int call) {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::vector<std::string> args = {
      std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name(),
      kKillFlag + std::to_string(call), mode};
  args.insert(args.end(), words.begin(), words.end());
  const int code = testing::run_this_program(args);
  EXPECT_TRUE(code == static_cast<int>(kKilled) || code == static_cast<int>(kRanToTheEnd))
      << mode << " killed before call " << call << " ended with " << code;
  return code == static_cast<int>(kKilled);
}

// One test's share of a scenario: its kills at every call, each recovered
// whole, or the double faults of one of `kShares` shares of the kills from
// the commit point on (every kShares-th of them), so that the double faults
// too run side by side.
constexpr int kShares = 2;
struct KillCase {
  Scenario scenario;
  int share;  // 0: every kill recovered whole; 1 to kShares: that share's double faults
};

// The kills of one test, and the double faults it asks for.
Counts kills(const KillCase& c) {
  const Scenario& s = c.scenario;
  const std::vector<std::string> args = testing::run_args(s);
  // A whole run first, for the names of its calls and where its commit
  // point begins.
  prepare(s);
  testing::FaultyFileSystem probe;
  EXPECT_EQ(testing::run_in_process(args, probe).status, 0);
  const std::vector<std::string> calls = probe.detailed_log();
  const int commit = testing::commit_call(calls);

  Counts counts;
  for (int run_call = c.share == 0 ? 1 : commit + c.share - 1; run_call < 100000;
       run_call += c.share == 0 ? 1 : kShares) {
    prepare(s);
    if (!killed_at("run", args, run_call)) break;
    ++counts.kills;
    const std::string killed =
        std::string(s.what) + ": run killed before call " + std::to_string(run_call) +
        " (in a whole run: " +
        (static_cast<std::size_t>(run_call) <= calls.size() ? calls[run_call - 1] : "?") + ")";
    for (int recovery_call = 1; c.share != 0; ++recovery_call) {
      // The state the run left, made again by the same kill: a copy of the
      // files would lose which names are links of one file.
      if (recovery_call > 1) {
        prepare(s);
        EXPECT_TRUE(killed_at("run", args, run_call));
      }
      // A recovery that made all its calls has recovered the folder
      // wholly, as the one below would.
      if (!killed_at("recover", s.maps, recovery_call)) break;
      ++counts.double_faults;
      recover_with(real_file_system(), s.maps);
      Counts ignored;
      expect_whole(s, killed + ", its recovery before call " + std::to_string(recovery_call),
                   &ignored);
    }
    recover_with(real_file_system(), s.maps);
    expect_whole(s, killed, &counts);
  }
  return counts;
}

const Scenario kSimple = {"simple, an old backup", false, true};
const KillCase kCases[] = {
    {kSimple, 0},
    {kSimple, 1},
    {kSimple, 2},
    {{"numbered, an old backup", true, true}, 0},
    {{"simple, no old backup", false, false}, 0},
    {{"three maps in two folders, simple, old backups", false, true, testing::kThreeMaps}, 0},
};

std::string where(const KillCase& c) {
  return c.share == 0 ? std::string()
                      : "recoveries killed, share " + std::to_string(c.share) + " of " +
                            std::to_string(kShares) + ", ";
}

void PrintTo(const KillCase& c, std::ostream* out) { *out << where(c) << c.scenario.what; }

// Each scenario, and each share of its double faults, is a test of its own,
// so that their sweeps, each some hundreds of children, run side by side.
class WindowsKills : public ::testing::TestWithParam<KillCase> {};

TEST_P(WindowsKills, EveryMapIsWhollyOldOrNewAfterTheRecovery) {
  testing::ScopedTempDir dir;
  const KillCase& c = GetParam();
  const Counts counts = kills(c);
  testing::print_counts(where(c), c.scenario, counts);
  EXPECT_GT(counts.kills, 0) << c.scenario.what;
  if (c.share == 0) {
    testing::expect_both_outcomes(c.scenario, counts);
  } else {
    EXPECT_GT(counts.double_faults, 0) << c.scenario.what;
  }
}

INSTANTIATE_TEST_SUITE_P(WindowsKill, WindowsKills, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<KillCase>& param_info) {
                           const KillCase& c = param_info.param;
                           return testing::name_of(c.scenario) +
                                  (c.share == 0 ? std::string()
                                                : "RecoveriesKilled" + std::to_string(c.share));
                         });

}  // namespace
}  // namespace skarnel
