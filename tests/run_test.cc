// Whole replace runs in this process, on a file system that fails one call
// at a time: the console text and exit status at every failure point, and
// the files each one leaves behind.
#include "app/run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/faulty_file_system.h"
#include "tests/map_fixture.h"
#include "tests/test_util.h"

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
  for (const std::string& name : testing::list_folder()) std::filesystem::remove_all(name);
  testing::write_file("m.bsp", kOldMap);
  testing::write_file("m.bak", kOlderBackup);
  testing::write_file("s.txt", std::string("floor tile\n"));
}

std::vector<std::string> clean_log() {
  prepare();
  testing::FaultyFileSystem fs;
  const testing::ToolResult result = testing::run_in_process(kArgs, fs);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(testing::read_file("m.bsp"), kNewMap);
  return fs.log();
}

TEST(RunSkarnel, EveryFailurePointEndsWithOneMessageAndEveryFileAsItWas) {
  testing::ScopedTempDir dir;
  const std::vector<std::string> log = clean_log();
  const std::set<std::string> messages = {
      "",
      "Error: Cannot open file m.bsp\n",
      "Error: Cannot read file m.bsp\n",
      "Error: Failed to open file s.txt\n",
      "Error: Cannot read file s.txt\n",
      "Error: Cannot write file m.bsp\n",
      "Error: Cannot make backup m.bak\n",
  };
  for (int fail_at = 1; fail_at <= static_cast<int>(log.size()); ++fail_at) {
    SCOPED_TRACE("call " + std::to_string(fail_at) + " (" +
                 log[static_cast<std::size_t>(fail_at - 1)] + ") fails");
    prepare();
    const auto before = testing::snapshot_folder();
    testing::FaultyFileSystem fs(fail_at);
    const testing::ToolResult result = testing::run_in_process(kArgs, fs);
    EXPECT_EQ(result.out, kBannerText);
    EXPECT_EQ(messages.count(result.err), 1U) << result.err;
    EXPECT_EQ(result.status, result.err.empty() ? 0 : 1);
    auto now = testing::snapshot_folder();
    if (result.status != 0) {
      EXPECT_EQ(now, before);
      continue;
    }
    // A swap file read that fails part-way stops the run: a run that
    // succeeds renamed by every pair.
    EXPECT_EQ(now["m.bsp"], kNewMap);
    EXPECT_EQ(now["m.bak"], kOldMap);
    now.erase("m.bsp");
    now.erase("m.bak");
    now.erase("s.txt");
    // Only a temporary file whose removal failed may be left.
    EXPECT_LE(now.size(), log[static_cast<std::size_t>(fail_at - 1)] == "remove" ? 1U : 0U);
  }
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
  const std::vector<std::string> log = clean_log();
  int thrown = 0;
  for (int throw_at = 1; throw_at <= static_cast<int>(log.size()); ++throw_at) {
    SCOPED_TRACE("call " + std::to_string(throw_at) + " (" +
                 log[static_cast<std::size_t>(throw_at - 1)] + ") throws");
    prepare();
    const auto before = testing::snapshot_folder();
    testing::FaultyFileSystem fs(throw_at);
    fs.throw_instead = true;
    const testing::ToolResult result = testing::run_in_process(kArgs, fs);
    EXPECT_EQ(result.out, kBannerText);
    if (result.status == 0) {
      // Thrown while tidying after the commit, or not at all (a close).
      EXPECT_EQ(result.err, "");
      EXPECT_EQ(testing::read_file("m.bsp"), kNewMap);
      EXPECT_EQ(testing::read_file("m.bak"), kOldMap);
      continue;
    }
    ++thrown;
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "Error: Out of memory\n");
    EXPECT_EQ(testing::snapshot_folder(), before);
  }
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
    {"the final rename fails", "rename", "-> m.bsp", 1, "Error: Cannot write file m.bsp\n"},
    {"the backup cannot be put in place", "rename", "-> m.bak", 1,
     "Error: Cannot make backup m.bak\n"},
    {"the old backup cannot be removed", "remove", ".old", 0, ""},
    {"the folder cannot be synced", "sync_folder", ".", 0, ""},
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

}  // namespace
}  // namespace skarnel
