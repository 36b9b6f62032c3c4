// The write-back through its file-system seam: every call made to fail in
// turn, or to throw. After a failure every file in the folder is exactly as
// before the run, names and bytes; after success the map holds the new bytes
// and the backup the previous ones. The one thing a failure may leave is a
// run's own hidden name that a failed removal or a failed tidying step
// kept, and the next run's recovery then leaves the folder as it should be.
#include "map/write_back.h"

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif
#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "files/forwarding_file_system.h"
#include "map/bsp_format.h"
#include "map/run_files.h"
#include "map/undo_stack.h"
#include "tests/faulty_file_system.h"
#include "tests/map_fixture.h"
#include "tests/test_util.h"

namespace skarnel {
namespace {

using testing::Snapshot;

// Renames every face to "new".
const FaceVisitor kRenameAll = [](std::uint8_t* records, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    std::uint8_t* field = records + i * kFaceRecordSize;
    std::memset(field, 0, kNameFieldSize);
    std::memcpy(field, "new", 4);
  }
};

const std::string kOldMap =
    testing::as_string(testing::build_map(std::vector<std::string>(300, "old")));
const std::string kNewMap =
    testing::as_string(testing::build_map(std::vector<std::string>(300, "new")));

Snapshot readable(const Snapshot& snapshot) {
  return testing::labelled(snapshot, {{kOldMap, "<old map>"}, {kNewMap, "<new map>"}});
}

struct Scenario {
  const char* what;
  bool old_backup;
  BackupMode mode;
  bool links_cross_devices;
  bool no_unnamed_files;
  bool hard_linked;  // the map has a second name, "other.bsp"
  bool no_rename_no_replace;
  bool no_copy_range = false;  // every copy inside the system is refused
};

void prepare_scenario(const Scenario& s) {
  std::vector<std::pair<std::string, std::string>> files = {{"m.bsp", kOldMap}};
  if (s.old_backup) files.emplace_back("m.bak", testing::kOlderBackup);
  if (s.mode == BackupMode::kNumbered) files.emplace_back("m.bak.~3~", "third\n");
  testing::reset_folder(files);
  if (s.hard_linked) std::filesystem::create_hard_link("m.bsp", "other.bsp");
}

void configure(const Scenario& s, testing::FaultyFileSystem* fs) {
  fs->links_cross_devices = s.links_cross_devices;
  fs->no_unnamed_files = s.no_unnamed_files;
  fs->no_rename_no_replace = s.no_rename_no_replace;
  fs->no_copy_range = s.no_copy_range;
}

std::optional<WriteBackFailure> write_back(FileSystem& fs, BackupMode mode) {
  // Closed however the write-back ends, exceptions too: on Windows a map
  // left open keeps its names from being removed.
  struct ClosedAtEnd {
    MapFile map;
    ClosedAtEnd() = default;
    ClosedAtEnd(const ClosedAtEnd&) = delete;
    ClosedAtEnd& operator=(const ClosedAtEnd&) = delete;
    ~ClosedAtEnd() { close_map(real_file_system(), &map); }
  } opened;
  if (open_map(real_file_system(), "m.bsp", MapLock::kExclusive, &opened.map)) {
    ADD_FAILURE() << "the map does not open";
    return std::nullopt;
  }
  // The failing file system is the run's signals too.
  auto* signals = dynamic_cast<RunSignals*>(&fs);
  return write_back_with_backup(fs, signals != nullptr ? *signals : machine_signals(), opened.map,
                                mode, kRenameAll);
}

// What the next replace run's recovery does first.
void recover() {
  MapFile map;
  ASSERT_EQ(open_map(real_file_system(), "m.bsp", MapLock::kExclusive, &map), std::nullopt);
  (void)recover_beside(real_file_system(), map, RecoveryMode::kRepair);
  close_map(real_file_system(), &map);
}

const std::vector<Scenario> kScenarios = {
    {"no old backup", false, BackupMode::kSimple, false, false, false, false},
    {"an old backup", true, BackupMode::kSimple, false, false, false, false},
    {"backup copied to another file system", true, BackupMode::kSimple, true, false, false, false},
    {"no unnamed files", true, BackupMode::kSimple, true, true, false, false},
    {"numbered backups", true, BackupMode::kNumbered, false, false, false, false},
    {"numbered, no unnamed files, no links", true, BackupMode::kNumbered, true, true, false, true},
    {"numbered, no old backup", false, BackupMode::kNumbered, false, false, false, true},
    {"a hard-linked map", true, BackupMode::kSimple, false, false, true, false},
    {"no copies inside the system, backup copied", true, BackupMode::kSimple, true, false, false,
     false, true},
};

// Windows makes no unnamed files at all, so there the scenarios without
// them repeat others.
bool distinct_here(const Scenario& s) {
#if defined(_WIN32)
  return !s.no_unnamed_files;
#else
  (void)s;
  return true;
#endif
}

Snapshot expected_done(const Scenario& s) {
  Snapshot done = {{"m.bsp", kNewMap}, {"m.bak", kOldMap}};
  if (s.mode == BackupMode::kNumbered) {
    done["m.bak.~3~"] = "third\n";
    if (s.old_backup) done["m.bak.~4~"] = testing::kOlderBackup;
  }
  if (s.hard_linked) done["other.bsp"] = kOldMap;
  return done;
}

TEST(WriteBackWithBackup, EveryFailurePointLeavesEveryFileAsItWas) {
  for (const Scenario& s : kScenarios) {
    if (!distinct_here(s)) continue;
    SCOPED_TRACE(s.what);
    testing::ScopedTempDir dir;
    // What a run that meets no failure does, and how many calls it makes.
    prepare_scenario(s);
    testing::FaultyFileSystem clean;
    configure(s, &clean);
    const auto failure = write_back(clean, s.mode);
    ASSERT_FALSE(failure) << static_cast<int>(failure->error);
    const Snapshot done = expected_done(s);
    EXPECT_EQ(readable(testing::snapshot_folder()), readable(done));
    ASSERT_GT(clean.calls(), 10);

    for (int fail_at = 1; fail_at <= clean.calls(); ++fail_at) {
      prepare_scenario(s);
      const Snapshot before = testing::snapshot_folder();
      testing::FaultyFileSystem fs(fail_at);
      configure(s, &fs);
      const auto result = write_back(fs, s.mode);
      const std::string failed_call = fs.log()[static_cast<std::size_t>(fail_at - 1)];
      SCOPED_TRACE("call " + std::to_string(fail_at) + " (" +
                   fs.detailed_log()[static_cast<std::size_t>(fail_at - 1)] + ") fails");
      const Snapshot& expected = result ? before : done;
      const Snapshot now = testing::snapshot_folder();
      // A hidden name is left only after the commit, or where removing or
      // moving it failed.
      if (result && failed_call != "remove" && failed_call != "rename" &&
          failed_call != "rename_no_replace") {
        EXPECT_EQ(readable(now), readable(expected));
      }
      if (now == expected) continue;
      // What is left, the next run's recovery clears.
      recover();
      EXPECT_EQ(readable(testing::snapshot_folder()), readable(expected));
    }
  }
}

TEST(WriteBackWithBackup, AnExceptionAtAnyCallIsUndoneLikeAFailure) {
  for (const Scenario& s : kScenarios) {
    if (!distinct_here(s)) continue;
    SCOPED_TRACE(s.what);
    testing::ScopedTempDir dir;
    prepare_scenario(s);
    testing::FaultyFileSystem clean;
    configure(s, &clean);
    ASSERT_FALSE(write_back(clean, s.mode));
    for (int throw_at = 1; throw_at <= clean.calls(); ++throw_at) {
      prepare_scenario(s);
      const Snapshot before = testing::snapshot_folder();
      testing::FaultyFileSystem fs(throw_at);
      configure(s, &fs);
      fs.throw_instead = true;
      bool thrown = false;
      try {
        (void)write_back(fs, s.mode);
      } catch (const std::bad_alloc&) {
        thrown = true;
      }
      SCOPED_TRACE("call " + std::to_string(throw_at) + " (" +
                   fs.detailed_log()[static_cast<std::size_t>(throw_at - 1)] + ") throws");
      if (thrown) {
        EXPECT_EQ(readable(testing::snapshot_folder()), readable(before));
      } else {
        // Thrown while tidying after the commit, and caught there; or not at
        // all, by a call that allocates nothing.
        if (testing::snapshot_folder() != expected_done(s)) recover();
        EXPECT_EQ(readable(testing::snapshot_folder()), readable(expected_done(s)));
      }
    }
  }
}

TEST(WriteBackWithBackup, SaysWhichStepFailed) {
  testing::ScopedTempDir dir;
  struct Case {
    const char* call;
    const char* about;  // part of the logged call
    WriteBackError error;
    const char* path;
    bool committed = false;  // after a name moved: tried again, and so finished
  };
  const std::vector<Case> cases = {
    {"rename", "-> m.bsp", WriteBackError::kCannotWrite, "m.bsp"},
    {"rename", "-> m.bak", WriteBackError::kCannotMakeBackup, "m.bak", true},
#if !defined(_WIN32)  // where unnamed files are
    {"give_name", ".journal", WriteBackError::kCannotWrite, "m.bsp"},
#endif
    {"read_at", "(fd ", WriteBackError::kCannotRead, "m.bsp"},
    {"write", "", WriteBackError::kCannotWrite, "m.bsp"},
    {"sync", "", WriteBackError::kCannotWrite, "m.bsp"},
    {"link", "m.bsp ->", WriteBackError::kCannotMakeBackup, "m.bak"},
    {"link", "m.bak ->", WriteBackError::kCannotMakeBackup, "m.bak"},
    {"stop_requested", "", WriteBackError::kInterrupted, "m.bsp"},
    {"close", ".new", WriteBackError::kCannotWrite, "m.bsp"},
    {"list_folder", ".", WriteBackError::kCannotWrite, "m.bsp"},
  };
  const auto prepare = [] {
    testing::reset_folder({{"m.bsp", kOldMap}, {"m.bak", testing::kOlderBackup}});
  };
  prepare();
  testing::FaultyFileSystem probe;
  ASSERT_FALSE(write_back(probe, BackupMode::kSimple));
  ASSERT_EQ(testing::read_file("m.bsp"), kNewMap);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.call) + " " + c.about);
    prepare();
    int fail_at = 0;
    for (std::size_t i = 0; i < probe.detailed_log().size() && fail_at == 0; ++i) {
      const std::string& entry = probe.detailed_log()[i];
      if (probe.log()[i] == c.call && entry.find(c.about) != std::string::npos) {
        fail_at = static_cast<int>(i) + 1;
      }
    }
    ASSERT_NE(fail_at, 0);
    testing::FaultyFileSystem fs(fail_at);
    const auto failure = write_back(fs, BackupMode::kSimple);
    if (c.committed) {
      EXPECT_FALSE(failure);
      EXPECT_EQ(readable(testing::snapshot_folder()),
                readable({{"m.bsp", kNewMap}, {"m.bak", kOldMap}}));
      continue;
    }
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->error, c.error);
    EXPECT_EQ(failure->path, c.path);
  }
}

// A copy inside the system that fails is made again by reads and writes:
// the run goes on, and what it writes is the same.
TEST(WriteBackWithBackup, ACopyInsideTheSystemThatFailsIsMadeByReadsAndWrites) {
  testing::ScopedTempDir dir;
  testing::reset_folder({{"m.bsp", kOldMap}});
  testing::FaultyFileSystem probe;
  probe.links_cross_devices = true;  // the backup is a copy too
  ASSERT_FALSE(write_back(probe, BackupMode::kSimple));
  std::vector<int> copies;
  for (std::size_t i = 0; i < probe.log().size(); ++i) {
    if (probe.log()[i] == "copy_range") copies.push_back(static_cast<int>(i) + 1);
  }
  // The lumps before and after the faces, and the backup's copy (where the
  // system makes no copies, only the first of each file is asked for).
  ASSERT_GE(copies.size(), 2U);
  for (const int fail_at : copies) {
    SCOPED_TRACE("call " + std::to_string(fail_at) + " (" +
                 probe.detailed_log()[static_cast<std::size_t>(fail_at - 1)] + ") fails");
    testing::reset_folder({{"m.bsp", kOldMap}});
    testing::FaultyFileSystem fs(fail_at);
    fs.links_cross_devices = true;
    ASSERT_FALSE(write_back(fs, BackupMode::kSimple));
    EXPECT_EQ(readable(testing::snapshot_folder()),
              readable({{"m.bsp", kNewMap}, {"m.bak", kOldMap}}));
    // From the failed copy on, the bytes of that file are read and written.
    EXPECT_EQ(fs.log()[static_cast<std::size_t>(fail_at)], "read_at");
  }
}

// A numbered backup never replaces a file that took the backup name after
// the run looked (another map's run with the same backup name, say): that
// one moves to a number of its own.
TEST(WriteBackWithBackup, ANumberedBackupNeverReplacesOneThatAppearedMeanwhile) {
  testing::ScopedTempDir dir;
  for (const bool no_rename_no_replace : {false, true}) {
    SCOPED_TRACE(no_rename_no_replace ? "by a link and a removal" : "by renameat2");
    testing::reset_folder({{"m.bsp", kOldMap}, {"m.bak.~2~", "second\n"}});
    testing::FaultyFileSystem fs;
    fs.no_rename_no_replace = no_rename_no_replace;
    bool appeared = false;
    fs.before_call = [&](int, const std::string& what) {
      if (appeared || what != "rename" || !testing::file_exists("m.bsp")) return;
      appeared = true;  // just before the final rename
      testing::write_file("m.bak", "another map's backup\n");
    };
    EXPECT_FALSE(write_back(fs, BackupMode::kNumbered));
    EXPECT_TRUE(appeared);
    EXPECT_EQ(readable(testing::snapshot_folder()),
              readable({{"m.bsp", kNewMap},
                        {"m.bak", kOldMap},
                        {"m.bak.~2~", "second\n"},
                        {"m.bak.~3~", "another map's backup\n"}}));
  }
}

// Where the file system keeps no owners or permission bits, the identity
// is carried over as far as it goes, and the map is replaced.
TEST(WriteBackWithBackup, KeepsTheIdentityAsFarAsTheFileSystemHasOne) {
  testing::ScopedTempDir dir;
  testing::reset_folder({{"m.bsp", kOldMap}});
  testing::FaultyFileSystem fs;
  fs.no_permission_bits = true;
  fs.links_cross_devices = true;  // so that the backup is a copy, given an identity too
  EXPECT_FALSE(write_back(fs, BackupMode::kSimple));
  EXPECT_EQ(readable(testing::snapshot_folder()),
            readable({{"m.bsp", kNewMap}, {"m.bak", kOldMap}}));
}

// The index in `log` of the first entry at or after `from` that starts
// with `what` and mentions `about`; the log's size where there is none.
std::size_t find_entry(const std::vector<std::string>& log, const std::string& what,
                       const std::string& about, std::size_t from = 0) {
  for (std::size_t i = from; i < log.size(); ++i) {
    if (log[i].rfind(what, 0) == 0 && log[i].find(about) != std::string::npos) return i;
  }
  return log.size();
}

// The index of the last entry that starts with `what`, if any.
std::optional<std::size_t> find_last(const std::vector<std::string>& log, const std::string& what) {
  std::optional<std::size_t> last;
  for (std::size_t i = 0; i < log.size(); ++i) {
    if (log[i].rfind(what, 0) == 0) last = i;
  }
  return last;
}

// The last look at the map before its name moves: the last "stat_path" of
// it before the final rename. The journal is on the disk by then, and the
// look is made after it, so that a change found there undoes the run.
std::size_t last_look(const std::vector<std::string>& log, std::size_t final_rename) {
  std::size_t look = final_rename;
  for (std::size_t i = 0; i < final_rename; ++i) {
    if (log[i] == "stat_path m.bsp") look = i;
  }
  return look;
}

// A file is on the disk before its name matters: each new file is synced
// before it is named and renamed into place, a copied backup before it is
// renamed to the backup name, and the folder after the last rename.
TEST(WriteBackWithBackup, SyncsEachFileBeforeItsRenameAndTheFolderAfterTheLast) {
  for (const Scenario& s : kScenarios) {
    if (!distinct_here(s)) continue;
    SCOPED_TRACE(s.what);
    testing::ScopedTempDir dir;
    prepare_scenario(s);
    testing::FaultyFileSystem fs;
    configure(s, &fs);
    ASSERT_FALSE(write_back(fs, s.mode));
    const std::vector<std::string>& log = fs.detailed_log();
    std::string trace;
    for (const std::string& entry : log) trace += entry + "\n";
    SCOPED_TRACE(trace);
    // Files written by this run, by the name each was made or opened under.
    for (const std::string& role : {std::string(".new"), std::string(".copy")}) {
      const std::size_t placed = find_entry(log, "rename ", role + " -> m.");
      const bool copied = role == ".new" || s.links_cross_devices || s.hard_linked;
      if (!copied) continue;
      ASSERT_LT(placed, log.size()) << role << " is never renamed into place";
      // The file as it was written: unnamed, or under its hidden name.
      std::size_t named = find_entry(log, "give_name ", role);
      const std::string written_as =
          named < log.size()
              ? log[named].substr(std::string("give_name ").size(), log[named].find(" -> ") - 10)
              : log[placed].substr(std::string("rename ").size(), log[placed].find(" -> ") - 7);
      const std::size_t synced = find_entry(log, "sync " + written_as, "");
      // Its bytes arrive by writes, or by copies inside the system.
      std::optional<std::size_t> last_write = find_last(log, "write " + written_as);
      for (std::size_t i = 0; i < log.size(); ++i) {
        if (log[i].rfind("copy_range ", 0) == 0 && log[i].ends_with(" -> " + written_as) &&
            (!last_write || i > *last_write)) {
          last_write = i;
        }
      }
      ASSERT_TRUE(last_write);
      EXPECT_LT(*last_write, synced) << role << ": a write after the sync";
      EXPECT_LT(synced, placed) << role << " is renamed before it is synced";
      if (named < log.size()) {
        EXPECT_LT(synced, named) << role << " is named before it is synced";
      }
    }
    const auto last_rename = std::max(find_last(log, "rename ").value_or(0),
                                      find_last(log, "rename_no_replace ").value_or(0));
    const auto folder_synced = find_last(log, "sync_folder .");
    ASSERT_TRUE(folder_synced);
    EXPECT_GT(*folder_synced, last_rename);
  }
}

// The last look at the map comes after every other step, just before its
// name moves: a change made then, even one that keeps the size and the
// modification time, stops the run.
TEST(WriteBackWithBackup, TheLastCheckBeforeTheFinalRenameSeesAChange) {
  testing::ScopedTempDir dir;
  testing::reset_folder({{"m.bsp", kOldMap}, {"m.bak", testing::kOlderBackup}});
  testing::FaultyFileSystem probe;
  ASSERT_FALSE(write_back(probe, BackupMode::kSimple));
  const std::vector<std::string>& log = probe.detailed_log();
  const std::size_t final_rename = find_entry(log, "rename ", "-> m.bsp");
  ASSERT_LT(final_rename, log.size());
  ASSERT_GT(final_rename, 0U);
  const std::size_t look = last_look(log, final_rename);
  ASSERT_LT(look, final_rename);
  // The journal has its name (given to the unnamed file, or by a rename
  // from its draft) before that look.
  ASSERT_LT(
      std::min(find_entry(log, "give_name ", ".journal"), find_entry(log, "rename ", ".journal")),
      look);
  std::string changed = kOldMap;
  changed[changed.size() - 1] ^= 1;
  for (const bool keep_time : {true, false}) {
    SCOPED_TRACE(keep_time ? "same size and modification time" : "a new modification time");
    testing::reset_folder({{"m.bsp", kOldMap}, {"m.bak", testing::kOlderBackup}});
    testing::FaultyFileSystem fs;
    fs.before_call = [&](int call, const std::string&) {
      if (call != static_cast<int>(look) + 1) return;  // the last check, counted from 1
      const auto modified = std::filesystem::last_write_time("m.bsp");
      {
        std::fstream out("m.bsp", std::ios::in | std::ios::out | std::ios::binary);
        out.seekp(static_cast<std::streamoff>(changed.size() - 1));
        out.put(changed.back());
      }
      std::filesystem::last_write_time("m.bsp",
                                       keep_time ? modified : modified + std::chrono::seconds(1));
    };
    const auto failure = write_back(fs, BackupMode::kSimple);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->error, WriteBackError::kChanged);
    EXPECT_EQ(readable(testing::snapshot_folder()),
              readable({{"m.bsp", changed}, {"m.bak", testing::kOlderBackup}}));
  }
}

// Another program may still write the map after that last look, before
// the run's rename. Its map stays, the run's new one is kept under the
// next number, and the run says the map changed: it did not replace it.
TEST(WriteBackWithBackup, AWriteAfterTheLastLookKeepsTheNewMapAsideAndSaysSo) {
  testing::ScopedTempDir dir;
  testing::reset_folder({{"m.bsp", kOldMap}, {"m.bak", testing::kOlderBackup}});
  testing::FaultyFileSystem probe;
  ASSERT_FALSE(write_back(probe, BackupMode::kSimple));
  const std::vector<std::string>& log = probe.detailed_log();
  const std::size_t look = last_look(log, find_entry(log, "rename ", "-> m.bsp"));
  ASSERT_LT(look + 1, log.size());
  std::string changed = kOldMap;
  changed[changed.size() - 1] ^= 1;
  testing::reset_folder({{"m.bsp", kOldMap}, {"m.bak", testing::kOlderBackup}});
  testing::FaultyFileSystem fs;
  fs.before_call = [&](int call, const std::string&) {
    if (call != static_cast<int>(look) + 2) return;  // the first call after the last look
    const auto modified = std::filesystem::last_write_time("m.bsp");
    {
      std::fstream out("m.bsp", std::ios::in | std::ios::out | std::ios::binary);
      out.seekp(static_cast<std::streamoff>(changed.size() - 1));
      out.put(changed.back());
    }
    std::filesystem::last_write_time("m.bsp", modified + std::chrono::seconds(1));
  };
  const auto failure = write_back(fs, BackupMode::kSimple);
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->error, WriteBackError::kChanged);
  EXPECT_EQ(failure->path, "m.bsp");
  Snapshot expected = {
      {"m.bsp", changed}, {"m.bak", testing::kOlderBackup}, {"m.bak.~1~", kNewMap}};
#if defined(_WIN32)
  // The previous map was copied beside the backup, not linked: that copy
  // is now the one whole file of its version.
  expected["m.bak.~2~"] = kOldMap;
#endif
  EXPECT_EQ(readable(testing::snapshot_folder()), readable(expected));
}

#if !defined(_WIN32)  // symbolic links
TEST(WriteBackWithBackup, RefusesABackupNameThatIsTheMapItself) {
  testing::ScopedTempDir dir;
  testing::write_file("arena1.bak", kOldMap);
  ASSERT_TRUE(std::filesystem::create_directory("x.d"));
  testing::write_file("x.bak", kOldMap);
  testing::write_file("linked.bsp", kOldMap);
  ASSERT_EQ(symlink("linked.bsp", "linked.bak"), 0);
  testing::write_file("hard.bsp", kOldMap);
  ASSERT_EQ(link("hard.bsp", "hard.bak"), 0);
  const Snapshot before = testing::snapshot_folder();
  for (const std::string path : {"arena1.bak", "x.d/../x.bak", "linked.bsp", "hard.bsp"}) {
    SCOPED_TRACE(path);
    MapFile map;
    ASSERT_EQ(open_map(real_file_system(), path, MapLock::kExclusive, &map), std::nullopt);
    const auto failure = write_back_with_backup(real_file_system(), machine_signals(), map,
                                                BackupMode::kSimple, kRenameAll);
    close_map(real_file_system(), &map);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->error, WriteBackError::kOwnBackupName);
    EXPECT_EQ(failure->path, path);
    EXPECT_EQ(testing::snapshot_folder(), before);
  }
}
#endif

#if !defined(_WIN32)  // symbolic links
// A map reached through a link in another folder is replaced in its own
// folder and backed up beside the link: both folders reach the disk, each
// after the last rename.
TEST(WriteBackWithBackup, SyncsTheMapsFolderAndTheBackupsFolderWhereTheyDiffer) {
  testing::ScopedTempDir dir;
  ASSERT_TRUE(std::filesystem::create_directory("real"));
  testing::write_file("real/m.bsp", kOldMap);
  ASSERT_EQ(symlink("real/m.bsp", "m.bsp"), 0);
  testing::FaultyFileSystem fs;
  ASSERT_FALSE(write_back(fs, BackupMode::kSimple));
  EXPECT_EQ(readable(testing::snapshot_folder()), readable({{"m.bsp", "-> real/m.bsp"},
                                                            {"m.bak", kOldMap},
                                                            {"real", "<folder>"},
                                                            {"real/m.bsp", kNewMap}}));
  const std::vector<std::string>& log = fs.detailed_log();
  std::string trace;
  for (const std::string& entry : log) trace += entry + "\n";
  SCOPED_TRACE(trace);
  const std::size_t last_rename = std::max(find_last(log, "rename ").value_or(0),
                                           find_last(log, "rename_no_replace ").value_or(0));
  ASSERT_GT(last_rename, 0U);
  for (const std::string folder : {".", "./real"}) {
    SCOPED_TRACE(folder);
    const auto synced = std::find(log.begin() + static_cast<std::ptrdiff_t>(last_rename), log.end(),
                                  "sync_folder " + folder);
    EXPECT_NE(synced, log.end()) << "not synced after the last rename";
  }
}
#endif

// The undo on its own: the actions run innermost first, and a put-back
// whose rename fails leaves the file under the one name it still has.
TEST(UndoStack, RunsInnermostFirstAndKeepsAFileWhosePutBackFails) {
  struct Case {
    const char* what;
    int fail_at;  // the failing call, from 1; 0: none
    Snapshot after;
    std::vector<std::string> calls;
  };
  const std::vector<Case> cases = {
      {"nothing fails",
       0,
       {{"m.bak", testing::kOlderBackup}},
       {"rename kept -> m.bak", "remove kept", "remove new"}},
      {"the put-back's rename fails",
       1,
       {{"kept", testing::kOlderBackup}},
       {"rename kept -> m.bak", "remove new"}},
      {"removing the new file fails",
       3,
       {{"m.bak", testing::kOlderBackup}, {"new", "new\n"}},
       {"rename kept -> m.bak", "remove kept", "remove new"}},
  };
  testing::ScopedTempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::reset_folder({{"kept", testing::kOlderBackup}, {"new", "new\n"}});
    testing::FaultyFileSystem fs(c.fail_at);
    {
      UndoStack undo(fs);
      undo.reserve(2);
      undo.push({UndoAction::Kind::kRemove, "new", {}});
      undo.push({UndoAction::Kind::kPutBack, "kept", "m.bak"});
    }
    EXPECT_EQ(testing::snapshot_folder(), c.after);
    EXPECT_EQ(fs.detailed_log(), c.calls);
  }
}

#if !defined(_WIN32)  // the change time of a POSIX file system
// From call `from` of the inner double on (counted from 1), every look at
// one file shows one field changed, as another program's change would that
// moved that field alone.
class ChangedFromCall final : public ForwardingFileSystem, public RunSignals {
 public:
  enum class Field { kSize, kModified, kChanged };
  ChangedFromCall(testing::FaultyFileSystem& inner, const FileInfo& file, int from, Field field)
      : ForwardingFileSystem(inner), inner_(inner), file_(file), from_(from), field_(field) {}
  FileError stat_fd(int fd, FileInfo* info) override {
    return changed(ForwardingFileSystem::stat_fd(fd, info), info);
  }
  FileError stat_path(const std::string& path, FileInfo* info) override {
    return changed(ForwardingFileSystem::stat_path(path, info), info);
  }
  // The inner double's signals, so that its calls are counted as before.
  void hold_signals() override { inner_.hold_signals(); }
  bool stop_requested() override { return inner_.stop_requested(); }
  void release_signals(HeldSignals held) override { inner_.release_signals(held); }

 private:
  FileError changed(FileError result, FileInfo* info) const {
    if (result != FileError::kNone || inner_.calls() < from_ || info->device != file_.device ||
        info->inode != file_.inode) {
      return result;
    }
    switch (field_) {
      case Field::kSize:
        ++info->size;
        break;
      case Field::kModified:
        ++info->modified.nanoseconds;
        break;
      case Field::kChanged:
        ++info->changed.nanoseconds;
        break;
    }
    return result;
  }
  testing::FaultyFileSystem& inner_;
  FileInfo file_;
  int from_;
  Field field_;
};

// Each look at the map during the commit stops the run on a change in any
// one of the fields it compares, made just before it: the look before the
// backup is made, the look after the map got its second name (a link moves
// the change time, so that one compares size and modification time), and
// the last look before the final rename.
TEST(WriteBackWithBackup, EachLookAtTheMapSeesAChangeInAnyOneField) {
  using Field = ChangedFromCall::Field;
  enum class Look { kFirst, kAfterTheLink, kLast };
  struct Case {
    const char* what;
    bool links_cross_devices;  // the previous file is copied, not linked
    Look look;
    Field field;
  };
  const std::vector<Case> cases = {
      {"linked, first look, size", false, Look::kFirst, Field::kSize},
      {"linked, first look, modification time", false, Look::kFirst, Field::kModified},
      {"linked, first look, change time", false, Look::kFirst, Field::kChanged},
      {"linked, look after the link, size", false, Look::kAfterTheLink, Field::kSize},
      {"linked, look after the link, modification time", false, Look::kAfterTheLink,
       Field::kModified},
      {"linked, last look, size", false, Look::kLast, Field::kSize},
      {"linked, last look, modification time", false, Look::kLast, Field::kModified},
      {"linked, last look, change time", false, Look::kLast, Field::kChanged},
      {"copied, first look, size", true, Look::kFirst, Field::kSize},
      {"copied, first look, modification time", true, Look::kFirst, Field::kModified},
      {"copied, first look, change time", true, Look::kFirst, Field::kChanged},
      {"copied, last look, size", true, Look::kLast, Field::kSize},
      {"copied, last look, modification time", true, Look::kLast, Field::kModified},
      {"copied, last look, change time", true, Look::kLast, Field::kChanged},
  };
  testing::ScopedTempDir dir;
  const auto prepare = [] {
    testing::reset_folder({{"m.bsp", kOldMap}, {"m.bak", testing::kOlderBackup}});
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    prepare();
    testing::FaultyFileSystem probe;
    probe.links_cross_devices = c.links_cross_devices;
    ASSERT_FALSE(write_back(probe, BackupMode::kSimple));
    const std::vector<std::string>& log = probe.detailed_log();
    std::string trace;
    for (const std::string& entry : log) trace += entry + "\n";
    SCOPED_TRACE(trace);
    // The map's second name, made (or refused) right after the first look.
    const std::size_t link = find_entry(log, "link m.bsp -> ", "");
    const std::size_t final_rename = find_entry(log, "rename ", "-> m.bsp");
    ASSERT_LT(final_rename, log.size());
    ASSERT_GT(link, 0U);
    ASSERT_LT(link, final_rename);
    ASSERT_EQ(log[link - 1], "stat_path m.bsp");
    ASSERT_LT(last_look(log, final_rename), final_rename);
    std::size_t look = link - 1;
    if (c.look == Look::kAfterTheLink) {
      look = link + 1;
      ASSERT_EQ(log[look].rfind("stat_fd ", 0), 0U);
    } else if (c.look == Look::kLast) {
      look = last_look(log, final_rename);
    }

    prepare();
    FileInfo map;
    ASSERT_EQ(real_file_system().stat_path("m.bsp", &map), FileError::kNone);
    testing::FaultyFileSystem inner;
    inner.links_cross_devices = c.links_cross_devices;
    ChangedFromCall fs(inner, map, static_cast<int>(look) + 1, c.field);
    const auto failure = write_back(fs, BackupMode::kSimple);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->error, WriteBackError::kChanged);
    EXPECT_EQ(readable(testing::snapshot_folder()),
              readable({{"m.bsp", kOldMap}, {"m.bak", testing::kOlderBackup}}));
  }
}
#endif

// A run killed while it copied the previous map beside the backup (the
// Windows commit copies, it never links) leaves a copy that may be cut
// short, and, once the next run has removed its new map, nothing else that
// says it had not committed. The recovery must read that copy, which it has
// claimed, to see that it repeats the map: on Windows a claim shares only
// deletion, and a copy read through a second open was refused and taken for
// another version, which then replaced the only whole backup.
TEST(WriteBackWithBackup, ADeadRunsCopyOfTheMapIsRemovedNotMadeTheBackup) {
  testing::ScopedTempDir dir;
  FileInfo folder;
  ASSERT_EQ(real_file_system().stat_path(".", &folder), FileError::kNone);
  const std::string tag = run_tag(folder, "m.bsp", folder, "m.bak");
  const std::string copy = run_file_name(tag, "deadRn", RunFileRole::kBackupCopy);
  const std::string old = run_file_name(tag, "deadRn", RunFileRole::kOldBackup);
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> left;
    Snapshot after;
  };
  const std::string part = kOldMap.substr(0, kOldMap.size() / 3);
  const std::vector<Case> cases = {
      {"a partial copy",
       {{"m.bsp", kOldMap}, {"m.bak", testing::kOlderBackup}, {copy, part}},
       {{"m.bsp", kOldMap}, {"m.bak", testing::kOlderBackup}}},
      {"a whole copy",
       {{"m.bsp", kOldMap}, {"m.bak", testing::kOlderBackup}, {copy, kOldMap}},
       {{"m.bsp", kOldMap}, {"m.bak", testing::kOlderBackup}}},
      {"a partial copy, the old backup moved aside",
       {{"m.bsp", kOldMap}, {old, testing::kOlderBackup}, {copy, part}},
       {{"m.bsp", kOldMap}, {"m.bak", testing::kOlderBackup}}},
      // A run with no journal never committed, whatever its names look
      // like: a copy that is no longer the map's version is kept aside.
      {"no journal, the copy not the map's version",
       {{"m.bsp", kNewMap}, {"m.bak", testing::kOlderBackup}, {copy, kOldMap}},
       {{"m.bsp", kNewMap}, {"m.bak", testing::kOlderBackup}, {"m.bak.~1~", kOldMap}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::reset_folder(c.left);
    recover();
    EXPECT_EQ(readable(testing::snapshot_folder()), readable(c.after));
  }
}

}  // namespace
}  // namespace skarnel
