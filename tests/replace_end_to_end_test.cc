// The replace job run from outside: the three sources of pairs, the backup
// names, and the write-back's failures, each checked on the console and on
// the bytes of every file left behind.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#include <filesystem>
#include <string>
#include <vector>

#include "files/file_system.h"
#include "map/run_files.h"
#include "tests/dead_journal.h"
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

// The fixtures differ by one rename: a run with the pair wall, brick has to turn kOldMap into
// kNewMap byte for byte, and the pair brick, wall turns it back.
const std::string& kOldMap = testing::wall_map();
const std::string& kNewMap = testing::brick_map();
using testing::kOlderBackup;

// The paths of a case have two starting points: map_path is typed from run_in, while backup_path
// and tree are seen from the top folder. With run_in "work", "../arena1.bsp" has its backup at
// "arena1.bak".
struct BackupCase {
  const char* what;
  std::vector<std::string> folders;
  std::string run_in;  // the working folder of the run, "" for the top
  std::string map_path;
  std::string backup_path;
  // Whether an older backup already lies at backup_path, which the run then has to replace.
  bool old_backup;
  // Compared element by element with list_tree(), so the order counts as well as the names, and
  // folders are listed too.
  std::vector<std::string> tree;  // everything in the top folder afterwards
};

// Each case gets a folder of its own, runs the tool once with the same pair and compares the whole
// tree, so a backup put under a wrong name fails twice: as a missing file and as an extra one.
TEST(ReplaceEndToEnd, KeepsThePreviousFileUnderItsBackupName) {
  const std::vector<BackupCase> cases = {
      {"plain", {}, "", "arena1.bsp", "arena1.bak", false, {"arena1.bak", "arena1.bsp"}},
      {"old backup replaced",
       {},
       "",
       "arena1.bsp",
       "arena1.bak",
       true,
       {"arena1.bak", "arena1.bsp"}},
      {"in a folder",
       {"maps"},
       "",
       "maps/arena1.bsp",
       "maps/arena1.bak",
       true,
       {"maps", "maps/arena1.bak", "maps/arena1.bsp"}},
      {"two dots: cut at the last",
       {},
       "",
       "arena1.final.bsp",
       "arena1.final.bak",
       false,
       {"arena1.final.bak", "arena1.final.bsp"}},
      {"dot in the folder",
       {"maps.old"},
       "",
       "maps.old/arena1.bsp",
       "maps.old/arena1.bak",
       false,
       {"maps.old", "maps.old/arena1.bak", "maps.old/arena1.bsp"}},
      {"hidden folder",
       {".game", ".game/maps"},
       "",
       ".game/maps/a.bsp",
       ".game/maps/a.bak",
       false,
       {".game", ".game/maps", ".game/maps/a.bak", ".game/maps/a.bsp"}},
      {"leading ./", {}, "", "./arena1.bsp", "arena1.bak", true, {"arena1.bak", "arena1.bsp"}},
      {"from a folder below",
       {"work"},
       "work",
       "../arena1.bsp",
       "arena1.bak",
       true,
       {"arena1.bak", "arena1.bsp", "work"}},
      {"no dot at all",
       {"maps"},
       "",
       "maps/arena",
       "maps/arena.bak",
       false,
       {"maps", "maps/arena", "maps/arena.bak"}},
      {"a hidden map",
       {"maps"},
       "",
       "maps/.hidden.bsp",
       "maps/.hidden.bak",
       false,
       {"maps", "maps/.hidden.bak", "maps/.hidden.bsp"}},
  };
  for (const BackupCase& c : cases) {
    SCOPED_TRACE(c.what);
    testing::ScopedTempDir dir;
    for (const std::string& folder : c.folders) {
      // create_directory makes one level and returns false for a folder that exists, so a case
      // lists parents first: ".game", then ".game/maps".
      ASSERT_TRUE(std::filesystem::create_directory(folder));
    }
    // Drops the leading "../" to get the map's path from the top: "../arena1.bsp" becomes
    // "arena1.bsp". A case that sets run_in must therefore give a map path that starts with
    // exactly one "../".
    const std::string top_map = c.run_in.empty() ? c.map_path : c.map_path.substr(3);
    write_file(top_map, kOldMap);
    if (c.old_backup) write_file(c.backup_path, kOlderBackup);
    // chdir fails on an empty path, so the top folder is written as ".".
    const std::string run_in = c.run_in.empty() ? "." : c.run_in;
    ASSERT_EQ(chdir(run_in.c_str()), 0);
    const testing::ToolResult result = testing::run_tool({c.map_path, "wall", "brick"});
    // Back to the top before any file is read, since the paths below start there. One ".." undoes
    // one level, so run_in has to be a single folder name.
    ASSERT_EQ(chdir(c.run_in.empty() ? "." : ".."), 0);
    EXPECT_EQ(result.status, 0);
    // Without --verbose a successful replace prints the banner and no summary.
    EXPECT_EQ(result.out, kBannerText);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(read_file(top_map), kNewMap);
    // The backup holds the map as it was before this run, also where an older backup had the name.
    EXPECT_EQ(read_file(c.backup_path), kOldMap);
    // Nothing else is left behind: no temporary file in any folder.
    EXPECT_EQ(testing::list_tree(), c.tree);
  }
}

TEST(ReplaceEndToEnd, NamesBeyondAsciiAreKeptWhole) {
  // The helper returns the reason as text, and an empty text means that such names work here.
  if (const std::string reason = testing::names_beyond_ascii_unsupported(); !reason.empty()) {
    GTEST_SKIP() << reason;
  }
  testing::ScopedTempDir dir;
  // UTF-8, as the tool keeps every path; on Windows it reaches the system as
  // UTF-16.
  const std::string folder = "cartes_\xC3\xA9t\xC3\xA9";
  // A hex escape takes in every hex digit that follows it. It ends here because "n" is none; a
  // name going on with a digit or a letter from a to f would need the literal split.
  const std::string map = folder + "/ar\xC3\xA8ne.bsp";
  // On Windows a path made from a plain char string is read in the system's code page, not as
  // UTF-8, hence the conversion before the standard library sees the name.
  ASSERT_TRUE(std::filesystem::create_directory(testing::utf8_path(folder)));
  write_file(map, kOldMap);
  const testing::ToolResult result = testing::run_tool({map, "wall", "brick"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(read_file(map), kNewMap);
  EXPECT_EQ(read_file(folder + "/ar\xC3\xA8ne.bak"), kOldMap);
  // This map does not exist, so the message has to repeat the path, with the same bytes as it was
  // given.
  const testing::ToolResult missing = testing::run_tool({folder + "/\xC3\xB8.bsp"});
  EXPECT_EQ(missing.err, "Error: Cannot open file " + folder + "/\xC3\xB8.bsp\n");
}

// Each run rewrites the whole map for one rename. If two runs read the same old map, the one
// writing last would undo the other's rename, so all eight new names are found at the end only if
// reading and writing happen as one turn.
TEST(ReplaceEndToEnd, RunsStartedAtOnceTakeTurnsAndLoseNoRename) {
  testing::ScopedTempDir dir;
  constexpr int kRuns = 8;
  std::vector<std::string> before;
  std::vector<std::string> after;
  std::vector<std::vector<std::string>> runs;
  // Run 3 renames name3 to renamed3, and no run's new name is another run's old one. The final map
  // is therefore the same whatever order the runs take.
  for (int i = 0; i < kRuns; ++i) {
    before.push_back("name" + std::to_string(i));
    after.push_back("renamed" + std::to_string(i));
    runs.push_back({"m.bsp", before.back(), after.back()});
  }
  write_file("m.bsp", build_map(before));
  // One exit status per run. The parentheses matter: vector<int>(8, 0) is eight zeros, while
  // braces would make the two elements 8 and 0.
  EXPECT_EQ(testing::run_tools_at_once(runs), std::vector<int>(kRuns, 0));
  EXPECT_EQ(read_file("m.bsp"), as_string(build_map(after)));
  // Only the backup's presence is checked: its content is the map before the last turn, and which
  // run comes last is left open.
  EXPECT_EQ(list_folder(), (std::vector<std::string>{"m.bak", "m.bsp"}));
}

// The paths have dots in "..", in a folder name and before the extension. Cut at the first dot,
// all three would give the same name, ".bak", and each run would overwrite the backup of the one
// before.
TEST(ReplaceEndToEnd, TwoMapsNeverShareABackup) {
  testing::ScopedTempDir dir;
  ASSERT_TRUE(std::filesystem::create_directory("maps.v2"));
  ASSERT_TRUE(std::filesystem::create_directory("work"));
  write_file("maps.v2/a.bsp", kOldMap);
  write_file("maps.v2/b.bsp", kOldMap);
  write_file("c.bsp", kOldMap);
  ASSERT_EQ(chdir("work"), 0);
  for (const char* map : {"../maps.v2/a.bsp", "../maps.v2/b.bsp", "../c.bsp"}) {
    EXPECT_EQ(testing::run_tool({map, "wall", "brick"}).status, 0) << map;
  }
  ASSERT_EQ(chdir(".."), 0);
  EXPECT_EQ(testing::list_tree(),
            (std::vector<std::string>{"c.bak", "c.bsp", "maps.v2", "maps.v2/a.bak", "maps.v2/a.bsp",
                                      "maps.v2/b.bak", "maps.v2/b.bsp", "work"}));
}

TEST(ReplaceEndToEnd, NumberedBackupsCountNumbersOfAnyLength) {
  struct NumberCase {
    const char* what;
    std::vector<std::string> present;  // numbered names lying in the folder
    int status;
    std::string numbered;  // where the old backup goes; empty: nowhere
  };
  // The next number is the highest present plus one, written without leading zeros: 0009 gives 10.
  // Compared as text, 999999999 would beat 4294967296, which is 2 to the power 32. The third case
  // ends at 18446744073709551615, the largest unsigned 64-bit value; the last one starts above it,
  // so the run has to refuse.
  const std::vector<NumberCase> cases = {
      {"leading zeros", {"m.bak.~0009~"}, 0, "m.bak.~10~"},
      {"past 32 bits", {"m.bak.~999999999~", "m.bak.~4294967296~"}, 0, "m.bak.~4294967297~"},
      {"the largest there is", {"m.bak.~18446744073709551614~"}, 0, "m.bak.~18446744073709551615~"},
      {"no higher number can be made", {"m.bak.~99999999999999999999~"}, 1, ""},
  };
  for (const NumberCase& c : cases) {
    SCOPED_TRACE(c.what);
    testing::ScopedTempDir dir;
    write_file("m.bsp", kOldMap);
    write_file("m.bak", kOlderBackup);
    // Each numbered file holds its own name as content, so the snapshot shows if one was
    // overwritten or moved.
    for (const std::string& name : c.present) write_file(name, name);
    // Taken before the run and then edited into what should be there after it. A refused run
    // leaves it unedited, which makes the last check mean that nothing changed.
    auto expected = testing::snapshot_folder();
    const testing::ToolResult result =
        testing::run_tool({"--backup=numbered", "m.bsp", "wall", "brick"});
    EXPECT_EQ(result.status, c.status);
    if (c.status == 0) {
      EXPECT_EQ(result.err, "");
      expected["m.bsp"] = kNewMap;
      expected["m.bak"] = kOldMap;
      // The older backup moves on to the new number, and m.bak itself always holds the latest
      // previous map.
      expected[c.numbered] = kOlderBackup;
    } else {
      EXPECT_EQ(result.err, "Error: Cannot make backup m.bak\n");
    }
    EXPECT_EQ(testing::snapshot_folder(), expected);
  }
}

// The first source that names a texture wins: command line, then the -f file, then the default
// file. So b is from_cli although the file has it too, c and d are from_file although the default
// has them, and only e is left for the default.
TEST(ReplaceEndToEnd, TakesPairsFromAllThreeSourcesInOrder) {
  testing::ScopedTempDir dir;
  write_file("m.bsp", as_string(build_map({"a", "b", "c", "d", "e"})));
  // A line starting with ";" and a CRLF line end are part of the input on purpose: the run must
  // accept both without a message.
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

// Each swap file gives "wall" another new name, so the name found in the map afterwards tells
// which file was read. The folder of the invocation name is kept and its extension cut:
// "./bin/skarnel.x" leads to bin/skarnel.map. For "none/skarnel" there is no file, and "wall"
// stays.
TEST(ReplaceEndToEnd, DefaultSwapFileIsNamedAfterTheInvocationName) {
  testing::ScopedTempDir dir;
  ASSERT_TRUE(std::filesystem::create_directory("bin"));
  write_file("skarnel.map", std::string("wall brick\n"));
  write_file("bin/skarnel.map", std::string("wall stone\n"));
  // A trap: cutting "./skarnel" at its first dot would leave nothing before ".map", and this file
  // would be read.
  write_file(".map", std::string("wall wrong\n"));
  for (const auto& [argv0, name] :
       std::vector<std::pair<std::string, std::string>>{{"skarnel", "brick"},
                                                        {"./skarnel", "brick"},
                                                        {"skarnel.exe", "brick"},
                                                        {"bin/skarnel", "stone"},
                                                        {"./bin/skarnel.x", "stone"},
                                                        {"none/skarnel", "wall"}}) {
    SCOPED_TRACE(argv0);
    // Written anew each time, because the run before may have renamed "wall" already.
    write_file("m.bsp", as_string(build_map({"wall"})));
    testing::ToolRun run;
    run.argv0 = argv0;
    run.args = {"m.bsp"};
    const testing::ToolResult result = testing::run_tool(run);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(read_file("m.bsp"), as_string(build_map({name})));
  }
}

#if !defined(_WIN32)  // links
// What a killed run left is repaired by the next replace run, which says so
// with --verbose; a dry run says what it would repair and changes nothing.
TEST(ReplaceEndToEnd, TheNextRunRepairsWhatAKilledRunLeftAndSaysSo) {
  testing::ScopedTempDir dir;
  FileInfo folder;
  ASSERT_EQ(real_file_system().stat_path(".", &folder), FileError::kNone);
  // The tag is computed from the folder and name of both map and backup. It has to equal the one
  // the tool computes, or the files below would count as those of another map's run.
  const std::string tag = run_tag(folder, "m.bsp", folder, "m.bak");
  const std::string copy = run_file_name(tag, "Killed", RunFileRole::kBackupCopy);
  const std::string old = run_file_name(tag, "Killed", RunFileRole::kOldBackup);
  const std::string journal = run_file_name(tag, "Killed", RunFileRole::kJournal);
  // Killed after the new map took its name, before the backup took its.
  write_file("m.bsp", kNewMap);
  write_file("m.bak", kOlderBackup);
  write_file(copy, kOldMap);
  // A hard link: the older backup has two names, so its content outlives the moment when m.bak is
  // given to the previous map.
  ASSERT_EQ(link("m.bak", old.c_str()), 0);
  testing::DeadCommit commit;
  // No file of this name exists here, since the new map has already become m.bsp.
  commit.new_name = run_file_name(tag, "Killed", RunFileRole::kNewMap);
  commit.copy_name = copy;
  commit.copy_from = copy;
  commit.kept_name = old;
  commit.old_from = old;
  // Written last, because the journal is made from the files as they lie in the folder at this
  // point.
  testing::write_dead_journal(journal, "Killed", {commit});
  const auto before = testing::snapshot_folder();
  // The option counts as argument 1 and the map as 2, so "brick" is argument 3 in both runs below
  // and one text serves for both.
  const std::string summary = "argument 3: 'brick' -> 'wall': renamed 2 faces\n";

  const testing::ToolResult dry = testing::run_tool({"--dry-run", "m.bsp", "brick", "wall"});
  EXPECT_EQ(dry.status, 0);
  EXPECT_EQ(dry.err, "");
  EXPECT_EQ(dry.out, kBannerText +
                         std::string("Dry run: would restore m.bak from an interrupted run\n") +
                         "Dry run: would remove ./" + old + ", left by an interrupted run\n" +
                         "Dry run: would remove ./" + journal + ", left by an interrupted run\n" +
                         summary + "Dry run: would rename 2 of 4 faces; nothing was written\n");
  // This also sets up the next step: the real run must find the killed run's files exactly as the
  // dry run did.
  EXPECT_EQ(testing::snapshot_folder(), before);

  const testing::ToolResult real = testing::run_tool({"--verbose", "m.bsp", "brick", "wall"});
  EXPECT_EQ(real.status, 0);
  EXPECT_EQ(real.err, "");
  EXPECT_EQ(real.out, kBannerText +
                          std::string("Recovered: m.bak restored from an interrupted run\n") +
                          "Recovered: removed ./" + old + ", left by an interrupted run\n" +
                          "Recovered: removed ./" + journal + ", left by an interrupted run\n" +
                          summary + "Renamed 2 of 4 faces\n");
  // The killed run finished (its previous map became the backup), then this
  // run replaced the map again.
  EXPECT_EQ(testing::snapshot_folder(),
            (std::map<std::string, std::string>{{"m.bak", kNewMap}, {"m.bsp", kOldMap}}));
}
#endif

#if !defined(_WIN32)  // FIFOs, pipes, file-size limits, permission bits, /dev/shm
TEST(ReplaceEndToEnd, ADefaultSwapFileThatIsNoRegularFileCountsAsMissing) {
  testing::ScopedTempDir dir;
  // A FIFO with no writer would stall a run that opened it to read; a
  // device like /dev/zero would never end.
  ASSERT_EQ(mkfifo("fifo.map", 0644), 0);
  // The name is a symbolic link, so it is the device behind it that must be recognised, not the
  // link.
  ASSERT_EQ(symlink("/dev/zero", "zero.map"), 0);
  ASSERT_TRUE(std::filesystem::create_directory("folder.map"));
  // Each invocation name leads to the default swap file of the same name: "./fifo" to ./fifo.map.
  for (const std::string argv0 : {"./fifo", "./zero", "./folder"}) {
    SCOPED_TRACE(argv0);
    write_file("m.bsp", kOldMap);
    testing::ToolRun run;
    run.argv0 = argv0;
    run.args = {"m.bsp", "wall", "brick"};
    // Turns a run that hangs on the FIFO or the device into a failed test instead of a stuck one.
    run.timeout_seconds = 60;
    const testing::ToolResult result = testing::run_tool(run);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, kBannerText);
    EXPECT_EQ(result.err, "");
    // The pair from the command line is still applied: a missing default swap file is no error.
    EXPECT_EQ(read_file("m.bsp"), kNewMap);
  }
}
#endif

TEST(ReplaceEndToEnd, NoPairsStillWritesTheSameBytesBack) {
  testing::ScopedTempDir dir;
  write_file("m.bsp", kOldMap);
  const testing::ToolResult result = testing::run_tool({"m.bsp"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, kBannerText);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(read_file("m.bsp"), kOldMap);
  // Shows that the map was really written back: a run that stopped early for want of pairs would
  // leave no backup.
  EXPECT_EQ(read_file("m.bak"), kOldMap);
}

#if !defined(_WIN32)  // FIFOs, pipes, file-size limits, permission bits, /dev/shm
TEST(ReplaceEndToEnd, ReadsASwapFileFromAPipe) {
  testing::ScopedTempDir dir;
  write_file("m.bsp", kOldMap);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // The text is 11 bytes, small enough for the pipe to hold before anyone reads. The write end is
  // then closed, or the tool would wait for more text and never see the end of the file.
  ASSERT_EQ(write(fds[1], "wall brick\n", 11), 11);
  (void)close(fds[1]);
  // /dev/fd/N means descriptor N of the process that opens it, so this works because the tool
  // inherits the read end under the same number.
  const testing::ToolResult result =
      testing::run_tool({"-f", "/dev/fd/" + std::to_string(fds[0]), "m.bsp"});
  (void)close(fds[0]);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(read_file("m.bsp"), kNewMap);
}
#endif

#if !defined(_WIN32)  // FIFOs, pipes, file-size limits, permission bits, /dev/shm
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
    run.timeout_seconds = 60;
    const testing::ToolResult result = testing::run_tool(run);
    // Listing has no use for the pairs, so with -l the missing swap file goes unreported and the
    // run succeeds.
    if (args[0] == "-l") {
      EXPECT_EQ(result.status, 0);
      EXPECT_EQ(result.err, "");
    } else {
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(result.out, kBannerText);
      EXPECT_EQ(result.err, "Error: Failed to open file missing.txt\n");
    }
    // Neither run may change the map or its backup, which is why the files are written once,
    // before the loop.
    EXPECT_EQ(read_file("m.bsp"), kOldMap);
    EXPECT_EQ(read_file("m.bak"), kOlderBackup);
    EXPECT_EQ(list_folder(), (std::vector<std::string>{"m.bak", "m.bsp", "skarnel.map"}));
  }
}
#endif

struct RefusalCase {
  const char* what;
  std::string map_path;
  std::string err;
};

#if !defined(_WIN32)  // symbolic links
TEST(ReplaceEndToEnd, RefusalsLeaveEveryFileAsItWas) {
  testing::ScopedTempDir dir;
  write_file("arena1.bak", kOldMap);
  write_file("m.bsp", kOldMap);
  ASSERT_TRUE(std::filesystem::create_directory("m.bak"));  // a folder where the backup belongs
  write_file("linked.bsp", kOldMap);
  // The two names differ but lead to one file, so comparing paths as text would miss that the
  // backup is the map.
  ASSERT_EQ(symlink("linked.bsp", "linked.bak"), 0);
  const std::vector<std::string> before = list_folder();
  const std::vector<RefusalCase> cases = {
      {"its own backup name", "arena1.bak", "Error: arena1.bak is its own backup name\n"},
      {"backup is a link to the map", "linked.bsp", "Error: linked.bsp is its own backup name\n"},
      {"a folder at the backup name", "m.bsp", "Error: Cannot make backup m.bak\n"},
  };
  for (const RefusalCase& c : cases) {
    // A dry run refuses what the run would refuse before writing.
    for (const bool dry_run : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (dry_run ? ", dry run" : ""));
      std::vector<std::string> args = {c.map_path, "wall", "brick"};
      if (dry_run) args.insert(args.begin(), "--dry-run");
      const testing::ToolResult result = testing::run_tool(args);
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(result.out, kBannerText);
      EXPECT_EQ(result.err, c.err);
      EXPECT_EQ(read_file(c.map_path), kOldMap);
      EXPECT_EQ(list_folder(), before);
      // Moving a file onto a folder's name could put it inside the folder, which the listing of
      // the top folder would not show.
      EXPECT_TRUE(list_folder("m.bak").empty());
    }
  }
}
#endif

#if !defined(_WIN32)  // FIFOs, pipes, file-size limits, permission bits, /dev/shm
TEST(ReplaceEndToEnd, AWriteThatFailsPartWayChangesNothing) {
  testing::ScopedTempDir dir;
  std::vector<std::string> names(20000, "wall");
  const std::string old_map = as_string(build_map(names));
  // Going past the file-size limit raises SIGXFSZ, which ends a process by default; when it is
  // ignored, the write fails with EFBIG instead. The tool has to report the same error both ways,
  // so it may not die of the signal.
  for (const bool signal_ignored : {true, false}) {
    SCOPED_TRACE(signal_ignored ? "SIGXFSZ ignored by the caller" : "SIGXFSZ at its default");
    write_file("m.bsp", old_map);
    write_file("m.bak", kOlderBackup);
    testing::ToolRun run;
    run.args = {"m.bsp", "wall", "brick"};
    run.file_size_limit = old_map.size() / 2;  // EFBIG half-way through the new map
    run.ignore_file_size_signal = signal_ignored;
    const testing::ToolResult result = testing::run_tool(run);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, kBannerText);
    EXPECT_EQ(result.err, "Error: Cannot write file m.bsp\n");
    EXPECT_EQ(read_file("m.bsp"), old_map);
    EXPECT_EQ(read_file("m.bak"), kOlderBackup);
    // The half-written new map must be gone too, not only the two real files unharmed.
    EXPECT_EQ(list_folder(), (std::vector<std::string>{"m.bak", "m.bsp"}));
  }
}
#endif

#if !defined(_WIN32)  // FIFOs, pipes, file-size limits, permission bits, /dev/shm
TEST(ReplaceEndToEnd, KeepsThePermissionBits) {
  testing::ScopedTempDir dir;
  write_file("m.bsp", kOldMap);
  // Not the 0644 that new files get under the common umask 022, so a map created afresh without
  // copying the mode would be noticed.
  ASSERT_EQ(chmod("m.bsp", 0640), 0);
  const testing::ToolResult result = testing::run_tool({"m.bsp", "wall", "brick"});
  EXPECT_EQ(result.status, 0);
  struct stat info {};
  ASSERT_EQ(stat("m.bsp", &info), 0);
  // The mask drops the file type from st_mode and keeps the permission, setuid, setgid and sticky
  // bits.
  EXPECT_EQ(info.st_mode & 07777, 0640U);
  ASSERT_EQ(stat("m.bak", &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640U);
}
#endif

#if !defined(_WIN32)  // FIFOs, pipes, file-size limits, permission bits, /dev/shm
TEST(ReplaceEndToEnd, CopiesTheBackupToAnotherFileSystem) {
  // The map lives in /dev/shm and is named by a link in the working folder,
  // under the usual temporary folder: the backup beside the link cannot be
  // one more name of the map's file, so it is a copy.
  testing::ScopedTempDir map_dir("/dev/shm");
  write_file("arena1.bsp", kOldMap);
  ASSERT_EQ(chmod("arena1.bsp", 0604), 0);
  // utimensat takes the access time first and the modification time second, so 1200000000 s and 7
  // ns is the time the backup has to show.
  const struct timespec old_times[2] = {{1000000000, 5}, {1200000000, 7}};
  // Set after the content is written, since a later write would replace the modification time.
  ASSERT_EQ(utimensat(AT_FDCWD, "arena1.bsp", old_times, 0), 0);
  const std::string& map_folder = map_dir.path();
  // From here on relative names mean this second folder, and the map itself is reached through
  // map_folder.
  testing::ScopedTempDir work_dir;
  struct stat map_info {};
  struct stat work_info {};
  ASSERT_EQ(stat(map_folder.c_str(), &map_info), 0);
  ASSERT_EQ(stat(".", &work_info), 0);
  // On a single file system a hard link would do for the backup, and the copy this test is about
  // would not be needed.
  if (map_info.st_dev == work_info.st_dev) GTEST_SKIP() << "one file system only";
  ASSERT_EQ(symlink((map_folder + "/arena1.bsp").c_str(), "arena1.bsp"), 0);

  const testing::ToolResult result = testing::run_tool({"arena1.bsp", "wall", "brick"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(read_file(map_folder + "/arena1.bsp"), kNewMap);
  // The backup lies beside the link the user named, while the new content above went to the file
  // behind the link.
  EXPECT_EQ(read_file("arena1.bak"), kOldMap);
  struct stat backup_info {};
  ASSERT_EQ(stat("arena1.bak", &backup_info), 0);
  EXPECT_EQ(backup_info.st_mode & 07777, 0604U);
  EXPECT_EQ(backup_info.st_mtim.tv_sec, 1200000000);
  // A hard link would share the times, but a copy gets new ones unless they are set, here down to
  // the nanosecond.
  EXPECT_EQ(backup_info.st_mtim.tv_nsec, 7);
  EXPECT_EQ(list_folder(), (std::vector<std::string>{"arena1.bak", "arena1.bsp"}));
  // Work may go on in both folders, so both are checked for leftovers.
  EXPECT_EQ(list_folder(map_folder), (std::vector<std::string>{"arena1.bsp"}));
}
#endif

}  // namespace
}  // namespace skarnel
