// The binary run from outside: the banner, the usage errors and every
// message that ends a run before anything is written, compared byte for
// byte against texts written out here, with the files left behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/map_fixture.h"
#include "tests/test_util.h"

namespace skarnel {
namespace {

using testing::kBannerText;

using testing::usage_text;

// One run that must stop with status 1. `err` is the whole of standard error, so an extra or
// missing message fails the case too.
struct StopCase {
  const char* what;
  std::vector<std::string> args;
  std::string err;
};

// The cases share one folder without a reset between them, which works only because each run must
// leave it as it was.
TEST(ErrorsEndToEnd, ErrorStopsPrintTheBannerThenOneMessage) {
  testing::ScopedTempDir dir;
  const testing::Bytes good = testing::build_map({"wall", "floor"});
  testing::Bytes wrong_magic = good;
  // Both the magic and the version byte are changed here, and the message about the magic is
  // expected: this pins which of the two checks comes first.
  wrong_magic[3] = 'Q';
  wrong_magic[4] = 46;
  testing::Bytes wrong_version = good;
  wrong_version[4] = 46;
  testing::write_file("good.bsp", good);
  testing::write_file("magic.bsp", wrong_magic);
  testing::write_file("version.bsp", wrong_version);
  // The first 50 bytes keep the magic and version bytes intact, so the run gets past those checks
  // and stops at the damage.
  testing::write_file("short.bsp", testing::Bytes(good.begin(), good.begin() + 50));
  testing::write_file("skarnel.map", std::string("wall brick\n"));
  // Listed after the last input is written, so that a file left behind or removed by a run shows
  // up as a difference.
  const std::vector<std::string> files_before = testing::list_folder();
  // One character more than the 63 a texture name may have.
  const std::string k64(64, 'x');

  const std::vector<StopCase> cases = {
      {"no arguments", {}, usage_text()},
      {"unknown option", {"-x", "good.bsp", "a", "b"}, usage_text()},
      {"options only", {"-l", "-f", "s.txt"}, usage_text()},
      {"missing map", {"missing.bsp"}, "Error: Cannot open file missing.bsp\n"},
      {"missing map, report", {"-l", "missing.bsp"}, "Error: Cannot open file missing.bsp\n"},
      {"folder as map", {"-l", "."}, "Error: Cannot open file .\n"},
      {"wrong magic and version", {"-l", "magic.bsp"}, "Error: magic.bsp is not a valid map\n"},
      {"wrong version", {"version.bsp", "wall", "x"}, "Error: version.bsp is wrong version\n"},
      {"truncated", {"-l", "short.bsp"}, "Error: short.bsp is truncated or damaged\n"},
      {"odd count, then a missing map",
       {"missing.bsp", "a"},
       "Error: <from texture> 'a' missing <to texture>\n" + usage_text() +
           "Error: Cannot open file missing.bsp\n"},
      {"name too long",
       {"good.bsp", k64, "b"},
       "Error: texture name '" + k64 + "' is longer than 63 characters\n"},
      {"missing -f file",
       {"-f", "nope.txt", "good.bsp", "wall", "x"},
       "Error: Failed to open file nope.txt\n"},
      {"folder as -f file", {"-f", ".", "good.bsp"}, "Error: Failed to open file .\n"},
      // Refused before the map is opened: a missing map says nothing.
      {"long option after the map",
       {"missing.bsp", "wall", "x", "--dry-run"},
       "Error: --dry-run must come before the map path\n"},
      {"long option after the map, replace job",
       {"good.bsp", "wall", "brick", "--backup=numbered"},
       "Error: --backup=numbered must come before the map path\n"},
      {"version after the map",
       {"-l", "good.bsp", "--version"},
       "Error: --version must come before the map path\n"},
  };
  for (const StopCase& c : cases) {
    SCOPED_TRACE(c.what);
    const testing::ToolResult result = testing::run_tool(c.args);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, kBannerText);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(testing::list_folder(), files_before);
    // The folder listing compares names only, so the map's bytes are checked as well.
    EXPECT_EQ(testing::read_file("good.bsp"), testing::as_string(good));
  }
}

#if !defined(_WIN32)  // address-space limits
TEST(ErrorsEndToEnd, RunningOutOfMemoryIsAnErrorStop) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit allows";
#else
  testing::ScopedTempDir dir;
  const std::string map = testing::as_string(testing::build_map({"a"}));
  testing::write_file("m.bsp", map);
  // A million pairs take 128 MiB; the run may have 64.
  std::string swaps;
  // At 4 bytes a line the text is about 4 MB and would fit the limit; the pairs made from it do
  // not.
  for (int i = 0; i < 1000000; ++i) swaps += "a b\n";
  testing::write_file("big.txt", swaps);
  testing::ToolRun run;
  run.args = {"-f", "big.txt", "m.bsp"};
  // 64 << 20 is 67,108,864 bytes.
  run.address_space_limit = std::uint64_t{64} << 20U;
  const testing::ToolResult result = testing::run_tool(run);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, kBannerText);
  EXPECT_EQ(result.err, "Error: Out of memory\n");
  EXPECT_EQ(testing::read_file("m.bsp"), map);
  // No partly written file may stay behind when memory runs out.
  EXPECT_EQ(testing::list_folder(), (std::vector<std::string>{"big.txt", "m.bsp"}));
#endif
}
#endif

#if !defined(_WIN32)  // Linux's 4096-byte path limit
TEST(ErrorsEndToEnd, AMapPathTooLongForTheNewFilesNameCannotBeWritten) {
  testing::ScopedTempDir dir;
  // A folder path of 4085 bytes: "<folder>/a.bsp" and "<folder>/a.bak" fit
  // the limit, a longer temporary name beside them does not.
  std::string folder;
  while (folder.size() < 4085 - 201) folder += (folder.empty() ? "" : "/") + std::string(200, 'd');
  // The loop stops at 200 + 19 * 201 = 4019 bytes, so 65 letters follow the slash. It can never
  // end above 4084, which keeps this count from going below zero, and no part is longer than 200
  // bytes, within Linux's 255 for one name.
  folder += "/" + std::string(4085 - folder.size() - 1, 'e');
  // The rest of the test depends on this exact length: with a slash and the closing NUL, 4096
  // leaves room for a file name of 9 bytes at most.
  ASSERT_EQ(folder.size(), 4085U);
  std::filesystem::create_directories(folder);
  const std::string map_path = folder + "/a.bsp";
  const std::string map = testing::as_string(testing::build_map({"wall", "floor"}));
  testing::write_file(map_path, map);
  const testing::ToolResult result = testing::run_tool({map_path, "wall", "brick"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, kBannerText);
  // The map itself can be opened and read at this length, so the message must be about writing and
  // not "Cannot open file".
  EXPECT_EQ(result.err, "Error: Cannot write file " + map_path + "\n");
  EXPECT_EQ(testing::read_file(map_path), map);
  EXPECT_EQ(testing::list_folder(folder), std::vector<std::string>{"a.bsp"});
}
#endif

TEST(ErrorsEndToEnd, OddCountIsAWarningAndTheRunGoesOn) {
  testing::ScopedTempDir dir;
  testing::write_file("m.bsp", testing::build_map({"a", "c"}));
  // Three names make one pair, a to b, and leave c without a partner.
  const testing::ToolResult result = testing::run_tool({"m.bsp", "a", "b", "c"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, kBannerText);
  // The same message and usage text as in an error stop, but here with status 0.
  EXPECT_EQ(result.err, "Error: <from texture> 'c' missing <to texture>\n" + usage_text());
  // read_file returns a string while face_name takes Bytes, so the content is copied over.
  const testing::Bytes written = [] {
    const std::string text = testing::read_file("m.bsp");
    return testing::Bytes(text.begin(), text.end());
  }();
  EXPECT_EQ(testing::face_name(written, 0), "b");
  // The name without a partner is not replaced.
  EXPECT_EQ(testing::face_name(written, 1), "c");
}

TEST(ErrorsEndToEnd, ReportJobIgnoresOptionsLookingNamesAndNeverOpensTheSwapFile) {
  testing::ScopedTempDir dir;
  testing::write_file("m.bsp", testing::build_map({"a"}));
  // The -l and -f after the map path count as texture names, unlike long options, which are
  // refused there. Opening missing.txt would end the run with an error, so status 0 and an empty
  // standard error show that it was not tried.
  const testing::ToolResult result =
      testing::run_tool({"-l", "-f", "missing.txt", "m.bsp", "-l", "-f"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  // Only the start is compared, because the report follows the banner on standard output.
  EXPECT_EQ(result.out.substr(0, std::string(kBannerText).size()), kBannerText);
  EXPECT_NE(result.out.find("Total of 1 textures used in 1 faces\n"), std::string::npos);
  EXPECT_EQ(testing::list_folder(), std::vector<std::string>{"m.bsp"});
}

}  // namespace
}  // namespace skarnel
