/*
 * Checks how texture names inside face records are renamed by lists of from/to pairs, once through
 * `apply_swaps` and once through `PairIndex`. Short text tables become `SwapList` objects and a
 * flat byte buffer of records, the code under test rewrites that buffer in place, and the result
 * is held against expected names or a copy taken beforehand. The three lists go in as command
 * line, swap file, default file, which is both their precedence and the order in which `PairIndex`
 * numbers their pairs. Its counters add up over `apply` calls, so the tests read them after the
 * last one.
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

// Keeps `places` as long as `pairs`, with zeroed entries, since these tests compare no places. The
// result of `store_name` is not looked at, so the texts given here have to fit a name field; the
// longest in use has 63 characters.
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

// Lays the records end to end: a name field, then `kFaceRestSize` filler bytes. The filler differs
// between neighbours (0xC0 for face 0, 0xC1 for face 1), so a write that runs past a name or lands
// in the wrong record shows up in a comparison. The value is cut to one byte and so repeats after
// 256 faces.
struct Faces {
  explicit Faces(const std::vector<TextureName>& names) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      bytes.insert(bytes.end(), names[i].begin(), names[i].end());
      bytes.insert(bytes.end(), kFaceRestSize, static_cast<std::uint8_t>(0xC0 + i));
    }
  }
  // Right only while a name field plus `kFaceRestSize` adds up to exactly `kFaceRecordSize`; the
  // division would otherwise miscount the faces.
  std::int32_t count() const { return static_cast<std::int32_t>(bytes.size() / kFaceRecordSize); }
  // Points at the start of record i, which is also the start of its name field. The index is not
  // checked against `count()`.
  const std::uint8_t* field(std::size_t i) const { return bytes.data() + i * kFaceRecordSize; }
  std::vector<std::uint8_t> bytes;
};

std::vector<TextureName> fields(const std::vector<std::string>& names) {
  std::vector<TextureName> result;
  for (const std::string& name : names) result.push_back(testing::name_field(name));
  return result;
}

// `faces` and `expected` run in parallel, one expected name for each face. The checking loop goes
// by the length of `expected`, so a shorter list would leave the last faces unchecked.
struct ReplaceCase {
  const char* what;
  PairTexts command_line, swap_file, default_file;
  std::vector<std::string> faces;
  std::vector<std::string> expected;
};

std::vector<ReplaceCase> replace_cases() {
  // The longest name that still leaves room for a terminator in the 64-byte field, used below on
  // either side of a pair.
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

// Each face is matched on the name it had at the start. In the first case face 0 goes from wall_a
// to wall_b and stays there, although a later pair renames wall_b; face 1, which began as wall_b,
// becomes wall_c.
TEST(ApplySwaps, FirstMatchInPrecedenceOrderWins) {
  for (const ReplaceCase& c : replace_cases()) {
    SCOPED_TRACE(c.what);
    Faces faces(fields(c.faces));
    // Has to be copied before the call, because `apply_swaps` overwrites the records in `faces`.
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

// The pair a to a is a hit that leaves the text as it was, so the only visible effect is that the
// junk after the name gives way to zeros. Face b matches no pair and must keep its junk along with
// the rest of its record.
TEST(ApplySwaps, ZeroesTheWholeFieldOnAHitOnly) {
  Faces faces({testing::name_field_with_garbage("a", "junk"),
               testing::name_field_with_garbage("b", "keep")});
  const Faces before = faces;
  apply_swaps(faces.bytes.data(), faces.count(), list_of({{"a", "a"}}), {}, {});
  const TextureName expected = testing::name_field("a");
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), faces.field(0)));
  EXPECT_TRUE(std::equal(faces.field(1), faces.field(1) + kFaceRecordSize, before.field(1)));
}

// The field is 64 times the letter a with no zero byte. A comparison that stopped after 63 bytes
// would take it for the listed name, so both the returned count and the untouched bytes are
// checked.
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
  // Picks the first, last and a middle pair, which gives the 3 renames expected below. m1 occurs
  // only as a `to`, and n5000 is one past the last pair, so neither may change.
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

// Pairs are numbered through all lists: 0 and 1 on the command line, 2 to 4 in the swap file, 5
// and 6 in the default file.
TEST(PairIndex, CountsWhatEachPairRenamedAndWhichPairsAreShadowed) {
  const SwapList command_line = list_of({{"a", "b"}, {"zz", "y"}});
  const SwapList swap_file = list_of({{"b", "c"}, {"a", "x"}, {"b", "d"}});
  const SwapList default_file = list_of({{"c", "e"}, {"zz", "q"}});
  PairIndex index(PairLists{PairList{&command_line, ""}, PairList{&swap_file, "s"},
                            PairList{&default_file, "d"}});
  Faces faces(fields({"a", "b", "a", "c", "n"}));
  // Given in two pieces, as the map is read.
  EXPECT_EQ(index.apply(faces.bytes.data(), 2), 2);
  // The return value covers this call alone: a and c are renamed, n is not, giving 2. The per-pair
  // counters below cover both calls.
  EXPECT_EQ(index.apply(faces.bytes.data() + 2 * kFaceRecordSize, 3), 2);
  EXPECT_EQ(name_text(faces.field(0)), "b");
  EXPECT_EQ(name_text(faces.field(1)), "c");
  EXPECT_EQ(name_text(faces.field(2)), "b");
  EXPECT_EQ(name_text(faces.field(3)), "e");
  EXPECT_EQ(name_text(faces.field(4)), "n");
  // Pair 0 renamed the two a faces, pair 2 the b face and pair 5 the c face.
  EXPECT_EQ(index.renamed_by_pair(), (std::vector<std::int64_t>{2, 0, 1, 0, 0, 1, 0}));
  // An entry is the number of the earlier pair that takes all the matches, or -1 for none. Pair 3
  // (a) loses to pair 0, pair 4 (b) to pair 2, and pair 6 (zz) to pair 1, even though no face is
  // called zz.
  EXPECT_EQ(index.shadowed_by(), (std::vector<std::int64_t>{-1, -1, -1, 0, 2, -1, 1}));
}

// What each pair counts and which pairs are shadowed, over duplicates, a
// pair onto itself, precedence across the three lists, case variants and
// prefixes: the same on one thread as on four (whose runs count on the
// slots they share), and the faces the same bytes.
struct CountCase {
  const char* what;
  PairMatch match;
  NameCase name_case;
  PairTexts command_line, swap_file, default_file;
  // For each round of the faces below.
  std::vector<std::int64_t> renamed, kept, shadowed_by;
};

TEST(PairIndex, CountsTheSameOnOneThreadAndOnFourInEveryMode) {
  const PairTexts whole_cli = {{"a", "b"}, {"k", "k"}};
  const PairTexts whole_file = {{"a", "x"}, {"b", "c"}, {"k", "z"}};
  const PairTexts whole_default = {{"b", "d"}, {"K", "q"}};
  const PairTexts prefix_cli = {{"tex/", "t/"}, {"tex/a", "no"}};
  const PairTexts prefix_file = {{"te", "T"}, {"tex/b", "tex/b"}};
  const PairTexts prefix_default = {{"ot", "ot"}};
  const std::vector<CountCase> cases = {
      {"whole names, case counts",
       PairMatch::kWholeName,
       NameCase::kExact,
       whole_cli,
       whole_file,
       whole_default,
       {1, 1, 0, 1, 0, 0, 1},
       {0, 1, 0, 0, 0, 0, 0},
       {-1, -1, 0, -1, 1, 3, -1}},
      {"whole names, case ignored",
       PairMatch::kWholeName,
       NameCase::kIgnoreCase,
       whole_cli,
       whole_file,
       whole_default,
       {2, 1, 0, 1, 0, 0, 0},
       {0, 1, 0, 0, 0, 0, 0},
       {-1, -1, 0, -1, 1, 3, 1}},
      {"prefixes, case counts",
       PairMatch::kPrefix,
       NameCase::kExact,
       prefix_cli,
       prefix_file,
       prefix_default,
       {2, 0, 2, 0, 1},
       {0, 0, 0, 0, 1},
       {-1, 0, -1, 0, -1}},
      {"prefixes, case ignored",
       PairMatch::kPrefix,
       NameCase::kIgnoreCase,
       prefix_cli,
       prefix_file,
       prefix_default,
       {3, 0, 2, 0, 0},
       {0, 0, 0, 0, 1},
       {-1, 0, -1, 0, -1}},
  };
  // Mixes exact names, case variants and prefixes so that each mode sorts them differently. K goes
  // to pair 6 when case counts but to pair 1 when it is ignored, which is why pair 6 is then
  // shadowed. As prefixes, tex/a1 and tex/ both go to pair 0, while team and te fall to pair 2.
  const std::vector<std::string> round = {"a",      "b",    "k",    "K",  "A",     "n",
                                          "tex/a1", "tex/", "team", "te", "other", "TEX/a"};
  // Enough rounds for four runs of more than a thousand faces each.
  constexpr std::int64_t kRounds = 700;
  // 700 rounds of 12 names make 8400 faces. Each half is 4200 faces, or 1050 for each of four
  // threads.
  std::vector<std::string> names;
  for (std::int64_t i = 0; i < kRounds; ++i) names.insert(names.end(), round.begin(), round.end());
  // Works on its own copy, so the per-round counts in the case stay as they are for the second
  // thread count. A count of 2 becomes 1400.
  const auto times_rounds = [](std::vector<std::int64_t> counts) {
    for (std::int64_t& count : counts) count *= kRounds;
    return counts;
  };
  for (const CountCase& c : cases) {
    SCOPED_TRACE(c.what);
    const SwapList command_line = list_of(c.command_line);
    const SwapList swap_file = list_of(c.swap_file);
    const SwapList default_file = list_of(c.default_file);
    const PairLists lists = {PairList{&command_line, ""}, PairList{&swap_file, "s.txt"},
                             PairList{&default_file, "skarnel.map"}};
    Faces one(fields(names));
    // One thread has to come first: its pass fills `one`, which the pass with four threads
    // compares against.
    for (const unsigned threads : {1U, 4U}) {
      SCOPED_TRACE(std::to_string(threads) + " threads");
      Faces faces(fields(names));
      // Built anew for each thread count, since counts left from an earlier pass would be added
      // to.
      PairIndex index(lists, threads, c.match, c.name_case);
      // Given in two pieces, as the map is read.
      const std::size_t half = names.size() / 2;
      (void)index.apply(faces.bytes.data(), half);
      (void)index.apply(faces.bytes.data() + half * kFaceRecordSize, names.size() - half);
      EXPECT_EQ(index.renamed_by_pair(), times_rounds(c.renamed));
      EXPECT_EQ(index.kept_by_pair(), times_rounds(c.kept));
      // Not multiplied by the rounds, because these are pair numbers and do not depend on how many
      // faces there are.
      EXPECT_EQ(index.shadowed_by(), c.shadowed_by);
      if (threads == 1) {
        one = faces;
      } else {
        EXPECT_EQ(faces.bytes, one.bytes);
      }
    }
  }
}

}  // namespace
}  // namespace skarnel
