// The write-back through its file-system seam: every call made to fail in
// turn. After a failure every file in the folder is exactly as before the
// run, names and bytes, save only a temporary file whose removal was the
// call that failed; after success the map holds the new bytes and the
// backup the previous ones.
#include "map/write_back.h"

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "map/bsp_format.h"
#include "tests/faulty_file_system.h"
#include "tests/map_fixture.h"
#include "tests/test_util.h"

namespace skarnel {
namespace {

using Snapshot = std::map<std::string, std::string>;

// Renames every face to "new".
const FaceVisitor kRenameAll = [](std::uint8_t* records, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    std::uint8_t* field = records + i * kFaceRecordSize;
    std::memset(field, 0, kNameFieldSize);
    std::memcpy(field, "new", 4);
  }
};

struct Scenario {
  const char* what;
  bool old_backup;
  BackupMode mode;
  bool links_cross_devices;
  bool no_unnamed_files;
  bool hard_linked;  // the map has a second name, "other.bsp"
};

std::optional<WriteBackFailure> write_back(testing::FaultyFileSystem& fs, BackupMode mode) {
  MapFile map;
  if (open_map(real_file_system(), "m.bsp", MapLock::kExclusive, &map)) {
    ADD_FAILURE() << "the map does not open";
    return std::nullopt;
  }
  auto failure = write_back_with_backup(fs, map, mode, kRenameAll);
  close_map(real_file_system(), &map);
  return failure;
}

TEST(WriteBackWithBackup, EveryFailurePointLeavesEveryFileAsItWas) {
  const std::vector<std::string> old_names(2000, "old");
  const std::string old_map = testing::as_string(testing::build_map(old_names));
  const std::string new_map =
      testing::as_string(testing::build_map(std::vector<std::string>(2000, "new")));
  const std::string older_backup = "an older backup\n";
  const std::vector<Scenario> scenarios = {
      {"no old backup", false, BackupMode::kSimple, false, false, false},
      {"an old backup", true, BackupMode::kSimple, false, false, false},
      {"backup copied to another file system", true, BackupMode::kSimple, true, false, false},
      {"no unnamed files", true, BackupMode::kSimple, true, true, false},
      {"numbered backups", true, BackupMode::kNumbered, false, false, false},
      {"a hard-linked map", true, BackupMode::kSimple, false, false, true},
  };
  for (const Scenario& s : scenarios) {
    SCOPED_TRACE(s.what);
    const auto prepare = [&] {
      testing::write_file("m.bsp", old_map);
      if (s.old_backup) testing::write_file("m.bak", older_backup);
      if (s.mode == BackupMode::kNumbered) testing::write_file("m.bak.~3~", "third\n");
      if (s.hard_linked) {
        std::filesystem::create_hard_link("m.bsp", "other.bsp");
      }
    };
    // What a run that meets no failure does, and how many calls it makes.
    int clean_calls = 0;
    Snapshot done;
    {
      testing::ScopedTempDir dir;
      prepare();
      testing::FaultyFileSystem fs;
      fs.links_cross_devices = s.links_cross_devices;
      fs.no_unnamed_files = s.no_unnamed_files;
      const auto failure = write_back(fs, s.mode);
      ASSERT_FALSE(failure) << static_cast<int>(failure->error);
      clean_calls = fs.calls();
      done = testing::snapshot_folder();
    }
    Snapshot expected_done = {{"m.bsp", new_map}, {"m.bak", old_map}};
    if (s.mode == BackupMode::kNumbered) {
      expected_done["m.bak.~3~"] = "third\n";
      expected_done["m.bak.~4~"] = older_backup;
    }
    if (s.hard_linked) expected_done["other.bsp"] = old_map;
    EXPECT_EQ(done, expected_done);
    ASSERT_GT(clean_calls, 10);

    for (int fail_at = 1; fail_at <= clean_calls; ++fail_at) {
      testing::ScopedTempDir dir;
      prepare();
      const Snapshot before = testing::snapshot_folder();
      testing::FaultyFileSystem fs(fail_at);
      fs.links_cross_devices = s.links_cross_devices;
      fs.no_unnamed_files = s.no_unnamed_files;
      const auto failure = write_back(fs, s.mode);
      const std::string failed_call = fs.log()[static_cast<std::size_t>(fail_at - 1)];
      SCOPED_TRACE("call " + std::to_string(fail_at) + " (" + failed_call + ") fails");
      Snapshot now = testing::snapshot_folder();
      if (failed_call == "remove") {
        // The one thing a failure may leave: the temporary file it could
        // not remove, and nothing else.
        for (auto it = now.begin(); it != now.end();) {
          const bool extra = before.count(it->first) == 0 && done.count(it->first) == 0 &&
                             it->first.rfind(".skarnel-", 0) == 0;
          it = extra ? now.erase(it) : std::next(it);
        }
      }
      if (failure) {
        EXPECT_EQ(now, before);
      } else {
        EXPECT_EQ(now, done);
      }
    }
  }
}

TEST(WriteBackWithBackup, SaysWhichStepFailed) {
  testing::ScopedTempDir dir;
  struct Case {
    const char* call;
    int occurrence;
    WriteBackError error;
    const char* path;
  };
  const std::vector<Case> cases = {
      {"rename", 2, WriteBackError::kCannotWrite, "m.bsp"},
      {"read_at", 1, WriteBackError::kCannotRead, "m.bsp"},
      {"write", 1, WriteBackError::kCannotWrite, "m.bsp"},
      {"sync", 1, WriteBackError::kCannotWrite, "m.bsp"},
      {"link", 1, WriteBackError::kCannotMakeBackup, "m.bak"},
      {"stop_requested", 1, WriteBackError::kInterrupted, "m.bsp"},
      {"close", 1, WriteBackError::kCannotWrite, "m.bsp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    for (const std::string& name : testing::list_folder()) std::filesystem::remove(name);
    testing::write_file("m.bsp", testing::build_map({"old"}));
    const auto prepare = [] {
      for (const std::string& name : testing::list_folder()) std::filesystem::remove(name);
      testing::write_file("m.bsp", testing::build_map({"old"}));
    };
    // The first call of that name fails.
    testing::FaultyFileSystem probe;
    ASSERT_FALSE(write_back(probe, BackupMode::kSimple));
    ASSERT_EQ(testing::read_file("m.bsp"), testing::as_string(testing::build_map({"new"})));
    prepare();
    int fail_at = 0;
    for (std::size_t i = 0, seen = 0; i < probe.log().size() && fail_at == 0; ++i) {
      if (probe.log()[i] == c.call && ++seen == static_cast<std::size_t>(c.occurrence)) {
        fail_at = static_cast<int>(i) + 1;
      }
    }
    ASSERT_NE(fail_at, 0);
    testing::FaultyFileSystem fs(fail_at);
    const auto failure = write_back(fs, BackupMode::kSimple);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->error, c.error);
    EXPECT_EQ(failure->path, c.path);
  }
}

#if !defined(_WIN32)  // symbolic links
TEST(WriteBackWithBackup, RefusesABackupNameThatIsTheMapItself) {
  testing::ScopedTempDir dir;
  const std::string old_map = testing::as_string(testing::build_map({"old"}));
  testing::write_file("arena1.bak", old_map);
  ASSERT_TRUE(std::filesystem::create_directory("x.d"));
  testing::write_file("x.bak", old_map);
  testing::write_file("linked.bsp", old_map);
  ASSERT_EQ(symlink("linked.bsp", "linked.bak"), 0);
  testing::write_file("hard.bsp", old_map);
  ASSERT_EQ(link("hard.bsp", "hard.bak"), 0);
  const Snapshot before = testing::snapshot_folder();
  for (const std::string path : {"arena1.bak", "x.d/../x.bak", "linked.bsp", "hard.bsp"}) {
    SCOPED_TRACE(path);
    MapFile map;
    ASSERT_EQ(open_map(real_file_system(), path, MapLock::kExclusive, &map), std::nullopt);
    const auto failure =
        write_back_with_backup(real_file_system(), map, BackupMode::kSimple, kRenameAll);
    close_map(real_file_system(), &map);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->error, WriteBackError::kOwnBackupName);
    EXPECT_EQ(failure->path, path);
    EXPECT_EQ(testing::snapshot_folder(), before);
  }
}
#endif

}  // namespace
}  // namespace skarnel
