// Which arguments skarnel.exe expands, how a name matches, and the order of
// the matches: plain code, tested on every build with a made-up folder.
#include "app/wildcards.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/map_fixture.h"
#include "tests/test_util.h"

namespace skarnel {
namespace {

using Args = std::vector<std::string>;

// A folder lister that knows a few patterns and records every one asked.
struct FakeFolder {
  // Keyed by the whole pattern, folder part included, while the values are bare file names. The
  // expected arguments carry the folder, so expand_wildcards has to put it back: "maps\\*.bsp"
  // lists "a.bsp" and must give "maps\\a.bsp".
  std::map<std::string, std::vector<std::string>> listings;
  // In the order of the calls, repeats kept.
  std::vector<std::string> asked;
  // The returned lister holds a pointer to this object, so the FakeFolder must stay in place for
  // as long as the lister is called.
  FolderLister lister() {
    return [this](const std::string& pattern) {
      // Recorded before the lookup, so a pattern without a listing, which gives an empty result,
      // is recorded too.
      asked.push_back(pattern);
      const auto found = listings.find(pattern);
      return found == listings.end() ? std::vector<std::string>{} : found->second;
    };
  }
};

// Both lists start with the program's name, as argv does.
struct ExpandCase {
  const char* what;
  Args args;
  Args expected;
};

TEST(Wildcards, ExpandsTheArgumentsThatNameFilesOnly) {
  // One folder serves all the cases; they only read its listings.
  FakeFolder folder;
  // Listed out of order, as a folder may list them.
  folder.listings["maps\\*.bsp"] = {"b.bsp", "a.bsp", "C.bsp"};
  folder.listings["*.bsp"] = {"m2.bsp", "m1.bsp"};
  folder.listings["s?.txt"] = {"s2.txt", "s1.txt"};
  folder.listings["C:\\paks\\*.pk3"] = {"z.pk3", "pak0.pk3"};
  // A drive without a backslash: the folder part is "C:" and the match must become "C:d.bsp", with
  // no separator put in.
  folder.listings["C:*.bsp"] = {"d.bsp"};
  folder.listings["\\\\?\\C:\\maps\\*.bsp"] = {"v.bsp"};
  // Listed so that a wrong lookup shows: were a texture name "w*" after the map path expanded,
  // "wall.txt" would appear in its place.
  folder.listings["w*"] = {"wall.txt"};
  const std::vector<ExpandCase> cases = {
      {"--maps paths, sorted, the folder part kept",
       {"skarnel", "-l", "--maps", "maps\\*.bsp", "*.bsp"},
       {"skarnel", "-l", "--maps", "maps\\a.bsp", "maps\\b.bsp", "maps\\C.bsp", "m1.bsp",
        "m2.bsp"}},
      {"the map path, never the texture names after it",
       {"skarnel", "*.bsp", "w*", "w*"},
       {"skarnel", "m1.bsp", "m2.bsp", "w*", "w*"}},
      {"-f: each match after its own -f",
       {"skarnel", "-f", "s?.txt", "*.bsp"},
       {"skarnel", "-f", "s1.txt", "-f", "s2.txt", "m1.bsp", "m2.bsp"}},
      {"--textures=: each match in its own option",
       {"skarnel", "-l", "--textures=C:\\paks\\*.pk3", "--textures=w*", "C:*.bsp"},
       {"skarnel", "-l", "--textures=C:\\paks\\pak0.pk3", "--textures=C:\\paks\\z.pk3",
        "--textures=wall.txt", "C:d.bsp"}},
      {"a verbatim folder: its '?' is no wildcard",
       {"skarnel", "-l", "\\\\?\\C:\\maps\\*.bsp"},
       {"skarnel", "-l", "\\\\?\\C:\\maps\\v.bsp"}},
      {"a pattern that matches nothing stays as typed",
       {"skarnel", "-l", "--maps", "none\\*.bsp", "*.bsp"},
       {"skarnel", "-l", "--maps", "none\\*.bsp", "m1.bsp", "m2.bsp"}},
      {"no wildcard in the last part: not looked up",
       {"skarnel", "-l", "--maps", "w*\\m.bsp", "-f"},
       {"skarnel", "-l", "--maps", "w*\\m.bsp", "-f"}},
      {"a long option after --maps paths stays for the command line to refuse",
       {"skarnel", "-l", "--maps", "*.bsp", "--textures=w*"},
       {"skarnel", "-l", "--maps", "m1.bsp", "m2.bsp", "--textures=w*"}},
      {"nothing after --help, nor after an option the command line refuses",
       {"skarnel", "--help", "*.bsp"},
       {"skarnel", "--help", "*.bsp"}},
      {"an unknown option", {"skarnel", "-x", "*.bsp"}, {"skarnel", "-x", "*.bsp"}},
      {"value options that name no file are gone past",
       {"skarnel", "--backup=numbered", "--format=swap", "--verbose", "--dry-run", "--prefix",
        "--ignore-case", "*.bsp"},
       {"skarnel", "--backup=numbered", "--format=swap", "--verbose", "--dry-run", "--prefix",
        "--ignore-case", "m1.bsp", "m2.bsp"}},
      {"-f takes the next argument whatever it is",
       {"skarnel", "-f", "--maps", "*.bsp", "*.bsp"},
       {"skarnel", "-f", "--maps", "m1.bsp", "m2.bsp", "*.bsp"}},
      {"a swap file named -f, then the map path",
       {"skarnel", "-f", "-f", "*.bsp"},
       {"skarnel", "-f", "-f", "m1.bsp", "m2.bsp"}},
  };
  for (const ExpandCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(expand_wildcards(c.args, folder.lister()), c.expected);
  }
}

TEST(Wildcards, AsksTheFolderOnlyForPatterns) {
  // No listings are needed, as only the patterns asked for are checked.
  FakeFolder folder;
  (void)expand_wildcards({"skarnel", "-f", "s.txt", "--textures=t", "m?.bsp", "a*", "b*"},
                         folder.lister());
  // "s.txt" and "t" stand where files are named but hold no wildcard; "a*" and "b*" hold one but
  // come after the map path.
  EXPECT_EQ(folder.asked, (std::vector<std::string>{"m?.bsp"}));
}

struct MatchCase {
  const char* pattern;
  const char* name;
  bool matches;
};

// Letter case is ignored, '?' takes one whole UTF-8 character, and a final ".*" also accepts a
// name without a dot: "notes.*" matches "notes". What stands before it must still match, so "n*.*"
// refuses "other".
TEST(Wildcards, MatchesAsWindowsDoes) {
  const std::vector<MatchCase> cases = {
      {"*.bsp", "a.bsp", true},
      {"*.bsp", "A.BSP", true},
      {"*.bsp", "a.bspx", false},  // the short name "A~1.BSP" matches; the name does not
      {"*.bsp", ".bsp", true},
      {"a?c", "abc", true},
      {"a?c", "ac", false},
      {"a?c",
       "a\xC3\xA9"
       "c",
       true},  // one character, two bytes
      {"a?c",
       "a\xF0\x9F\x98\x80"
       "c",
       true},  // beyond 16 bits
      {"a*b*c", "axxbyybzc", true},
      {"a*b*c", "axxbyyc", true},
      {"a*b*c", "axxc", false},
      {"*", "", true},
      {"", "", true},
      {"?", "", false},
      {"**x", "x", true},
      {"*.*", "README", true},
      {"notes.*", "notes", true},
      {"notes.*", "notes.txt", true},
      {"n*.*", "other", false},
      {"\xC3\xA9*", "\xC3\xA9t\xC3\xA9", true},
  };
  for (const MatchCase& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " " + c.name);
    EXPECT_EQ(wildcard_matches(c.pattern, c.name), c.matches);
  }
}

TEST(Wildcards, FindsTheFolderPartAndTheWildcards) {
  // The folder runs through the last separator or drive colon, which it keeps. Only what follows
  // it counts for the wildcard: "m*\\a.bsp" splits into "m*\\" and "a.bsp", so the '*' does not
  // count.
  struct PathCase {
    const char* path;
    const char* folder;
    bool wildcard;
  };
  const std::vector<PathCase> cases = {
      {"maps\\*.bsp", "maps\\", true},
      {"maps/a?.bsp", "maps/", true},
      {"C:*.bsp", "C:", true},
      {"C:\\*", "C:\\", true},
      {"*.bsp", "", true},
      {"\\\\?\\C:\\m.bsp", "\\\\?\\C:\\", false},
      {"m*\\a.bsp", "m*\\", false},
      {"maps\\", "maps\\", false},
      {"a", "", false},
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(pattern_folder(c.path), c.folder);
    EXPECT_EQ(has_wildcard(c.path), c.wildcard);
  }
}

// Names compare character by character, not by number: "A10" comes before "a2" because '1' is
// below '2'. '_' sorts before the letters, as it does against lower case. "B.bsp" and "b.bsp"
// differ only in case and come out in byte order, although the input has them the other way round,
// so keeping the input order for ties would fail here.
TEST(Wildcards, SortsByNameWhateverTheCase) {
  std::vector<std::string> names = {"b.bsp", "B.bsp", "a2.bsp", "A10.bsp", "_x.bsp", "a.bsp"};
  sort_matches(&names);
  EXPECT_EQ(names,
            (std::vector<std::string>{"_x.bsp", "a.bsp", "A10.bsp", "a2.bsp", "B.bsp", "b.bsp"}));
}

#if !defined(_WIN32)
// The shell has expanded what it would: a '*' that reaches the tool is a
// name.
TEST(Wildcards, LinuxOpensAPatternAsTyped) {
  testing::ScopedTempDir dir;
  // A map that the pattern would match, so that the run could succeed if the tool expanded it.
  testing::write_file("a.bsp", testing::wall_map());
  const testing::ToolResult result = testing::run_tool({"-l", "--maps", "*.bsp"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, testing::kBannerText);
  // The error names the pattern itself, which shows that it was opened as a file name.
  EXPECT_EQ(result.err, "Error: Cannot open file *.bsp\n");
}
#endif

}  // namespace
}  // namespace skarnel
