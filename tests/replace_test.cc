/*
 * Exercises renaming by whole, case-sensitive names over three lists in order of precedence:
 * command line, swap file, default file. The helpers turn plain strings into swap lists and into a
 * buffer of face records, which a test renames in place and compares with literal names or with a
 * copy taken before. The table and the edge cases go through apply_swaps, which returns the number
 * of faces renamed. The last test drives a PairIndex itself, to see its counts after more than one
 * call.
 */
#include "textures/replace.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/map_fixture.h"
#include "tests/texture_helpers.h"

namespace skarnel {
namespace {

using testing::apply_swaps;

using PairTexts = std::vector<std::pair<std::string, std::string>>;

// Both vectors get their final size first, and the places stay 0, since no expectation here
// depends on them. Names must have at most 63 bytes.
SwapList list_of(const PairTexts& texts) {
  SwapList list;
  list.pairs.resize(texts.size());
  list.places.resize(texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    store_name(&list.pairs[i].from, texts[i].first);
    store_name(&list.pairs[i].to, texts[i].second);
  }
  return list;
}

// Owns its records in one buffer, so a copy is an independent snapshot. The filler after the names
// starts at 0xC0 and grows by one per record, which would reveal a rest taken from a neighbouring
// record.
struct Faces {
  explicit Faces(const std::vector<TextureName>& names) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      bytes.insert(bytes.end(), names[i].begin(), names[i].end());
      bytes.insert(bytes.end(), kFaceRestSize, static_cast<std::uint8_t>(0xC0 + i));
    }
  }
  std::int32_t count() const { return static_cast<std::int32_t>(bytes.size() / kFaceRecordSize); }
  const std::uint8_t* field(std::size_t i) const { return bytes.data() + i * kFaceRecordSize; }
  std::vector<std::uint8_t> bytes;
};

std::vector<TextureName> fields(const std::vector<std::string>& names) {
  std::vector<TextureName> result;
  for (const std::string& name : names) result.push_back(testing::name_field(name));
  return result;
}

struct ReplaceCase {
  const char* what;
  PairTexts command_line, swap_file, default_file;
  std::vector<std::string> faces;
  std::vector<std::string> expected;
};

std::vector<ReplaceCase> replace_cases() {
  const std::string k63(63, 'z');
  return {
      {"renames never chain",
       {{"wall_a", "wall_b"}, {"wall_b", "wall_c"}},
       {},
       {},
       {"wall_a", "wall_b", "wall_c"},
       {"wall_b", "wall_c", "wall_c"}},
      {"command line over the swap file",
       {{"a", "cli"}},
       {{"a", "file"}, {"b", "file"}},
       {},
       {"a", "b"},
       {"cli", "file"}},
      {"swap file over the default file",
       {},
       {{"a", "file"}},
       {{"a", "default"}, {"c", "default"}},
       {"a", "c"},
       {"file", "default"}},
      {"the earlier pair of one list wins",
       {},
       {{"a", "first"}, {"a", "second"}},
       {},
       {"a"},
       {"first"}},
      {"a pair to itself stops every later pair",
       {{"a", "a"}},
       {{"a", "b"}},
       {{"a", "c"}},
       {"a"},
       {"a"}},
      {"case counts", {{"wall", "x"}}, {}, {}, {"Wall", "wall"}, {"Wall", "x"}},
      {"no lists, no change", {}, {}, {}, {"a", "b"}, {"a", "b"}},
      {"an empty from matches the empty name",
       {{"", "filled"}},
       {},
       {},
       {"", "a"},
       {"filled", "a"}},
      {"a 63-character to", {{"a", k63}}, {}, {}, {"a"}, {k63}},
      {"a 63-character from", {{k63, "short"}}, {}, {}, {k63}, {"short"}},
  };
}

TEST(ApplySwaps, FirstMatchInPrecedenceOrderWins) {
  for (const ReplaceCase& c : replace_cases()) {
    SCOPED_TRACE(c.what);
    Faces faces(fields(c.faces));
    const Faces before = faces;
    apply_swaps(faces.bytes.data(), faces.count(), list_of(c.command_line), list_of(c.swap_file),
                list_of(c.default_file));
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
      EXPECT_EQ(name_text(faces.field(i)), c.expected[i]) << "face " << i;
      // The rest of every record is left alone.
      EXPECT_TRUE(std::equal(faces.field(i) + kNameFieldSize, faces.field(i) + kFaceRecordSize,
                             before.field(i) + kNameFieldSize));
    }
  }
}

// Renaming `a` to `a` leaves the text as it was, so the junk behind the terminator is what tells:
// it must go from the face that matched and stay in the other.
TEST(ApplySwaps, ZeroesTheWholeFieldOnAHitOnly) {
  Faces faces({testing::name_field_with_garbage("a", "junk"),
               testing::name_field_with_garbage("b", "keep")});
  const Faces before = faces;
  apply_swaps(faces.bytes.data(), faces.count(), list_of({{"a", "a"}}), {}, {});
  const TextureName expected = testing::name_field("a");
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), faces.field(0)));
  EXPECT_TRUE(std::equal(faces.field(1), faces.field(1) + kFaceRecordSize, before.field(1)));
}

// Cutting the 64 bytes down to 63 would make this field equal to the `from`, so the missing
// terminator itself has to rule out a match.
TEST(ApplySwaps, AFieldWithoutTerminatorMatchesNothing) {
  Faces faces({testing::unterminated_field('a')});
  const Faces before = faces;
  // The longest `from` a list can hold is the field's first 63 bytes.
  EXPECT_EQ(apply_swaps(faces.bytes.data(), faces.count(), list_of({{std::string(63, 'a'), "x"}}),
                        {}, {}),
            0);
  EXPECT_EQ(faces.bytes, before.bytes);
}

TEST(ApplySwaps, HandlesManyPairsAndNoFaces) {
  PairTexts pairs;
  for (int i = 0; i < 5000; ++i) {
    pairs.emplace_back("n" + std::to_string(i), "m" + std::to_string(i));
  }
  // The first three faces match the first, last and middle pairs. `m1` is only ever a new name and
  // `n5000` is one past the last `from`, so 3 of the 5 are renamed.
  Faces faces(fields({"n0", "n4999", "n2500", "m1", "n5000"}));
  const SwapList list = list_of(pairs);
  EXPECT_EQ(apply_swaps(faces.bytes.data(), faces.count(), {}, {}, list), 3);
  EXPECT_EQ(name_text(faces.field(0)), "m0");
  EXPECT_EQ(name_text(faces.field(1)), "m4999");
  EXPECT_EQ(name_text(faces.field(2)), "m2500");
  EXPECT_EQ(name_text(faces.field(3)), "m1");
  EXPECT_EQ(name_text(faces.field(4)), "n5000");
  EXPECT_EQ(apply_swaps(faces.bytes.data(), 0, list, list, list), 0);
}

// Pairs are numbered through the lists in order: 0 and 1 from the command line, 2 to 4 from the
// swap file, 5 and 6 from the default file.
TEST(PairIndex, CountsWhatEachPairRenamedAndWhichPairsAreShadowed) {
  const SwapList command_line = list_of({{"a", "b"}, {"zz", "y"}});
  const SwapList swap_file = list_of({{"b", "c"}, {"a", "x"}, {"b", "d"}});
  const SwapList default_file = list_of({{"c", "e"}, {"zz", "q"}});
  PairIndex index(PairLists{PairList{&command_line, ""}, PairList{&swap_file, "s"},
                            PairList{&default_file, "d"}});
  Faces faces(fields({"a", "b", "a", "c", "n"}));
  // Given in two pieces, as the map is read.
  EXPECT_EQ(index.apply(faces.bytes.data(), 2), 2);
  // Starts at record 2 so that no face is given twice: face 0 is `b` by now and would go on to
  // `c`.
  EXPECT_EQ(index.apply(faces.bytes.data() + 2 * kFaceRecordSize, 3), 2);
  EXPECT_EQ(name_text(faces.field(0)), "b");
  EXPECT_EQ(name_text(faces.field(1)), "c");
  EXPECT_EQ(name_text(faces.field(2)), "b");
  EXPECT_EQ(name_text(faces.field(3)), "e");
  EXPECT_EQ(name_text(faces.field(4)), "n");
  EXPECT_EQ(index.renamed_by_pair(), (std::vector<std::int64_t>{2, 0, 1, 0, 0, 1, 0}));
  // Pair 3 repeats the `a` of pair 0, pair 4 the `b` of pair 2 and pair 6 the `zz` of pair 1. Pair
  // 1 renamed nothing but still has -1, so a count of 0 does not by itself mean shadowed.
  EXPECT_EQ(index.shadowed_by(), (std::vector<std::int64_t>{-1, -1, -1, 0, 2, -1, 1}));
}

}  // namespace
}  // namespace skarnel
