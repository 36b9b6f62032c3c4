// What the next run does with what a dead run left: each state a run can be
// killed in, set up by hand in a folder, then the recovery that a replace
// run makes before it writes anything, then the folder it must leave: as if
// the dead run had never started, or had finished.
#include "map/recovery.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <filesystem>
#include <string>
#include <vector>

#include "files/file_system.h"
#include "map/map_file.h"
#include "map/run_files.h"
#include "map/write_back.h"
#include "tests/dead_journal.h"
#include "tests/map_fixture.h"
#include "tests/test_util.h"

namespace skarnel {
namespace {

using testing::Snapshot;

const std::string& kOldMap = testing::wall_map();
const std::string& kNewMap = testing::brick_map();
const std::string kOlder = testing::kOlderBackup;

// The names a dead run on m.bsp (backup m.bak) in the working folder left.
std::string tag_here() {
  // The tag depends on the folder's FileInfo as well as the two names, so this must be called once
  // the test's temporary folder is the working one.
  FileInfo folder;
  EXPECT_EQ(real_file_system().stat_path(".", &folder), FileError::kNone);
  return run_tag(folder, "m.bsp", folder, "m.bak");
}
// Files of one run share the tag and the run part and differ in the role, so names made with the
// default run belong together as one dead run.
std::string dead(RunFileRole role, const std::string& run = "deadRn") {
  return run_file_name(tag_here(), run, role);
}

enum class Kind {
  kFile,          // `bytes`
  kLinkOfMap,     // a second name of m.bsp
  kLinkOfBackup,  // a second name of m.bak
  kJournal,       // the journal of a committed run, `commit`, made from the files so far
};

struct Entry {
  std::string name;
  Kind kind;
  std::string bytes;
  testing::DeadCommit commit{};
};

struct CrashState {
  const char* what;
  std::vector<Entry> left;  // made in this order
  Snapshot after;
};

// Puts a label in place of contents that match one of the three known versions, so a failed
// comparison prints a few words instead of map bytes.
Snapshot readable(const Snapshot& snapshot) {
  return testing::labelled(snapshot,
                           {{kOldMap, "<old map>"}, {kNewMap, "<new map>"}, {kOlder, "<older>"}});
}

// Opens the map under an exclusive lock and closes it again, so calls made in a row take the lock
// afresh and look at the folder anew. EXPECT is used because a fatal ASSERT needs a function that
// returns void.
std::vector<Recovered> recover(RecoveryMode mode) {
  MapFile map;
  EXPECT_EQ(open_map(real_file_system(), "m.bsp", MapLock::kExclusive, &map), std::nullopt);
  std::vector<Recovered> steps = recover_beside(real_file_system(), map, mode);
  close_map(real_file_system(), &map);
  return steps;
}

void make(const std::vector<Entry>& entries) {
  testing::reset_folder({});
  for (const Entry& entry : entries) {
    switch (entry.kind) {
      case Kind::kFile:
        testing::write_file(entry.name, entry.bytes);
        break;
      case Kind::kLinkOfMap:
        std::filesystem::create_hard_link("m.bsp", entry.name);
        break;
      case Kind::kLinkOfBackup:
        std::filesystem::create_hard_link("m.bak", entry.name);
        break;
      case Kind::kJournal:
        testing::write_dead_journal(entry.name, "deadRn", {entry.commit});
        break;
    }
  }
}

TEST(Recovery, EachStateADeadRunLeavesIsRepaired) {
  testing::ScopedTempDir dir;
  const std::string new_map = dead(RunFileRole::kNewMap);
  const std::string copy = dead(RunFileRole::kBackupCopy);
  const std::string old = dead(RunFileRole::kOldBackup);
  const std::string keep = dead(RunFileRole::kKeptBackup);
  const std::string journal = dead(RunFileRole::kJournal);
  // A committed run's journal: the previous map in `copy_from`, the old
  // backup in `old_from` (the run's own names where empty).
  const auto committed = [&](const std::string& copy_from, const std::string& old_from,
                             bool numbered = false, std::uint64_t highest = 0) {
    testing::DeadCommit commit;
    commit.numbered = numbered;
    commit.highest = highest;
    commit.new_name = new_map;
    commit.copy_name = copy;
    commit.copy_from = copy_from.empty() ? copy : copy_from;
    commit.kept_name = numbered ? keep : old;
    commit.old_from = old_from.empty() ? commit.kept_name : old_from;
    return Entry{journal, Kind::kJournal, "", commit};
  };
  const Entry map_old{"m.bsp", Kind::kFile, kOldMap};
  const Entry map_new{"m.bsp", Kind::kFile, kNewMap};
  const Entry backup_older{"m.bak", Kind::kFile, kOlder};
  const Snapshot untouched = {{"m.bsp", kOldMap}, {"m.bak", kOlder}};
  const Snapshot finished = {{"m.bsp", kNewMap}, {"m.bak", kOldMap}};
  const std::string part = kOldMap.substr(0, kOldMap.size() / 2);
  const std::vector<CrashState> states = {
      {"nothing left: killed while the unnamed new map was written",
       {map_old, backup_older},
       untouched},
      {"a partial named new map", {map_old, backup_older, {new_map, Kind::kFile, part}}, untouched},
      {"a whole new map, named",
       {map_old, backup_older, {new_map, Kind::kFile, kNewMap}},
       untouched},
      {"and the previous map linked beside the backup",
       {map_old, backup_older, {new_map, Kind::kFile, kNewMap}, {copy, Kind::kLinkOfMap, ""}},
       untouched},
      {"and the previous map copied, whole",
       {map_old, backup_older, {new_map, Kind::kFile, kNewMap}, {copy, Kind::kFile, kOldMap}},
       untouched},
      {"and the previous map copied, in part (no unnamed files)",
       {map_old, backup_older, {new_map, Kind::kFile, kNewMap}, {copy, Kind::kFile, part}},
       untouched},
      {"and the old backup given a second name",
       {map_old,
        backup_older,
        {new_map, Kind::kFile, kNewMap},
        {copy, Kind::kLinkOfMap, ""},
        {old, Kind::kLinkOfBackup, ""}},
       untouched},
      {"and the old backup moved aside (no links)",
       {map_old,
        {new_map, Kind::kFile, kNewMap},
        {copy, Kind::kFile, kOldMap},
        {old, Kind::kFile, kOlder}},
       untouched},
      {"committed: the new map in place, the backup not yet",
       {map_new,
        backup_older,
        {copy, Kind::kFile, kOldMap},
        {old, Kind::kLinkOfBackup, ""},
        committed("", "")},
       finished},
      {"committed, the new map not yet in place",
       {map_old,
        backup_older,
        {new_map, Kind::kFile, kNewMap},
        {copy, Kind::kLinkOfMap, ""},
        {old, Kind::kLinkOfBackup, ""},
        committed("", "")},
       finished},
      {"committed, the old backup moved aside",
       {map_new, {copy, Kind::kFile, kOldMap}, {old, Kind::kFile, kOlder}, committed("", "")},
       finished},
      {"committed, no old backup",
       {map_new, {copy, Kind::kFile, kOldMap}, committed("", "none")},
       finished},
      {"committed, the backup name and the previous file gone since: the old backup takes it",
       {map_new, {old, Kind::kFile, kOlder}, committed("none", "")},
       {{"m.bsp", kNewMap}, {"m.bak", kOlder}}},
      {"committed and the backup in place; the old one's second name left",
       {map_new,
        {"m.bak", Kind::kFile, kOldMap},
        {old, Kind::kFile, kOlder},
        committed("m.bak", "")},
       finished},
      {"committed, the backup linked in place but its hidden name left",
       {map_new,
        {"m.bak", Kind::kFile, kOldMap},
        {copy, Kind::kLinkOfBackup, ""},
        committed("", "none")},
       finished},
      {"committed, but the new map no longer the one recorded: kept aside, nothing lost",
       {map_old,
        backup_older,
        {copy, Kind::kLinkOfMap, ""},
        {old, Kind::kLinkOfBackup, ""},
        committed("", ""),
        {new_map, Kind::kFile, kNewMap}},
       {{"m.bsp", kOldMap}, {"m.bak", kOlder}, {"m.bak.~1~", kNewMap}}},
      {"committed, a copy cut short since: no version, removed",
       {map_new,
        backup_older,
        {copy, Kind::kFile, kOldMap},
        {old, Kind::kLinkOfBackup, ""},
        committed("", ""),
        {copy, Kind::kFile, part}},
       {{"m.bsp", kNewMap}, {"m.bak", kOlder}}},
      {"numbered, not committed",
       {map_old,
        backup_older,
        {"m.bak.~7~", Kind::kFile, "seventh\n"},
        {new_map, Kind::kFile, kNewMap},
        {copy, Kind::kLinkOfMap, ""},
        {keep, Kind::kLinkOfBackup, ""}},
       {{"m.bsp", kOldMap}, {"m.bak", kOlder}, {"m.bak.~7~", "seventh\n"}}},
      {"numbered, committed, the backup not yet in place",
       {map_new,
        backup_older,
        {"m.bak.~007~", Kind::kFile, "seventh\n"},
        {copy, Kind::kFile, kOldMap},
        {keep, Kind::kLinkOfBackup, ""},
        committed("", "", true, 7)},
       {{"m.bsp", kNewMap},
        {"m.bak", kOldMap},
        {"m.bak.~007~", "seventh\n"},
        {"m.bak.~8~", kOlder}}},
      {"numbered, committed, the old backup not yet numbered",
       {map_new,
        {"m.bak", Kind::kFile, kOldMap},
        {keep, Kind::kFile, kOlder},
        committed("m.bak", "", true)},
       {{"m.bsp", kNewMap}, {"m.bak", kOldMap}, {"m.bak.~1~", kOlder}}},
      {"another map's dead run: its new map goes, the rest is its own",
       {map_old,
        backup_older,
        {".skarnel-0123456789abcdef-otherR.new", Kind::kFile, part},
        {".skarnel-0123456789abcdef-otherR.copy", Kind::kFile, "other\n"},
        {".skarnel-0123456789abcdef-otherR.old", Kind::kFile, "other older\n"}},
       {{"m.bsp", kOldMap},
        {"m.bak", kOlder},
        {".skarnel-0123456789abcdef-otherR.copy", "other\n"},
        {".skarnel-0123456789abcdef-otherR.old", "other older\n"}}},
      {"names that are no run's are left",
       {map_old,
        backup_older,
        {".skarnel-Ab12cd", Kind::kFile, "?"},
        {".skarnel-x.new", Kind::kFile, "?"}},
       {{"m.bsp", kOldMap}, {"m.bak", kOlder}, {".skarnel-Ab12cd", "?"}, {".skarnel-x.new", "?"}}},
  };
  for (const CrashState& state : states) {
    SCOPED_TRACE(state.what);
    make(state.left);
    const Snapshot before = testing::snapshot_folder();
    // A dry run only says what it would do.
    const std::vector<Recovered> described = recover(RecoveryMode::kDescribe);
    EXPECT_EQ(testing::snapshot_folder(), before);
    const std::vector<Recovered> done = recover(RecoveryMode::kRepair);
    EXPECT_EQ(readable(testing::snapshot_folder()), readable(state.after));
    ASSERT_EQ(described.size(), done.size());
    for (std::size_t i = 0; i < done.size(); ++i) {
      EXPECT_EQ(described[i].path, done[i].path);
      EXPECT_EQ(described[i].action, done[i].action);
    }
    // Nothing is left for a second recovery.
    EXPECT_TRUE(recover(RecoveryMode::kRepair).empty());
  }
}

TEST(Recovery, NeverTouchesTheFilesOfALiveRun) {
  testing::ScopedTempDir dir;
  for (const bool same_map : {true, false}) {
    SCOPED_TRACE(same_map ? "a run on this map (its tidying)" : "a run on another map");
    // On this map the run has committed and has just the old backup's second name left to remove.
    // On another map it is still writing its new map, the one file that recovery would remove from
    // a dead run with a foreign tag.
    const std::string tag = same_map ? tag_here() : "0123456789abcdef";
    const std::string new_map = run_file_name(tag, "liveRn", RunFileRole::kNewMap);
    const std::string old = run_file_name(tag, "liveRn", RunFileRole::kOldBackup);
    testing::reset_folder({{"m.bsp", kNewMap}, {"m.bak", kOldMap}, {old, kOlder}});
    if (!same_map) testing::write_file(new_map, "partial");
    // The live run holds its files locked, from another open file.
    std::vector<int> held;
    const std::vector<std::string> live =
        same_map ? std::vector<std::string>{old} : std::vector<std::string>{new_map, old};
    for (const std::string& name : live) {
      // A flock lock belongs to the open file, not to the process, so it conflicts with a lock
      // taken through another open even in the same process. That is how one test can play both
      // runs.
      const int fd = open(name.c_str(), O_RDONLY);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(flock(fd, LOCK_EX), 0);
      held.push_back(fd);
    }
    const Snapshot before = testing::snapshot_folder();
    EXPECT_TRUE(recover(RecoveryMode::kRepair).empty());
    EXPECT_EQ(testing::snapshot_folder(), before);
    // Closing releases the locks. The same folder must now give some work, which shows that the
    // locks held recovery back above, not the names.
    for (const int fd : held) close(fd);
    // Once it is gone, its files are a dead run's.
    EXPECT_FALSE(recover(RecoveryMode::kRepair).empty());
  }
}

// One file of a run held locked shows the run alive: none of its files is
// touched, whichever that one is.
TEST(Recovery, OneLockedFileKeepsEveryFileOfTheRun) {
  testing::ScopedTempDir dir;
  // With no lock held this would be a committed run whose backup is not yet in place: recovery
  // would move the copy to m.bak and remove the old backup.
  const std::string copy = run_file_name(tag_here(), "liveRn", RunFileRole::kBackupCopy);
  const std::string old = run_file_name(tag_here(), "liveRn", RunFileRole::kOldBackup);
  // One file is locked and the other free, both ways round. Testing just the file about to be
  // touched would not do: with the old backup locked, the free copy would still be moved to m.bak.
  for (const std::string& locked : {copy, old}) {
    SCOPED_TRACE(locked);
    testing::reset_folder({{"m.bsp", kNewMap}, {"m.bak", kOlder}, {copy, kOldMap}, {old, kOlder}});
    const int fd = open(locked.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    const Snapshot before = testing::snapshot_folder();
    EXPECT_TRUE(recover(RecoveryMode::kRepair).empty());
    EXPECT_EQ(testing::snapshot_folder(), before);
    close(fd);
  }
}

// A run that died before its commit may have left the one copy of a
// version: the old backup under its second name while the backup name
// holds another file (put there meanwhile), or the previous map where the
// map has changed since. That file stays: the old backup where it is, the
// previous map under the next numbered backup name.
TEST(Recovery, AnUnfinishedRunsOnlyCopyOfAVersionStays) {
  testing::ScopedTempDir dir;
  const std::string new_map = dead(RunFileRole::kNewMap);
  const std::string old = dead(RunFileRole::kOldBackup);
  const std::string copy = dead(RunFileRole::kBackupCopy);
  struct Case {
    const char* what;
    std::vector<Entry> left;
    Snapshot after;
  };
  // Each version is kept where the user sees it, under the next number:
  // a hidden name would be left for ever.
  const std::vector<Case> cases = {
      {"the map changed since it was copied: the copy, the one left of that version, is kept "
       "under the next number, where no later recovery takes it for a committed run's",
       {{"m.bsp", Kind::kFile, kNewMap},
        {"m.bak", Kind::kFile, kOlder},
        {new_map, Kind::kFile, "partial"},
        {copy, Kind::kFile, kOldMap}},
       {{"m.bsp", kNewMap}, {"m.bak", kOlder}, {"m.bak.~1~", kOldMap}}},
      {"another file under the backup name",
       {{"m.bsp", Kind::kFile, kOldMap},
        {"m.bak", Kind::kFile, "meanwhile\n"},
        {new_map, Kind::kFile, kNewMap},
        {old, Kind::kFile, kOlder}},
       {{"m.bsp", kOldMap}, {"m.bak", "meanwhile\n"}, {"m.bak.~1~", kOlder}}},
      {"the old backup itself under the backup name",
       {{"m.bsp", Kind::kFile, kOldMap},
        {"m.bak", Kind::kFile, kOlder},
        {new_map, Kind::kFile, kNewMap},
        {old, Kind::kLinkOfBackup, ""}},
       {{"m.bsp", kOldMap}, {"m.bak", kOlder}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    make(c.left);
    (void)recover(RecoveryMode::kRepair);
    EXPECT_EQ(readable(testing::snapshot_folder()), readable(c.after));
  }
}

}  // namespace
}  // namespace skarnel
