// A replace run on one map repairs the dead runs of the other maps of its
// folder too, not only its own map's: a run (on one map, or on three with
// --maps) is killed at each call of the seam in turn, then a run on another
// map of the folder runs. Each map of the dead run is then whole, its backup
// holds the version that goes with it, and no hidden name is left. A dead
// run whose map is held by a live run stays for that run.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <cstdio>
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

struct Layout {
  const char* what;
  std::vector<std::string> maps;  // of the run that is killed
  bool numbered;
};

std::string old_of(const std::string& map) { return as_string(build_map({"wall", map})); }
std::string new_of(const std::string& map) { return as_string(build_map({"brick", map})); }
std::string older_of(const std::string& map) { return "older backup of " + map + "\n"; }
std::string backup_of(const std::string& map) { return map.substr(0, map.size() - 4) + ".bak"; }

void prepare(const std::vector<std::string>& maps) {
  std::vector<std::pair<std::string, std::string>> files = {{"s.txt", "wall brick\n"},
                                                            {"a.bsp", old_of("a.bsp")}};
  for (const std::string& map : maps) {
    files.emplace_back(map, old_of(map));
    files.emplace_back(backup_of(map), older_of(map));
  }
  testing::reset_folder(files);
}

// Each map of the dead run old or new, with the backup that goes with it.
void expect_repaired(const Layout& layout, int* old_maps, int* new_maps) {
  testing::Snapshot expected = {
      {"s.txt", "wall brick\n"}, {"a.bsp", new_of("a.bsp")}, {"a.bak", old_of("a.bsp")}};
  const testing::Snapshot now = testing::snapshot_folder();
  std::vector<std::pair<std::string, std::string>> labels;
  for (const std::string& map : layout.maps) {
    const auto found = now.find(map);
    ASSERT_NE(found, now.end()) << map;
    const bool replaced = found->second == new_of(map);
    if (replaced) {
      ++*new_maps;
    } else {
      ++*old_maps;
    }
    expected[map] = replaced ? new_of(map) : old_of(map);
    expected[backup_of(map)] = replaced ? old_of(map) : older_of(map);
    if (replaced && layout.numbered) expected[backup_of(map) + ".~1~"] = older_of(map);
    labels.emplace_back("<old " + map + ">", old_of(map));
    labels.emplace_back("<new " + map + ">", new_of(map));
  }
  labels.emplace_back("<old a.bsp>", old_of("a.bsp"));
  labels.emplace_back("<new a.bsp>", new_of("a.bsp"));
  EXPECT_EQ(testing::labelled(now, labels), testing::labelled(expected, labels));
}

TEST(FolderRecovery, ARunOnAnotherMapRepairsEveryDeadRunOfTheFolder) {
  const std::vector<Layout> layouts = {
      {"one map", {"b.bsp"}, false},
      {"one map, numbered", {"b.bsp"}, true},
      {"three maps", {"b.bsp", "c.bsp", "d.bsp"}, false},
      {"three maps, numbered", {"b.bsp", "c.bsp", "d.bsp"}, true},
  };
  for (const Layout& layout : layouts) {
    testing::ScopedTempDir dir;
    std::vector<std::string> args = {"-f", "s.txt"};
    if (layout.numbered) args.insert(args.begin(), "--backup=numbered");
    if (layout.maps.size() > 1) args.emplace_back("--maps");
    args.insert(args.end(), layout.maps.begin(), layout.maps.end());
    std::vector<std::string> next = {"-f", "s.txt", "a.bsp"};
    if (layout.numbered) next.insert(next.begin(), "--backup=numbered");
    int kills = 0;
    int old_maps = 0;
    int new_maps = 0;
    for (int call = 1;; ++call) {
      SCOPED_TRACE(std::string(layout.what) + ": killed before call " + std::to_string(call));
      ASSERT_LT(call, 100000) << "the run never ends";
      prepare(layout.maps);
      if (!testing::killed_at(args, call)) break;
      ++kills;
      testing::FaultyFileSystem fs;
      const testing::ToolResult result = testing::run_in_process(next, fs);
      ASSERT_EQ(result.status, 0) << result.err;
      expect_repaired(layout, &old_maps, &new_maps);
    }
    std::printf("%s: %d kills; after the next run on another map %d maps were old, %d new\n",
                layout.what, kills, old_maps, new_maps);
    EXPECT_GT(old_maps, 0);
    EXPECT_GT(new_maps, 0);
  }
}

TEST(FolderRecovery, ADeadRunWhoseMapIsHeldStaysForTheRunThatHoldsIt) {
  testing::ScopedTempDir dir;
  // Killed just after its old backup got its second name: every file of the
  // run but the unfinished new map would be repaired.
  const std::vector<std::string> args = {"-f", "s.txt", "b.bsp"};
  int call = 1;
  for (;; ++call) {
    ASSERT_LT(call, 100000);
    prepare({"b.bsp"});
    ASSERT_TRUE(testing::killed_at(args, call));
    bool copied = false;
    bool kept = false;
    for (const auto& [name, bytes] : testing::snapshot_folder()) {
      copied = copied || name.find(".copy") != std::string::npos;
      kept = kept || name.find(".old") != std::string::npos;
    }
    if (copied && kept) break;
  }
  // Another program reads b.bsp, and holds its lock.
  const int fd = open("b.bsp", O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_SH), 0);
  testing::Snapshot before = testing::snapshot_folder();
  testing::FaultyFileSystem fs;
  const testing::ToolResult result = testing::run_in_process({"-f", "s.txt", "a.bsp"}, fs);
  EXPECT_EQ(result.status, 0) << result.err;
  // Only the unfinished new map went, which no live run could be using.
  for (auto it = before.begin(); it != before.end();) {
    it = it->first.find(".new") != std::string::npos ? before.erase(it) : std::next(it);
  }
  before["a.bsp"] = new_of("a.bsp");
  before["a.bak"] = old_of("a.bsp");
  EXPECT_EQ(testing::snapshot_folder(), before);
  close(fd);
  // Once nothing holds it, the next run repairs it: it had not committed.
  const testing::ToolResult later = testing::run_in_process({"-f", "s.txt", "a.bsp"}, fs);
  EXPECT_EQ(later.status, 0) << later.err;
  EXPECT_EQ(testing::snapshot_folder(), (testing::Snapshot{{"s.txt", "wall brick\n"},
                                                           {"a.bsp", new_of("a.bsp")},
                                                           {"a.bak", new_of("a.bsp")},
                                                           {"b.bsp", old_of("b.bsp")},
                                                           {"b.bak", older_of("b.bsp")}}));
}

}  // namespace
}  // namespace skarnel
