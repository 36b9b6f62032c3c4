// The replace job run from outside: the three sources of pairs, the backup
// names, and the write-back's failures, each checked on the console and on
// the bytes of every file left behind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <string>
#include <vector>

#include "tests/map_fixture.h"
#include "tests/test_util.h"

namespace skarnel {
namespace {

using testing::as_string;
using testing::build_map;
using testing::kBannerText;
using testing::list_folder;
using testing::read_file;
using testing::write_file;

const std::string kOldMap = as_string(build_map({"wall", "floor", "wall", "sky"}));
const std::string kNewMap = as_string(build_map({"brick", "floor", "brick", "sky"}));
const std::string kOlderBackup = "an older backup\n";

struct BackupCase {
  const char* what;
  std::vector<std::string> folders;
  std::string map_path;
  std::string backup_path;
  bool old_backup;
  std::vector<std::string> tree;  // everything in the folder afterwards
};

TEST(ReplaceEndToEnd, KeepsThePreviousFileUnderItsBackupName) {
  const std::vector<BackupCase> cases = {
      {"plain", {}, "arena1.bsp", "arena1.bak", false, {"arena1.bak", "arena1.bsp"}},
      {"old backup replaced", {}, "arena1.bsp", "arena1.bak", true, {"arena1.bak", "arena1.bsp"}},
      {"in a folder",
       {"maps"},
       "maps/arena1.bsp",
       "maps/arena1.bak",
       true,
       {"maps", "maps/arena1.bak", "maps/arena1.bsp"}},
      {"two dots", {}, "arena1.final.bsp", "arena1.bak", false, {"arena1.bak", "arena1.final.bsp"}},
      {"dot in the folder",
       {"maps.old"},
       "maps.old/arena1.bsp",
       "maps.bak",
       false,
       {"maps.bak", "maps.old", "maps.old/arena1.bsp"}},
      {"leading ./", {}, "./arena1.bsp", ".bak", true, {".bak", "arena1.bsp"}},
      {"no dot at all",
       {"maps"},
       "maps/arena1",
       "maps/arena1.bak",
       false,
       {"maps", "maps/arena1", "maps/arena1.bak"}},
  };
  for (const BackupCase& c : cases) {
    SCOPED_TRACE(c.what);
    testing::ScopedTempDir dir;
    for (const std::string& folder : c.folders) ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    write_file(c.map_path, kOldMap);
    if (c.old_backup) write_file(c.backup_path, kOlderBackup);
    const testing::ToolResult result = testing::run_tool({c.map_path, "wall", "brick"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, kBannerText);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(read_file(c.map_path), kNewMap);
    EXPECT_EQ(read_file(c.backup_path), kOldMap);
    // Nothing else is left behind: no temporary file in either folder.
    EXPECT_EQ(testing::list_tree(), c.tree);
  }
}

TEST(ReplaceEndToEnd, TakesPairsFromAllThreeSourcesInOrder) {
  testing::ScopedTempDir dir;
  write_file("m.bsp", as_string(build_map({"a", "b", "c", "d", "e"})));
  write_file("swaps.txt", std::string("; renames\nb from_file\r\nc from_file\nd from_file\n"));
  write_file("tool.map", std::string("c from_default\nd from_default\ne from_default\n"));
  testing::ToolRun run;
  run.argv0 = "./tool.exe";  // the default swap file is ./tool.map
  run.args = {"-f", "swaps.txt", "m.bsp", "a", "from_cli", "b", "from_cli"};
  const testing::ToolResult result = testing::run_tool(run);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(
      read_file("m.bsp"),
      as_string(build_map({"from_cli", "from_cli", "from_file", "from_file", "from_default"})));
}

TEST(ReplaceEndToEnd, DefaultSwapFileIsNamedAfterTheInvocationName) {
  testing::ScopedTempDir dir;
  write_file("skarnel.map", std::string("wall brick\n"));
  write_file(".map", std::string("wall stone\n"));
  for (const auto& [argv0, name] :
       {std::pair<std::string, std::string>{"skarnel", "brick"}, {"./skarnel", "stone"}}) {
    SCOPED_TRACE(argv0);
    write_file("m.bsp", as_string(build_map({"wall"})));
    testing::ToolRun run;
    run.argv0 = argv0;
    run.args = {"m.bsp"};
    const testing::ToolResult result = testing::run_tool(run);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(read_file("m.bsp"), as_string(build_map({name})));
  }
}

TEST(ReplaceEndToEnd, NoPairsStillWritesTheSameBytesBack) {
  testing::ScopedTempDir dir;
  write_file("m.bsp", kOldMap);
  const testing::ToolResult result = testing::run_tool({"m.bsp"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, kBannerText);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(read_file("m.bsp"), kOldMap);
  EXPECT_EQ(read_file("m.bak"), kOldMap);
}

TEST(ReplaceEndToEnd, ReadsASwapFileFromAPipe) {
  testing::ScopedTempDir dir;
  write_file("m.bsp", kOldMap);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], "wall brick\n", 11), 11);
  close(fds[1]);
  const testing::ToolResult result =
      testing::run_tool({"-f", "/dev/fd/" + std::to_string(fds[0]), "m.bsp"});
  close(fds[0]);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(read_file("m.bsp"), kNewMap);
}

TEST(ReplaceEndToEnd, AMissingSwapFileStopsBeforeTheDefaultOneIsOpened) {
  testing::ScopedTempDir dir;
  write_file("m.bsp", kOldMap);
  write_file("m.bak", kOlderBackup);
  // Opening a FIFO without a writer blocks: the run would time out if it
  // touched the default swap file.
  ASSERT_EQ(mkfifo("skarnel.map", 0644), 0);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-f", "missing.txt", "m.bsp", "wall", "brick"},
        std::vector<std::string>{"-l", "-f", "missing.txt", "m.bsp"}}) {
    testing::ToolRun run;
    run.args = args;
    run.timeout_seconds = 5;
    const testing::ToolResult result = testing::run_tool(run);
    if (args[0] == "-l") {
      EXPECT_EQ(result.status, 0);
      EXPECT_EQ(result.err, "");
    } else {
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(result.out, kBannerText);
      EXPECT_EQ(result.err, "Error: Failed to open file missing.txt\n");
    }
    EXPECT_EQ(read_file("m.bsp"), kOldMap);
    EXPECT_EQ(read_file("m.bak"), kOlderBackup);
    EXPECT_EQ(list_folder(), (std::vector<std::string>{"m.bak", "m.bsp", "skarnel.map"}));
  }
}

struct RefusalCase {
  const char* what;
  std::string map_path;
  std::string err;
};

TEST(ReplaceEndToEnd, RefusalsLeaveEveryFileAsItWas) {
  testing::ScopedTempDir dir;
  write_file("arena1.bak", kOldMap);
  write_file("m.bsp", kOldMap);
  ASSERT_EQ(mkdir("m.bak", 0755), 0);  // a folder where the backup belongs
  write_file("linked.bsp", kOldMap);
  ASSERT_EQ(symlink("linked.bsp", "linked.bak"), 0);
  const std::vector<std::string> before = list_folder();
  const std::vector<RefusalCase> cases = {
      {"its own backup name", "arena1.bak", "Error: arena1.bak is its own backup name\n"},
      {"backup is a link to the map", "linked.bsp", "Error: linked.bsp is its own backup name\n"},
      {"a folder at the backup name", "m.bsp", "Error: Cannot make backup m.bak\n"},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.what);
    const testing::ToolResult result = testing::run_tool({c.map_path, "wall", "brick"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, kBannerText);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(read_file(c.map_path), kOldMap);
    EXPECT_EQ(list_folder(), before);
    EXPECT_TRUE(list_folder("m.bak").empty());
  }
}

TEST(ReplaceEndToEnd, AWriteThatFailsPartWayChangesNothing) {
  testing::ScopedTempDir dir;
  std::vector<std::string> names(200, "wall");
  const std::string old_map = as_string(build_map(names));
  write_file("m.bsp", old_map);
  write_file("m.bak", kOlderBackup);
  testing::ToolRun run;
  run.args = {"m.bsp", "wall", "brick"};
  run.file_size_limit = old_map.size() / 2;  // EFBIG half-way through the new map
  const testing::ToolResult result = testing::run_tool(run);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, kBannerText);
  EXPECT_EQ(result.err, "Error: Cannot write file m.bsp\n");
  EXPECT_EQ(read_file("m.bsp"), old_map);
  EXPECT_EQ(read_file("m.bak"), kOlderBackup);
  EXPECT_EQ(list_folder(), (std::vector<std::string>{"m.bak", "m.bsp"}));
}

TEST(ReplaceEndToEnd, KeepsThePermissionBits) {
  testing::ScopedTempDir dir;
  write_file("m.bsp", kOldMap);
  ASSERT_EQ(chmod("m.bsp", 0640), 0);
  const testing::ToolResult result = testing::run_tool({"m.bsp", "wall", "brick"});
  EXPECT_EQ(result.status, 0);
  struct stat info {};
  ASSERT_EQ(stat("m.bsp", &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640U);
  ASSERT_EQ(stat("m.bak", &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640U);
}

TEST(ReplaceEndToEnd, CopiesTheBackupToAnotherFileSystem) {
  // The map lives under the usual temporary folder, the working folder in
  // /dev/shm; "../" paths give the backup name ".bak" in the working folder.
  testing::ScopedTempDir map_dir;
  write_file("arena1.bsp", kOldMap);
  ASSERT_EQ(chmod("arena1.bsp", 0604), 0);
  const std::string& map_folder = map_dir.path();
  testing::ScopedTempDir work_dir("/dev/shm");
  struct stat map_info {};
  struct stat work_info {};
  ASSERT_EQ(stat(map_folder.c_str(), &map_info), 0);
  ASSERT_EQ(stat(".", &work_info), 0);
  if (map_info.st_dev == work_info.st_dev) GTEST_SKIP() << "one file system only";

  // Up to the root from the working folder, then down to the map.
  std::string map_path = "..";
  for (char c : work_dir.path().substr(1)) {
    if (c == '/') map_path += "/..";
  }
  map_path += map_folder + "/arena1.bsp";
  const testing::ToolResult result = testing::run_tool({map_path, "wall", "brick"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(read_file(map_path), kNewMap);
  EXPECT_EQ(read_file(".bak"), kOldMap);
  struct stat backup_info {};
  ASSERT_EQ(stat(".bak", &backup_info), 0);
  EXPECT_EQ(backup_info.st_mode & 07777, 0604U);
  EXPECT_EQ(list_folder(), std::vector<std::string>{".bak"});
  EXPECT_EQ(list_folder(map_folder), (std::vector<std::string>{"arena1.bsp"}));
}

}  // namespace
}  // namespace skarnel
