// --format, --textures, --prefix and --ignore-case run from outside: each
// alone, combined, given twice and misspelt, their output byte for byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#if defined(SKARNEL_TEST_HAVE_LIBZIP)
#include <zip.h>
#endif

#include "tests/map_fixture.h"
#include "tests/test_util.h"

namespace skarnel {
namespace {

using testing::as_string;
using testing::build_map;
using testing::kBannerText;
using testing::read_file;
using testing::usage_text;
using testing::write_file;

// Faces: wall twice, a name with a space, one with a TAB, one that is not
// UTF-8, one that begins with ';', the empty name and Sky.
const std::vector<std::string> kNames = {"wall",    "a b",   "wall", "t\tab",
                                         "bad\xE9", ";semi", "",     "Sky"};
// Depends on kNames above being initialised first, which holds because both are namespace-scope
// objects of one source file. build_map gets one name per face, so this map has 8 faces and 7
// distinct names; the totals in the expected reports rest on those two numbers.
const std::string kMap = as_string(build_map(kNames));

// Pads by bytes, not by what a terminal shows: "wall" gets 60 spaces, the name with the 0xE9 byte
// also 60, and a TAB counts as one. The name must not be longer than 64 bytes, or the unsigned
// subtraction wraps round and the string constructor throws.
std::string row(const std::string& name, int count) {
  return name + std::string(64 - name.size(), ' ') + " | " + std::to_string(count) + "\n";
}
// "Texture Name" is 12 characters, so 52 spaces bring the bar to column 64, where row() puts its
// own. Change one width and the other has to follow.
const std::string kHeader =
    "\n\nTexture Name" + std::string(52, ' ') + " | Times Used\n" + std::string(78, '-') + "\n";
// Comes between the last row and the count line of a --textures report, and is there even when no
// row is.
const std::string kClosingRule = std::string(45, '-') + "\n";

// Filled in by position, so the order of the members is part of each case table below: a new
// member belongs at the end, with a default, or the existing cases shift.
struct RunCase {
  const char* what;
  std::vector<std::string> args;
  int status;
  std::string out;  // the whole of standard output
  std::string err;
  // A case that leaves this out claims that the run did not touch the map, which is what listings,
  // dry runs and refused runs need. Only a case that really renames gives its own bytes.
  std::string map = kMap;  // m.bsp afterwards
};

// Needs a scoped temporary folder around it, since paths are relative. Other files the test made
// stay from case to case, as do any that a run leaves behind; only m.bsp is put back.
void run_cases(const std::vector<RunCase>& cases) {
  for (const RunCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Written anew for each case, so a rename in one case can't feed the next and the order of the
    // cases doesn't matter.
    write_file("m.bsp", kMap);
    const testing::ToolResult result = testing::run_tool(c.args);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
    // Compared after failed runs too: an error status with a half-changed map would show here.
    EXPECT_EQ(read_file("m.bsp"), c.map);
  }
}

// Count first, then the name, in byte order: the empty name, then ';', 'S', and the lower-case
// letters. A TAB or a byte that is not UTF-8 inside a name is escaped, so that a row still splits
// at its one real TAB.
const std::string kTsvReport = "1\t\n1\t;semi\n1\tSky\n1\ta b\n1\tbad\\xe9\n1\tt\\tab\n2\twall\n";
// The byte 0xE9 can't stand in JSON text, so the name shows U+FFFD in its place and name_hex
// carries the exact bytes, 62 61 64 e9. Names that are valid UTF-8 have no name_hex. The total
// counts 7 names over 8 faces, as wall is on two.
const std::string kJsonReport =
    "{\"textures\":[\n"
    "{\"name\":\"\",\"faces\":1},\n"
    "{\"name\":\";semi\",\"faces\":1},\n"
    "{\"name\":\"Sky\",\"faces\":1},\n"
    "{\"name\":\"a b\",\"faces\":1},\n"
    "{\"name\":\"bad\xEF\xBF\xBD\",\"name_hex\":\"626164e9\",\"faces\":1},\n"
    "{\"name\":\"t\\u0009ab\",\"faces\":1},\n"
    "{\"name\":\"wall\",\"faces\":2}\n"
    "],\n\"total\":{\"textures\":7,\"faces\":8}}\n";
// Each name is paired with itself, ready for an edit of the right-hand side. White space parts the
// two names of a line, so a name that is empty or holds some can only be told of in a comment. The
// space before ;semi keeps that line from starting with ';' and being taken for a comment. The
// 0xE9 byte stays raw here, because the line has to match the face.
const std::string kSwapReport =
    "; cannot stand in a swap file, the name is empty\n"
    " ;semi ;semi\n"
    "Sky Sky\n"
    "; cannot stand in a swap file, the name holds white space: a b\n"
    "bad\xE9 bad\xE9\n"
    "; cannot stand in a swap file, the name holds white space: t\\tab\n"
    "wall wall\n";

TEST(FormatsEndToEnd, FormatAloneTwiceCombinedAndMisspelt) {
  testing::ScopedTempDir dir;
  // What the JSON replace leaves: both wall faces become brick. The later pair from wall to stone
  // changes nothing, because the first pair that matches a face wins.
  const std::string renamed_map =
      as_string(build_map({"brick", "a b", "brick", "t\tab", "bad\xE9", ";semi", "", "Sky"}));
  // Places count the command line's arguments from 1, options included: in "--format=tsv --dry-run
  // m.bsp wall" the name wall is argument 4. A data format also drops the banner, so standard
  // output can go straight to a parser. The case where -f takes --format=x as its path shows the
  // banner again, since no format was then given.
  const std::vector<RunCase> cases = {
      {"tsv", {"--format=tsv", "-l", "m.bsp"}, 0, kTsvReport, ""},
      {"json", {"-l", "--format=json", "m.bsp"}, 0, kJsonReport, ""},
      {"swap", {"--format=swap", "-l", "m.bsp"}, 0, kSwapReport, ""},
      {"the last one counts", {"--format=json", "--format=tsv", "-l", "m.bsp"}, 0, kTsvReport, ""},
      {"with --verbose the report is the same",
       {"--verbose", "--format=tsv", "-l", "m.bsp"},
       0,
       kTsvReport,
       ""},
      {"tsv dry run",
       {"--format=tsv", "--dry-run", "m.bsp", "wall", "brick", "Sky", "Sky", "x", "y"},
       0,
       "argument 4\twall\tbrick\trenamed\t2\n"
       "argument 6\tSky\tSky\tunchanged\t1\n"
       "argument 8\tx\ty\tunmatched\t0\n",
       ""},
      {"json replace without --verbose",
       {"--format=json", "m.bsp", "wall", "brick", "wall", "stone"},
       0,
       "{\"changes\":[\n"
       "{\"place\":\"argument 3\",\"from\":\"wall\",\"to\":\"brick\",\"outcome\":\"renamed\","
       "\"faces\":2},\n"
       "{\"place\":\"argument 5\",\"from\":\"wall\",\"to\":\"stone\",\"outcome\":\"shadowed\","
       "\"shadowed_by\":\"argument 3\",\"faces\":0}\n"
       "],\n\"total\":{\"renamed\":2,\"faces\":8,\"dry_run\":false}}\n",
       "",
       renamed_map},
      {"a swap file's places",
       {"--format=tsv", "--dry-run", "-f", "s.txt", "m.bsp"},
       0,
       "s.txt:2\tbad\\xe9\tgood\trenamed\t1\n",
       ""},
      {"messages stay on standard error",
       {"--format=json", "-l", "no.bsp"},
       1,
       "",
       "Error: Cannot open file no.bsp\n"},
      {"the odd-count message too",
       {"--format=tsv", "--dry-run", "m.bsp", "wall"},
       0,
       "",
       "Error: <from texture> 'wall' missing <to texture>\n" + usage_text()},
      // With any --format argument, good or bad, standard output stays empty.
      {"no value", {"--format", "-l", "m.bsp"}, 1, "", usage_text()},
      {"an empty value", {"--format=", "-l", "m.bsp"}, 1, "", usage_text()},
      {"another value", {"--format=xml", "-l", "m.bsp"}, 1, "", usage_text()},
      {"upper case", {"--format=TSV", "-l", "m.bsp"}, 1, "", usage_text()},
      {"a bad value after a good one",
       {"--format=tsv", "--format=x", "m.bsp"},
       1,
       "",
       usage_text()},
      {"a bad value after -x", {"-x", "--format=xml", "m.bsp"}, 1, "", usage_text()},
      {"-f takes --format as its path",
       {"-f", "--format=x", "-x", "m.bsp"},
       1,
       kBannerText,
       usage_text()},
      {"a usage error after it", {"--format=tsv", "-x", "m.bsp"}, 1, "", usage_text()},
      {"swap without -l",
       {"--format=swap", "m.bsp", "wall", "brick"},
       1,
       "",
       "Error: --format=swap needs -l\n" + usage_text()},
  };
  write_file("s.txt", std::string("; one\nbad\xE9 good\n"));
  run_cases(cases);
}

// Each path needs a folder part, because the parent of a bare name is the empty path. The content
// is a single byte and no image: the tests look for files by name.
void make_files(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    write_file(path, std::string("x"));
  }
}

#if defined(SKARNEL_TEST_HAVE_LIBZIP)
// An existing archive at the path is replaced, not added to. A name must not be empty, as its last
// character is looked at. False means that the archive can't be relied on, so callers assert on
// the result.
bool write_zip(const std::string& path, const std::vector<std::string>& files) {
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (archive == nullptr) return false;
  for (const std::string& file : files) {
    // A name that ends in a slash becomes a folder entry with no data, as many archives hold
    // beside their files.
    if (file.back() == '/') {
      if (zip_dir_add(archive, file.c_str(), 0) < 0) return false;
      continue;
    }
    // libzip reads the buffer only when the archive is closed, so it has to live until then. A
    // string literal does, and the last argument, 0, tells libzip not to free it.
    zip_source_t* source = zip_source_buffer(archive, "x", 1, 0);
    if (source == nullptr || zip_file_add(archive, file.c_str(), source, 0) < 0) return false;
  }
  // The entries are written out here, so a full disk or a bad path may show up only now.
  return zip_close(archive) == 0;
}
#endif

// File names with a TAB and a byte that is no UTF-8, and "Sky" told from
// "sky": a POSIX file system has them, a Windows one has none of them.
#if !defined(_WIN32)
TEST(FormatsEndToEnd, TexturesWithNoFile) {
  testing::ScopedTempDir dir;
  // The folder has wall and a b; sky only as Sky's lower-case spelling.
  make_files({"game/wall.tga", "game/a b.jpg", "game/sky.png", "game/t/ab.tga"});
#if !defined(_WIN32)
  // Windows has no file names with a TAB or with bytes that are not UTF-8.
  make_files({"all/wall.tga", "all/a b", "all/t\tab.tga", "all/bad\xE9.jpg", "all/;semi.png",
              "all/Sky.png"});
#endif
  // game has files for wall and "a b" alone. sky.png differs from Sky in case, t/ab.tga is a file
  // in a subfolder and not the name with a TAB, and the empty name can have no file. That leaves 5
  // of the 7 names.
  const std::string missing_rows =
      row("", 1) + row(";semi", 1) + row("Sky", 1) + row("bad\xE9", 1) + row("t\tab", 1);
  // Status 3 means that the listing worked but some name has no file; status 1 is kept for errors.
  // Rows are only of the missing names, while the totals still cover the whole map: 7 names and 8
  // faces in the JSON case, of which 4 are missing. The folder all lacks just the empty name, so
  // adding it to game brings 5 down to 1. Folders are named in the count line as they were typed,
  // "all/" with its slash.
  const std::vector<RunCase> cases = {
    {"a folder",
     {"-l", "--textures=game", "m.bsp"},
     3,
     kBannerText + kHeader + missing_rows + kClosingRule +
         "5 of 7 textures have no file under game\n",
     ""},
    {"with --ignore-case",
     {"--ignore-case", "-l", "--textures=game", "m.bsp"},
     3,
     kBannerText + kHeader + row("", 1) + row(";semi", 1) + row("bad\xE9", 1) + row("t\tab", 1) +
         kClosingRule + "4 of 7 textures have no file under game\n",
     ""},
#if !defined(_WIN32)
    {"every name but the empty one has a file",
     {"-l", "--textures=all/", "m.bsp"},
     3,
     kBannerText + kHeader + row("", 1) + kClosingRule +
         "1 of 7 textures have no file under all/\n",
     ""},
    {"two folders add up",
     {"-l", "--textures=game", "--textures=all", "m.bsp"},
     3,
     kBannerText + kHeader + row("", 1) + kClosingRule +
         "1 of 7 textures have no file under game or all\n",
     ""},
#endif
    {"tsv",
     {"--format=tsv", "-l", "--textures=game", "m.bsp"},
     3,
     "1\t\n1\t;semi\n1\tSky\n1\tbad\\xe9\n1\tt\\tab\n",
     ""},
    {"json",
     {"--format=json", "-l", "--textures=game", "--ignore-case", "m.bsp"},
     3,
     "{\"textures\":[\n{\"name\":\"\",\"faces\":1},\n{\"name\":\";semi\",\"faces\":1},\n"
     "{\"name\":\"bad\xEF\xBF\xBD\",\"name_hex\":\"626164e9\",\"faces\":1},\n"
     "{\"name\":\"t\\u0009ab\",\"faces\":1}\n],\n"
     "\"total\":{\"textures\":7,\"faces\":8,\"missing\":4}}\n",
     ""},
    {"swap",
     {"--format=swap", "-l", "--textures=game", "m.bsp"},
     3,
     "; cannot stand in a swap file, the name is empty\n ;semi ;semi\nSky Sky\n"
     "bad\xE9 bad\xE9\n"
     "; cannot stand in a swap file, the name holds white space: t\\tab\n",
     ""},
    {"a folder that is missing",
     {"-l", "--textures=none", "m.bsp"},
     1,
     kBannerText,
     "Error: Cannot open texture folder or archive none\n"},
    {"a file that is no archive",
     {"-l", "--textures=m.bsp", "m.bsp"},
     1,
     kBannerText,
     "Error: m.bsp is neither a folder nor a zip archive\n"},
    {"a map error comes first",
     {"-l", "--textures=none", "no.bsp"},
     1,
     kBannerText,
     "Error: Cannot open file no.bsp\n"},
    {"no folder", {"-l", "--textures=", "m.bsp"}, 1, kBannerText, usage_text()},
    {"a separate folder", {"-l", "--textures", "game", "m.bsp"}, 1, kBannerText, usage_text()},
    {"without -l",
     {"--textures=game", "m.bsp"},
     1,
     kBannerText,
     "Error: --textures needs -l\n" + usage_text()},
  };
  run_cases(cases);

  // Every name has a file: exit status 0.
  write_file("one.bsp", build_map({"wall", "a b", "wall"}));
  // m.bsp can't show this, since its empty name is missing from any folder. one.bsp has three
  // faces but two names, so the count line says 2, and the header and closing rule are printed
  // with no row between them.
  const testing::ToolResult found = testing::run_tool({"-l", "--textures=game", "one.bsp"});
  EXPECT_EQ(found.status, 0);
  EXPECT_EQ(found.out,
            kBannerText + kHeader + kClosingRule + "0 of 2 textures have no file under game\n");
  EXPECT_EQ(found.err, "");
}
#endif

TEST(FormatsEndToEnd, TexturesInAZipAndAFolderTogether) {
#if defined(SKARNEL_TEST_HAVE_LIBZIP)
  testing::ScopedTempDir dir;
#if !defined(_WIN32)
  // Windows has no file names with a TAB: there the archive is alone.
  make_files({"base/t\tab.tga"});
#endif
  // Lacks the name with a TAB and, as always, the empty one, so the archive alone leaves 2 of 7.
  // The entry textures/ is a folder and must not upset the search.
  ASSERT_TRUE(write_zip(
      "pak0.pk3", {"wall.tga", "a b.jpg", "bad\xE9.jpg", ";semi.png", "textures/", "Sky.tga"}));
  // base holds only the name with a TAB, which the archive lacks, so the two together leave just
  // the empty name. The count line names them in the order given, though -l stands between them.
  const std::vector<RunCase> cases = {
    {"the archive",
     {"-l", "--textures=pak0.pk3", "m.bsp"},
     3,
     kBannerText + kHeader + row("", 1) + row("t\tab", 1) + kClosingRule +
         "2 of 7 textures have no file under pak0.pk3\n",
     ""},
#if !defined(_WIN32)
    {"and the folder",
     {"--textures=base", "-l", "--textures=pak0.pk3", "m.bsp"},
     3,
     kBannerText + kHeader + row("", 1) + kClosingRule +
         "1 of 7 textures have no file under base or pak0.pk3\n",
     ""},
#endif
  };
  run_cases(cases);
#else
  GTEST_SKIP() << "built without libzip: an archive is refused, which TexturesWithNoFile shows";
#endif
}

TEST(FormatsEndToEnd, PrefixAndIgnoreCaseAloneTwiceCombinedAndMisplaced) {
  testing::ScopedTempDir dir;
  // Faces: wall twice, a b, t<TAB>ab, bad<E9>, ;semi, the empty name, Sky.
  const auto renamed = [](const std::vector<std::string>& names) {
    // Takes the names in the order of kNames, one per face. A name left out or moved would
    // describe another map, so the faces that no pair touches are written out too.
    return as_string(build_map(names));
  };
  // With the prefix w, the face wall keeps "all", 3 bytes. 60 and 3 make 63, the longest name
  // allowed; one more n makes 64 and is refused.
  const std::string k60(60, 'n');
  // A prefix pair swaps the start of a name and keeps the rest: wa to stone_ turns wall into
  // stone_ll. Pairs are tried in order, so w placed before wall takes both faces. With
  // --ignore-case a pair can match and still change nothing: sky to Sky finds a face already spelt
  // Sky and counts it as left, while WALL to WALL rewrites the lower-case ones.
  const std::vector<RunCase> cases = {
      {"a prefix",
       {"--prefix", "m.bsp", "wa", "stone_"},
       0,
       kBannerText,
       "",
       renamed({"stone_ll", "a b", "stone_ll", "t\tab", "bad\xE9", ";semi", "", "Sky"})},
      {"twice is once",
       {"--prefix", "--prefix", "m.bsp", "wa", "stone_"},
       0,
       kBannerText,
       "",
       renamed({"stone_ll", "a b", "stone_ll", "t\tab", "bad\xE9", ";semi", "", "Sky"})},
      // An empty prefix would take every face: a shell variable left unset.
      {"an empty prefix is refused",
       {"--prefix", "--dry-run", "m.bsp", "", "x/"},
       1,
       kBannerText,
       "Error: --prefix needs a from texture that is not empty\n"},
      {"an empty prefix in a real run",
       {"--prefix", "m.bsp", "wall", "w", "", "x/"},
       1,
       kBannerText,
       "Error: --prefix needs a from texture that is not empty\n"},
      {"a shorter prefix first shadows a longer one",
       {"--prefix", "--verbose", "m.bsp", "w", "v", "wall", "x"},
       0,
       std::string(kBannerText) + "argument 4: 'w' -> 'v': renamed 2 faces\n"
                                  "argument 6: 'wall' -> 'x': shadowed by argument 4\n"
                                  "Renamed 2 of 8 faces\n",
       "",
       renamed({"vall", "a b", "vall", "t\tab", "bad\xE9", ";semi", "", "Sky"})},
      {"ignore case",
       {"--ignore-case", "m.bsp", "WALL", "Brick", "sky", "cloud"},
       0,
       kBannerText,
       "",
       renamed({"Brick", "a b", "Brick", "t\tab", "bad\xE9", ";semi", "", "cloud"})},
      {"ignore case twice, with a prefix, as data",
       {"--ignore-case", "--format=tsv", "--prefix", "--ignore-case", "--dry-run", "m.bsp", "S",
        "s", "BAD", "good"},
       0,
       "argument 7\tS\ts\trenamed\t1\n"
       "argument 9\tBAD\tgood\trenamed\t1\n",
       ""},
      {"a pair onto itself renames the other spellings",
       {"--ignore-case", "--dry-run", "m.bsp", "WALL", "WALL", "sky", "Sky"},
       0,
       std::string(kBannerText) + "argument 4: 'WALL' -> 'WALL': renamed 2 faces\n"
                                  "argument 6: 'sky' -> 'Sky': left 1 face as it was\n"
                                  "Dry run: would rename 2 of 8 faces; nothing was written\n",
       ""},
      {"the report is the same",
       {"--ignore-case", "--prefix", "--format=tsv", "-l", "m.bsp"},
       0,
       kTsvReport,
       ""},
      {"a new name too long stops the run before it writes",
       {"--prefix", "m.bsp", "w", k60 + "n"},
       1,
       kBannerText,
       "Error: texture name '" + k60 + "nall' is longer than 63 characters\n"},
      {"and a dry run before it says anything",
       {"--prefix", "--dry-run", "--format=json", "m.bsp", "w", k60 + "n"},
       1,
       "",
       "Error: texture name '" + k60 + "nall' is longer than 63 characters\n"},
      {"63 bytes fit",
       {"--prefix", "m.bsp", "w", k60},
       0,
       kBannerText,
       "",
       renamed({k60 + "all", "a b", k60 + "all", "t\tab", "bad\xE9", ";semi", "", "Sky"})},
      {"--prefix after the map",
       {"m.bsp", "wall", "x", "--prefix"},
       1,
       kBannerText,
       "Error: --prefix must come before the map path\n"},
      {"--ignore-case after the map",
       {"m.bsp", "--ignore-case", "wall", "x"},
       1,
       kBannerText,
       "Error: --ignore-case must come before the map path\n"},
      {"--format after the map",
       {"-l", "m.bsp", "--format=tsv"},
       1,
       kBannerText,
       "Error: --format=tsv must come before the map path\n"},
      {"--textures after the map",
       {"-l", "m.bsp", "--textures=game"},
       1,
       kBannerText,
       "Error: --textures=game must come before the map path\n"},
      {"a prefix spelt otherwise", {"--prefix=yes", "m.bsp"}, 1, kBannerText, usage_text()},
      {"ignore case spelt otherwise", {"--ignorecase", "m.bsp"}, 1, kBannerText, usage_text()},
  };
  // The refused cases name no map of their own, so this also checks that a name that is too long
  // or an empty prefix stops the run with m.bsp unchanged.
  run_cases(cases);
}

#if defined(_WIN32)
// Says whether game/sky.png answers for the face Sky without --ignore-case. In the table case it
// decides both the Sky row and the count, 6 or 7, and the two have to agree.
constexpr bool kFoldersIgnoreCase = true;
#else
constexpr bool kFoldersIgnoreCase = false;
#endif

TEST(FormatsEndToEnd, WithManyMaps) {
  testing::ScopedTempDir dir;
  // Shares wall and Sky with m.bsp and has one name of its own, so merged and per-map counts
  // differ. run_cases puts back m.bsp only, so no case in the table below may change this map.
  write_file("b.bsp", build_map({"wall", "Sky", "x\ty"}));
  // Unlike the folder of the test above, this one has no file for "a b", which is therefore
  // missing in the cases below.
  make_files({"game/wall.tga", "game/sky.png"});
  // Both from names differ in case from the faces, so they match with --ignore-case and are
  // unmatched without it, even as prefixes.
  write_file("s.txt", std::string("WALL brick\nsky SKY\n"));
  // TSV and JSON give rows map by map, in the order of the command line; the table and the swap
  // file merge the maps, so Sky counts 2 there. The JSON total counts distinct names: 3 and 7
  // names with wall and Sky in both make 8, while the faces simply add up, 3 and 8 to 11.
  const std::vector<RunCase> cases = {
      {"tsv: each map's rows",
       {"--format=tsv", "-l", "--maps", "m.bsp", "b.bsp"},
       0,
       "m.bsp\t1\t\nm.bsp\t1\t;semi\nm.bsp\t1\tSky\nm.bsp\t1\ta b\nm.bsp\t1\tbad\\xe9\n"
       "m.bsp\t1\tt\\tab\nm.bsp\t2\twall\n"
       "b.bsp\t1\tSky\nb.bsp\t1\twall\nb.bsp\t1\tx\\ty\n",
       ""},
      {"json: the totals of them all",
       {"--format=json", "-l", "--textures=game", "--ignore-case", "--maps", "b.bsp", "m.bsp"},
       3,
       "{\"textures\":[\n"
       "{\"map\":\"b.bsp\",\"name\":\"x\\u0009y\",\"faces\":1},\n"
       "{\"map\":\"m.bsp\",\"name\":\"\",\"faces\":1},\n"
       "{\"map\":\"m.bsp\",\"name\":\";semi\",\"faces\":1},\n"
       "{\"map\":\"m.bsp\",\"name\":\"a b\",\"faces\":1},\n"
       "{\"map\":\"m.bsp\",\"name\":\"bad\xEF\xBF\xBD\",\"name_hex\":\"626164e9\","
       "\"faces\":1},\n"
       "{\"map\":\"m.bsp\",\"name\":\"t\\u0009ab\",\"faces\":1}\n"
       "],\n\"total\":{\"maps\":2,\"textures\":8,\"faces\":11,\"missing\":6}}\n",
       ""},
      {"swap: each name once",
       {"--format=swap", "-l", "--maps", "b.bsp", "m.bsp"},
       0,
       "; cannot stand in a swap file, the name is empty\n ;semi ;semi\nSky Sky\n"
       "; cannot stand in a swap file, the name holds white space: a b\n"
       "bad\xE9 bad\xE9\n"
       "; cannot stand in a swap file, the name holds white space: t\\tab\n"
       "wall wall\n"
       "; cannot stand in a swap file, the name holds white space: x\\ty\n",
       ""},
      {"the table with --textures",
       {"-l", "--textures=game", "--maps", "b.bsp", "m.bsp"},
       3,
       kBannerText + kHeader + row("", 1) + row(";semi", 1) +
           // Windows opens game/sky.png for Sky: case never counts in a folder there.
           (kFoldersIgnoreCase ? "" : row("Sky", 2)) + row("a b", 1) + row("bad\xE9", 1) +
           row("t\tab", 1) + row("x\ty", 1) + kClosingRule + (kFoldersIgnoreCase ? "6" : "7") +
           " of 8 textures have no file under game\n",
       ""},
      {"a dry run's rows, map by map",
       {"--format=tsv", "--ignore-case", "--dry-run", "-f", "s.txt", "--maps", "m.bsp", "b.bsp"},
       0,
       "m.bsp\ts.txt:1\tWALL\tbrick\trenamed\t2\n"
       "m.bsp\ts.txt:2\tsky\tSKY\trenamed\t1\n"
       "b.bsp\ts.txt:1\tWALL\tbrick\trenamed\t1\n"
       "b.bsp\ts.txt:2\tsky\tSKY\trenamed\t1\n",
       ""},
      {"and as JSON with a prefix",
       {"--format=json", "--prefix", "--dry-run", "-f", "s.txt", "--maps", "b.bsp"},
       0,
       "{\"changes\":[\n"
       "{\"map\":\"b.bsp\",\"place\":\"s.txt:1\",\"from\":\"WALL\",\"to\":\"brick\","
       "\"outcome\":\"unmatched\",\"faces\":0},\n"
       "{\"map\":\"b.bsp\",\"place\":\"s.txt:2\",\"from\":\"sky\",\"to\":\"SKY\","
       "\"outcome\":\"unmatched\",\"faces\":0}\n"
       "],\n\"total\":{\"maps\":1,\"renamed\":0,\"faces\":3,\"dry_run\":true}}\n",
       ""},
  };
  run_cases(cases);

  // A real run over both maps: the rows as data, then every map renamed;
  // or, with a new name too long in the second map, none.
  write_file("p.txt", std::string("wa st\nx " + std::string(62, 'n') + "\n"));
  // Kept from before the run, so that the check below compares with the bytes that were really
  // there.
  const std::string b_map = read_file("b.bsp");
  testing::ToolResult result =
      testing::run_tool({"--prefix", "-f", "p.txt", "--maps", "m.bsp", "b.bsp"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, kBannerText);
  // Under --maps the message names the map that holds the face.
  EXPECT_EQ(result.err, "Error: texture name '" + std::string(62, 'n') +
                            "\ty' is longer than 63 characters in b.bsp\n");
  // m.bsp comes first and none of its new names is too long, so it would have been renamed already
  // if each map were checked only when its turn came. The names of all the maps have to be checked
  // before the first write.
  EXPECT_EQ(read_file("m.bsp"), kMap);
  EXPECT_EQ(read_file("b.bsp"), b_map);
  // No backup and no temporary file either: the refused run left just what the test made. This has
  // to be looked at before the next run, which does write.
  EXPECT_EQ(testing::list_folder(),
            (std::vector<std::string>{"b.bsp", "game", "m.bsp", "p.txt", "s.txt"}));

  // WA finds wall only through --ignore-case. The part after the prefix is kept as the face spells
  // it, so wall becomes stll.
  write_file("p.txt", std::string("WA st\n"));
  result = testing::run_tool(
      {"--format=tsv", "--ignore-case", "--prefix", "-f", "p.txt", "--maps", "m.bsp", "b.bsp"});
  EXPECT_EQ(result.status, 0);
  // One row for each map, with its own count: 2 faces in m.bsp and 1 in b.bsp. The format alone
  // brings the report out; neither --verbose nor a dry run is asked for.
  EXPECT_EQ(result.out, "m.bsp\tp.txt:1\tWA\tst\trenamed\t2\nb.bsp\tp.txt:1\tWA\tst\trenamed\t1\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(read_file("m.bsp"),
            as_string(build_map({"stll", "a b", "stll", "t\tab", "bad\xE9", ";semi", "", "Sky"})));
  // Sky and the name with a TAB don't begin with WA in any case, so they come through byte for
  // byte.
  EXPECT_EQ(read_file("b.bsp"), as_string(build_map({"stll", "Sky", "x\ty"})));
}

}  // namespace
}  // namespace skarnel
