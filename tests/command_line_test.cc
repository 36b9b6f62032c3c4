/*
 * Runs parse_command_line over tables of argument lists and compares the returned status, the
 * message text and the filled RunOptions with what each row expects. Each run starts from a fresh
 * RunOptions and an empty message string, so rows do not depend on one another. The small string
 * helpers build the expected error texts, which are matched in full. A further test takes the
 * parser's own option table and looks up each entry in the help, the completion script and the
 * manual. The last two look at how accepted texture pairs are stored.
 */
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "tests/test_util.h"

namespace skarnel {
namespace {

// One command line and the outcome of the walk over it. The status, messages, list_only and swap
// file are compared for every row. The map path and the pairs are compared only when the status is
// not kUsageError, so what a usage error row holds in those two fields has no effect.
struct ParseCase {
  std::vector<std::string> args;  // after argv[0]
  ParseStatus status;
  // The value reached by the time parsing stopped, even on an error: "-l -x m.bsp" expects true. A
  // "-l" that is taken as the value of "-f" does not count, so "-f -l m.bsp" expects false.
  bool list_only;
  // An empty string is a path that was given, not an absent one: the row with "-f" and "" expects
  // a value holding "".
  const char* swap_file_path;  // nullptr: absent
  // Empty in the "--maps" rows too, where the walk stops with an option error and this field is
  // still compared.
  const char* map_path;
  // Refused runs expect no pairs at all, even if good ones came first: "--prefix m.bsp a b"
  // followed by "" and "x" expects none, not the pair a, b. Rows with "-l" expect none either.
  std::vector<std::pair<std::string, std::string>> pairs;
  // The complete text, in order. When a last name has no partner and another name is too long, the
  // message about the missing partner comes first.
  std::string messages;
};

using testing::usage_text;

// Expected text for a last name with no partner. The rows pair it with kOk unless something else
// is wrong: "m.bsp a b c" keeps the pair a, b, reports c and still succeeds.
std::string odd(const std::string& name) {
  return "Error: <from texture> '" + name + "' missing <to texture>\n" + usage_text();
}

// Takes the word as it was typed, value included, so "--backup=numbered" is reported whole. Unlike
// the message for an odd name, no usage text follows.
std::string after(const std::string& option) {
  return "Error: " + option + " must come before the map path\n";
}

std::string unknown(const std::string& word) { return "Error: unknown option " + word + "\n"; }

// The longest name that is accepted; one row uses it on both sides of a pair to pin the upper
// limit.
const std::string k63(63, 'n');
// One character over the limit. It is refused as either half of a pair, but accepted as an
// unpaired last name or in a "-l" run.
const std::string k64(64, 'n');

// Rows for the main walk, with the expected value for each field of ParseCase in order. Building
// them in a function means that k63, k64 and the usage text are read when the test runs, after
// this file's constants have been initialised.
std::vector<ParseCase> parse_cases() {
  using S = ParseStatus;
  // clang-format off
  return {
      {{}, S::kUsageError, false, nullptr, "", {}, usage_text()},
      {{"-l"}, S::kUsageError, true, nullptr, "", {}, usage_text()},
      {{"-f", "swaps.txt"}, S::kUsageError, false, "swaps.txt", "", {}, usage_text()},
      {{"-l", "-f"}, S::kUsageError, true, nullptr, "", {}, usage_text()},
      {{"-x", "m.bsp"}, S::kUsageError, false, nullptr, "", {}, usage_text()},
      {{"-L", "m.bsp"}, S::kUsageError, false, nullptr, "", {}, usage_text()},
      {{"-lf", "m.bsp"}, S::kUsageError, false, nullptr, "", {}, usage_text()},
      {{"-fswaps.txt", "m.bsp"}, S::kUsageError, false, nullptr, "", {}, usage_text()},
      {{"--", "m.bsp"}, S::kUsageError, false, nullptr, "", {}, usage_text()},
      {{"-", "m.bsp"}, S::kUsageError, false, nullptr, "", {}, usage_text()},
      {{"-l", "-x", "m.bsp"}, S::kUsageError, true, nullptr, "", {}, usage_text()},
      {{"-f", "-l", "m.bsp"}, S::kOk, false, "-l", "m.bsp", {}, ""},
      {{"-f", "", "m.bsp"}, S::kOk, false, "", "m.bsp", {}, ""},
      {{"-f", "a.txt", "-f", "b.txt", "m.bsp"}, S::kOk, false, "b.txt", "m.bsp", {}, ""},
      {{"-l", "-l", "m.bsp"}, S::kOk, true, nullptr, "m.bsp", {}, ""},
      {{"-l", "-f", "s.txt", "m.bsp"}, S::kOk, true, "s.txt", "m.bsp", {}, ""},
      {{""}, S::kOk, false, nullptr, "", {}, ""},
      {{"m.bsp", "-l"}, S::kOk, false, nullptr, "m.bsp", {}, odd("-l")},
      {{"m.bsp", "-f", "-l"}, S::kOk, false, nullptr, "m.bsp", {{"-f", "-l"}}, ""},
      {{"m.bsp", "a", "b", "c", "d"}, S::kOk, false, nullptr, "m.bsp", {{"a", "b"}, {"c", "d"}}, ""},
      {{"m.bsp", "a", "b", "c"}, S::kOk, false, nullptr, "m.bsp", {{"a", "b"}}, odd("c")},
      {{"m.bsp", "a"}, S::kOk, false, nullptr, "m.bsp", {}, odd("a")},
      {{"m.bsp", "a", "b", "a", "c"}, S::kOk, false, nullptr, "m.bsp", {{"a", "b"}, {"a", "c"}}, ""},
      {{"m.bsp", "", "x"}, S::kOk, false, nullptr, "m.bsp", {{"", "x"}}, ""},
      {{"-l", "m.bsp", "a", "b"}, S::kOk, true, nullptr, "m.bsp", {}, ""},
      {{"-l", "m.bsp", "a", "b", "c"}, S::kOk, true, nullptr, "m.bsp", {}, odd("c")},
      {{"m.bsp", k63, k63}, S::kOk, false, nullptr, "m.bsp", {{k63, k63}}, ""},
      // Names too long for a field are refused in the replace job only, and
      // the unpaired last name is never checked.
      {{"m.bsp", "a", k64}, S::kNameTooLong, false, nullptr, "m.bsp", {},
       "Error: texture name '" + k64 + "' is longer than 63 characters\n"},
      {{"m.bsp", k64, "b", "c", k64}, S::kNameTooLong, false, nullptr, "m.bsp", {},
       "Error: texture name '" + k64 + "' is longer than 63 characters\n"},
      {{"m.bsp", "a", "b", k64}, S::kOk, false, nullptr, "m.bsp", {{"a", "b"}}, odd(k64)},
      {{"m.bsp", k64, "b", "c"}, S::kNameTooLong, false, nullptr, "m.bsp", {},
       odd("c") + "Error: texture name '" + k64 + "' is longer than 63 characters\n"},
      {{"-l", "m.bsp", k64, k64}, S::kOk, true, nullptr, "m.bsp", {}, ""},
      // A long option after the map path stops the run, before any pairing,
      // naming the first one; anything else there stays a texture name.
      {{"m.bsp", "--dry-run"}, S::kOptionAfterMap, false, nullptr, "m.bsp", {}, after("--dry-run")},
      {{"m.bsp", "old", "new", "--dry-run"}, S::kOptionAfterMap, false, nullptr, "m.bsp", {},
       after("--dry-run")},
      {{"m.bsp", "a", "b", "--verbose", "--dry-run"}, S::kOptionAfterMap, false, nullptr, "m.bsp",
       {}, after("--verbose")},
      {{"-l", "m.bsp", "--help"}, S::kOptionAfterMap, true, nullptr, "m.bsp", {}, after("--help")},
      {{"m.bsp", "a", "--version"}, S::kOptionAfterMap, false, nullptr, "m.bsp", {},
       after("--version")},
      {{"m.bsp", "--backup=numbered", "x"}, S::kOptionAfterMap, false, nullptr, "m.bsp", {},
       after("--backup=numbered")},
      {{"m.bsp", "--backup"}, S::kOptionAfterMap, false, nullptr, "m.bsp", {}, after("--backup")},
      {{"m.bsp", k64, "--dry-run"}, S::kOptionAfterMap, false, nullptr, "m.bsp", {},
       after("--dry-run")},
      {{"-f", "--dry-run", "m.bsp", "--dry-run"}, S::kOptionAfterMap, false, "--dry-run", "m.bsp",
       {}, after("--dry-run")},
      {{"--maps", "a.bsp", "b.bsp", "--dry-run"}, S::kOptionAfterMap, false, nullptr, "", {},
       after("--dry-run")},
      {{"m.bsp", "a", "b", "--dry-run=", "--Dry-run"}, S::kOptionAfterMap, false, nullptr, "m.bsp",
       {}, after("--dry-run=")},
      // Any other word of "--" and a letter is a misspelt option, known to
      // no one: it stops the run too, and the first such word is named.
      {{"m.bsp", "--backups", "x"}, S::kUnknownOptionAfterMap, false, nullptr, "m.bsp", {},
       unknown("--backups")},
      {{"m.bsp", "a", "b", "--dryrun", "-v"}, S::kUnknownOptionAfterMap, false, nullptr, "m.bsp",
       {}, unknown("--dryrun")},
      {{"m.bsp", "a", "b", "--Dry-run"}, S::kUnknownOptionAfterMap, false, nullptr, "m.bsp", {},
       unknown("--Dry-run")},
      {{"m.bsp", "--dry_run"}, S::kUnknownOptionAfterMap, false, nullptr, "m.bsp", {},
       unknown("--dry_run")},
      {{"-l", "m.bsp", "--list"}, S::kUnknownOptionAfterMap, true, nullptr, "m.bsp", {},
       unknown("--list")},
      {{"m.bsp", "--verbos", "--dry-run"}, S::kUnknownOptionAfterMap, false, nullptr, "m.bsp", {},
       unknown("--verbos")},
      {{"m.bsp", "--dry-runs", "--verbose2"}, S::kUnknownOptionAfterMap, false, nullptr, "m.bsp",
       {}, unknown("--dry-runs")},
      {{"--maps", "a.bsp", "--Maps"}, S::kUnknownOptionAfterMap, false, nullptr, "", {},
       unknown("--Maps")},
      {{"m.bsp", "-backup", "--help-me"}, S::kUnknownOptionAfterMap, false, nullptr, "m.bsp", {},
       unknown("--help-me")},
      // Short options, and "--" before anything but a letter, stay names.
      {{"m.bsp", "-l", "-f"}, S::kOk, false, nullptr, "m.bsp", {{"-l", "-f"}}, ""},
      {{"m.bsp", "--", "-x"}, S::kOk, false, nullptr, "m.bsp", {{"--", "-x"}}, ""},
      {{"m.bsp", "--5", "---dry-run", "--_x", "-"}, S::kOk, false, nullptr, "m.bsp",
       {{"--5", "---dry-run"}, {"--_x", "-"}}, ""},
      // "--prefix" cannot take an empty `from`: it begins every name.
      {{"--prefix", "m.bsp", "", "new/"}, S::kEmptyPrefixFrom, false, nullptr, "m.bsp", {},
       "Error: --prefix needs a from texture that is not empty\n"},
      {{"--prefix", "m.bsp", "a", "b", "", "x"}, S::kEmptyPrefixFrom, false, nullptr, "m.bsp", {},
       "Error: --prefix needs a from texture that is not empty\n"},
      {{"--prefix", "m.bsp", "a", ""}, S::kOk, false, nullptr, "m.bsp", {{"a", ""}}, ""},
      {{"-l", "--prefix", "m.bsp", "", "x"}, S::kOk, true, nullptr, "m.bsp", {}, ""},
      // The swap format and --textures belong to the report: the reason
      // comes before the usage text.
      {{"--format=swap", "m.bsp"}, S::kUsageError, false, nullptr, "", {},
       "Error: --format=swap needs -l\n" + usage_text()},
      {{"--textures=t", "--dry-run", "m.bsp"}, S::kUsageError, false, nullptr, "", {},
       "Error: --textures needs -l\n" + usage_text()},
      {{"--format=swap", "--textures=t", "m.bsp"}, S::kUsageError, false, nullptr, "", {},
       "Error: --format=swap needs -l\n" + usage_text()},
      {{"--format=swap", "--format=tsv", "m.bsp"}, S::kOk, false, nullptr, "m.bsp", {}, ""},
      {{"--format=swap"}, S::kUsageError, false, nullptr, "", {},
       "Error: --format=swap needs -l\n" + usage_text()},
      {{"-l", "--format=swap"}, S::kUsageError, true, nullptr, "", {}, usage_text()},
  };
  // clang-format on
}

// Labels a failing row. The brackets keep empty words and blanks visible: the arguments "-f", ""
// and "m.bsp" give "skarnel [-f] [] [m.bsp]".
std::string describe(const std::vector<std::string>& args) {
  std::string text = "skarnel";
  for (const std::string& arg : args) text += " [" + arg + "]";
  return text;
}

TEST(ParseCommandLine, FollowsTheArgumentWalk) {
  for (const ParseCase& c : parse_cases()) {
    SCOPED_TRACE(describe(c.args));
    std::vector<const char*> argv{"skarnel"};
    // The pointers refer to strings owned by the row, which outlives the call. No null pointer is
    // added at the end, so the parser has to stay within the count it is given.
    for (const std::string& arg : c.args) argv.push_back(arg.c_str());
    RunOptions options;
    std::string messages;
    const ParseStatus status =
        parse_command_line(static_cast<int>(argv.size()), argv.data(), &options, &messages);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(messages, c.messages);
    EXPECT_EQ(options.list_only, c.list_only);
    // Presence is compared first and by itself, so a mismatch is reported here and the guard below
    // keeps an empty optional from being dereferenced.
    EXPECT_EQ(options.swap_file_path.has_value(), c.swap_file_path != nullptr);
    if (c.swap_file_path != nullptr && options.swap_file_path) {
      EXPECT_EQ(*options.swap_file_path, c.swap_file_path);
    }
    // After a usage error the map path and pairs are not part of what is tested. The other
    // failures go on, because they must still report the map path and an empty list.
    if (status == ParseStatus::kUsageError) continue;
    EXPECT_EQ(options.map_path, c.map_path);
    const SwapList& list = options.command_line_list;
    // Has to be an ASSERT, since the loop below indexes both lists up to the expected size. A
    // mismatch ends the whole test, so later rows do not run.
    ASSERT_EQ(list.pairs.size(), c.pairs.size());
    for (std::size_t i = 0; i < c.pairs.size(); ++i) {
      EXPECT_EQ(name_text(list.pairs[i].from.data()), c.pairs[i].first);
      EXPECT_EQ(name_text(list.pairs[i].to.data()), c.pairs[i].second);
    }
  }
}

// A row for the long options. The flags and the backup mode are compared whatever the status, so
// they show what had been read before parsing stopped: "--dry-run" alone is a usage error, yet
// dry_run is expected to be true. The map path is compared for kOk only.
struct LongOptionCase {
  std::vector<std::string> args;
  ParseStatus status;
  bool dry_run;
  bool verbose;
  // The last "--backup=" wins: numbered followed by simple expects simple. Rows without the option
  // expect simple as well, which pins the default.
  BackupMode mode;
  bool list_only;
  const char* map_path;
};

// The rows also pin the left to right order. "--help -x" is help because parsing ends at the first
// word, while "-x --help" is a usage error. In "-f --dry-run m.bsp" the second word is the swap
// file, so dry_run stays false.
TEST(ParseCommandLine, TakesTheLongOptionsInOptionPositionOnly) {
  using S = ParseStatus;
  const BackupMode simple = BackupMode::kSimple;
  const BackupMode numbered = BackupMode::kNumbered;
  // clang-format off
  const std::vector<LongOptionCase> cases = {
      {{"--dry-run", "m.bsp"}, S::kOk, true, false, simple, false, "m.bsp"},
      {{"--verbose", "m.bsp"}, S::kOk, false, true, simple, false, "m.bsp"},
      {{"--backup=numbered", "m.bsp"}, S::kOk, false, false, numbered, false, "m.bsp"},
      {{"--backup=numbered", "--backup=simple", "m.bsp"}, S::kOk, false, false, simple, false, "m.bsp"},
      {{"--dry-run", "--dry-run", "-l", "--verbose", "m.bsp"}, S::kOk, true, true, simple, true, "m.bsp"},
      {{"-f", "--dry-run", "m.bsp"}, S::kOk, false, false, simple, false, "m.bsp"},
      {{"m.bsp", "--dry-run", "--verbose"}, S::kOptionAfterMap, false, false, simple, false, "m.bsp"},
      {{"--help"}, S::kHelp, false, false, simple, false, ""},
      {{"--help", "-x"}, S::kHelp, false, false, simple, false, ""},
      {{"-l", "--version", "m.bsp"}, S::kVersion, false, false, simple, true, ""},
      {{"-x", "--help"}, S::kUsageError, false, false, simple, false, ""},
      {{"--dry-run"}, S::kUsageError, true, false, simple, false, ""},
      {{"--backup=", "m.bsp"}, S::kUsageError, false, false, simple, false, ""},
      {{"--backup", "m.bsp"}, S::kUsageError, false, false, simple, false, ""},
      {{"--backup=none", "m.bsp"}, S::kUsageError, false, false, simple, false, ""},
      {{"--Dry-run", "m.bsp"}, S::kUsageError, false, false, simple, false, ""},
      {{"--dryrun", "m.bsp"}, S::kUsageError, false, false, simple, false, ""},
      {{"--dry-run=yes", "m.bsp"}, S::kUsageError, false, false, simple, false, ""},
      {{"--list", "m.bsp"}, S::kUsageError, false, false, simple, false, ""},
      {{"--", "m.bsp"}, S::kUsageError, false, false, simple, false, ""},
      {{"--helpme"}, S::kUsageError, false, false, simple, false, ""},
  };
  // clang-format on
  for (const LongOptionCase& c : cases) {
    SCOPED_TRACE(describe(c.args));
    std::vector<const char*> argv{"skarnel"};
    for (const std::string& arg : c.args) argv.push_back(arg.c_str());
    RunOptions options;
    std::string messages;
    EXPECT_EQ(parse_command_line(static_cast<int>(argv.size()), argv.data(), &options, &messages),
              c.status);
    // The message for an option after the map path is checked in the main table. Of the other
    // statuses here only a usage error carries text; help and version leave the message empty and
    // are told apart by status alone.
    if (c.status != S::kOptionAfterMap) {
      EXPECT_EQ(messages, c.status == S::kUsageError ? usage_text() : "");
    }
    EXPECT_EQ(options.dry_run, c.dry_run);
    EXPECT_EQ(options.verbose, c.verbose);
    EXPECT_EQ(options.backup_mode, c.mode);
    EXPECT_EQ(options.list_only, c.list_only);
    if (c.status == S::kOk) {
      EXPECT_EQ(options.map_path, c.map_path);
    }
  }
}

// An option added to the table alone would pass every other test, and after
// the map path it would be a texture name. Each one is in the help, the
// completion and the manual, and stops the run after the map path (the
// short ones stay names there).
TEST(ParseCommandLine, EveryOptionOfTheTableIsDocumentedCompletedAndGuarded) {
  const std::string help = testing::read_file(SKARNEL_TEST_DATA "/help.txt");
  const std::string completion = testing::read_file(SKARNEL_SOURCE_DIR "/completions/skarnel");
  const std::string manual = testing::read_file(SKARNEL_SOURCE_DIR "/skarnel.1");
  // The SYNOPSIS form of a run over many maps, which lists what works with it.
  const std::size_t many = manual.find(".B \\-\\-maps\n.IR map.bsp ...");
  // Stops here if the form is not found, because the offset is used below to cut out the text.
  ASSERT_NE(many, std::string::npos);
  // Cuts from the nearest ".SY skarnel" before the match up to the match itself. With the macro at
  // offset 100 and the match at 180, that is the 80 characters from 100, so "--maps" itself falls
  // outside the slice.
  const std::string many_maps_form =
      manual.substr(manual.rfind(".SY skarnel", many), many - manual.rfind(".SY skarnel", many));
  const std::vector<std::string_view> names = option_names();
  // Without a lower bound, an empty or shortened table would make the loop pass while checking
  // little or nothing.
  ASSERT_GE(names.size(), 12U);
  for (const std::string_view name : names) {
    const std::string option(name);
    SCOPED_TRACE(option);
    std::string in_manual;
    // The manual source writes each hyphen as a backslash and a hyphen, so the name is converted
    // before the search: "--maps" becomes "\-\-maps".
    for (const char c : option) in_manual += c == '-' ? std::string("\\-") : std::string(1, c);
    // The name has to follow five spaces, so a mention after a single space in running text is not
    // enough. Nothing is required after it, which lets a form with a value match too.
    EXPECT_NE(help.find("     " + option), std::string::npos);
    EXPECT_NE(completion.find(" " + option), std::string::npos);
    // Each option has an entry of its own in OPTIONS.
    EXPECT_TRUE(manual.find(".TP\n.B " + in_manual) != std::string::npos ||
                manual.find(".TP\n.BI " + in_manual) != std::string::npos ||
                manual.find(".TP\n.BR " + in_manual) != std::string::npos);
    // "--maps" ends the slice and so is not in it. "--help" and "--version" make the parser return
    // at once with a status of their own, so they do not combine with a run over maps.
    if (option != "--maps" && option != "--help" && option != "--version") {
      EXPECT_NE(many_maps_form.find(" " + in_manual), std::string::npos) << many_maps_form;
    }
    const bool long_option = option.rfind("--", 0) == 0;
    // The form with "=x" must be stopped as well, even for an option that takes no value:
    // "--dry-run=x" still counts as a known option in the wrong place, and the message must repeat
    // the whole word.
    for (const std::string& word : {option, option + "=x"}) {
      // The word comes after a complete pair, where it would otherwise be an unpaired texture
      // name.
      const char* argv[] = {"skarnel", "m.bsp", "a", "b", word.c_str()};
      RunOptions options;
      std::string messages;
      const ParseStatus status = parse_command_line(5, argv, &options, &messages);
      if (long_option) {
        EXPECT_EQ(status, ParseStatus::kOptionAfterMap) << word;
        EXPECT_EQ(messages, after(word));
      } else {
        // Only the two option errors are ruled out for a short option; the exact status and
        // message for an unpaired name are pinned by the main table.
        EXPECT_NE(status, ParseStatus::kOptionAfterMap) << word;
        EXPECT_NE(status, ParseStatus::kUnknownOptionAfterMap) << word;
      }
    }
  }
}

TEST(ParseCommandLine, RecordsTheArgumentNumberOfEachPair) {
  const char* argv[] = {"skarnel", "-f", "s.txt", "m.bsp", "a", "b", "c", "d"};
  RunOptions options;
  std::string messages;
  ASSERT_EQ(parse_command_line(8, argv, &options, &messages), ParseStatus::kOk);
  // Each place is the index in argv of the pair's first name, counting the program name and any
  // options: "a" is argv[4] and "c" is argv[6].
  EXPECT_EQ(options.command_line_list.places, (std::vector<std::int64_t>{4, 6}));
}

TEST(ParseCommandLine, StoredNamesAreZeroFilledAfterTheirTerminator) {
  const char* argv[] = {"skarnel", "m.bsp", "ab", "cd"};
  RunOptions options;
  std::string messages;
  ASSERT_EQ(parse_command_line(4, argv, &options, &messages), ParseStatus::kOk);
  // The braces set every element to zero, so after the two letters are filled in, the rest of the
  // field is known.
  TextureName expected{};
  expected[0] = 'a';
  expected[1] = 'b';
  // Compares the whole field and not just the text, so stray bytes left behind the terminator
  // would fail here.
  EXPECT_EQ(options.command_line_list.pairs[0].from, expected);
}

}  // namespace
}  // namespace skarnel
