// The exit status tells the truth: 0 when the map was replaced and the
// backup holds its previous bytes, anything else when every file is as it
// was. A signal is sent at every step of a replace run (in a child process,
// through the machine's own signal handling), and the summary of --verbose
// is written where it cannot be.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <string>
#include <vector>

#include "tests/faulty_file_system.h"
#include "tests/map_fixture.h"
#include "tests/test_util.h"

namespace skarnel {
namespace {

using testing::Snapshot;

const std::string& kOldMap = testing::wall_map();
const std::string& kNewMap = testing::brick_map();

void prepare() { testing::reset_folder({{"m.bsp", kOldMap}, {"m.bak", testing::kOlderBackup}}); }

Snapshot readable(const Snapshot& snapshot) {
  return testing::labelled(snapshot, {{kOldMap, "<old map>"}, {kNewMap, "<new map>"}});
}

// Runs the tool's entry in a child process whose file system raises
// `signal` just before call `at`, and returns how the child ended.
int run_with_signal_at(const std::vector<std::string>& args, int at, int signal) {
  const pid_t child = fork();
  if (child == 0) {
    testing::FaultyFileSystem fs;
    fs.real_signals = true;
    fs.before_call = [&](int call, const std::string&) {
      if (call == at) (void)raise(signal);
    };
    const testing::ToolResult result = testing::run_in_process(args, fs);
    _exit(result.status);
  }
  int status = 0;
  (void)waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(ExitStatus, ASignalAtAnyStepEndsTheRunAsItsStatusSays) {
  testing::ScopedTempDir dir;
  for (const bool verbose : {false, true}) {
    SCOPED_TRACE(verbose ? "--verbose" : "quiet");
    const std::vector<std::string> args =
        verbose ? std::vector<std::string>{"--verbose", "m.bsp", "wall", "brick"}
                : std::vector<std::string>{"m.bsp", "wall", "brick"};
    prepare();
    testing::FaultyFileSystem probe;
    ASSERT_EQ(testing::run_in_process(args, probe).status, 0);
    std::size_t final_rename = 0;
    for (std::size_t i = 0; i < probe.detailed_log().size(); ++i) {
      if (probe.detailed_log()[i].find("-> m.bsp") != std::string::npos) final_rename = i + 1;
    }
    ASSERT_NE(final_rename, 0U);
    const Snapshot finished = {{"m.bsp", kNewMap}, {"m.bak", kOldMap}};
    int ended_by_signal = 0;
    for (int at = 1; at <= probe.calls() + 1; ++at) {
      SCOPED_TRACE("SIGINT before call " + std::to_string(at));
      prepare();
      const Snapshot before = testing::snapshot_folder();
      const int status = run_with_signal_at(args, at, SIGINT);
      if (status == 0) {
        EXPECT_EQ(readable(testing::snapshot_folder()), readable(finished));
      } else {
        ++ended_by_signal;
        EXPECT_EQ(status, 128 + SIGINT);
        EXPECT_EQ(readable(testing::snapshot_folder()), readable(before));
        // Once the new map has its name, the run ends as it began to.
        EXPECT_LE(at, static_cast<int>(final_rename));
      }
    }
    EXPECT_GT(ended_by_signal, 0);
  }
}

TEST(ExitStatus, ASummaryThatCannotBeWrittenStopsTheRunBeforeTheMapIsReplaced) {
  testing::ScopedTempDir dir;
  for (const bool closed : {false, true}) {
    SCOPED_TRACE(closed ? "standard output closed" : "standard output full");
    prepare();
    const Snapshot before = testing::snapshot_folder();
    testing::ToolRun run;
    run.args = {"--verbose", "m.bsp", "wall", "brick"};
    if (closed) {
      run.close_stdout = true;
    } else {
      run.stdout_path = "/dev/full";
    }
    const testing::ToolResult result = testing::run_tool(run);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "Error: Cannot write to standard output\n");
    EXPECT_EQ(readable(testing::snapshot_folder()), readable(before));
  }
}

}  // namespace
}  // namespace skarnel
