// Replace runs over three maps in this process, on a file system that fails
// one call at a time: until the last map is in place, every failure leaves
// every file of every folder as it was, with one message naming the map (or
// backup) concerned; a run that succeeds has replaced every map.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/failure_sweep.h"
#include "tests/map_fixture.h"
#include "tests/test_util.h"

namespace skarnel {
namespace {

using testing::as_string;
using testing::build_map;
using testing::kBannerText;

const std::vector<std::string> kMaps = {"one/a.bsp", "one/b.bsp", "two/c.bsp"};
const std::map<std::string, std::string> kBackups = {
    {"one/a.bsp", "one/a.bak"}, {"one/b.bsp", "one/b.bak"}, {"two/c.bsp", "two/c.bak"}};

std::string old_map(const std::string& path) {
  return as_string(build_map({"wall", path, "floor", "wall"}));
}
std::string new_map(const std::string& path) {
  return as_string(build_map({"brick", path, "tile", "brick"}));
}

void prepare() {
  for (const std::string& name : testing::list_folder()) std::filesystem::remove_all(name);
  std::filesystem::create_directory("one");
  std::filesystem::create_directory("two");
  for (const std::string& map : kMaps) testing::write_file(map, old_map(map));
  // Older backups beside two of the maps; the third has none yet.
  testing::write_file("one/a.bak", std::string("an older backup of a\n"));
  testing::write_file("two/c.bak", std::string("an older backup of c\n"));
  testing::write_file("s.txt", std::string("wall brick\nfloor tile\n"));
}

std::vector<std::string> args_for(bool verbose) {
  std::vector<std::string> args = {"-f", "s.txt", "--maps"};
  if (verbose) args.insert(args.begin(), "--verbose");
  args.insert(args.end(), kMaps.begin(), kMaps.end());
  return args;
}

std::set<std::string> possible_messages() {
  std::set<std::string> messages = {"Error: Failed to open file s.txt\n",
                                    "Error: Cannot read file s.txt\n",
                                    "Error: Cannot write to standard output\n"};
  for (const std::string& map : kMaps) {
    for (const char* form : {"Error: Cannot open file %\n", "Error: Cannot read file %\n",
                             "Error: Cannot write file %\n", "Error: % changed during the run\n"}) {
      std::string text = form;
      text.replace(text.find('%'), 1, map);
      messages.insert(text);
    }
    messages.insert("Error: Cannot make backup " + kBackups.at(map) + "\n");
  }
  return messages;
}

TEST(ManyMapsReplace, EveryFailurePointLeavesEveryFileOfEveryFolderAsItWas) {
  testing::ScopedTempDir dir;
  const std::set<std::string> messages = possible_messages();
  for (const bool verbose : {false, true}) {
    SCOPED_TRACE(verbose ? "--verbose" : "quiet");
    int failed_runs = 0;
    const auto replaced_every_map = [](const testing::ToolResult& whole) {
      ASSERT_EQ(whole.status, 0) << whole.err;
      for (const std::string& map : kMaps) ASSERT_EQ(testing::read_file(map), new_map(map));
    };
    const std::vector<std::string> log = testing::sweep_failing_calls(
        args_for(verbose), prepare, replaced_every_map, [&](const testing::FailedCall& run) {
          const testing::ToolResult& result = run.result;
          auto now = testing::snapshot_folder();
          if (result.status != 0) {
            ++failed_runs;
            EXPECT_EQ(result.status, 1);
            // A stop request is no failure to tell: the signal ends the run.
            if (run.what == "stop_requested") {
              EXPECT_EQ(result.err, "");
            } else {
              EXPECT_EQ(messages.count(result.err), 1U) << result.err;
            }
            EXPECT_TRUE(now == run.before);
            return;
          }
          EXPECT_EQ(result.err, "");
          // A swap file whose read fails stops the run: a run that succeeds
          // renamed by every pair.
          for (const std::string& map : kMaps) {
            EXPECT_TRUE(now[map] == new_map(map)) << map;
            EXPECT_TRUE(now[kBackups.at(map)] == old_map(map)) << map;
            now.erase(map);
            now.erase(kBackups.at(map));
          }
          now.erase("s.txt");
          now.erase("one");
          now.erase("two");
          // Only a name whose removal failed after the last commit may be left.
          EXPECT_LE(now.size(), run.what == "remove" ? 1U : 0U);
        });
    // Most calls come before the last commit.
    EXPECT_GT(failed_runs, static_cast<int>(log.size()) / 2);
  }
}

}  // namespace
}  // namespace skarnel
