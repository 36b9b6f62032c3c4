#include "textures/usage_report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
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

// Tables of many names, sorted by the tally and by a plain std::sort with
// compare_names: the rows must agree byte for byte, on one thread and on
// several (the tally sorts a large table in parts). Each table is large
// enough that the sort puts keys in buckets by their bytes, bucket within
// bucket, rather than comparing a few whole.
struct SortTable {
  const char* what;
  std::vector<TextureName> names;  // distinct, padded
};

TextureName name_of_text(const std::string& text) {
  TextureName name{};
  std::copy(text.begin(), text.end(), name.begin());
  return name;
}

std::vector<SortTable> sort_tables() {
  std::vector<SortTable> tables;
  const auto add = [&tables](const char* what, const std::vector<std::string>& texts) {
    SortTable table{what, {}};
    for (const std::string& text : texts) table.names.push_back(name_of_text(text));
    tables.push_back(std::move(table));
  };
  // Names of one folder, numbered: shared prefixes of every length.
  std::vector<std::string> numbered;
  for (int set = 0; set < 40; ++set) {
    for (int n = 0; n < 120; ++n) {
      numbered.push_back("textures/bench/set_" + std::to_string(set) + "/surface_" +
                         std::to_string(n * 37));
    }
  }
  add("numbered names in folders", numbered);
  // The same words in every case; the upper case letters sort before all
  // the lower case ones.
  std::vector<std::string> cases;
  for (const std::string word : {"wall", "floor", "sky"}) {
    for (unsigned mask = 0; mask < (1U << word.size()); ++mask) {
      std::string variant = word;
      for (std::size_t b = 0; b < word.size(); ++b) {
        if ((mask >> b & 1U) != 0) variant[b] = static_cast<char>(variant[b] - 'a' + 'A');
      }
      for (int n = 0; n < 12; ++n) cases.push_back("base/" + variant + std::to_string(n));
      cases.push_back("base/" + variant);
    }
  }
  add("case variants", cases);
  // The empty name, names of every length up to 63 of one letter (each a
  // prefix of the next) and 64-byte fields without a terminator.
  std::vector<std::string> lengths = {""};
  for (std::size_t length = 1; length <= 63; ++length) {
    lengths.emplace_back(length, 'a');
    lengths.push_back(std::string(length - 1, 'a') + "b");
  }
  add("the empty name and every length", lengths);
  // Names alike in their first 16, 32 or 48 bytes after the shared part,
  // and alike in all but the last byte of the field.
  std::vector<std::string> ties;
  for (const std::size_t alike : {std::size_t{16}, std::size_t{32}, std::size_t{48}}) {
    for (int n = 0; n < 60; ++n) {
      ties.push_back("t/" + std::string(alike, 'k') + std::to_string(n));
    }
  }
  for (char last = '0'; last <= 'z'; ++last) ties.push_back(std::string(62, 'm') + last);
  add("ties in the first sixteen bytes", ties);
  // High bytes after ASCII, and every byte value first.
  std::vector<std::string> bytes;
  for (int first = 1; first < 256; ++first) {
    for (const char* rest : {"", "x", "\xC3\xA9"}) {
      bytes.push_back(std::string(1, static_cast<char>(first)) + rest);
    }
  }
  add("every first byte", bytes);
  // Enough names that the tally sorts them in parts on several threads.
  std::vector<std::string> many;
  for (int n = 0; n < 40000; ++n) {
    many.push_back("textures/many/" + std::to_string((n * 7919) % 40000) +
                   (n % 3 == 0 ? "_a" : ""));
  }
  std::sort(many.begin(), many.end());
  many.erase(std::unique(many.begin(), many.end()), many.end());
  add("forty thousand names", many);
  SortTable unterminated{"64-byte fields and their 63-byte prefixes", {}};
  for (int n = 0; n < 200; ++n) {
    TextureName full{};
    std::fill(full.begin(), full.end(), static_cast<std::uint8_t>('a' + n % 26));
    full[kNameFieldSize - 2] = static_cast<std::uint8_t>('A' + n / 26);
    unterminated.names.push_back(full);
    full[kNameFieldSize - 1] = 0;
    unterminated.names.push_back(full);
  }
  tables.push_back(std::move(unterminated));
  return tables;
}

TEST(TallyTextureUsage, SortsAsAPlainSortByCompareNames) {
  for (const SortTable& table : sort_tables()) {
    SCOPED_TRACE(table.what);
    // Faces in the table's order backwards, each name on one to three.
    std::vector<TextureName> faces;
    for (std::size_t i = table.names.size(); i-- > 0;) {
      for (std::size_t use = 0; use <= i % 3; ++use) faces.push_back(table.names[i]);
    }
    std::vector<std::pair<TextureName, std::int64_t>> expected;
    {
      std::vector<TextureName> sorted = faces;
      std::sort(sorted.begin(), sorted.end(), [](const TextureName& a, const TextureName& b) {
        return compare_names(a.data(), b.data()) < 0;
      });
      for (const TextureName& name : sorted) {
        if (!expected.empty() && expected.back().first == name) {
          ++expected.back().second;
        } else {
          expected.emplace_back(name, 1);
        }
      }
    }
    // Every fifth face has a byte after its terminator, which is no part
    // of its name.
    for (std::size_t i = 0; i < faces.size(); i += 5) {
      const std::size_t length = name_text(faces[i].data()).size();
      if (length + 1 < kNameFieldSize) faces[i][length + 1] = 'j';
    }
    // Given a chunk at a time, as the tool reads them: a table grown large
    // is walked otherwise than a small one.
    const std::vector<std::uint8_t> lump = face_lump(faces);
    constexpr std::size_t kChunk = 1000;
    UsageTally tally;
    for (std::size_t at = 0; at < faces.size(); at += kChunk) {
      tally.add_faces(lump.data() + at * kFaceRecordSize, std::min(kChunk, faces.size() - at));
    }
    for (const unsigned threads : {1U, 2U, 3U, 4U}) {
      SCOPED_TRACE(threads);
      const TallyRows rows = tally.sorted_rows(threads);
      ASSERT_EQ(rows.size(), expected.size());
      for (std::size_t i = 0; i < rows.size(); ++i) {
        ASSERT_EQ(rows[i].name, expected[i].first) << "row " << i;
        ASSERT_EQ(rows[i].uses, expected[i].second) << "row " << i;
      }
    }
  }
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
