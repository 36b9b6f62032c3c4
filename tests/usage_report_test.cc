/*
 * Checks the rows tallied from face records and the table printed from them. face_lump lays names
 * out as records in memory, tally_texture_usage counts them into sorted rows, and report_text
 * takes the same path, then prints to a temporary stream and reads the text back. Rows are
 * expected in unsigned byte order, with bytes after a name's NUL ignored.
 */
#include "textures/usage_report.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/map_fixture.h"
#include "tests/texture_helpers.h"

namespace skarnel {
namespace {

using testing::compare_tallies;
using testing::tally_texture_usage;

// The filler after each name is not zero, so a wrong record size, or a read past a 64-character
// name, would bring 0xAB bytes into a name.
std::vector<std::uint8_t> face_lump(const std::vector<TextureName>& names) {
  std::vector<std::uint8_t> lump;
  for (const TextureName& name : names) {
    lump.insert(lump.end(), name.begin(), name.end());
    lump.insert(lump.end(), kFaceRestSize, 0xAB);
  }
  return lump;
}

struct TallyCase {
  const char* what;
  std::vector<TextureName> faces;
  std::vector<std::pair<std::string, std::int32_t>> rows;
};

// In the last two cases "t/z" keeps the part shared by all names down to "t/". Without it the
// shared part would reach up to the differing character, and the later comparison steps would not
// be needed.
std::vector<TallyCase> tally_cases() {
  using testing::name_field;
  const std::string k63(63, 'q');
  // Order follows byte values: '/' 0x2F, '9' 0x39, 'W' 0x57, '_' 0x5F, 'f' 0x66. The byte 0xC3
  // comes after 'z' 0x7A; compared as signed char it would be negative and come first.
  return {
      {"no faces", {}, {}},
      {"six faces",
       {name_field("wall_b"), name_field("floor"), name_field("wall_b"), name_field("Wall_b"),
        name_field("floor"), name_field("wall_b")},
       {{"Wall_b", 1}, {"floor", 2}, {"wall_b", 3}}},
      {"one name everywhere", {name_field("x"), name_field("x"), name_field("x")}, {{"x", 3}}},
      {"a prefix sorts first",
       {name_field("wall_b"), name_field("wall")},
       {{"wall", 1}, {"wall_b", 1}}},
      {"byte order of slash, digit, upper, underscore, lower",
       {name_field("floor"), name_field("_floor"), name_field("Wall_b"), name_field("9"),
        name_field("/x")},
       {{"/x", 1}, {"9", 1}, {"Wall_b", 1}, {"_floor", 1}, {"floor", 1}}},
      {"high bytes after ASCII",
       {name_field("\xC3\xA9t\xC3\xA9"), name_field("z")},
       {{"z", 1}, {"\xC3\xA9t\xC3\xA9", 1}}},
      {"the empty name first",
       {name_field("a"), name_field(""), name_field("")},
       {{"", 2}, {"a", 1}}},
      {"garbage after the terminator is no part of the name",
       {testing::name_field_with_garbage("wall", "junk"), name_field("wall"),
        testing::name_field_with_garbage("wall", "other")},
       {{"wall", 3}}},
      {"trailing spaces count",
       {name_field("wall "), name_field("wall")},
       {{"wall", 1}, {"wall ", 1}}},
      {"a field without a terminator is a 64-character name",
       {testing::unterminated_field('z'), testing::unterminated_field('z'), name_field("z")},
       {{"z", 1}, {std::string(64, 'z'), 2}}},
      {"63 characters", {name_field(k63)}, {{k63, 1}}},
      // The sort compares sixteen bytes after the part every name shares,
      // eight at a time, then the next sixteen of the names that tie.
      {"alike in the first eight bytes after the shared part, ordered by the next",
       {name_field("t/01234567b0000000a"), name_field("t/01234567a0000000z"), name_field("t/z")},
       {{"t/01234567a0000000z", 1}, {"t/01234567b0000000a", 1}, {"t/z", 1}}},
      {"two alike in the first sixteen bytes after the shared part",
       {name_field("t/0123456789abcdef_b"), name_field("t/0123456789abcdef_a"), name_field("t/z")},
       {{"t/0123456789abcdef_a", 1}, {"t/0123456789abcdef_b", 1}, {"t/z", 1}}},
  };
}

TEST(TallyTextureUsage, CountsEachDistinctNameInByteOrder) {
  for (const TallyCase& c : tally_cases()) {
    SCOPED_TRACE(c.what);
    const std::vector<std::uint8_t> lump = face_lump(c.faces);
    const TallyRows rows =
        tally_texture_usage(lump.data(), static_cast<std::int32_t>(c.faces.size()));
    // Stops here on a wrong count, as the loop below indexes both lists by the same `i`.
    ASSERT_EQ(rows.size(), c.rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(name_text(rows[i].name.data()), c.rows[i].first) << "row " << i;
      EXPECT_EQ(rows[i].uses, c.rows[i].second) << "row " << i;
      // Nothing but zeros after a stored name.
      for (std::size_t b = c.rows[i].first.size(); b < kNameFieldSize; ++b) {
        EXPECT_EQ(rows[i].name[b], 0);
      }
    }
  }
}

TEST(TallyTextureUsage, FaceOrderDoesNotChangeTheRows) {
  std::vector<TextureName> faces;
  // 500 is 13 times 37 plus 19, so "t0" to "t18" occur 14 times and the other names 13 times.
  for (int i = 0; i < 500; ++i) faces.push_back(testing::name_field("t" + std::to_string(i % 37)));
  const auto forward = face_lump(faces);
  std::reverse(faces.begin(), faces.end());
  const auto backward = face_lump(faces);
  const auto a = tally_texture_usage(forward.data(), 500);
  const auto b = tally_texture_usage(backward.data(), 500);
  ASSERT_EQ(a.size(), 37U);
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].name, b[i].name);
    EXPECT_EQ(a[i].uses, b[i].uses);
    if (i > 0) {
      // Exactly -1 between neighbours means strictly ascending, so no name has two rows. By bytes,
      // "t10" stands between "t1" and "t2".
      EXPECT_EQ(compare_tallies(a[i - 1], a[i]), -1);
    }
  }
}

TEST(CompareTallies, ReturnsExactlyMinusOneZeroOrOne) {
  TextureTally a;
  TextureTally b;
  store_name(&a.name, "a");
  store_name(&b.name, "z");
  // The exact values matter, as a plain memcmp promises only the sign.
  EXPECT_EQ(compare_tallies(a, b), -1);
  EXPECT_EQ(compare_tallies(b, a), 1);
  EXPECT_EQ(compare_tallies(a, a), 0);
}

// The report for these faces as one string. The face count is passed twice, to the tally and for
// the total in the last line.
std::string report_text(const std::vector<TextureName>& faces) {
  const std::vector<std::uint8_t> lump = face_lump(faces);
  const auto count = static_cast<std::int32_t>(faces.size());
  std::FILE* out = std::tmpfile();
  print_texture_usage_report(out, tally_texture_usage(lump.data(), count), count);
  std::rewind(out);
  std::string text;
  char buffer[4096];
  for (std::size_t got = 0; (got = std::fread(buffer, 1, sizeof buffer, out)) > 0;) {
    // fread adds no NUL, so the piece is appended by its length.
    text.append(buffer, got);
  }
  (void)std::fclose(out);
  return text;
}

// The 12 characters of "Texture Name" and 52 spaces fill the 64-column name field, the width of
// the longest name.
const std::string kHead =
    "\n\nTexture Name" + std::string(52, ' ') + " | Times Used\n" + std::string(78, '-') + "\n";
const std::string kRule = std::string(45, '-') + "\n";

TEST(PrintTextureUsageReport, WritesTheTable) {
  EXPECT_EQ(report_text({}), kHead + kRule + "Total of 0 textures used in 0 faces\n");
  // Names are padded to the same 64 columns: 5 letters and 59 spaces.
  EXPECT_EQ(report_text({testing::name_field("floor")}),
            kHead + "floor" + std::string(59, ' ') + " | 1\n" + kRule +
                "Total of 1 textures used in 1 faces\n");
  // The empty name is given last but sorts first, and prints as 64 spaces. The 63 letters get one
  // space of padding, hence two before the bar.
  EXPECT_EQ(report_text({testing::name_field(std::string(63, 'a')), testing::name_field("")}),
            kHead + std::string(64, ' ') + " | 1\n" + std::string(63, 'a') + "  | 1\n" + kRule +
                "Total of 2 textures used in 2 faces\n");
  // A name without a NUL fills its column exactly, so printing has to stop at the field's size.
  EXPECT_EQ(
      report_text({testing::unterminated_field('n')}),
      kHead + std::string(64, 'n') + " | 1\n" + kRule + "Total of 1 textures used in 1 faces\n");
}

}  // namespace
}  // namespace skarnel
