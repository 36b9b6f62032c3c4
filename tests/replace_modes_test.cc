// The pair index with --prefix and --ignore-case: which pair wins a face,
// what the face becomes, what each pair counts and which pairs are shadowed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/map_fixture.h"
#include "textures/replace.h"

namespace skarnel {
namespace {

using PairTexts = std::vector<std::pair<std::string, std::string>>;

// Gives every pair a place counted from 1, kept at the same position in places as the pair has in
// pairs. A name that store_name refuses fails the test but does not end it, so later pairs keep
// their positions.
SwapList list_of(const PairTexts& texts) {
  SwapList list;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    SwapPair& pair = list.pairs.emplace_back();
    EXPECT_TRUE(store_name(&pair.from, texts[i].first));
    EXPECT_TRUE(store_name(&pair.to, texts[i].second));
    list.places.push_back(static_cast<std::int64_t>(i + 1));
  }
  return list;
}

// Lays the names out as consecutive face records. The filler after each name is not zero, so
// zeroing that ran past the name field would show when the rest of a record is compared.
std::vector<std::uint8_t> lump_of(const std::vector<TextureName>& names) {
  std::vector<std::uint8_t> lump;
  for (const TextureName& name : names) {
    lump.insert(lump.end(), name.begin(), name.end());
    lump.insert(lump.end(), kFaceRestSize, 0x5A);
  }
  return lump;
}

// One row of the table. The entries of faces and expected run side by side, while the two last
// vectors have one entry for each pair, the command line's first and the swap file's after them.
// An empty faces stands for a single unterminated field, which the test adds itself.
struct ModeCase {
  const char* what;
  PairMatch match;
  NameCase name_case;
  PairTexts command_line, swap_file;
  std::vector<std::string> faces;
  std::vector<std::string> expected;
  std::vector<std::int64_t> renamed_by_pair;
  // The position of the earliest pair that takes everything this one could match, or -1. With
  // `tex/wall`, `tex/` and `tex/wall1` in that order the third entry is 0 and not 1, although both
  // earlier pairs begin it.
  std::vector<std::int64_t> shadowed_by;
};

std::vector<ModeCase> mode_cases() {
  const auto P = PairMatch::kPrefix;
  const auto W = PairMatch::kWholeName;
  const auto X = NameCase::kExact;
  const auto I = NameCase::kIgnoreCase;
  // A face that already has its new name is matched but not counted: ignoring case, `Wall` onto
  // itself gives 2 for `wall`, `Wall` and `WALL`. What follows a prefix keeps the face's own case,
  // so `TEX/` to `New/` turns `tex/Wall` into `New/Wall`. Letters outside ASCII must match byte
  // for byte, while the `t` between two of them still folds.
  return {
      {"a prefix gives the rest of the name after the new prefix",
       P,
       X,
       {{"textures/base_wall/", "textures/gothic/"}},
       {},
       {"textures/base_wall/a", "textures/base_wall/", "textures/base_wallb", "sky"},
       {"textures/gothic/a", "textures/gothic/", "textures/base_wallb", "sky"},
       {2},
       {-1}},
      {"the first pair wins, a longer one after a shorter is shadowed",
       P,
       X,
       {{"tex/", "a/"}, {"tex/wall", "b/"}},
       {},
       {"tex/wall1", "tex/floor"},
       {"a/wall1", "a/floor"},
       {2, 0},
       {-1, 0}},
      {"a longer one first takes its faces, the shorter the rest",
       P,
       X,
       {{"tex/wall", "b/"}, {"tex/", "a/"}},
       {},
       {"tex/wall1", "tex/floor", "tex/wal"},
       {"b/1", "a/floor", "a/wal"},
       {1, 2},
       {-1, -1}},
      {"the command line before the swap file, whatever the lengths",
       P,
       X,
       {{"tex/wall", "cmd/"}},
       {{"tex/", "file/"}, {"tex/wall1", "never"}},
       {"tex/wall1", "tex/x"},
       {"cmd/1", "file/x"},
       {1, 1, 0},
       {-1, -1, 0}},
      {"renames never chain",
       P,
       X,
       {{"a", "b"}, {"b", "c"}},
       {},
       {"ax", "bx"},
       {"bx", "cx"},
       {1, 1},
       {-1, -1}},
      {"the same prefix twice: the second is shadowed",
       P,
       X,
       {{"t/", "u/"}},
       {{"t/", "v/"}},
       {"t/x"},
       {"u/x"},
       {1, 0},
       {-1, 0}},
      {"an empty prefix matches every name",
       P,
       X,
       {{"", "new/"}},
       {},
       {"a", ""},
       {"new/a", "new/"},
       {2},
       {-1}},
      {"a 64-byte name can lose its prefix",
       P,
       X,
       {{std::string(10, 'q'), "r"}},
       {},
       {},  // the field is set below
       {},
       {1},
       {-1}},
      {"case counts without --ignore-case",
       P,
       X,
       {{"Tex/", "a/"}},
       {},
       {"tex/x", "Tex/y"},
       {"tex/x", "a/y"},
       {1},
       {-1}},
      {"prefix and ignore case; the to is written as given",
       P,
       I,
       {{"TEX/", "New/"}},
       {},
       {"tex/Wall", "Tex/x", "TEX/", "te/"},
       {"New/Wall", "New/x", "New/", "te/"},
       {3},
       {-1}},
      {"ignore case shadows a spelling of an earlier prefix",
       P,
       I,
       {{"tex/", "a/"}, {"TEX/WALL", "b/"}},
       {},
       {"TEX/WALL1"},
       {"a/WALL1"},
       {1, 0},
       {-1, 0}},
      {"whole names, ignore case",
       W,
       I,
       {{"Wall", "brick"}, {"WALL", "stone"}},
       {{"sky", "SKY2"}},
       {"wall", "WALL", "wAlL", "walls", "SKY", "sky"},
       {"brick", "brick", "brick", "walls", "SKY2", "SKY2"},
       {3, 0, 2},
       {-1, 0, -1}},
      {"a pair onto itself gives its spelling and counts the faces it changed",
       W,
       I,
       {{"Wall", "Wall"}},
       {},
       {"wall", "Wall", "WALL"},
       {"Wall", "Wall", "Wall"},
       {2},
       {-1}},
      {"the same by prefix",
       P,
       I,
       {{"Tex/", "Tex/"}},
       {},
       {"tex/a", "Tex/b"},
       {"Tex/a", "Tex/b"},
       {1},
       {-1}},
      {"only ASCII letters fold",
       W,
       I,
       {{"\xC3\x89t\xC3\xA9", "x"}, {"a_b", "y"}},
       {},
       {"\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\xA9", "A_B", "a-b"},
       {"\xC3\xA9t\xC3\xA9", "x", "y", "a-b"},
       {1, 1},
       {-1, -1}},
      {"whole names with case, the fast path",
       W,
       X,
       {{"wall", "brick"}},
       {{"wall", "stone"}},
       {"wall", "Wall"},
       {"brick", "Wall"},
       {1, 0},
       {-1, 0}},
  };
}

// Runs each row through a new index: the lengths of the whole lump are checked first, then the
// faces are renamed one per call, so the counts of the pairs have to add up across calls to apply.
TEST(ReplaceModes, PrefixAndIgnoreCase) {
  for (const ModeCase& c : mode_cases()) {
    SCOPED_TRACE(c.what);
    const SwapList command_line = list_of(c.command_line);
    const SwapList file = list_of(c.swap_file);
    const SwapList none;
    const PairLists lists = {PairList{&command_line, ""}, PairList{&file, "s.txt"},
                             PairList{&none, "skarnel.map"}};
    PairIndex index(lists, 1, c.match, c.name_case);
    std::vector<TextureName> names;
    for (const std::string& face : c.faces) names.push_back(testing::name_field(face));
    std::vector<std::string> expected = c.expected;
    // The 64 `q` bytes lose the ten of the `from` and gain one `r`, which leaves 64 - 10 + 1 = 55
    // bytes and room for a terminator again.
    if (c.faces.empty()) {
      names.push_back(testing::unterminated_field('q'));
      expected.push_back("r" + std::string(54, 'q'));
    }
    std::vector<std::uint8_t> lump = lump_of(names);
    index.check_lengths(lump.data(), names.size());
    EXPECT_FALSE(index.too_long_name());
    const std::vector<std::uint8_t> before = lump;
    std::int64_t renamed = 0;
    // Faces a chunk at a time, as the map is streamed.
    for (std::size_t at = 0; at < names.size(); ++at) {
      // Each record is handed over once. A second pass would take new names for old ones: with `a`
      // to `b` and `b` to `c`, `ax` would go on to `cx`.
      renamed += index.apply(lump.data() + at * kFaceRecordSize, 1);
    }
    std::int64_t expected_renamed = 0;
    for (std::size_t at = 0; at < names.size(); ++at) {
      const std::uint8_t* field = lump.data() + at * kFaceRecordSize;
      EXPECT_EQ(name_text(field), expected[at]) << at;
      const bool changed =
          !std::equal(field, field + kNameFieldSize, before.data() + at * kFaceRecordSize);
      if (changed) {
        // A renamed field is zero after its new name.
        for (std::size_t b = name_length(field); b < kNameFieldSize; ++b) EXPECT_EQ(field[b], 0);
      }
      // The rest of the record is never touched.
      EXPECT_TRUE(std::equal(field + kNameFieldSize, field + kFaceRecordSize,
                             before.data() + at * kFaceRecordSize + kNameFieldSize));
    }
    // A face is credited to one pair at most, so the total from apply must equal the sum over the
    // pairs.
    for (const std::int64_t count : c.renamed_by_pair) expected_renamed += count;
    EXPECT_EQ(renamed, expected_renamed);
    EXPECT_EQ(index.renamed_by_pair(), c.renamed_by_pair);
    EXPECT_EQ(index.shadowed_by(), c.shadowed_by);
  }
}

// Checking and renaming are tested on separate indexes: check_lengths finds the long name without
// touching bytes or counts, and apply finds it too when no check went before. A new name may have
// 63 bytes, so sixty `n` leave room for three more.
TEST(ReplaceModes, ANewNameTooLongIsFoundBeforeAnythingChanges) {
  const SwapList command_line = list_of({{"a/", std::string(60, 'n')}, {"b", "c"}});
  const SwapList none;
  const PairLists lists = {PairList{&command_line, ""}, PairList{&none, "s.txt"},
                           PairList{&none, "skarnel.map"}};
  // 60 + 3 bytes fit; 60 + 4 do not, nor does the second such face.
  const std::vector<TextureName> names = {testing::name_field("a/xyz"), testing::name_field("b"),
                                          testing::name_field("a/wxyz"),
                                          testing::name_field("a/long")};
  std::vector<std::uint8_t> lump = lump_of(names);
  const std::vector<std::uint8_t> before = lump;
  PairIndex index(lists, 1, PairMatch::kPrefix, NameCase::kExact);
  index.check_lengths(lump.data(), names.size());
  ASSERT_TRUE(index.too_long_name());
  // Two faces would get a 64-byte name. The one that comes first in the lump is reported, with its
  // full new name although no field could hold it.
  EXPECT_EQ(*index.too_long_name(), std::string(60, 'n') + "wxyz");
  EXPECT_EQ(lump, before);
  EXPECT_EQ(index.renamed_by_pair(), (std::vector<std::int64_t>{0, 0}));

  // Renaming anyway leaves the faces that would not fit as they were.
  PairIndex renaming(lists, 1, PairMatch::kPrefix, NameCase::kExact);
  // The two renamed are `a/xyz`, at exactly 63 bytes, and `b`; faces that would not fit are left
  // out of the total.
  EXPECT_EQ(renaming.apply(lump.data(), names.size()), 2);
  EXPECT_EQ(*renaming.too_long_name(), std::string(60, 'n') + "wxyz");
  EXPECT_EQ(name_text(lump.data()), std::string(60, 'n') + "xyz");
  EXPECT_EQ(name_text(lump.data() + kFaceRecordSize), "c");
  EXPECT_TRUE(std::equal(lump.begin() + 2 * kFaceRecordSize, lump.end(),
                         before.begin() + 2 * kFaceRecordSize));
}

// Gives the same lump to an index with one thread and to one with four, and expects no difference.
// The reported long name is the delicate part: it must be the first in face order, whichever
// thread comes upon one first.
TEST(ReplaceModes, ThreadsGiveTheBytesAndCountsOfOne) {
  const SwapList command_line =
      list_of({{"Tex/b", std::string(61, 'n')}, {"TEX/A", "t/"}, {"tex/", "u/"}});
  const SwapList none;
  const PairLists lists = {PairList{&command_line, ""}, PairList{&none, "s.txt"},
                           PairList{&none, "skarnel.map"}};
  // Enough faces for four runs of their own; every kind of face, over and
  // over, a new name that just fits in the first run, and new names too
  // long in the second and the third.
  std::vector<TextureName> names;
  // By prefix and ignoring case, every five faces give two to `TEX/A`, two to `tex/` and leave
  // `other` alone. `Tex/b` gets its faces only from the three set below.
  const std::vector<std::string> kinds = {"tex/a1", "TEX/x", "other", "tex/", "Tex/A"};
  for (std::size_t i = 0; i < 20000; ++i) names.push_back(testing::name_field(kinds[i % 5]));
  // The suffixes decide the lengths: 61 + 2 = 63 bytes fit, 61 + 4 = 65 and 61 + 3 = 64 do not.
  // All three positions are multiples of five, so each replaces a `tex/a1`.
  names[3000] = testing::name_field("tex/b12");
  names[9000] = testing::name_field("tex/b1234");
  names[15000] = testing::name_field("tex/b123");
  for (const PairMatch match : {PairMatch::kPrefix, PairMatch::kWholeName}) {
    SCOPED_TRACE(match == PairMatch::kPrefix ? "prefix" : "whole names");
    std::vector<std::uint8_t> one = lump_of(names);
    std::vector<std::uint8_t> four = one;
    PairIndex alone(lists, 1, match, NameCase::kIgnoreCase);
    PairIndex threaded(lists, 4, match, NameCase::kIgnoreCase);
    alone.check_lengths(one.data(), names.size());
    threaded.check_lengths(four.data(), names.size());
    EXPECT_EQ(alone.too_long_name(), threaded.too_long_name());
    EXPECT_EQ(alone.apply(one.data(), names.size()), threaded.apply(four.data(), names.size()));
    EXPECT_EQ(one, four);
    EXPECT_EQ(alone.renamed_by_pair(), threaded.renamed_by_pair());
    EXPECT_EQ(alone.too_long_name(), threaded.too_long_name());
    // No face is `tex/b` as a whole name, so nothing becomes too long in the other mode and these
    // expectations hold by prefix only.
    if (match == PairMatch::kPrefix) {
      ASSERT_TRUE(threaded.too_long_name());
      EXPECT_EQ(*threaded.too_long_name(), std::string(61, 'n') + "1234");
      // `TEX/A` would get 2 in 5 of 20000 faces, or 8000, less the three that were replaced: 7997.
      // `Tex/b` counts just the one face that fits.
      EXPECT_EQ(alone.renamed_by_pair(), (std::vector<std::int64_t>{1, 7997, 8000}));
    }
  }
}

// The index against the search the rule describes: every pair in order, the
// first whose `from` begins the name (or is it) wins. Names are drawn from
// few letters, so that many pairs overlap, shadow and begin each other.
TEST(ReplaceModes, AgreeWithTheSearchPairByPair) {
  // The fixed seed makes a failure repeatable. Its state runs on through all four combinations, so
  // one added draw changes every name after it.
  std::uint32_t seed = 12345;
  const auto next = [&seed](std::uint32_t bound) {
    // Unsigned wrapping supplies the modulus of 2^32. The low bits of such a generator repeat
    // quickly, so eight are dropped before the remainder is taken. The bound must not be zero.
    seed = seed * 1664525U + 1013904223U;
    return (seed >> 8U) % bound;
  };
  // Gives 1 to longest characters, never an empty text. With the lengths used below a new name has
  // at most 4 + 8 - 1 = 11 bytes, so no length check is needed before apply.
  const auto word = [&](std::size_t longest) {
    std::string text;
    const std::size_t length = next(static_cast<std::uint32_t>(longest)) + 1;
    for (std::size_t i = 0; i < length; ++i) text.push_back("abAB/"[next(5)]);
    return text;
  };
  for (const NameCase name_case : {NameCase::kExact, NameCase::kIgnoreCase}) {
    for (const PairMatch match : {PairMatch::kPrefix, PairMatch::kWholeName}) {
      PairTexts first;
      PairTexts second;
      // The lists get 30 pairs each in turn. The braces fix the order of the draws, `from` before
      // `to`, which ordinary function arguments would not.
      for (int i = 0; i < 60; ++i) (i % 2 == 0 ? first : second).push_back({word(6), word(4)});
      const SwapList command_line = list_of(first);
      const SwapList file = list_of(second);
      const SwapList none;
      const PairLists lists = {PairList{&command_line, ""}, PairList{&file, "s.txt"},
                               PairList{&none, "skarnel.map"}};
      std::vector<const SwapPair*> in_order;
      for (const SwapList* list : {&command_line, &file}) {
        for (const SwapPair& pair : list->pairs) in_order.push_back(&pair);
      }
      const auto folded = [name_case](std::string_view text) {
        return matched_form(text, name_case);
      };
      std::vector<TextureName> names;
      std::vector<std::string> expected;
      for (int i = 0; i < 2000; ++i) {
        const std::string name = word(8);
        names.push_back(testing::name_field(name));
        std::string result = name;
        for (const SwapPair* pair : in_order) {
          const std::string from = folded(name_text(pair->from.data()));
          const std::string face = folded(name);
          const bool hit = match == PairMatch::kPrefix ? face.rfind(from, 0) == 0 : face == from;
          if (hit) {
            // The tail is cut from name and not from its folded form, so it keeps its case:
            // ignoring case, `aB` to `b/` turns `AbA` into `b/A`. For a whole name the tail is
            // empty.
            result = std::string(name_text(pair->to.data())) + name.substr(from.size());
            break;
          }
        }
        expected.push_back(result);
      }
      std::vector<std::uint8_t> lump = lump_of(names);
      PairIndex index(lists, 1, match, name_case);
      (void)index.apply(lump.data(), names.size());
      for (std::size_t i = 0; i < names.size(); ++i) {
        ASSERT_EQ(name_text(lump.data() + i * kFaceRecordSize), expected[i])
            << name_text(names[i].data()) << (match == PairMatch::kPrefix ? " prefix" : " whole")
            << (name_case == NameCase::kIgnoreCase ? " ignoring case" : "");
      }
    }
  }
}

}  // namespace
}  // namespace skarnel
