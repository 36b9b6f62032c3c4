// The folders that the kill tables kill replace runs in, and what a
// recovery must leave there: one map or several, simple or numbered
// backups, with or without an old backup. After a killed run and the
// recovery that the next run makes, every map of the run is old or every
// map is new, each backup holds the version that goes with its map,
// numbered backups each hold a version of their own, and no hidden name is
// left. The POSIX tables (double_fault_test.cc) and the Windows one
// (windows_kill_test.cc) share them; each kills its runs in its own way.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "files/file_system.h"
#include "files/path.h"
#include "map/map_file.h"
#include "map/map_set.h"
#include "map/write_back.h"
#include "tests/map_fixture.h"
#include "tests/test_util.h"

namespace skarnel::testing {

inline const std::vector<std::string> kThreeMaps = {"one/a.bsp", "one/b.bsp", "two/c.bsp"};

struct Scenario {
  const char* what;
  bool numbered;
  bool old_backup;
  std::vector<std::string> maps = {"m.bsp"};
};

inline std::string old_of(const std::string& map) {
  return map == "m.bsp" ? wall_map() : as_string(build_map({"wall", map}));
}
inline std::string new_of(const std::string& map) {
  return map == "m.bsp" ? brick_map() : as_string(build_map({"brick", map}));
}
inline std::string older_of(const std::string& map) {
  return map == "m.bsp" ? std::string(kOlderBackup) : "an older backup of " + map + "\n";
}
inline std::string backup_of(const std::string& map) {
  return map.substr(0, map.size() - 4) + ".bak";
}

// The replace run of a scenario: wall becomes brick in each of its maps.
inline std::vector<std::string> run_args(const Scenario& s) {
  std::vector<std::string> args = {"-f", "s.txt"};
  if (s.numbered) args.insert(args.begin(), "--backup=numbered");
  if (s.maps.size() > 1) args.emplace_back("--maps");
  args.insert(args.end(), s.maps.begin(), s.maps.end());
  return args;
}

// The working folder as the run finds it: the old maps, and their old
// backups where the scenario has them.
inline void prepare(const Scenario& s) {
  reset_folder({{"s.txt", "wall brick\n"}});
  for (const std::string& map : s.maps) {
    const std::string folder = folder_of(map);
    if (folder != ".") std::filesystem::create_directories(utf8_path(folder));
    write_file(map, old_of(map));
    if (s.old_backup) write_file(backup_of(map), older_of(map));
  }
}

// The recoveries the next replace run makes first, one beside each map,
// with every map opened and locked first, in the run's lock order.
inline void recover_with(FileSystem& fs, const std::vector<std::string>& maps) {
  std::vector<MapFile> opened(maps.size());
  std::vector<std::size_t> order = lock_order(fs, maps);
  for (const std::size_t i : order) {
    if (open_map(fs, maps[i], MapLock::kExclusive, &opened[i]) != std::nullopt) return;
  }
  for (const std::size_t i : order) (void)recover_beside(fs, opened[i], RecoveryMode::kRepair);
  for (MapFile& map : opened) close_map(fs, &map);
}

// The number (from 1) of the run's first call on one of its records, a
// pointer or the journal, in the detailed log of a whole run: where the
// commit point begins. One past the log when there is none.
inline int commit_call(const std::vector<std::string>& detailed_log) {
  std::size_t commit = 0;
  const auto is_record = [](const std::string& entry) {
    return entry.find(".pointer") != std::string::npos ||
           entry.find(".journal") != std::string::npos;
  };
  while (commit < detailed_log.size() && !is_record(detailed_log[commit])) ++commit;
  return static_cast<int>(commit) + 1;
}

struct Counts {
  int kills = 0;          // runs killed
  int double_faults = 0;  // their recoveries killed in turn
  int old_runs = 0;       // kills after which every map was old
  int new_runs = 0;       // every map new
};

// The working folder as the whole recovery must leave it; counts whether
// every map was old or new.
inline void expect_whole(const Scenario& s, const std::string& trace, Counts* counts) {
  SCOPED_TRACE(trace);
  std::vector<std::pair<std::string, std::string>> labels;
  for (const std::string& map : s.maps) {
    labels.emplace_back("<old " + map + ">", old_of(map));
    labels.emplace_back("<new " + map + ">", new_of(map));
    labels.emplace_back("<older " + map + ">", older_of(map));
  }
  const Snapshot now = snapshot_folder();
  int replaced = 0;
  for (const std::string& map : s.maps) {
    const auto found = now.find(map);
    if (found == now.end()) {
      ADD_FAILURE() << "no " << map;
      return;
    }
    replaced += found->second == new_of(map) ? 1 : 0;
  }
  const bool all_new = replaced == static_cast<int>(s.maps.size());
  EXPECT_TRUE(replaced == 0 || all_new) << replaced << " of the maps new";
  ++(all_new ? counts->new_runs : counts->old_runs);
  Snapshot whole = {{"s.txt", "wall brick\n"}};
  for (const std::string& map : s.maps) {
    const std::string folder = folder_of(map);
    if (folder != ".") whole[folder] = now.count(folder) != 0 ? now.at(folder) : "";
    whole[map] = all_new ? new_of(map) : old_of(map);
    if (all_new) whole[backup_of(map)] = old_of(map);
    if (all_new && s.numbered && s.old_backup) whole[backup_of(map) + ".~1~"] = older_of(map);
    if (!all_new && s.old_backup) whole[backup_of(map)] = older_of(map);
  }
  EXPECT_EQ(labelled(now, labels), labelled(whole, labels));
}

inline void print_counts(const std::string& where, const Scenario& s, const Counts& counts) {
  std::printf("%s%s: %d kills (%d left every map old, %d every map new), %d double faults\n",
              where.c_str(), s.what, counts.kills, counts.old_runs, counts.new_runs,
              counts.double_faults);
}

// A scenario killed at every call leaves every map old after the early
// kills and every map new after the late ones.
inline void expect_both_outcomes(const Scenario& s, const Counts& counts) {
  EXPECT_GT(counts.old_runs, 0) << s.what;
  EXPECT_GT(counts.new_runs, 0) << s.what;
}

// A scenario's words as a test name: "three maps in two folders, simple"
// is ThreeMapsInTwoFoldersSimple.
inline std::string name_of(const Scenario& s) {
  std::string name;
  bool word_start = true;
  for (const char c : std::string(s.what)) {
    if (c == ' ' || c == ',') {
      word_start = true;
    } else {
      name += word_start ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
      word_start = false;
    }
  }
  return name;
}

inline void PrintTo(const Scenario& s, std::ostream* out) { *out << s.what; }

}  // namespace skarnel::testing
