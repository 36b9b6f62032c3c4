// skarnel.exe run from outside on what only Windows has: paths given to the
// system as they are ("\\?\"), paths past 260 characters, standard input
// by name, and maps that other programs hold open with each sharing mode.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>
#if defined(SKARNEL_TEST_HAVE_LIBZIP)
#include <zip.h>
#endif

#include "files/file_system.h"
#include "tests/failure_sweep.h"
#include "tests/map_fixture.h"
#include "tests/test_util.h"

namespace skarnel {
namespace {

using testing::as_string;
using testing::build_map;
using testing::kBannerText;
using testing::list_folder;
using testing::read_file;
using testing::Sharing;
using testing::write_file;

const std::string& kOldMap = testing::wall_map();
const std::string& kNewMap = testing::brick_map();
const std::string kReportEnd = "Total of 3 textures used in 4 faces\n";

// The working folder as an absolute path, in UTF-8.
std::string here() { return testing::utf8_string(std::filesystem::current_path()); }

// A folder name of `length` characters.
std::string long_name(char fill, std::size_t length) { return std::string(length, fill); }

struct PathForm {
  const char* what;
  std::string folder;  // where the map goes, made by the test; "" for the working folder
  std::string map;     // the path given to the tool
};

TEST(WindowsEndToEnd, EveryJobTakesVerbatimAndLongPaths) {
  testing::ScopedTempDir dir;
  // Two folder names that take any path inside them past 260 characters.
  const std::string deep = long_name('d', 150) + "\\" + long_name('e', 150);
  const std::vector<PathForm> forms = {
      {"verbatim", "", "\\\\?\\" + here() + "\\m.bsp"},
      {"long and relative", deep, deep + "\\m.bsp"},
      {"long and absolute", deep, here() + "\\" + deep + "\\m.bsp"},
      {"long and verbatim", deep, "\\\\?\\" + here() + "\\" + deep + "\\m.bsp"},
      {"long, with '/'", deep,
       here() + "/" + long_name('d', 150) + "/" + long_name('e', 150) + "/m.bsp"},
  };
  for (const PathForm& form : forms) {
    SCOPED_TRACE(form.what);
    // The test's own files are reached as verbatim paths, which take any
    // length without the manifest that skarnel.exe has.
    const std::string folder = "\\\\?\\" + here() + (form.folder.empty() ? "" : "\\" + form.folder);
    std::filesystem::create_directories(testing::utf8_path(folder));
    write_file(folder + "\\m.bsp", kOldMap);

    const testing::ToolResult report = testing::run_tool({"-l", form.map});
    EXPECT_EQ(report.status, 0);
    EXPECT_EQ(report.err, "");
    EXPECT_TRUE(report.out.ends_with(kReportEnd)) << report.out;

    const testing::ToolResult dry = testing::run_tool({"--dry-run", form.map, "wall", "brick"});
    EXPECT_EQ(dry.status, 0);
    EXPECT_EQ(dry.err, "");

    const testing::ToolResult replace = testing::run_tool({form.map, "wall", "brick"});
    EXPECT_EQ(replace.status, 0);
    EXPECT_EQ(replace.err, "");
    EXPECT_EQ(read_file(folder + "\\m.bsp"), kNewMap);
    EXPECT_EQ(read_file(folder + "\\m.bak"), kOldMap);
    EXPECT_EQ(list_folder(folder), (std::vector<std::string>{"m.bak", "m.bsp"}));
    std::filesystem::remove(testing::utf8_path(folder + "\\m.bsp"));
    std::filesystem::remove(testing::utf8_path(folder + "\\m.bak"));
  }
}

TEST(WindowsEndToEnd, RunsOnEverySpellingOfOneMapTakeTurns) {
  testing::ScopedTempDir dir;
  std::filesystem::create_directory("sub");
  // Every spelling names the one file, so every run waits for the one lock.
  const std::vector<std::string> spellings = {"m.bsp",           ".\\m.bsp",
                                              "sub\\..\\m.bsp",  here() + "\\m.bsp",
                                              here() + "/m.bsp", "\\\\?\\" + here() + "\\m.bsp"};
  std::vector<std::string> before;
  std::vector<std::string> after;
  std::vector<std::vector<std::string>> runs;
  for (std::size_t i = 0; i < spellings.size(); ++i) {
    before.push_back("name" + std::to_string(i));
    after.push_back("renamed" + std::to_string(i));
    runs.push_back({spellings[i], before.back(), after.back()});
  }
  write_file("m.bsp", build_map(before));
  EXPECT_EQ(testing::run_tools_at_once(runs), std::vector<int>(runs.size(), 0));
  EXPECT_EQ(read_file("m.bsp"), as_string(build_map(after)));
  EXPECT_EQ(list_folder(), (std::vector<std::string>{"m.bak", "m.bsp", "sub"}));
}

TEST(WindowsEndToEnd, SwapFileDashReadsStandardInput) {
  testing::ScopedTempDir dir;
  write_file("m.bsp", kOldMap);
  write_file("s.txt", std::string("; from standard input\r\nwall brick\r\n"));
  testing::ToolRun run;
  run.args = {"--dry-run", "-f", "-", "m.bsp"};
  run.stdin_path = "s.txt";
  const testing::ToolResult result = testing::run_tool(run);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, std::string(kBannerText) +
                            "-:2: 'wall' -> 'brick': renamed 2 faces\n"
                            "Dry run: would rename 2 of 4 faces; nothing was written\n");
}

struct HolderCase {
  Sharing sharing;
  bool readable;  // whether another program can read the map meanwhile
};

TEST(WindowsEndToEnd, AReportReadsAMapThatAnotherProgramHoldsWhereSharingAllows) {
  testing::ScopedTempDir dir;
  write_file("m.bsp", kOldMap);
  const std::vector<HolderCase> cases = {
      {Sharing::kRead, true},
      {Sharing::kReadWrite, true},
      {Sharing::kReadWriteDelete, true},
      {Sharing::kNone, false},
  };
  for (const HolderCase& c : cases) {
    SCOPED_TRACE(testing::sharing_name(c.sharing));
    testing::ToolResult result;
    {
      const testing::HeldFile holder("m.bsp", c.sharing);
      ASSERT_TRUE(holder.held());
      result = testing::run_tool({"-l", "m.bsp"});
    }
    if (c.readable) {
      EXPECT_EQ(result.status, 0);
      EXPECT_EQ(result.err, "");
      EXPECT_TRUE(result.out.ends_with(kReportEnd)) << result.out;
    } else {
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(result.err, "Error: Cannot open file m.bsp\n");
    }
    EXPECT_EQ(read_file("m.bsp"), kOldMap);
    EXPECT_EQ(list_folder(), (std::vector<std::string>{"m.bsp"}));
  }
}

DWORD attributes(const std::string& path) {
  return GetFileAttributesW(testing::utf8_path(path).wstring().c_str());
}

// How many names the file at `path` has.
DWORD names_of(const std::string& path) {
  const HANDLE file = CreateFileW(testing::utf8_path(path).wstring().c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
  BY_HANDLE_FILE_INFORMATION about{};
  const BOOL known = GetFileInformationByHandle(file, &about);
  CloseHandle(file);
  return known ? about.nNumberOfLinks : 0;
}

struct HeldCase {
  const char* held;  // the file another program holds
  Sharing sharing;
  bool numbered;  // --backup=numbered: the old backup moves to a number
};

// Windows may refuse a replace while another program holds the map or the
// backup; then every file is as it was and the message names the one held. A
// replace it allows leaves the map, the backup and nothing else, and no
// backup is ever a second name of the map.
TEST(WindowsEndToEnd, AReplaceWhileAnotherProgramHoldsTheMapOrTheBackupChangesAllOrNothing) {
  testing::ScopedTempDir dir;
  const std::string older = testing::kOlderBackup;
  std::vector<HeldCase> cases;
  for (const bool numbered : {false, true}) {
    for (const char* held : {"m.bsp", "m.bak"}) {
      for (const Sharing sharing :
           {Sharing::kRead, Sharing::kReadWrite, Sharing::kReadWriteDelete, Sharing::kNone}) {
        cases.push_back({held, sharing, numbered});
      }
    }
  }
  for (const HeldCase& c : cases) {
    SCOPED_TRACE(std::string(c.held) + " held, sharing " + testing::sharing_name(c.sharing) +
                 (c.numbered ? ", numbered backups" : ""));
    for (const std::string& name : list_folder()) std::filesystem::remove(name);
    write_file("m.bsp", kOldMap);
    write_file("m.bak", older);
    testing::ToolResult result;
    {
      const testing::HeldFile holder(c.held, c.sharing);
      ASSERT_TRUE(holder.held());
      result = c.numbered ? testing::run_tool({"--backup=numbered", "m.bsp", "wall", "brick"})
                          : testing::run_tool({"m.bsp", "wall", "brick"});
    }
    std::vector<std::string> left = {"m.bak", "m.bsp"};
    if (result.status == 0) {
      EXPECT_EQ(result.err, "");
      EXPECT_EQ(read_file("m.bsp"), kNewMap);
      EXPECT_EQ(read_file("m.bak"), kOldMap);
      if (c.numbered) {
        EXPECT_EQ(read_file("m.bak.~1~"), older);
        left = {"m.bak", "m.bak.~1~", "m.bsp"};
      }
    } else {
      EXPECT_EQ(result.status, 1);
      // The message names the file that is held.
      EXPECT_EQ(result.err, std::string(c.held) == "m.bak" ? "Error: Cannot make backup m.bak\n"
                                                           : "Error: Cannot write file m.bsp\n");
      EXPECT_EQ(read_file("m.bsp"), kOldMap);
      EXPECT_EQ(read_file("m.bak"), older);
    }
    EXPECT_EQ(list_folder(), left);
    EXPECT_EQ(names_of("m.bsp"), 1U);
    EXPECT_EQ(names_of("m.bak"), 1U);
    // In place, a program's write to the map leaves the backup as it is.
    write_file("m.bsp", std::string("compiled again\n"));
    EXPECT_NE(read_file("m.bak"), "compiled again\n");
  }
}

TEST(WindowsEndToEnd, AReadOnlyMapOrBackupIsReplacedAndTheMapStaysReadOnly) {
  testing::ScopedTempDir dir;
  write_file("m.bsp", kOldMap);
  write_file("m.bak", std::string(testing::kOlderBackup));
  for (const char* name : {"m.bsp", "m.bak"}) {
    ASSERT_TRUE(
        SetFileAttributesW(testing::utf8_path(name).wstring().c_str(), FILE_ATTRIBUTE_READONLY));
  }
  const testing::ToolResult result = testing::run_tool({"m.bsp", "wall", "brick"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(read_file("m.bsp"), kNewMap);
  EXPECT_EQ(read_file("m.bak"), kOldMap);
  EXPECT_EQ(list_folder(), (std::vector<std::string>{"m.bak", "m.bsp"}));
  EXPECT_NE(attributes("m.bsp") & FILE_ATTRIBUTE_READONLY, 0U);
  // The backup is the previous map, read-only as it was.
  EXPECT_NE(attributes("m.bak") & FILE_ATTRIBUTE_READONLY, 0U);
  for (const char* name : {"m.bsp", "m.bak"}) {
    (void)SetFileAttributesW(testing::utf8_path(name).wstring().c_str(), FILE_ATTRIBUTE_NORMAL);
  }
}

TEST(WindowsEndToEnd, TheRunsOwnFilesAreHiddenAndTheMapAndBackupAreNot) {
  testing::ScopedTempDir dir;
  // What a killed run would leave is hidden while it has its run name.
  FileSystem& fs = real_file_system();
  int made = -1;
  ASSERT_EQ(fs.open_new(".skarnel-0-test.new", &made), FileError::kNone);
  EXPECT_NE(attributes(".skarnel-0-test.new") & FILE_ATTRIBUTE_HIDDEN, 0U);
  ASSERT_EQ(fs.close(made), FileError::kNone);
  ASSERT_EQ(fs.remove(".skarnel-0-test.new"), FileError::kNone);

  write_file("m.bsp", kOldMap);
  write_file("m.bak", std::string(testing::kOlderBackup));
  const testing::ToolResult result = testing::run_tool({"m.bsp", "wall", "brick"});
  EXPECT_EQ(result.status, 0);
  for (const char* name : {"m.bsp", "m.bak"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(attributes(name) & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY), 0U);
  }
}

// A backup its owner hid stays hidden, whether the run that moves it aside
// fails at any call and puts it back or succeeds and numbers it.
TEST(WindowsEndToEnd, AHiddenBackupKeepsItsFlagsWhereverTheRunEnds) {
  testing::ScopedTempDir dir;
  const std::string older = testing::kOlderBackup;
  const auto prepare = [&] {
    testing::reset_folder({{"m.bsp", kOldMap}, {"m.bak", older}});
    ASSERT_TRUE(SetFileAttributesW(L"m.bak", FILE_ATTRIBUTE_HIDDEN));
  };
  testing::sweep_failing_calls(
      {"m.bsp", "wall", "brick"}, prepare,
      [](const testing::ToolResult& clean) { ASSERT_EQ(clean.status, 0); },
      [&](const testing::FailedCall& run) {
        if (run.result.status == 0) return;
        EXPECT_EQ(read_file("m.bsp"), kOldMap);
        EXPECT_EQ(read_file("m.bak"), older);
        EXPECT_EQ(attributes("m.bak") & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY),
                  static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN));
      });
  prepare();
  ASSERT_EQ(testing::run_tool({"--backup=numbered", "m.bsp", "wall", "brick"}).status, 0);
  EXPECT_EQ(read_file("m.bak.~1~"), older);
  EXPECT_NE(attributes("m.bak.~1~") & FILE_ATTRIBUTE_HIDDEN, 0U);
  // The new backup takes the old one's flags.
  EXPECT_EQ(attributes("m.bak") & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY),
            static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN));
}

TEST(WindowsEndToEnd, AMapReachedThroughALinkIsReplacedAndTheLinkStays) {
  testing::ScopedTempDir dir;
  std::filesystem::create_directory("real");
  write_file("real/m.bsp", kOldMap);
  std::error_code failed;
  std::filesystem::create_symlink("real\\m.bsp", "link.bsp", failed);
  std::filesystem::create_directory_symlink("real", "folder", failed);
  if (failed || !std::filesystem::is_symlink("link.bsp") ||
      !std::filesystem::is_symlink("folder")) {
    // Wine answers CreateSymbolicLinkW with success and makes nothing; on
    // Windows it takes developer mode or the right to make links.
    GTEST_SKIP() << "no symbolic links can be made here";
  }
  const testing::ToolResult through_file = testing::run_tool({"link.bsp", "wall", "brick"});
  EXPECT_EQ(through_file.status, 0);
  EXPECT_TRUE(std::filesystem::is_symlink("link.bsp"));
  EXPECT_EQ(read_file("real/m.bsp"), kNewMap);
  EXPECT_EQ(read_file("link.bak"), kOldMap);  // beside the path as given

  const testing::ToolResult through_folder = testing::run_tool({"folder\\m.bsp", "brick", "wall"});
  EXPECT_EQ(through_folder.status, 0);
  EXPECT_TRUE(std::filesystem::is_symlink("folder"));
  EXPECT_EQ(read_file("real/m.bsp"), kOldMap);
  EXPECT_EQ(read_file("real/m.bak"), kNewMap);
}

// No Windows shell expands wildcards: skarnel.exe does, in the arguments
// that name files, sorted by name, with the pattern's folder kept. A texture
// name is never expanded, and a pattern that matches nothing stays as typed.
TEST(WindowsEndToEnd, ExpandsWildcardsInTheArgumentsThatNameFiles) {
  testing::ScopedTempDir dir;
  std::filesystem::create_directory("maps");
  write_file("maps\\b.bsp", build_map({"wall", "sky"}));
  write_file("maps\\a.bsp", build_map({"wall", "wall", "floor"}));
  // "*.bsp" finds this one through its short name "C~1.BSP" where the
  // file system makes short names; it is not a match.
  write_file("maps\\c.bspx", kOldMap);
  write_file("swaps1.txt", std::string("wall brick\n"));
  // A file a texture name would match, if it were expanded.
  write_file("wall", std::string("x"));
  struct WildcardCase {
    const char* what;
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
  };
  const std::vector<WildcardCase> cases = {
      {"a report over --maps",
       {"--format=tsv", "-l", "--maps", "maps\\*.bsp"},
       0,
       // TSV shows a '\\' in a map path as "\\\\".
       "maps\\\\a.bsp\t1\tfloor\nmaps\\\\a.bsp\t2\twall\nmaps\\\\b.bsp\t1\tsky\n"
       "maps\\\\b.bsp\t1\twall\n",
       ""},
      {"the map path, and never a texture name",
       {"--dry-run", "maps\\a?bsp", "wal?", "brick"},
       0,
       std::string(kBannerText) + "argument 3: 'wal?' -> 'brick': matched no face\n" +
           "Dry run: would rename 0 of 3 faces; nothing was written\n",
       ""},
      {"a dry run over --maps with -f",
       {"--dry-run", "-f", "swaps?.txt", "--maps", "maps/*.bsp"},
       0,
       std::string(kBannerText) + "maps/a.bsp\nswaps1.txt:1: 'wall' -> 'brick': renamed 2 faces\n" +
           "maps/b.bsp\nswaps1.txt:1: 'wall' -> 'brick': renamed 1 face\n" +
           "Dry run: would rename 3 of 5 faces in 2 maps; nothing was written\n",
       ""},
      {"a pattern that matches nothing",
       {"-l", "--maps", "maps\\a.bsp", "maps\\*.none"},
       1,
       kBannerText,
       "Error: Cannot open file maps\\*.none\n"},
      {"-f that matches nothing",
       {"-f", "none*.txt", "maps\\a.bsp"},
       1,
       kBannerText,
       "Error: Failed to open file none*.txt\n"},
  };
  for (const WildcardCase& c : cases) {
    SCOPED_TRACE(c.what);
    const testing::ToolResult result = testing::run_tool(c.args);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
  }

  // A replace over every map the pattern finds, and only those.
  const testing::ToolResult replace = testing::run_tool({"-f", "swaps*.txt", "--maps", "maps\\*"});
  EXPECT_EQ(replace.status, 0) << replace.err;
  EXPECT_EQ(read_file("maps\\a.bsp"), as_string(build_map({"brick", "brick", "floor"})));
  EXPECT_EQ(read_file("maps\\b.bsp"), as_string(build_map({"brick", "sky"})));
  EXPECT_EQ(read_file("maps\\c.bspx"), kNewMap);
  EXPECT_EQ(list_folder("maps"),
            (std::vector<std::string>{"a.bak", "a.bsp", "b.bak", "b.bsp", "c.bak", "c.bspx"}));
}

#if defined(SKARNEL_TEST_HAVE_LIBZIP)
// skarnel.exe reads texture archives, given as typed or by a pattern.
TEST(WindowsEndToEnd, ListsTexturesAgainstArchivesThatAPatternFinds) {
  testing::ScopedTempDir dir;
  write_file("m.bsp", kOldMap);
  std::filesystem::create_directory("paks");
  const std::vector<std::pair<std::string, std::vector<std::string>>> archives = {
      {"paks\\pak0.pk3", {"wall.tga"}}, {"paks\\pak1.pk3", {"floor.jpg"}}};
  for (const auto& [path, files] : archives) {
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(archive, nullptr);
    for (const std::string& file : files) {
      zip_source_t* source = zip_source_buffer(archive, "x", 1, 0);
      ASSERT_NE(source, nullptr);
      ASSERT_GE(zip_file_add(archive, file.c_str(), source, 0), 0);
    }
    ASSERT_EQ(zip_close(archive), 0);
  }
  const std::string header =
      "\n\nTexture Name                                                     | Times Used\n"
      "------------------------------------------------------------------------------\n";
  const std::string rule = "---------------------------------------------\n";
  const std::string sky_row =
      "sky                                                              | 1\n";
  const testing::ToolResult one = testing::run_tool({"-l", "--textures=paks\\pak0.pk3", "m.bsp"});
  EXPECT_EQ(one.status, 3);
  EXPECT_EQ(one.err, "");
  EXPECT_EQ(one.out, std::string(kBannerText) + header +
                         "floor                                                            | 1\n" +
                         sky_row + rule + "2 of 3 textures have no file under paks\\pak0.pk3\n");
  const testing::ToolResult both = testing::run_tool({"-l", "--textures=paks\\*.pk3", "m.bsp"});
  EXPECT_EQ(both.status, 3);
  EXPECT_EQ(both.err, "");
  EXPECT_EQ(both.out, std::string(kBannerText) + header + sky_row + rule +
                          "1 of 3 textures have no file under paks\\pak0.pk3 or paks\\pak1.pk3\n");
}
#endif

DWORD owners_flags(const std::string& path) {
  return attributes(path) &
         (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_TEMPORARY);
}

void set_flags(const std::string& path, DWORD flags) {
  ASSERT_TRUE(SetFileAttributesW(testing::utf8_path(path).wstring().c_str(),
                                 flags == 0 ? FILE_ATTRIBUTE_NORMAL : flags));
}

struct FlagsCase {
  DWORD map;
  DWORD backup;
  bool backup_there;
  bool numbered;
};

// What "attrib +h" and "attrib +h +s" set: the new map takes the map's
// flags, and the backup those of the old backup, also where the run fails
// at any step and undoes.
TEST(WindowsEndToEnd, TheNewMapAndBackupTakeTheHiddenAndSystemFlagsOfTheFilesTheyReplace) {
  testing::ScopedTempDir dir;
  constexpr DWORD kHidden = FILE_ATTRIBUTE_HIDDEN;
  constexpr DWORD kHiddenSystem = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
  std::vector<FlagsCase> cases;
  for (const bool numbered : {false, true}) {
    for (const DWORD map : {DWORD{0}, kHidden, kHiddenSystem}) {
      for (const DWORD backup : {DWORD{0}, kHidden, kHiddenSystem}) {
        cases.push_back({map, backup, true, numbered});
      }
      cases.push_back({map, 0, false, numbered});
    }
  }
  const std::string older = testing::kOlderBackup;
  for (const FlagsCase& c : cases) {
    SCOPED_TRACE("map flags " + std::to_string(c.map) + ", backup " +
                 (c.backup_there ? "flags " + std::to_string(c.backup) : "none") +
                 (c.numbered ? ", numbered" : ""));
    std::vector<std::pair<std::string, std::string>> files = {{"m.bsp", kOldMap}};
    if (c.backup_there) files.emplace_back("m.bak", older);
    testing::reset_folder(files);
    set_flags("m.bsp", c.map);
    if (c.backup_there) set_flags("m.bak", c.backup);
    std::vector<std::string> args = {"m.bsp", "wall", "brick"};
    if (c.numbered) args.insert(args.begin(), "--backup=numbered");
    const testing::ToolResult result = testing::run_tool(args);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(read_file("m.bsp"), kNewMap);
    EXPECT_EQ(read_file("m.bak"), kOldMap);
    EXPECT_EQ(owners_flags("m.bsp"), c.map);
    EXPECT_EQ(owners_flags("m.bak"), c.backup);
    if (c.numbered && c.backup_there) {
      EXPECT_EQ(read_file("m.bak.~1~"), older);
      EXPECT_EQ(owners_flags("m.bak.~1~"), c.backup);
    }
  }

  // A run that fails at any call leaves the map and the backup with the
  // flags they had.
  const auto prepare = [&] {
    testing::reset_folder({{"m.bsp", kOldMap}, {"m.bak", older}});
    set_flags("m.bsp", kHiddenSystem);
    set_flags("m.bak", kHidden);
  };
  const auto keeps_flags = [&] {
    EXPECT_EQ(owners_flags("m.bsp"), kHiddenSystem);
    EXPECT_EQ(owners_flags("m.bak"), kHidden);
  };
  testing::sweep_failing_calls(
      {"m.bsp", "wall", "brick"}, prepare,
      [&](const testing::ToolResult& clean) {
        ASSERT_EQ(clean.status, 0);
        keeps_flags();
      },
      [&](const testing::FailedCall& run) {
        const bool replaced = run.result.status == 0;
        EXPECT_EQ(read_file("m.bsp"), replaced ? kNewMap : kOldMap);
        EXPECT_EQ(read_file("m.bak"), replaced ? kOldMap : older);
        keeps_flags();
      });
  // A successful run again: a hidden backup stays hidden run after run.
  prepare();
  for (const auto& [from, to] : {std::pair{"wall", "brick"}, std::pair{"brick", "wall"}}) {
    ASSERT_EQ(testing::run_tool({"m.bsp", from, to}).status, 0);
    EXPECT_EQ(owners_flags("m.bsp"), kHiddenSystem);
    EXPECT_EQ(owners_flags("m.bak"), kHidden);
  }
}

}  // namespace
}  // namespace skarnel
