/*
 * Checks how 64-byte name fields are compared, padded, hashed, measured and stored. A name ends at
 * its first NUL or fills the whole field, so the cases gather at that edge: 0, 63 and 64
 * characters, and stray bytes after the NUL. Fields are padded before they are hashed or tested
 * for equality, so that one name has one form.
 */
#include "textures/texture_name.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/map_fixture.h"

namespace skarnel {
namespace {

struct EqualityCase {
  const char* what;
  TextureName a;
  TextureName b;
  bool equal;
};

TEST(TextureName, EqualityStopsAtTheTerminator) {
  using testing::name_field;
  using testing::name_field_with_garbage;
  const std::string k63(63, 'x');
  const std::vector<EqualityCase> cases = {
      {"same", name_field("wall"), name_field("wall"), true},
      {"case", name_field("wall"), name_field("Wall"), false},
      {"prefix", name_field("wall"), name_field("wall_b"), false},
      {"garbage after the terminator", name_field_with_garbage("wall", "xyz"),
       name_field_with_garbage("wall", "abc"), true},
      {"empty names", name_field(""), name_field_with_garbage("", "junk"), true},
      {"63 characters", name_field(k63), name_field(k63), true},
      {"63 against 64 characters", name_field(k63), testing::unterminated_field('x'), false},
      {"64 characters", testing::unterminated_field('x'), testing::unterminated_field('x'), true},
      {"last byte differs", testing::unterminated_field('x'),
       [] {
         // Two names alike in 63 bytes, to catch a comparison that stops one byte early.
         TextureName f = testing::unterminated_field('x');
         f[63] = 'y';
         return f;
       }(),
       false},
      {"high bytes", name_field("\xFF\x80"), name_field("\xFF\x80"), true},
  };
  for (const EqualityCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Lookups compare and hash padded fields: a padded copy where a field
    // has other bytes after its NUL, the field itself otherwise.
    TextureName a;
    TextureName b;
    pad_field(c.a.data(), a.data());
    pad_field(c.b.data(), b.data());
    // A field counts as padded exactly when padding leaves it unchanged: "wall" followed by NUL
    // and "xyz" does not, 64 times 'x' does.
    EXPECT_EQ(field_is_padded(c.a.data()), c.a == a);
    EXPECT_EQ(field_is_padded(c.b.data()), c.b == b);
    EXPECT_EQ(fields_equal(a.data(), b.data()), c.equal);
    EXPECT_EQ(fields_equal(b.data(), a.data()), c.equal);
    // compare_names gets the raw fields, so it has to stop at the NUL by itself.
    EXPECT_EQ(compare_names(c.a.data(), c.b.data()) == 0, c.equal);
    if (c.equal) {
      // Equal names must meet in every hash index.
      EXPECT_EQ(hash_field(a.data()), hash_field(b.data()));
    }
  }
}

// The same keys from every build: the SSE2 and 128-bit paths and the plain
// ones (SKARNEL_PORTABLE) must agree, or names would meet in one build's
// index and miss in another's.
TEST(TextureName, KeysAreTheSameInEveryBuild) {
  const std::vector<std::pair<TextureName, std::uint64_t>> cases = {
      {testing::name_field(""), 0x610E85C72C88CE9EULL},
      {testing::name_field("a"), 0x6835C93DCB31731CULL},
      {testing::name_field("textures/base_wall/concrete_dark"), 0x48C4A87A81926466ULL},
      {testing::name_field(std::string(63, 'q')), 0xF69350B80FE3DD1CULL},
      {testing::unterminated_field('z'), 0xB00DBC6DDB3ECB6BULL},
      {testing::name_field("\xFF\x80\x01"), 0x4A9ED58713C6613CULL},
  };
  for (const auto& [field, hash] : cases) {
    SCOPED_TRACE(std::string(name_text(field.data())));
    EXPECT_EQ(hash_field(field.data()), hash);
  }
  // The 128-bit product is 2^128 - 2^65 + 1: its high half is 2^64 - 2 and its low half 1, and the
  // result is the two halves XORed.
  EXPECT_EQ(fold_product(0xFFFFFFFFFFFFFFFFULL, 0xFFFFFFFFFFFFFFFFULL),
            0xFFFFFFFFFFFFFFFEULL ^ 0x0000000000000001ULL);
  EXPECT_EQ(fold_product(0x123456789ABCDEF0ULL, 0x0FEDCBA987654321ULL), 0x2317228F48165BB2ULL);
}

TEST(TextureName, LengthIsThePositionOfTheFirstNul) {
  EXPECT_EQ(name_length(testing::name_field("").data()), 0U);
  EXPECT_EQ(name_length(testing::name_field_with_garbage("abc", "defg").data()), 3U);
  EXPECT_EQ(name_length(testing::name_field(std::string(63, 'a')).data()), 63U);
  // Without a NUL the length ends at the field's size, with no read beyond it.
  EXPECT_EQ(name_length(testing::unterminated_field('a').data()), 64U);
}

TEST(TextureName, StoreNameRefusesWhatDoesNotFit) {
  TextureName name;
  // The filler shows that a refused store leaves the first byte as it was. 64 characters are
  // refused because no room is left for the NUL.
  name.fill(0xEE);
  EXPECT_FALSE(store_name(&name, std::string(64, 'a')));
  EXPECT_EQ(name[0], 0xEE);
  EXPECT_TRUE(store_name(&name, std::string(63, 'a')));
  EXPECT_EQ(name[62], 'a');
  EXPECT_EQ(name[63], 0);
  EXPECT_TRUE(store_name(&name, "ab"));
  EXPECT_EQ(name_text(name.data()), "ab");
  EXPECT_EQ(name[2], 0);
  // This byte held 'a' from the 63-character name, so a zero here shows that a shorter name clears
  // the old tail and does not just end it.
  EXPECT_EQ(name[40], 0);
}

}  // namespace
}  // namespace skarnel
