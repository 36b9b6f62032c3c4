// The long options run from outside: --help, --version, --dry-run,
// --verbose and --backup, their change summary byte for byte, options
// after the map path, and "-f -".
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif
#include <cstdlib>
#include <filesystem>
#include <map>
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

using testing::usage_text;
// Read when first needed, not while the program starts.
const std::string& help_text() {
  static const std::string text = testing::read_file(SKARNEL_TEST_DATA "/help.txt");
  return text;
}
// The two maps differ in their name fields alone, since the other bytes depend on position and not
// on names. Comparing whole files therefore also catches a rename that disturbs anything else.
const std::string kOldMap = as_string(build_map({"wall", "floor", "wall"}));
const std::string kNewMap = as_string(build_map({"brick", "floor", "brick"}));

// The last field tells a run that must leave the map alone (kOldMap) from one that must rename
// (kNewMap). The banner is left out of the expected output because it is printed in each case,
// even when the run fails.
struct OptionCase {
  const char* what;
  std::vector<std::string> args;
  int status;
  std::string out;  // after the banner
  std::string err;
  std::string map;  // m.bsp afterwards
};

// The name column is 64 wide: "Texture Name" has 12 characters and 52 spaces, "floor" 5 and 59,
// "wall" 4 and 60. The row for floor comes first although wall is the first face in the map.
const std::string kReport = "\n\nTexture Name" + std::string(52, ' ') + " | Times Used\n" +
                            std::string(78, '-') + "\n" + "floor" + std::string(59, ' ') +
                            " | 1\n" + "wall" + std::string(60, ' ') + " | 2\n" +
                            std::string(45, '-') + "\nTotal of 2 textures used in 3 faces\n";

TEST(OptionsEndToEnd, EachOptionAloneCombinedRepeatedMisplacedAndMisspelt) {
  testing::ScopedTempDir dir;
  // Arguments are counted from 1 after the program name, so in "--dry-run m.bsp wall brick" the
  // pair is named by its old name at position 3. One more option in front makes it argument 4, as
  // the repeated dry run below shows.
  const std::string dry =
      "argument 3: 'wall' -> 'brick': renamed 2 faces\n"
      "Dry run: would rename 2 of 3 faces; nothing was written\n";
  // The line for the pair is the same as in a dry run; only the closing line tells whether the map
  // was written.
  const std::string verbose =
      "argument 3: 'wall' -> 'brick': renamed 2 faces\nRenamed 2 of 3 faces\n";
  const std::string version = std::string("skarnel ") + SKARNEL_EXPECTED_VERSION +
                              "\n"
                              "Copyright (C) 2026 The Skarnel developers\n"
                              "License MIT: <https://opensource.org/licenses/MIT>\n";
  // Position decides how a word is read. Before the map path, --help ends the reading, so the
  // unknown -x after it is not refused, and -f takes the next word as its file even if it looks
  // like an option. After the path, -l and -f are plain names, here a pair that matches no face,
  // but a known long option is refused and the first one is named. Unknown or misspelt options
  // before the path give the usage text on standard error and status 1. A pair with equal names
  // still claims its faces but adds nothing to the renamed count.
  const std::vector<OptionCase> cases = {
      {"help", {"--help"}, 0, help_text(), "", kOldMap},
      {"help ends the reading", {"--help", "-x", "m.bsp", "wall"}, 0, help_text(), "", kOldMap},
      {"help after -l", {"-l", "--help"}, 0, help_text(), "", kOldMap},
      {"version", {"--version"}, 0, version, "", kOldMap},
      {"version with a map", {"--version", "m.bsp", "wall", "brick"}, 0, version, "", kOldMap},
      {"dry run", {"--dry-run", "m.bsp", "wall", "brick"}, 0, dry, "", kOldMap},
      {"dry run twice",
       {"--dry-run", "--dry-run", "m.bsp", "wall", "brick"},
       0,
       "argument 4: 'wall' -> 'brick': renamed 2 faces\n"
       "Dry run: would rename 2 of 3 faces; nothing was written\n",
       "",
       kOldMap},
      {"dry run with -l", {"--dry-run", "-l", "m.bsp"}, 0, kReport, "", kOldMap},
      {"verbose with -l", {"-l", "--verbose", "m.bsp"}, 0, kReport, "", kOldMap},
      {"dry run with a missing -f file",
       {"--dry-run", "-f", "no.txt", "m.bsp"},
       1,
       "",
       "Error: Failed to open file no.txt\n",
       kOldMap},
      {"dry run with a long name",
       {"--dry-run", "m.bsp", "wall", std::string(64, 'x')},
       1,
       "",
       "Error: texture name '" + std::string(64, 'x') + "' is longer than 63 characters\n",
       kOldMap},
      {"dry run on a missing map",
       {"--dry-run", "no.bsp"},
       1,
       "",
       "Error: Cannot open file no.bsp\n",
       kOldMap},
      {"-f takes --verbose as its file",
       {"-f", "--verbose", "m.bsp"},
       1,
       "",
       "Error: Failed to open file --verbose\n",
       kOldMap},
      {"verbose", {"--verbose", "m.bsp", "wall", "brick"}, 0, verbose, "", kNewMap},
      {"-l and -f after the map are names", {"m.bsp", "-l", "-f"}, 0, "", "", kOldMap},
      {"a long option after the map",
       {"m.bsp", "wall", "brick", "--dry-run"},
       1,
       "",
       "Error: --dry-run must come before the map path\n",
       kOldMap},
      {"two after the map, the first named",
       {"m.bsp", "wall", "brick", "--dry-run", "--verbose"},
       1,
       "",
       "Error: --dry-run must come before the map path\n",
       kOldMap},
      {"a backup option after the map",
       {"--dry-run", "m.bsp", "--backup=numbered"},
       1,
       "",
       "Error: --backup=numbered must come before the map path\n",
       kOldMap},
      {"help after the map",
       {"-l", "m.bsp", "--help"},
       1,
       "",
       "Error: --help must come before the map path\n",
       kOldMap},
      {"pairs that keep their names",
       {"--dry-run", "m.bsp", "wall", "wall", "floor", "floor"},
       0,
       "argument 3: 'wall' -> 'wall': left 2 faces as they were\n"
       "argument 5: 'floor' -> 'floor': left 1 face as it was\n"
       "Dry run: would rename 0 of 3 faces; nothing was written\n",
       "",
       kOldMap},
      {"a kept name is not counted as renamed",
       {"--verbose", "m.bsp", "floor", "floor", "wall", "brick", "wall", "wall"},
       0,
       "argument 3: 'floor' -> 'floor': left 1 face as it was\n"
       "argument 5: 'wall' -> 'brick': renamed 2 faces\n"
       "argument 7: 'wall' -> 'wall': shadowed by argument 5\n"
       "Renamed 2 of 3 faces\n",
       "",
       kNewMap},
      {"numbered", {"--backup=numbered", "m.bsp", "wall", "brick"}, 0, "", "", kNewMap},
      {"simple after numbered",
       {"--backup=numbered", "--backup=simple", "m.bsp"},
       0,
       "",
       "",
       kOldMap},
      {"a backup of another kind", {"--backup=existing", "m.bsp"}, 1, "", usage_text(), kOldMap},
      {"--backup alone", {"--backup", "m.bsp"}, 1, "", usage_text(), kOldMap},
      {"misspelt", {"--dryrun", "m.bsp"}, 1, "", usage_text(), kOldMap},
      {"upper case", {"--Verbose", "m.bsp"}, 1, "", usage_text(), kOldMap},
      {"with a value", {"--verbose=1", "m.bsp"}, 1, "", usage_text(), kOldMap},
      {"a lone --", {"--", "m.bsp"}, 1, "", usage_text(), kOldMap},
      {"--list", {"--list", "m.bsp"}, 1, "", usage_text(), kOldMap},
      {"options only", {"--dry-run", "--verbose"}, 1, "", usage_text(), kOldMap},
  };
  for (const OptionCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Some cases rename the map, so each one starts from a new copy. Other files a case leaves in
    // the folder stay there; only m.bsp and the output are compared.
    write_file("m.bsp", kOldMap);
    const testing::ToolResult result = testing::run_tool(c.args);
    EXPECT_EQ(result.status, c.status);
    // Both streams are compared in full, so an extra line or a message on the wrong stream fails
    // the case.
    EXPECT_EQ(result.out, kBannerText + c.out);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(read_file("m.bsp"), c.map);
  }
}

TEST(OptionsEndToEnd, ADryRunWritesNothingAndTheSummaryNamesEveryPair) {
  testing::ScopedTempDir dir;
  // Tracing the six faces: both a become b, b becomes c, c becomes f, d becomes e, and "typo" has
  // no pair, which makes 5 of 6.
  write_file("m.bsp", build_map({"a", "b", "c", "d", "a", "typo"}));
  // An existing backup makes the dry-run check stricter: a run that replaced it would change the
  // folder even if the map stayed the same.
  write_file("m.bak", std::string("older\n"));
  // A chain a->b, b->c on the command line (arguments 5 to 8 after the
  // option); the file shadows both and has a pair that matches nothing (the
  // typo); the default swap file renames d and c, which no earlier pair
  // takes. Renames never chain, so the face that became c stays c.
  write_file("swaps.txt", std::string("; walls\nb x\r\na y\nConcrete_dark z\n"));
  // No option names this file; the tool reads it by default, after the pairs from the command line
  // and from -f.
  write_file("skarnel.map", std::string("d e\nc f\n"));
  // Must be taken after the last input file is written and before the first run, or the comparison
  // below would not isolate what the dry run did.
  const auto before = testing::snapshot_folder();
  const std::vector<std::string> args = {"-f", "swaps.txt", "m.bsp", "a", "b", "b", "c"};
  std::vector<std::string> dry_args = args;
  // The real run puts --verbose in this same first place, so the argument numbers agree and one
  // expected text serves both runs.
  dry_args.insert(dry_args.begin(), "--dry-run");
  const testing::ToolResult dry = testing::run_tool(dry_args);
  const std::string lines =
      "argument 5: 'a' -> 'b': renamed 2 faces\n"
      "argument 7: 'b' -> 'c': renamed 1 face\n"
      "swaps.txt:2: 'b' -> 'x': shadowed by argument 7\n"
      "swaps.txt:3: 'a' -> 'y': shadowed by argument 5\n"
      "swaps.txt:4: 'Concrete_dark' -> 'z': matched no face\n"
      "skarnel.map:1: 'd' -> 'e': renamed 1 face\n"
      "skarnel.map:2: 'c' -> 'f': renamed 1 face\n";
  EXPECT_EQ(dry.status, 0);
  EXPECT_EQ(dry.err, "");
  EXPECT_EQ(dry.out,
            kBannerText + lines + "Dry run: would rename 5 of 6 faces; nothing was written\n");
  // Compares the whole folder, so a changed backup or a stray temporary file would fail as well as
  // a changed map.
  EXPECT_EQ(testing::snapshot_folder(), before);

  std::vector<std::string> verbose_args = args;
  verbose_args.insert(verbose_args.begin(), "--verbose");
  const testing::ToolResult real = testing::run_tool(verbose_args);
  EXPECT_EQ(real.status, 0);
  EXPECT_EQ(real.out, kBannerText + lines + "Renamed 5 of 6 faces\n");
  // The second face was b and is now c, not f: each pair is matched against the name a face had
  // before the run.
  EXPECT_EQ(read_file("m.bsp"), as_string(build_map({"b", "c", "f", "e", "b", "typo"})));
}

TEST(OptionsEndToEnd, NumberedBackupsKeepEveryVersion) {
  testing::ScopedTempDir dir;
  write_file("m.bsp", build_map({"v0"}));
  // A numbered backup that is already there sets the start: the next number is 8, one above the
  // highest found, and not 1.
  write_file("m.bak.~7~", std::string("found lying here\n"));
  // A copy of another map's backup, which the numbering leaves alone.
  write_file("n.bak.~9~", std::string("another map's\n"));
  // Run 1 renames v0 to v1 and leaves v0 in m.bak, with nothing older to number. Run 2 moves that
  // v0 to number 8 and puts v1 in m.bak. Run 3 moves v1 to number 9 and puts v2 there.
  for (int run = 1; run <= 3; ++run) {
    const testing::ToolResult result = testing::run_tool(
        {"--backup=numbered", "m.bsp", "v" + std::to_string(run - 1), "v" + std::to_string(run)});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
  }
  // The newest backup is always m.bak without a number, and higher numbers are later versions. Had
  // n.bak.~9~ been counted, the first new number would have been 10.
  EXPECT_EQ(testing::snapshot_folder(), (std::map<std::string, std::string>{
                                            {"m.bsp", as_string(build_map({"v3"}))},
                                            {"m.bak", as_string(build_map({"v2"}))},
                                            {"m.bak.~7~", "found lying here\n"},
                                            {"m.bak.~8~", as_string(build_map({"v0"}))},
                                            {"m.bak.~9~", as_string(build_map({"v1"}))},
                                            {"n.bak.~9~", "another map's\n"},
                                        }));
  // A simple run after them replaces only the backup itself.
  EXPECT_EQ(testing::run_tool({"m.bsp", "v3", "v4"}).status, 0);
  // The v2 backup is overwritten here and gets no number, which is the difference from the three
  // runs above.
  EXPECT_EQ(read_file("m.bak"), as_string(build_map({"v3"})));
  // Still the same six files: the map, its backup, numbers 7, 8 and 9, and the other map's backup.
  EXPECT_EQ(testing::list_folder().size(), 6U);
}

#if !defined(_WIN32)  // standard input by a name of its own
TEST(OptionsEndToEnd, SwapFileDashReadsStandardInputFromAFileOrAPipe) {
  testing::ScopedTempDir dir;
  write_file("m.bsp", kOldMap);
  write_file("s.txt", std::string("; from standard input\nwall brick\n"));
  // A file named "-" is reached as "./-" only.
  write_file("-", std::string("wall sky\n"));
  testing::ToolRun run;
  run.args = {"--dry-run", "-f", "-", "m.bsp"};
  // Here standard input is a regular file; the shell command further down feeds the tool through a
  // pipe instead, which cannot be rewound or measured in advance.
  run.stdin_path = "s.txt";
  testing::ToolResult result = testing::run_tool(run);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, std::string(kBannerText) +
                            "-:2: 'wall' -> 'brick': renamed 2 faces\n"
                            "Dry run: would rename 2 of 3 faces; nothing was written\n");

  // NOLINTNEXTLINE(cert-env33-c): the test runs a shell on purpose
  const int status = std::system(
      ("printf 'wall brick\\n' | '" + testing::tool_path() + "' -f - m.bsp > out.txt 2> err.txt")
          .c_str());
  // A pipeline's status is that of its last command, so 0 means the tool itself succeeded.
  EXPECT_EQ(status, 0);
  // Without --verbose a successful rename prints nothing beyond the banner.
  EXPECT_EQ(read_file("out.txt"), kBannerText);
  EXPECT_EQ(read_file("err.txt"), "");
  EXPECT_EQ(read_file("m.bsp"), kNewMap);

  // The same with --maps.
  write_file("m.bsp", kOldMap);
  // The run before this one renamed the map, hence the new copy. stdin_path still names s.txt, so
  // the same pair is read again; with --maps the report gains a line with the map's path and a
  // count of maps.
  run.args = {"--dry-run", "-f", "-", "--maps", "m.bsp"};
  result = testing::run_tool(run);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, std::string(kBannerText) +
                            "m.bsp\n"
                            "-:2: 'wall' -> 'brick': renamed 2 faces\n"
                            "Dry run: would rename 2 of 3 faces in 1 map; nothing was written\n");

  write_file("m.bsp", kOldMap);
  // The path is reported as it was typed, "./-", and the new name "sky" shows that the file was
  // read.
  result = testing::run_tool({"--dry-run", "-f", "./-", "m.bsp"});
  EXPECT_EQ(result.out, std::string(kBannerText) +
                            "./-:1: 'wall' -> 'sky': renamed 2 faces\n"
                            "Dry run: would rename 2 of 3 faces; nothing was written\n");
}
#endif

}  // namespace
}  // namespace skarnel
