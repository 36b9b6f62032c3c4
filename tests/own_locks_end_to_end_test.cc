// Runs over many maps whose files meet: two maps that share a numbered
// backup name, and a map that is another map's backup. A run holds the lock
// of each of its maps and of each backup it keeps, so either case used to
// wait for good on a lock the run held itself. The watchdog of each run
// (ToolRun.timeout_seconds) ends a run that waits, and the test then fails
// on its status; nothing is timed.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/map_fixture.h"
#include "tests/test_util.h"

namespace skarnel {
namespace {

using testing::as_string;
using testing::build_map;

// Long enough for any machine; a run that takes it is waiting on itself.
constexpr unsigned kWatchdogSeconds = 60;

testing::ToolResult run_watched(const std::vector<std::string>& args) {
  testing::ToolRun run;
  run.args = args;
  run.timeout_seconds = kWatchdogSeconds;
  return testing::run_tool(run);
}

TEST(OwnLocks, TwoMapsSharingANumberedBackupNameGiveEachVersionANumberOfItsOwn) {
  const std::string lower = as_string(build_map({"a", "lower"}));
  const std::string upper = as_string(build_map({"a", "upper"}));
  const std::string lower_new = as_string(build_map({"b", "lower"}));
  const std::string upper_new = as_string(build_map({"b", "upper"}));
  struct Case {
    const char* what;
    bool old_backup;
  };
  for (const Case& c : {Case{"no old backup", false}, Case{"an old backup", true}}) {
    SCOPED_TRACE(c.what);
    testing::ScopedTempDir dir;
    testing::write_file("a.bsp", lower);
    testing::write_file("a.BSP", upper);
    testing::write_file("s.txt", std::string("a b\n"));
    if (c.old_backup) testing::write_file("a.bak", std::string(testing::kOlderBackup));
    const testing::ToolResult result =
        run_watched({"--backup=numbered", "-f", "s.txt", "--maps", "a.bsp", "a.BSP"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, testing::kBannerText);
    // The versions by age: the old backup, then the maps' previous files in
    // the order the run put them in place; the newest has the backup name.
    testing::Snapshot expected = {{"a.bsp", lower_new}, {"a.BSP", upper_new}, {"s.txt", "a b\n"}};
    if (c.old_backup) {
      expected["a.bak.~1~"] = testing::kOlderBackup;
      expected["a.bak.~2~"] = lower;
    } else {
      expected["a.bak.~1~"] = lower;
    }
    expected["a.bak"] = upper;
    const std::vector<std::pair<std::string, std::string>> labels = {{"<a.bsp before>", lower},
                                                                     {"<a.BSP before>", upper},
                                                                     {"<a.bsp after>", lower_new},
                                                                     {"<a.BSP after>", upper_new}};
    EXPECT_EQ(testing::labelled(testing::snapshot_folder(), labels),
              testing::labelled(expected, labels));
  }
}

TEST(OwnLocks, AMapThatIsAnotherMapsBackupIsRefusedBeforeAnythingIsRead) {
  const std::string map = as_string(build_map({"a", "x"}));
  const std::string previous = as_string(build_map({"a", "y"}));
  struct Layout {
    const char* what;
    const char* other_map;  // the map that is m.bsp's backup
    void (*make)();         // after m.bsp, and the previous map at `other_map` or m.bak
  };
  const std::vector<Layout> layouts = {
      {"the backup name itself", "m.bak", [] {}},
      {"a hard link to the backup", "prev.bsp",
       [] { std::filesystem::create_hard_link("m.bak", "prev.bsp"); }},
      {"a symbolic link to the backup", "prev.bsp",
       [] { std::filesystem::create_symlink("m.bak", "prev.bsp"); }},
      {"a backup that is a symbolic link to the other map", "prev.bsp",
       [] {
         std::filesystem::rename("m.bak", "prev.bsp");
         std::filesystem::create_symlink("prev.bsp", "m.bak");
       }},
  };
  for (const Layout& layout : layouts) {
    for (const char* mode : {"--backup=simple", "--backup=numbered"}) {
      for (const bool backup_first : {false, true}) {
        SCOPED_TRACE(std::string(layout.what) + ", " + mode +
                     (backup_first ? ", backup first" : ", map first"));
        testing::ScopedTempDir dir;
        testing::write_file("m.bsp", map);
        testing::write_file("m.bak", previous);
        testing::write_file("s.txt", std::string("a b\n"));
        layout.make();
        std::vector<std::string> maps = {"m.bsp", layout.other_map};
        if (backup_first) std::swap(maps[0], maps[1]);
        std::vector<std::string> args = {mode, "-f", "s.txt", "--maps", maps[0], maps[1]};
        const std::string refusal =
            std::string("Error: ") + layout.other_map + " is the backup of m.bsp\n";
        const testing::Snapshot before = testing::snapshot_folder();
        const testing::ToolResult result = run_watched(args);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, testing::kBannerText);
        EXPECT_EQ(result.err, refusal);
        EXPECT_EQ(testing::snapshot_folder(), before);
        // A dry run refuses what the run would.
        args.insert(args.begin(), "--dry-run");
        const testing::ToolResult dry = run_watched(args);
        EXPECT_EQ(dry.status, 1);
        EXPECT_EQ(dry.err, refusal);
        // A report makes no backup, and reads both.
        const testing::ToolResult report = run_watched({"-l", "--maps", maps[0], maps[1]});
        EXPECT_EQ(report.status, 0) << report.err;
        EXPECT_EQ(testing::snapshot_folder(), before);
      }
    }
  }
}

}  // namespace
}  // namespace skarnel
