// A run killed at each call of the seam in turn, then another program
// (a map compiler) writing a new map and renaming it over the map, as
// compilers do, then two replace runs. The runs leave no hidden name, and
// with numbered backups every version that was on disk after the kill is
// still there: the old backup, the compiler's map and the previous map that
// the dead run had kept aside, which is no longer the map's version.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/faulty_file_system.h"
#include "tests/killed_run.h"
#include "tests/map_fixture.h"
#include "tests/test_util.h"

namespace skarnel {
namespace {

using testing::as_string;
using testing::build_map;

bool no_hidden_names() {
  for (const std::string& name : testing::list_folder()) {
    if (name.rfind(".skarnel-", 0) == 0) return false;
  }
  return true;
}

std::set<std::string> versions_here() {
  std::set<std::string> versions;
  for (const auto& [name, bytes] : testing::snapshot_folder()) versions.insert(bytes);
  return versions;
}

TEST(OutsideWrite, AMapWrittenBetweenAKillAndTheNextRunsLosesNoVersion) {
  const std::string old_map = as_string(build_map({"wall", "old"}));
  const std::string compiled = as_string(build_map({"wall", "compiled"}));
  const std::string older = testing::kOlderBackup;
  for (const bool numbered : {true, false}) {
    SCOPED_TRACE(numbered ? "numbered" : "simple");
    testing::ScopedTempDir dir;
    std::vector<std::string> args = {"-f", "s.txt", "m.bsp"};
    if (numbered) args.insert(args.begin(), "--backup=numbered");
    int kills = 0;
    int kept_aside = 0;
    int kept_lines = 0;
    for (int call = 1;; ++call) {
      SCOPED_TRACE("killed before call " + std::to_string(call));
      ASSERT_LT(call, 100000);
      testing::reset_folder({{"m.bsp", old_map}, {"m.bak", older}, {"s.txt", "wall brick\n"}});
      if (!testing::killed_at(args, call)) break;
      ++kills;
      // The compiler writes its map beside the old one and renames it over.
      testing::write_file("compiler.tmp", compiled);
      std::filesystem::rename("compiler.tmp", "m.bsp");
      std::set<std::string> before;
      for (const auto& [name, bytes] : testing::snapshot_folder()) {
        if (bytes == old_map || bytes == older || bytes == compiled) before.insert(bytes);
      }
      for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE("run " + std::to_string(run) + " after the kill");
        testing::FaultyFileSystem fs;
        std::vector<std::string> verbose = args;
        verbose.insert(verbose.begin(), "--verbose");
        const testing::ToolResult result = testing::run_in_process(verbose, fs);
        ASSERT_EQ(result.status, 0) << result.err;
        // --verbose says where each version that is no longer in place went:
        // the previous map the dead run kept aside, and the new map it had
        // not yet put in place when it was committed.
        const std::string kept = "Recovered: kept ./.skarnel-";
        const std::string as = ", a version that is no longer in place\n";
        for (std::size_t at = result.out.find(kept); at != std::string::npos;
             at = result.out.find(kept, at + 1)) {
          const std::size_t end = result.out.find('\n', at) + 1;
          const std::string line = result.out.substr(at, end - at);
          ASSERT_GE(line.size(), kept.size() + as.size());
          EXPECT_EQ(line.substr(line.size() - as.size()), as) << result.out;
          const bool copy = line.find(".copy as m.bak.~") != std::string::npos;
          EXPECT_TRUE(copy || line.find(".new as m.bak.~") != std::string::npos) << line;
          kept_lines += copy ? 1 : 0;
        }
        EXPECT_TRUE(no_hidden_names());
        if (run == 1) {
          EXPECT_EQ(testing::read_file("m.bak"), compiled);
        }
        if (!numbered) continue;
        const std::set<std::string> now = versions_here();
        for (const std::string& version : before) EXPECT_EQ(now.count(version), 1U);
      }
      kept_aside += before.count(old_map) != 0 ? 1 : 0;
    }
    std::printf("%s: %d kills, %d left the previous map aside\n", numbered ? "numbered" : "simple",
                kills, kept_aside);
    EXPECT_GT(kept_aside, 0);
    EXPECT_GT(kept_lines, 0);
  }
}

}  // namespace
}  // namespace skarnel
