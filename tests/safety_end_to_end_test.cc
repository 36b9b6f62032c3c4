// What runs of the real binary keep safe around them: overlapping runs, maps
// named through links or with other names, a map that cannot be replaced,
// and who owns a map and what is attached to it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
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

const std::string& kOldMap = testing::wall_map();
const std::string& kNewMap = testing::brick_map();
using testing::kOlderBackup;

TEST(SafetyEndToEnd, OverlappingRunsLoseNoRename) {
  testing::ScopedTempDir dir;
  constexpr int kRuns = 20;
  std::vector<std::string> before;
  std::vector<std::string> after;
  for (int i = 0; i < kRuns; ++i) {
    before.push_back("name" + std::to_string(i));
    after.push_back("renamed" + std::to_string(i));
  }
  write_file("m.bsp", build_map(before));
  std::vector<int> pids;
  for (int i = 0; i < kRuns; ++i) {
    pids.push_back(testing::start_tool(
        {"m.bsp", before[static_cast<std::size_t>(i)], after[static_cast<std::size_t>(i)]}));
  }
  for (const int pid : pids) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(read_file("m.bsp"), as_string(build_map(after)));
  // The backup is the map as the last run found it: one rename short.
  const testing::Bytes backup = [] {
    const std::string text = read_file("m.bak");
    return testing::Bytes(text.begin(), text.end());
  }();
  int not_yet_renamed = 0;
  for (std::size_t i = 0; i < kRuns; ++i) {
    not_yet_renamed += testing::face_name(backup, i) == before[i] ? 1 : 0;
  }
  EXPECT_EQ(not_yet_renamed, 1);
  EXPECT_EQ(list_folder(), (std::vector<std::string>{"m.bak", "m.bsp"}));
}

TEST(SafetyEndToEnd, ALinkToAMapRenamesTheMapAndStaysALink) {
  for (const bool absolute : {false, true}) {
    SCOPED_TRACE(absolute ? "absolute link" : "relative link");
    testing::ScopedTempDir dir;
    ASSERT_TRUE(std::filesystem::create_directory("real"));
    ASSERT_TRUE(std::filesystem::create_directory("maps"));
    write_file("real/arena.bsp", kOldMap);
    const std::string target = absolute ? dir.path() + "/real/arena.bsp" : "../real/arena.bsp";
    ASSERT_EQ(symlink(target.c_str(), "maps/arena.bsp"), 0);
    const testing::ToolResult result = testing::run_tool({"maps/arena.bsp", "wall", "brick"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(read_file("real/arena.bsp"), kNewMap);
    EXPECT_EQ(read_file("maps/arena.bak"), kOldMap);
    const auto snapshot = testing::snapshot_folder();
    EXPECT_EQ(snapshot.at("maps/arena.bsp"), "-> " + target);
    EXPECT_EQ(testing::list_tree(),
              (std::vector<std::string>{"maps", "maps/arena.bak", "maps/arena.bsp", "real",
                                        "real/arena.bsp"}));
  }
}

TEST(SafetyEndToEnd, AMapWithOtherNamesGetsABackupOfItsOwn) {
  testing::ScopedTempDir dir;
  write_file("m.bsp", kOldMap);
  ASSERT_EQ(link("m.bsp", "other.bsp"), 0);
  const testing::ToolResult result = testing::run_tool({"m.bsp", "wall", "brick"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(read_file("m.bsp"), kNewMap);
  EXPECT_EQ(read_file("m.bak"), kOldMap);
  // A write through the other name must not reach the backup.
  const int fd = open("other.bsp", O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, "XXXX", 4, 0), 4);
  (void)close(fd);
  EXPECT_EQ(read_file("m.bak"), kOldMap);
  struct stat info {};
  ASSERT_EQ(stat("m.bak", &info), 0);
  EXPECT_EQ(info.st_nlink, 1U);
}

TEST(SafetyEndToEnd, TemporaryNamesDoNotGrowWithTheMapsName) {
  testing::ScopedTempDir dir;
  const std::string map = std::string(251, 'a') + ".bsp";  // 255 characters, the most there is
  write_file(map, kOldMap);
  const testing::ToolResult result = testing::run_tool({map, "wall", "brick"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(read_file(map), kNewMap);
  EXPECT_EQ(read_file(std::string(251, 'a') + ".bak"), kOldMap);
}

// NOLINTNEXTLINE(cert-env33-c): the test runs a shell on purpose
bool shell(const std::string& command) { return std::system(command.c_str()) == 0; }

TEST(SafetyEndToEnd, AMapThatCannotBeReplacedLeavesTheBackupAsItWas) {
  // A file with a bind mount on it cannot be renamed over (EBUSY).
  if (geteuid() != 0 || !shell("unshare -m true 2>/dev/null")) {
    GTEST_SKIP() << "needs root and mount namespaces";
  }
  testing::ScopedTempDir dir;
  write_file("m.bsp", kOldMap);
  write_file("m.bak", kOlderBackup);
  const std::string command = "unshare -m sh -c 'mount --bind m.bsp m.bsp && exec " +
                              testing::tool_path() +
                              " m.bsp wall brick' >out.txt 2>err.txt </dev/null";
  // NOLINTNEXTLINE(cert-env33-c): the test runs a shell on purpose
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(read_file("out.txt"), kBannerText);
  EXPECT_EQ(read_file("err.txt"), "Error: Cannot write file m.bsp\n");
  EXPECT_EQ(read_file("m.bsp"), kOldMap);
  EXPECT_EQ(read_file("m.bak"), kOlderBackup);
  EXPECT_EQ(list_folder(), (std::vector<std::string>{"err.txt", "m.bak", "m.bsp", "out.txt"}));
}

std::string attribute(const std::string& path, const char* name) {
  std::string value(4096, '\0');
  const ssize_t size = getxattr(path.c_str(), name, value.data(), value.size());
  if (size < 0) return "<none>";
  value.resize(static_cast<std::size_t>(size));
  return value;
}

struct Identity {
  uid_t owner;
  gid_t group;
  mode_t mode;
  std::string acl;
  std::string note;
};

Identity identity_of(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0);
  return {info.st_uid, info.st_gid, info.st_mode & 07777,
          attribute(path, "system.posix_acl_access"), attribute(path, "user.note")};
}

void expect_same(const Identity& a, const Identity& b) {
  EXPECT_EQ(a.owner, b.owner);
  EXPECT_EQ(a.group, b.group);
  EXPECT_EQ(a.mode, b.mode);
  EXPECT_EQ(a.acl, b.acl);
  EXPECT_EQ(a.note, b.note);
}

TEST(SafetyEndToEnd, TheNewMapKeepsOwnerGroupAclAndAttributes) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give files away";
  testing::ScopedTempDir dir;
  // A setgid folder would give new files its own group.
  ASSERT_TRUE(std::filesystem::create_directory("maps"));
  ASSERT_EQ(chown("maps", 0, 4444), 0);
  ASSERT_EQ(chmod("maps", 02775), 0);
  for (const bool hard_linked : {false, true}) {
    SCOPED_TRACE(hard_linked ? "backup copied" : "backup linked");
    for (const mode_t mode : {mode_t{0640}, mode_t{02750}, mode_t{04755}}) {
      SCOPED_TRACE("mode " + std::to_string(mode));
      write_file("maps/m.bsp", kOldMap);
      ASSERT_EQ(chown("maps/m.bsp", 12345, 23456), 0);
      // Set-id bits, which a change of owner clears: the new map's mode must
      // be set after its owner.
      ASSERT_EQ(chmod("maps/m.bsp", mode), 0);
      if (setxattr("maps/m.bsp", "user.note", "keep me", 7, 0) != 0) {
        GTEST_SKIP() << "no user attributes here: " << errno;
      }
      const bool acl = shell("setfacl -m u:1234:rw maps/m.bsp 2>/dev/null");
      if (hard_linked) {
        ASSERT_EQ(link("maps/m.bsp", "maps/other.bsp"), 0);
      }
      const Identity before = identity_of("maps/m.bsp");
      if (acl) {
        EXPECT_NE(before.acl, "<none>");
      }
      struct stat old_info {};
      ASSERT_EQ(stat("maps/m.bsp", &old_info), 0);
      const testing::ToolResult result = testing::run_tool({"maps/m.bsp", "wall", "brick"});
      EXPECT_EQ(result.status, 0);
      EXPECT_EQ(result.err, "");
      EXPECT_EQ(read_file("maps/m.bsp"), kNewMap);
      expect_same(identity_of("maps/m.bsp"), before);
      expect_same(identity_of("maps/m.bak"), before);
      struct stat backup_info {};
      ASSERT_EQ(stat("maps/m.bak", &backup_info), 0);
      EXPECT_EQ(backup_info.st_mtim.tv_sec, old_info.st_mtim.tv_sec);
      EXPECT_EQ(backup_info.st_mtim.tv_nsec, old_info.st_mtim.tv_nsec);
      std::filesystem::remove("maps/other.bsp");
      std::filesystem::remove("maps/m.bak");
    }
  }
  if (!shell("command -v setfacl >/dev/null")) GTEST_SKIP() << "setfacl (acl package) missing";
}

// Versions of two maps whose backup names are one file (a.bsp and a.BSP)
// each keep a number of their own when runs on both go at once.
TEST(SafetyEndToEnd, TwoMapsSharingANumberedBackupNameKeepEveryVersion) {
  testing::ScopedTempDir dir;
  constexpr int kRuns = 10;
  std::vector<std::vector<std::string>> runs;
  for (const std::string map : {"a.bsp", "a.BSP"}) {
    std::vector<std::string> names;
    for (int i = 0; i < kRuns; ++i) names.push_back(map + std::to_string(i));
    write_file(map, build_map(names));
    // Run i renames face i, so that every version differs; runs on one map
    // take turns in any order, so the versions are known only as a set.
    for (int i = 0; i < kRuns; ++i) {
      runs.push_back({"--backup=numbered", map, names[static_cast<std::size_t>(i)], "done"});
    }
  }
  write_file("a.bak", kOlderBackup);
  const std::vector<int> statuses = testing::run_tools_at_once(runs);
  EXPECT_EQ(statuses, std::vector<int>(runs.size(), 0));
  // Every backup is a distinct version: the older backup and ten previous
  // versions of each map.
  std::multiset<std::string> kept;
  for (const std::string& name : list_folder()) {
    EXPECT_NE(name.rfind(".skarnel-", 0), 0U) << name;
    if (name.rfind("a.bak", 0) == 0) kept.insert(read_file(name));
  }
  EXPECT_EQ(kept.size(), 1U + 2 * kRuns);
  EXPECT_EQ(std::set<std::string>(kept.begin(), kept.end()).size(), kept.size());
  EXPECT_EQ(kept.count(kOlderBackup), 1U);
  for (const std::string map : {"a.bsp", "a.BSP"}) {
    std::vector<std::string> done(kRuns, "done");
    EXPECT_EQ(read_file(map), as_string(build_map(done))) << map;
  }
}

// In a folder where only the owner of a file may remove it (mode 1777), a
// run on someone else's map must not leave a name behind that its user
// cannot remove: the run fails, and every file is as it was.
TEST(SafetyEndToEnd, InAStickyFolderARunMakesNoNameItCouldNotRemove) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to run the tool as another user";
  constexpr std::uint32_t kNobody = 65534;
  testing::ScopedTempDir dir;
  ASSERT_EQ(chmod(".", 0755), 0);
  const std::string unreachable = testing::unreachable_for(dir.path(), kNobody, kNobody);
  if (!unreachable.empty()) GTEST_SKIP() << unreachable;
  ASSERT_TRUE(std::filesystem::create_directory("shared"));
  ASSERT_EQ(chmod("shared", 01777), 0);
  // Root's, and writable by everyone: the kernel then lets anyone link it,
  // but only root may remove such a link from this folder.
  write_file("shared/m.bsp", kOldMap);
  ASSERT_EQ(chmod("shared/m.bsp", 0666), 0);
  write_file("shared/mine.bsp", kOldMap);
  ASSERT_EQ(chown("shared/mine.bsp", kNobody, kNobody), 0);
  const auto before = testing::snapshot_folder();
  testing::ToolRun run;
  run.user_and_group = std::make_pair(kNobody, kNobody);
  run.args = {"shared/m.bsp", "wall", "brick"};
  const testing::ToolResult refused = testing::run_tool(run);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "Error: Cannot write file shared/m.bsp\n");
  EXPECT_EQ(testing::snapshot_folder(), before);
  // The user's own map there is replaced as anywhere.
  run.args = {"shared/mine.bsp", "wall", "brick"};
  const testing::ToolResult done = testing::run_tool(run);
  EXPECT_EQ(done.status, 0) << done.err;
  EXPECT_EQ(read_file("shared/mine.bsp"), kNewMap);
  EXPECT_EQ(read_file("shared/mine.bak"), kOldMap);
  EXPECT_EQ(list_folder("shared"), (std::vector<std::string>{"m.bsp", "mine.bak", "mine.bsp"}));
}

// Reports and dry runs read one whole version while replace runs work on
// the same map: they wait for a replace run, and never fail for it.
TEST(SafetyEndToEnd, ReadersSeeOneWholeVersionWhileReplaceRunsWork) {
  testing::ScopedTempDir dir;
  constexpr int kEach = 12;
  std::vector<std::string> names;
  for (int i = 0; i < 20000; ++i) names.push_back("n" + std::to_string(i % kEach));
  write_file("m.bsp", build_map(names));
  std::vector<std::vector<std::string>> runs;
  for (int i = 0; i < kEach; ++i) {
    runs.push_back({"m.bsp", "n" + std::to_string(i), "r" + std::to_string(i)});
    runs.push_back({"-l", "m.bsp"});
    runs.push_back({"--dry-run", "m.bsp", "r0", "s0"});
  }
  EXPECT_EQ(testing::run_tools_at_once(runs), std::vector<int>(runs.size(), 0));
  EXPECT_EQ(list_folder(), (std::vector<std::string>{"m.bak", "m.bsp"}));
}

// A -f pipe that is slow to close holds no lock on the map: another run on
// the same map goes ahead meanwhile.
TEST(SafetyEndToEnd, ASlowSwapFilePipeHoldsUpNoOtherRun) {
  testing::ScopedTempDir dir;
  write_file("m.bsp", kOldMap);
  ASSERT_EQ(mkfifo("pairs", 0600), 0);
  const int waiting = testing::start_tool({"-f", "pairs", "m.bsp"});
  const testing::ToolResult other = testing::run_tool({"m.bsp", "wall", "brick"});
  EXPECT_EQ(other.status, 0);
  EXPECT_EQ(read_file("m.bsp"), kNewMap);
  // Now the pipe gets its writer and its pairs, and the first run ends.
  {
    std::ofstream pipe("pairs");
    pipe << "brick tile\n";
  }
  int status = 0;
  ASSERT_EQ(waitpid(waiting, &status, 0), waiting);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(read_file("m.bak"), kNewMap);
}

}  // namespace
}  // namespace skarnel
