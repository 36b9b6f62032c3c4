// Slips that used to write a map the user did not mean to write, or to
// answer wrongly without saying so, run from outside: words after the map
// path, swap files that fail or give no pair or come as UTF-16, and pairs
// that match without case.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/map_fixture.h"
#include "tests/test_util.h"

namespace skarnel {
namespace {

using testing::as_string;
using testing::build_map;
using testing::kBannerText;
using testing::read_file;
using testing::write_file;

// The two maps differ by the rename of 'wall' to 'brick' alone. That touches 2 of the 3 faces,
// which is where the counts in the expected outputs come from.
const std::string kOldMap = as_string(build_map({"wall", "floor", "wall"}));
const std::string kNewMap = as_string(build_map({"brick", "floor", "brick"}));

// One run of the tool and all that it must leave behind. A case that gives no map expects m.bsp to
// be byte for byte what it was, so each refusal and dry run also checks that nothing was written.
struct TrapCase {
  const char* what;
  std::vector<std::string> args;
  int status;
  std::string out;  // after the banner
  std::string err;
  std::string map = kOldMap;  // m.bsp afterwards
};

// Works in the current folder, so the caller must hold a ScopedTempDir. m.bsp is written anew for
// each case, which keeps a renamed map from reaching the next one; other files, such as a backup,
// stay from case to case. The banner is expected on standard output even when the run fails.
void run_cases(const std::vector<TrapCase>& cases) {
  for (const TrapCase& c : cases) {
    SCOPED_TRACE(c.what);
    write_file("m.bsp", kOldMap);
    const testing::ToolResult result = testing::run_tool(c.args);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, kBannerText + c.out);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(read_file("m.bsp"), c.map);
  }
}

TEST(TrapsEndToEnd, AMisspeltOptionAfterTheMapPathStopsTheRunBeforeAnyWrite) {
  testing::ScopedTempDir dir;
  const auto unknown = [](const std::string& word) {
    return "Error: unknown option " + word + "\n";
  };
  // The number in 'argument 3' is the place of a pair's first word, counted from 1 with the
  // options and the map path included: --verbose is 1, m.bsp is 2 and --1 is 3. The pair of -l and
  // -f matches no face, and without --verbose that passes in silence with status 0.
  run_cases({
      {"a dry run misspelt",
       {"m.bsp", "wall", "brick", "--dryrun", "-v"},
       1,
       "",
       unknown("--dryrun")},
      {"in another case", {"m.bsp", "wall", "brick", "--Dry-run"}, 1, "", unknown("--Dry-run")},
      {"an underscore", {"m.bsp", "wall", "brick", "--dry_run"}, 1, "", unknown("--dry_run")},
      {"cut short", {"m.bsp", "wall", "brick", "--verbos"}, 1, "", unknown("--verbos")},
      {"an option of another program", {"-l", "m.bsp", "--list"}, 1, "", unknown("--list")},
      {"a known one",
       {"m.bsp", "wall", "brick", "--dry-run"},
       1,
       "",
       "Error: --dry-run must come before the map path\n"},
      {"-l and -f stay names", {"m.bsp", "-l", "-f"}, 0, "", ""},
      {"as does -- before a digit",
       {"--verbose", "m.bsp", "--1", "wall", "wall", "brick"},
       0,
       "argument 3: '--1' -> 'wall': matched no face\n"
       "argument 5: 'wall' -> 'brick': renamed 2 faces\n"
       "Renamed 2 of 3 faces\n",
       "",
       kNewMap},
  });
}

// A word among the names is taken for a map only if it ends in .bsp, in either case, and is an
// existing file. The folder, the missing file and s.txt each fail one part of that test and so
// remain texture names.
TEST(TrapsEndToEnd, AMapAmongTheNamesStopsTheRunInBothJobs) {
  testing::ScopedTempDir dir;
  std::filesystem::create_directory("g");
  std::filesystem::create_directory("folder.bsp");
  write_file("g/dm2.bsp", kOldMap);
  write_file("g/DM3.BSP", kOldMap);
  write_file("s.txt", std::string("wall brick\n"));
  const auto is_a_map = [](const std::string& path) {
    return "Error: " + path + " is a map; put --maps before the maps to work on several\n";
  };
  // In the replace by a swap file two words are maps, and the error names the first. The last case
  // counts both maps into one report: 'wall' twice in each gives 4, 'floor' once in each gives 2,
  // out of 6 faces. The padding brings each name to 64 columns.
  run_cases({
      {"a replace by a swap file",
       {"-f", "s.txt", "m.bsp", "g/dm2.bsp", "g/DM3.BSP"},
       1,
       "",
       is_a_map("g/dm2.bsp")},
      {"a report", {"-l", "m.bsp", "g/dm2.bsp"}, 1, "", is_a_map("g/dm2.bsp")},
      {"whatever the case", {"-l", "m.bsp", "g/DM3.BSP"}, 1, "", is_a_map("g/DM3.BSP")},
      {"after a name", {"--dry-run", "m.bsp", "wall", "g/DM3.BSP"}, 1, "", is_a_map("g/DM3.BSP")},
      {"a name that is no file stays a name",
       {"--dry-run", "m.bsp", "wall", "nothing.bsp"},
       0,
       "argument 3: 'wall' -> 'nothing.bsp': renamed 2 faces\n"
       "Dry run: would rename 2 of 3 faces; nothing was written\n",
       ""},
      {"so does a folder",
       {"--dry-run", "m.bsp", "folder.bsp", "wall"},
       0,
       "argument 3: 'folder.bsp' -> 'wall': matched no face\n"
       "Dry run: would rename 0 of 3 faces; nothing was written\n",
       ""},
      {"and a file of another name",
       {"--dry-run", "m.bsp", "wall", "s.txt"},
       0,
       "argument 3: 'wall' -> 's.txt': renamed 2 faces\n"
       "Dry run: would rename 2 of 3 faces; nothing was written\n",
       ""},
      {"with --maps they are maps",
       {"-l", "--maps", "m.bsp", "g/dm2.bsp"},
       0,
       "\n\nTexture Name" + std::string(52, ' ') + " | Times Used\n" + std::string(78, '-') +
           "\nfloor" + std::string(59, ' ') + " | 2\nwall" + std::string(60, ' ') + " | 4\n" +
           std::string(45, '-') + "\nTotal of 2 textures used in 6 faces\n",
       ""},
  });
  // No case above is a real replace that succeeds, so neither a changed second map nor a backup of
  // the first may exist.
  EXPECT_EQ(read_file("g/dm2.bsp"), kOldMap);
  EXPECT_FALSE(testing::file_exists("m.bak"));
}

TEST(TrapsEndToEnd, LinesThatGiveNoPairAreListedInADryRunOrAVerboseRunOnly) {
  testing::ScopedTempDir dir;
  write_file("s.txt", std::string("wall,brick\nwall brick\nlonely\n\t\n; a comment\n# note\n"));
  const std::string no_pair =
      "s.txt:1: gives no pair\ns.txt:3: gives no pair\ns.txt:4: gives no pair\n";
  const std::string pairs =
      "s.txt:2: 'wall' -> 'brick': renamed 2 faces\n"
      "s.txt:6: '#' -> 'note': matched no face\n";
  // The quiet run still renames; only the messages are missing. Over many maps the lines without a
  // pair come once, ahead of the first map's name, since they belong to the swap file and not to a
  // map.
  run_cases({
      {"a dry run",
       {"--dry-run", "-f", "s.txt", "m.bsp"},
       0,
       no_pair + pairs + "Dry run: would rename 2 of 3 faces; nothing was written\n",
       ""},
      {"a verbose run",
       {"--verbose", "-f", "s.txt", "m.bsp"},
       0,
       no_pair + pairs + "Renamed 2 of 3 faces\n",
       "",
       kNewMap},
      {"a quiet run", {"-f", "s.txt", "m.bsp"}, 0, "", "", kNewMap},
      {"over many maps",
       {"--dry-run", "-f", "s.txt", "--maps", "m.bsp"},
       0,
       no_pair + "m.bsp\n" + pairs +
           "Dry run: would rename 2 of 3 faces in 1 map; nothing was written\n",
       ""},
  });
  // With --format standard output holds the data alone: the lines go to
  // standard error.
  write_file("m.bsp", kOldMap);
  const testing::ToolResult data =
      testing::run_tool({"--dry-run", "--format=tsv", "-f", "s.txt", "m.bsp"});
  EXPECT_EQ(data.status, 0);
  EXPECT_EQ(data.err, no_pair);
  // The whole output is compared, so this also shows that no banner precedes the rows.
  EXPECT_EQ(data.out,
            "s.txt:2\twall\tbrick\trenamed\t2\n"
            "s.txt:6\t#\tnote\tunmatched\t0\n");
}

// Puts the mark FF FE first and a zero byte after each character, so 'w' becomes 77 00. This is
// right for ASCII input only. The braces build a string of two characters, which keeps the NUL.
std::string utf16_little(const std::string& ascii) {
  std::string bytes = "\xFF\xFE";
  for (const char c : ascii) bytes += std::string{c, '\0'};
  return bytes;
}

TEST(TrapsEndToEnd, SwapFilesWithByteOrderMarksAreReadAsTheirText) {
  testing::ScopedTempDir dir;
  const std::string dry = "Dry run: would rename 2 of 3 faces; nothing was written\n";
  // The mirror image of the little-endian form: the mark is FE FF and the zero byte comes before
  // each character.
  std::string big_endian = "\xFE\xFF";
  for (const char c : std::string("wall brick\r\n")) big_endian += std::string{'\0', c};
  write_file("le.txt", utf16_little("wall brick\r\n"));
  write_file("be.txt", big_endian);
  // The escape \xBF ends at 'w' because that is no hexadecimal digit; a text starting with a
  // letter from a to f would be drawn into it.
  write_file("mark.txt", std::string("\xEF\xBB\xBFwall brick\r\n"));
  // A lone surrogate (D800) on line 2.
  write_file("bad.txt", utf16_little("wall brick\n") + std::string("\x00\xD8\n\x00", 4));
  run_cases({
      {"UTF-16LE",
       {"--dry-run", "-f", "le.txt", "m.bsp"},
       0,
       "le.txt:1: 'wall' -> 'brick': renamed 2 faces\n" + dry,
       ""},
      {"UTF-16BE",
       {"--dry-run", "-f", "be.txt", "m.bsp"},
       0,
       "be.txt:1: 'wall' -> 'brick': renamed 2 faces\n" + dry,
       ""},
      {"UTF-8 with a mark",
       {"--dry-run", "-f", "mark.txt", "m.bsp"},
       0,
       "mark.txt:1: 'wall' -> 'brick': renamed 2 faces\n" + dry,
       ""},
      {"a real run", {"-f", "le.txt", "m.bsp"}, 0, "", "", kNewMap},
      {"a lone surrogate",
       {"-f", "bad.txt", "m.bsp"},
       1,
       "",
       "Error: bad.txt is not valid UTF-16 text\n"},
      {"a lone surrogate over many maps",
       {"-f", "bad.txt", "--maps", "m.bsp"},
       1,
       "",
       "Error: bad.txt is not valid UTF-16 text\n"},
  });

  // The default swap file and standard input follow the same rule.
  write_file("m.bsp", kOldMap);
  // No argument names this file; the tool finds it in the current folder. Its pair is for 'floor',
  // which standard input leaves alone, so both sources show in the result: 2 walls and 1 floor
  // make 3 of 3 faces.
  write_file("skarnel.map", utf16_little("floor tile\n"));
  testing::ToolRun run;
  run.argv0 = "skarnel";
  run.args = {"--dry-run", "-f", "-", "m.bsp"};
  // The argument '-' reads the swap pairs from standard input, and the messages then use '-' in
  // place of a file name.
  run.stdin_path = "le.txt";
  testing::ToolResult result = testing::run_tool(run);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, std::string(kBannerText) +
                            "-:1: 'wall' -> 'brick': renamed 2 faces\n"
                            "skarnel.map:1: 'floor' -> 'tile': renamed 1 face\n"
                            "Dry run: would rename 3 of 3 faces; nothing was written\n");
  write_file("skarnel.map", read_file("bad.txt"));
  // The real run among the cases may have left a backup, which would spoil the last check below.
  // Removing a file that does not exist is no error here.
  std::filesystem::remove("m.bak");
  // The pair on the command line is valid by itself, but an unreadable default swap file still
  // stops the run before it writes.
  result = testing::run_tool({"m.bsp", "wall", "brick"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "Error: skarnel.map is not valid UTF-16 text\n");
  EXPECT_EQ(read_file("m.bsp"), kOldMap);
  EXPECT_FALSE(testing::file_exists("m.bak"));
}

TEST(TrapsEndToEnd, APairWithoutCaseSaysWhatItRenamedAndWhatItLeft) {
  testing::ScopedTempDir dir;
  // Without case, 'floor' matches three faces, but the first already has the target name. So a
  // pair of 'floor' onto 'floor' renames 2 and leaves 1; with case there would be nothing to
  // rename.
  const std::string map = as_string(build_map({"floor", "Floor", "FLOOR", "wall"}));
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string out;
    bool banner = true;  // none with --format
  };
  // Each case is a dry run, so n.bsp and f.txt can be written once for all of them. By prefix,
  // 'FL' onto 'Fl' changes 'floor' and 'FLOOR', while 'Floor' already starts with the new prefix
  // and is left. In the tsv rows the count goes with the outcome: 'floor' shows the 2 renamed
  // faces and not the third one it left.
  const std::vector<Case> cases = {
      {"a pair onto itself",
       {"--ignore-case", "--dry-run", "m.bsp", "wall", "wall"},
       "argument 4: 'wall' -> 'wall': left 1 face as it was\n"
       "Dry run: would rename 0 of 4 faces; nothing was written\n"},
      {"as with case",
       {"--dry-run", "m.bsp", "wall", "wall"},
       "argument 3: 'wall' -> 'wall': left 1 face as it was\n"
       "Dry run: would rename 0 of 4 faces; nothing was written\n"},
      {"a pair that does both",
       {"--ignore-case", "--dry-run", "m.bsp", "floor", "floor"},
       "argument 4: 'floor' -> 'floor': renamed 2 faces, left 1 face as it was\n"
       "Dry run: would rename 2 of 4 faces; nothing was written\n"},
      {"over many maps",
       {"--ignore-case", "--dry-run", "-f", "f.txt", "--maps", "m.bsp", "n.bsp"},
       "m.bsp\n"
       "f.txt:1: 'floor' -> 'floor': renamed 2 faces, left 1 face as it was\n"
       "n.bsp\n"
       "f.txt:1: 'floor' -> 'floor': left 1 face as it was\n"
       "Dry run: would rename 2 of 5 faces in 2 maps; nothing was written\n"},
      {"by prefix",
       {"--ignore-case", "--prefix", "--dry-run", "m.bsp", "FL", "Fl"},
       "argument 5: 'FL' -> 'Fl': renamed 2 faces, left 1 face as it was\n"
       "Dry run: would rename 2 of 4 faces; nothing was written\n"},
      // A row has one outcome: a pair that renamed faces says so; one that
      // only left faces is unchanged, not unmatched.
      {"as tsv",
       {"--format=tsv", "--ignore-case", "--dry-run", "m.bsp", "wall", "wall", "floor", "floor"},
       "argument 5\twall\twall\tunchanged\t1\nargument 7\tfloor\tfloor\trenamed\t2\n",
       false},
      {"as tsv over many maps",
       {"--format=tsv", "--ignore-case", "--dry-run", "-f", "f.txt", "--maps", "m.bsp", "n.bsp"},
       "m.bsp\tf.txt:1\tfloor\tfloor\trenamed\t2\nn.bsp\tf.txt:1\tfloor\tfloor\tunchanged\t1\n",
       false},
  };
  write_file("n.bsp", as_string(build_map({"floor"})));
  write_file("f.txt", std::string("floor floor\n"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file("m.bsp", map);
    const testing::ToolResult result = testing::run_tool(c.args);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, (c.banner ? kBannerText : std::string()) + c.out);
  }
}

#if !defined(_WIN32)  // a shell block
// The README's try-out block, run as printed from the source folder: it
// makes a folder of its own under the temporary folder and works there,
// leaving nothing else in the shared folder and the examples as they were.
TEST(TrapsEndToEnd, TheReadmeTryOutBlockWorksInAFolderOfItsOwn) {
  const std::string readme = read_file(SKARNEL_SOURCE_DIR "/README.md");
  // The block is found by its first line. The match begins at the newline before it, hence the
  // step of one where the copying starts.
  const std::size_t start = readme.find("\n    try=$(mktemp -d)");
  ASSERT_NE(start, std::string::npos) << "the block makes no folder of its own";
  std::string block;
  // Copies lines for as long as they are indented by four spaces, without the indent. The first
  // line that is not, even an empty one, ends the block.
  for (std::size_t at = start + 1; readme.compare(at, 4, "    ") == 0;) {
    const std::size_t end = readme.find('\n', at);
    block += readme.substr(at + 4, end - at - 4) + "\n";
    at = end + 1;
  }
  // The block calls the tool by its path in the build folder; the tests may have it elsewhere, so
  // each call goes through a variable set in the command below. The new text does not contain the
  // old, so searching on from the same place comes to an end.
  for (std::size_t at = block.find("./build/skarnel"); at != std::string::npos;
       at = block.find("./build/skarnel", at)) {
    block.replace(at, std::string("./build/skarnel").size(), "\"$SKARNEL\"");
  }
  const testing::ScopedTempDir shared;  // the system's temporary folder, for the block
  // Read before the block runs, to be compared with the file afterwards.
  const std::string example = read_file(SKARNEL_SOURCE_DIR "/examples/arena1.bsp");
  write_file("block.sh", block);
  // TMPDIR makes mktemp create its folder inside the test's own. With -e the first failing command
  // ends the script, and with -u so does an unset variable; either gives a status other than 0.
  // The single quotes let the paths hold spaces. Both output streams go to out.txt, which is
  // printed if the run fails.
  const std::string command = "cd '" + std::string(SKARNEL_SOURCE_DIR) + "' && TMPDIR='" +
                              shared.path() + "' SKARNEL='" + testing::tool_path() +
                              "' bash -eu '" + shared.path() + "/block.sh' > '" + shared.path() +
                              "/out.txt' 2>&1";
  // NOLINTNEXTLINE(cert-env33-c): the test runs a shell on purpose
  EXPECT_EQ(std::system(command.c_str()), 0) << read_file("out.txt");
  EXPECT_EQ(read_file(SKARNEL_SOURCE_DIR "/examples/arena1.bsp"), example);
  // The test's own two files must go before the count, so that what is left was made by the block
  // alone.
  std::filesystem::remove("block.sh");
  std::filesystem::remove("out.txt");
  const std::vector<std::string> left = testing::list_folder();
  ASSERT_EQ(left.size(), 1U);
  EXPECT_TRUE(std::filesystem::is_directory(left[0]));
  // The backup beside the map shows that the block made a real replacement there, and nothing else
  // may remain.
  EXPECT_EQ(testing::list_folder(left[0]), (std::vector<std::string>{"arena1.bak", "arena1.bsp"}));
}
#endif

}  // namespace
}  // namespace skarnel
