// Whole replace runs in this process, on a file system that fails one call
// at a time: the console text and exit status at every failure point, and
// the files each one leaves behind.
#include "app/run.h"

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>
#endif
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/failure_sweep.h"
#include "tests/faulty_file_system.h"
#include "tests/map_fixture.h"
#include "tests/test_util.h"
#include "textures/threads.h"

namespace skarnel {
namespace {

using testing::as_string;
using testing::build_map;
using testing::kBannerText;

const std::string kOldMap = as_string(build_map({"wall", "floor", "sky", "wall"}));
const std::string kNewMap = as_string(build_map({"brick", "tile", "sky", "brick"}));
using testing::kOlderBackup;
const std::vector<std::string> kArgs = {"-f", "s.txt", "m.bsp", "wall", "brick"};

void prepare() {
  testing::reset_folder({{"m.bsp", kOldMap}, {"m.bak", kOlderBackup}, {"s.txt", "floor tile\n"}});
}

// The run without a failure renames.
void expect_renamed(const testing::ToolResult& result) {
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(testing::read_file("m.bsp"), kNewMap);
}

TEST(RunSkarnel, EveryFailurePointEndsWithOneMessageAndEveryFileAsItWas) {
  testing::ScopedTempDir dir;
  const std::set<std::string> messages = {
      "",
      "Error: Cannot open file m.bsp\n",
      "Error: Cannot read file m.bsp\n",
      "Error: Failed to open file s.txt\n",
      "Error: Cannot read file s.txt\n",
      "Error: Cannot write file m.bsp\n",
      "Error: Cannot make backup m.bak\n",
  };
  testing::sweep_failing_calls(kArgs, prepare, expect_renamed, [&](const testing::FailedCall& run) {
    const testing::ToolResult& result = run.result;
    EXPECT_EQ(result.out, kBannerText);
    EXPECT_EQ(messages.count(result.err), 1U) << result.err;
    // A stop request is no failure to tell: nothing is said, every file is
    // as it was, and the signal (not delivered here) ends the run.
    const bool stop = run.what == "stop_requested";
    EXPECT_EQ(result.status, result.err.empty() && !stop ? 0 : 1);
    if (stop) {
      EXPECT_EQ(result.err, "");
    }
    auto now = testing::snapshot_folder();
    if (result.status != 0) {
      EXPECT_EQ(now, run.before);
      return;
    }
    // A swap file read that fails part-way stops the run: a run that
    // succeeds renamed by every pair.
    EXPECT_EQ(now["m.bsp"], kNewMap);
    EXPECT_EQ(now["m.bak"], kOldMap);
    now.erase("m.bsp");
    now.erase("m.bak");
    now.erase("s.txt");
    // Only a temporary file whose removal failed may be left.
    EXPECT_LE(now.size(), run.what == "remove" ? 1U : 0U);
  });
}

// The number (from 1) of the first call in `log` (a detailed log) that is
// `what` and mentions `about`.
int call_about(const std::vector<std::string>& log, const std::string& what,
               const std::string& about) {
  for (std::size_t i = 0; i < log.size(); ++i) {
    if (log[i].rfind(what + " ", 0) == 0 && log[i].find(about) != std::string::npos) {
      return static_cast<int>(i) + 1;
    }
  }
  return 0;
}

std::vector<std::string> clean_detailed_log() {
  prepare();
  testing::FaultyFileSystem fs;
  const testing::ToolResult result = testing::run_in_process(kArgs, fs);
  EXPECT_EQ(result.status, 0) << result.err;
  return fs.detailed_log();
}

TEST(RunSkarnel, AnExceptionAtEveryCallEndsOutOfMemoryWithEveryFileAsItWas) {
  testing::ScopedTempDir dir;
  int thrown = 0;
  const std::vector<std::string> log = testing::sweep_failing_calls(
      kArgs, prepare, expect_renamed,
      [&](const testing::FailedCall& run) {
        const testing::ToolResult& result = run.result;
        EXPECT_EQ(result.out, kBannerText);
        if (result.status == 0) {
          // Thrown while tidying after the commit, or not at all (a close).
          EXPECT_EQ(result.err, "");
          EXPECT_EQ(testing::read_file("m.bsp"), kNewMap);
          EXPECT_EQ(testing::read_file("m.bak"), kOldMap);
          return;
        }
        ++thrown;
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, "Error: Out of memory\n");
        EXPECT_EQ(testing::snapshot_folder(), run.before);
      },
      testing::Fault::kThrow);
  EXPECT_GT(thrown, static_cast<int>(log.size()) / 2);
}

struct PointCase {
  const char* what;
  std::string call;
  std::string about;  // a path the call concerns, or part of it
  int status;
  std::string err;
};

TEST(RunSkarnel, NamedFailurePointsGiveTheirMessages) {
  testing::ScopedTempDir dir;
  const std::vector<std::string> log = clean_detailed_log();
  const std::vector<PointCase> cases = {
    {"the -f file cannot be opened", "open_read", "s.txt", 1, "Error: Failed to open file s.txt\n"},
    {"no default swap file", "open_read", "skarnel.map", 0, ""},
    // Half a swap file would rename by some pairs and still replace the
    // backup: a failure told as a success.
    {"the -f file cannot be read", "read", "s.txt", 1, "Error: Cannot read file s.txt\n"},
    {"the map cannot be opened", "open_read", "m.bsp", 1, "Error: Cannot open file m.bsp\n"},
    {"the lock cannot be taken", "lock", "m.bsp", 1, "Error: Cannot write file m.bsp\n"},
    {"the header cannot be read", "read_at", "m.bsp", 1, "Error: Cannot read file m.bsp\n"},
    {"the folder cannot be listed", "list_folder", ".", 1, "Error: Cannot write file m.bsp\n"},
    {"the new map cannot be written", "write", "", 1, "Error: Cannot write file m.bsp\n"},
    {"the new map cannot be synced", "sync", "", 1, "Error: Cannot write file m.bsp\n"},
#if !defined(_WIN32)  // where unnamed files are
    {"the new map cannot be named", "give_name", ".new", 1, "Error: Cannot write file m.bsp\n"},
#endif
    {"the previous map cannot be linked", "link", "m.bsp -> ", 1,
     "Error: Cannot make backup m.bak\n"},
    {"the old backup cannot be locked", "lock", "m.bak", 1, "Error: Cannot make backup m.bak\n"},
    {"the old backup cannot be kept", "link", "m.bak -> ", 1, "Error: Cannot make backup m.bak\n"},
#if !defined(_WIN32)
    {"the journal cannot be named", "give_name", ".journal", 1, "Error: Cannot write file m.bsp\n"},
#endif
    // The commit point is not on the disk while its folder is not.
    {"the journal's folder cannot be synced", "sync_folder", ".", 1,
     "Error: Cannot write file m.bsp\n"},
    // Before any name moved the run is still undone, its journal first.
    {"the final rename fails", "rename", "-> m.bsp", 1, "Error: Cannot write file m.bsp\n"},
    // Once one has, a failed step is tried again, and then done.
    {"the backup cannot be put in place", "rename", "-> m.bak", 0, ""},
    {"the old backup cannot be removed", "remove", ".old", 0, ""},
    {"the journal cannot be removed", "remove", ".journal", 0, ""},
  };
  for (const PointCase& c : cases) {
    SCOPED_TRACE(c.what);
    const int fail_at = call_about(log, c.call, c.about);
    ASSERT_NE(fail_at, 0);
    prepare();
    const auto before = testing::snapshot_folder();
    testing::FaultyFileSystem fs(fail_at);
    const testing::ToolResult result = testing::run_in_process(kArgs, fs);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, kBannerText);
    EXPECT_EQ(result.err, c.err);
    if (c.status != 0) {
      EXPECT_EQ(testing::snapshot_folder(), before);
    } else {
      EXPECT_EQ(testing::read_file("m.bsp"), kNewMap);
      EXPECT_EQ(testing::read_file("m.bak"), kOldMap);
    }
  }
}

TEST(RunSkarnel, AMapChangedByAnotherProgramIsNotOverwritten) {
  testing::ScopedTempDir dir;
  const std::string compiled = as_string(build_map({"fresh", "geometry"}));
#if defined(_WIN32)
  // Windows lets no one rename over a file that the run has open.
  for (const bool in_place : {true}) {
#else
  for (const bool in_place : {false, true}) {
#endif
    SCOPED_TRACE(in_place ? "rewritten in place" : "replaced by a new file");
    prepare();
    testing::FaultyFileSystem fs;
    bool changed = false;
    // Between the read and the write-back, as a map compiler would.
    fs.before_call = [&](int, const std::string& what) {
      if (what != "sync" || changed) return;
      changed = true;
      if (in_place) {
        testing::write_file("m.bsp", compiled);
        std::filesystem::last_write_time(
            "m.bsp", std::filesystem::last_write_time("m.bsp") + std::chrono::hours(1));
      } else {
        testing::write_file("compiled.tmp", compiled);
        ASSERT_EQ(rename("compiled.tmp", "m.bsp"), 0);
      }
    };
    const testing::ToolResult result = testing::run_in_process(kArgs, fs);
    EXPECT_TRUE(changed);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, kBannerText);
    EXPECT_EQ(result.err, "Error: m.bsp changed during the run\n");
    EXPECT_EQ(testing::snapshot_folder(),
              (std::map<std::string, std::string>{
                  {"m.bak", kOlderBackup}, {"m.bsp", compiled}, {"s.txt", "floor tile\n"}}));
  }
}

// A map renamed over while the report reads it was readable: it changed.
// Windows refuses to rename over a file that is open, so there this cannot
// happen.
#if !defined(_WIN32)
TEST(RunSkarnel, AMapRenamedOverWhileItIsReadHasChanged) {
  testing::ScopedTempDir dir;
  for (const bool dry_run : {false, true}) {
    SCOPED_TRACE(dry_run ? "dry run" : "report");
    prepare();
    testing::FaultyFileSystem fs;
    int reads = 0;
    fs.before_call = [&](int, const std::string& what) {
      if (what != "read_at" || ++reads != 2) return;
      testing::write_file("compiled.tmp", kNewMap);
      std::filesystem::rename("compiled.tmp", "m.bsp");
    };
    const std::vector<std::string> args =
        dry_run ? std::vector<std::string>{"--dry-run", "m.bsp", "wall", "brick"}
                : std::vector<std::string>{"-l", "m.bsp"};
    const testing::ToolResult result = testing::run_in_process(args, fs);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, kBannerText);
    EXPECT_EQ(result.err, "Error: m.bsp changed during the run\n");
  }
}
#endif

// A map large enough to be read and renamed on several threads where the
// machine has processors to spare.
const std::string& large_map() {
  static const std::string map = [] {
    std::vector<std::string> names;
    const char* const kNames[] = {"wall", "floor", "sky"};
    for (int i = 0; i < 110000; ++i) names.emplace_back(kNames[i % 3]);
    return as_string(build_map(names));
  }();
  return map;
}

bool threads_to_spare() { return threads_for_faces(110000, available_cores()) > 1; }

// A map rewritten in place (same size, new bytes) while a report reads it
// on several threads is one event with one message, whichever thread
// finds it.
TEST(RunSkarnel, AMapRewrittenWhileThreadsReadItHasChanged) {
  if (!threads_to_spare()) GTEST_SKIP() << "one processor: the map is read on one thread";
  testing::ScopedTempDir dir;
  for (const int at : {3, 40, 200}) {
    SCOPED_TRACE("rewritten before read " + std::to_string(at));
    testing::write_file("m.bsp", large_map());
    testing::FaultyFileSystem fs;
    int reads = 0;
    fs.before_call = [&](int, const std::string& what) {
      if (what != "read_at" || ++reads != at) return;
      {
        std::fstream out("m.bsp", std::ios::in | std::ios::out | std::ios::binary);
        out.seekp(200);
        out.put('x');
      }
      std::filesystem::last_write_time(
          "m.bsp", std::filesystem::last_write_time("m.bsp") + std::chrono::seconds(1));
    };
    const testing::ToolResult result = testing::run_in_process({"-l", "m.bsp"}, fs);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, kBannerText);
    EXPECT_EQ(result.err, "Error: m.bsp changed during the run\n");
  }
}

// A thread start refused (EAGAIN under a process limit) leaves the run to
// the threads it has: the same bytes, on the console and in the files.
TEST(RunSkarnel, ARunWithAThreadRefusedGivesTheBytesOfOneWithThreads) {
  if (!threads_to_spare()) GTEST_SKIP() << "one processor: no thread is started";
  testing::ScopedTempDir dir;
  const std::vector<std::vector<std::string>> jobs = {
      {"-l", "m.bsp"}, {"--verbose", "m.bsp", "wall", "brick"}, {"--dry-run", "m.bsp", "sky", "x"}};
  for (const std::vector<std::string>& args : jobs) {
    SCOPED_TRACE(args[0]);
    std::vector<testing::ToolResult> results;
    std::vector<testing::Snapshot> files;
    for (const int starts : {-1, 0, 1, 2}) {
      testing::reset_folder({{"m.bsp", large_map()}});
      refuse_thread_start(starts);
      testing::FaultyFileSystem fs;
      results.push_back(testing::run_in_process(args, fs));
      refuse_thread_start(-1);
      files.push_back(testing::snapshot_folder());
    }
    EXPECT_EQ(results[0].status, 0) << results[0].err;
    for (std::size_t i = 1; i < results.size(); ++i) {
      EXPECT_EQ(results[i].status, results[0].status);
      EXPECT_EQ(results[i].out, results[0].out);
      EXPECT_EQ(results[i].err, results[0].err);
      EXPECT_TRUE(files[i] == files[0]);
    }
  }
}

// Every failure point of a report read on several threads, and an
// allocation that fails there: one message, or the report of a clean run.
// The read is made of thousands of calls; every call that is not a read,
// and reads spread over the whole map, fail in turn.
TEST(RunSkarnel, EveryFailurePointOfAThreadedReadEndsWithOneMessage) {
  if (!threads_to_spare()) GTEST_SKIP() << "one processor: the map is read on one thread";
  testing::ScopedTempDir dir;
  testing::write_file("m.bsp", large_map());
  for (const std::vector<std::string>& args : {std::vector<std::string>{"-l", "m.bsp"},
                                               std::vector<std::string>{"-l", "--maps", "m.bsp"}}) {
    SCOPED_TRACE(args[1]);
    testing::FaultyFileSystem clean;
    const testing::ToolResult whole = testing::run_in_process(args, clean);
    ASSERT_EQ(whole.status, 0) << whole.err;
    const std::vector<std::string> log = clean.log();
    int reads = 0;
    for (int fail_at = 1; fail_at <= static_cast<int>(log.size()); ++fail_at) {
      const std::string& call = log[static_cast<std::size_t>(fail_at - 1)];
      if (call == "read_at" && ++reads % 97 != 1) continue;
      for (const bool throws : {false, true}) {
        SCOPED_TRACE("call " + std::to_string(fail_at) + " (" + call + ")" +
                     (throws ? " throws" : " fails"));
        testing::FaultyFileSystem fs(fail_at);
        fs.throw_instead = throws;
        const testing::ToolResult result = testing::run_in_process(args, fs);
        if (result.status == 0) {
          EXPECT_EQ(result.out, whole.out);
          EXPECT_EQ(result.err, "");
          continue;
        }
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, kBannerText);
        EXPECT_TRUE(result.err == "Error: Cannot read file m.bsp\n" ||
                    result.err == "Error: Cannot open file m.bsp\n" ||
                    result.err == "Error: Out of memory\n")
            << result.err;
      }
    }
    EXPECT_GT(reads, 1000);
  }
}

#if !defined(_WIN32)
// A run in a child process, with the machine's own signal handling.
struct ChildRun {
  int status = -1;  // exit status, or 128 + signal
  std::string err;
};

// Runs `args` in a child that first calls `setup`, on a file system that
// calls `hook` before each call; a child that hangs is ended by SIGALRM.
ChildRun run_in_child(const std::vector<std::string>& args, const std::function<void()>& setup,
                      const std::function<void(testing::FaultyFileSystem&)>& hook) {
  constexpr unsigned kWatchdogSeconds = 60;
  std::FILE* err = testing::temporary_stream();
  if (err == nullptr) throw std::runtime_error("no temporary stream");
  const pid_t child = fork();
  if (child == 0) {
    (void)alarm(kWatchdogSeconds);
    // As a shell starts a program, whatever runs in this process did before.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) {
      (void)std::signal(signal, SIG_DFL);
    }
    setup();
    testing::FaultyFileSystem fs;
    fs.real_signals = true;
    fs.before_call = [&](int, const std::string&) { hook(fs); };
    std::vector<std::string> strings = {"skarnel"};
    strings.insert(strings.end(), args.begin(), args.end());
    std::vector<const char*> argv;
    for (const std::string& text : strings) argv.push_back(text.c_str());
    argv.push_back(nullptr);
    std::FILE* out = testing::temporary_stream();
    _exit(run_skarnel(static_cast<int>(strings.size()), argv.data(), out, err, fs, fs));
  }
  ChildRun run;
  int status = 0;
  (void)waitpid(child, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  (void)std::fseek(err, 0, SEEK_SET);
  char piece[4096];
  for (std::size_t got = 0; (got = std::fread(piece, 1, sizeof piece, err)) > 0;) {
    run.err.append(piece, got);
  }
  (void)std::fclose(err);
  return run;
}

// Started under nohup (SIGHUP ignored) or as a script's background job
// (SIGINT ignored), a run ignores that signal in its write-back too.
TEST(RunSignals, ASignalIgnoredWhenTheRunStartsStaysIgnoredInTheWriteBack) {
  testing::ScopedTempDir dir;
  for (const int signal : {SIGHUP, SIGINT}) {
    for (const std::string call : {"write", "rename", "link"}) {
      SCOPED_TRACE(std::string(strsignal(signal)) + " before the first " + call);
      prepare();
      bool sent = false;
      const ChildRun run = run_in_child(
          kArgs, [signal] { (void)std::signal(signal, SIG_IGN); },
          [&](testing::FaultyFileSystem& fs) {
            if (sent || fs.log().back() != call) return;
            sent = true;
            (void)raise(signal);
          });
      EXPECT_EQ(run.status, 0);
      EXPECT_EQ(run.err, "");
      EXPECT_EQ(testing::read_file("m.bsp"), kNewMap);
      EXPECT_EQ(testing::read_file("m.bak"), kOldMap);
    }
  }
}

// SIGTERM before every call of a replace run: the run either ends as it
// would have without it, or undoes everything, says nothing and dies by
// the signal. Nothing failed, so no message says that something did.
TEST(RunSignals, AStopAtAnyStepSaysNothingFalseAndUndoesEverything) {
  testing::ScopedTempDir dir;
  prepare();
  testing::FaultyFileSystem probe;
  ASSERT_EQ(testing::run_in_process(kArgs, probe).status, 0);
  int stopped = 0;
  for (int at = 1; at <= probe.calls() + 1; ++at) {
    SCOPED_TRACE("SIGTERM before call " + std::to_string(at));
    prepare();
    const testing::Snapshot before = testing::snapshot_folder();
    int calls = 0;
    const ChildRun run = run_in_child(
        kArgs, [] {},
        [&](testing::FaultyFileSystem&) {
          if (++calls == at) (void)raise(SIGTERM);
        });
    EXPECT_EQ(run.err, "");
    if (run.status == 0) {
      EXPECT_EQ(testing::read_file("m.bsp"), kNewMap);
      continue;
    }
    ++stopped;
    EXPECT_EQ(run.status, 128 + SIGTERM);
    EXPECT_TRUE(testing::snapshot_folder() == before);
  }
  EXPECT_GT(stopped, 0);
}

// Another program holds the old backup's lock and does not let go: a
// stop asked for meanwhile ends the wait at once, with every file as it was.
TEST(RunSignals, AStopEndsAWaitForAnotherProgramsLockOnTheOldBackup) {
  testing::ScopedTempDir dir;
  for (const int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(strsignal(signal));
    prepare();
    const testing::Snapshot before = testing::snapshot_folder();
    const int holder = open("m.bak", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX), 0);
    bool sent = false;
    const ChildRun run = run_in_child(
        kArgs, [] {},
        [&](testing::FaultyFileSystem& fs) {
          if (sent || fs.detailed_log().back() != "lock m.bak") return;
          sent = true;
          (void)raise(signal);
        });
    (void)close(holder);
    EXPECT_EQ(run.status, 128 + signal);
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(testing::snapshot_folder() == before);
  }
}
#endif

}  // namespace
}  // namespace skarnel
