/*
 * Checks how names made of arbitrary bytes are written as TSV fields and JSON members. The table
 * gives the exact output of both writers, and decode_tsv_field turns the TSV back into the
 * original bytes, which shows that nothing was lost. An exhaustive test repeats that round trip
 * for byte pairs, while the last two tests pin down what the decoder refuses and where
 * is_valid_utf8 draws its limits.
 */
#include "textures/name_escape.h"
#include "tests/tsv_decode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace skarnel {
namespace {

struct EscapeCase {
  const char* what;
  std::string bytes;
  std::string tsv;
  std::string json;  // the whole member with key "k"
};

// In JSON each stray byte becomes U+FFFD (EF BF BD), which loses its value, so a second member
// with the suffix _hex carries the whole name: "a\xC2" gives 61c2. Valid UTF-8 gets no such
// member. Some literals are split because a hex escape takes every hex digit after it: "\x9B"
// followed directly by "b" would be read as one escape.
std::vector<EscapeCase> escape_cases() {
  using std::string;
  return {
      {"plain", "textures/base_wall/a", "textures/base_wall/a", R"("k":"textures/base_wall/a")"},
      {"empty", "", "", R"("k":"")"},
      {"TAB, newline, return, backslash", "a\tb\nc\rd\\e", R"(a\tb\nc\rd\\e)",
       R"("k":"a\u0009b\u000ac\u000dd\\e")"},
      {"quote and space", "say \"hi\"", "say \"hi\"", R"("k":"say \"hi\"")"},
      {"controls and delete", string("\x01\x1f\x7f", 3), R"(\x01\x1f\x7f)",
       R"("k":"\u0001\u001f\u007f")"},
      {"valid UTF-8 stands as it is", "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
       "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
       "\"k\":\"\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\""},
      {"C1 controls are escaped",
       "a\xC2\x9B"
       "b\xC2\xA0",
       R"(a\xc2\x9bb)"
       "\xC2\xA0",
       "\"k\":\"a\\u009bb\xC2\xA0\""},
      // Only C2 80 to C2 9F is a C1 control: a lone C2 is a stray byte, and
      // the byte after it stands as it is.
      {"a lone C2 before a letter", "\xC2z", R"(\xc2z)",
       "\"k\":\"\xEF\xBF\xBDz\",\"k_hex\":\"c27a\""},
      {"a lone C2 before a control", "\xC2\x01", R"(\xc2\x01)",
       "\"k\":\"\xEF\xBF\xBD\\u0001\",\"k_hex\":\"c201\""},
      {"a lone C2 at the end", "a\xC2", R"(a\xc2)", "\"k\":\"a\xEF\xBF\xBD\",\"k_hex\":\"61c2\""},
      {"C2 80 and C2 9F are C1 controls", "\xC2\x80\xC2\x9F", R"(\xc2\x80\xc2\x9f)",
       R"("k":"\u0080\u009f")"},
      {"a lone high byte", "wall\xE9", R"(wall\xe9)",
       "\"k\":\"wall\xEF\xBF\xBD\",\"k_hex\":\"77616c6ce9\""},
      {"a sequence cut short", "\xE2\x82", R"(\xe2\x82)",
       "\"k\":\"\xEF\xBF\xBD\xEF\xBF\xBD\",\"k_hex\":\"e282\""},
      {"an overlong slash", "\xC0\xAF", R"(\xc0\xaf)",
       "\"k\":\"\xEF\xBF\xBD\xEF\xBF\xBD\",\"k_hex\":\"c0af\""},
      {"a surrogate", "\xED\xA0\x80", R"(\xed\xa0\x80)",
       "\"k\":\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\",\"k_hex\":\"eda080\""},
      {"past U+10FFFF", "\xF4\x90\x80\x80", R"(\xf4\x90\x80\x80)",
       "\"k\":\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\",\"k_hex\":\"f4908080\""},
      {"a text that looks escaped", R"(\x41\t)", R"(\\x41\\t)", R"("k":"\\x41\\t")"},
  };
}

TEST(NameEscape, TsvAndJsonOfEachKindOfByte) {
  for (const EscapeCase& c : escape_cases()) {
    SCOPED_TRACE(c.what);
    // Both writers append to their string, so each case starts with empty ones.
    std::string tsv;
    append_tsv_field(&tsv, c.bytes);
    EXPECT_EQ(tsv, c.tsv);
    std::string json;
    append_json_member(&json, "k", c.bytes);
    EXPECT_EQ(json, c.json);
    std::string back;
    ASSERT_TRUE(testing::decode_tsv_field(tsv, &back));
    EXPECT_EQ(back, c.bytes);
  }
}

// Pairs matter because the escaping of a byte can depend on its neighbour: C2 9B is escaped as a
// control, while C2 A0 stands as it is. All 65,536 pairs are tried, and the ASSERT checks stop at
// the first bad one.
TEST(NameEscape, EveryByteAndEveryPairOfBytesComesBackFromTsv) {
  std::string bytes(2, '\0');
  for (int first = 0; first < 256; ++first) {
    for (int second = 0; second < 256; ++second) {
      bytes[0] = static_cast<char>(first);
      bytes[1] = static_cast<char>(second);
      std::string tsv;
      append_tsv_field(&tsv, bytes);
      // Nothing in a field may end it or its row.
      ASSERT_EQ(tsv.find_first_of(std::string("\t\n\r\0", 4)), std::string::npos) << tsv;
      std::string back;
      ASSERT_TRUE(testing::decode_tsv_field(tsv, &back));
      ASSERT_EQ(back, bytes) << first << " " << second;
    }
  }
}

TEST(NameEscape, MalformedTsvEscapesAreRefused) {
  // In turn: a backslash with nothing after it, an unknown letter, too few hex digits, a digit
  // that is not hex in either place, and a capital X.
  for (const std::string field : {"\\", "a\\", "\\q", "\\x", "\\x4", "\\x4g", "\\xg4", "\\X41"}) {
    SCOPED_TRACE(field);
    std::string bytes;
    EXPECT_FALSE(testing::decode_tsv_field(field, &bytes));
  }
  // Hex digits are accepted in either case: 4A and 4a are both 0x4A, the letter J.
  std::string bytes;
  ASSERT_TRUE(testing::decode_tsv_field("\\x4A\\x4a", &bytes));
  EXPECT_EQ(bytes, "JJ");
}

TEST(NameEscape, Utf8Validity) {
  struct Utf8Case {
    std::string text;
    bool valid;
  };
  // The valid sequences sit on the edges of the encoding: U+0080, U+07FF, U+0800, U+D7FF, U+E000,
  // U+10000 and U+10FFFF. The refused ones lie just past them, such as E0 9F BF, an overlong
  // U+07FF, or are a lone continuation byte or a lead byte without its continuation.
  const std::vector<Utf8Case> cases = {
      {"", true},
      {"abc", true},
      {"\xC2\x80", true},
      {"\xDF\xBF", true},
      {"\xE0\xA0\x80", true},
      {"\xED\x9F\xBF", true},
      {"\xEE\x80\x80", true},
      {"\xF0\x90\x80\x80", true},
      {"\xF4\x8F\xBF\xBF", true},
      {"\x80", false},
      {"\xC1\xBF", false},
      {"\xE0\x9F\xBF", false},
      {"\xED\xA0\x80", false},
      {"\xF0\x8F\xBF\xBF", false},
      {"\xF4\x90\x80\x80", false},
      {"\xF5\x80\x80\x80", false},
      {"\xC3", false},
      {"\xC3(", false},
  };
  for (const Utf8Case& c : cases) {
    // The leading :: is needed, since plain testing means skarnel::testing here. PrintToString
    // makes malformed bytes readable in the trace.
    SCOPED_TRACE(::testing::PrintToString(c.text));
    EXPECT_EQ(is_valid_utf8(c.text), c.valid);
  }
}

}  // namespace
}  // namespace skarnel
