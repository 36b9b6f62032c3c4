/*
 * Runs console_text over a table of byte strings and compares the UTF-16 it returns with the
 * expected text. Well-formed UTF-8 has to come out decoded, while a byte outside any valid
 * sequence goes through the function passed as second argument, here marked, so that 0xE9 shows as
 * U+E0E9.
 */
#include "console/console_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace skarnel {
namespace {

// Marks each byte shown on its own, so that the tests see which ones were.
char16_t marked(unsigned char byte) { return static_cast<char16_t>(0xE000 + byte); }

struct ConsoleTextCase {
  const char* what;
  // Holds its own length, so the NUL row can pass 3 and keep the bytes after the zero.
  std::string bytes;
  std::u16string shown;
};

TEST(ConsoleText, DecodesUtf8AndShowsEveryOtherByteOnItsOwn) {
  // A malformed sequence yields one mark for each of its bytes: ED A0 80 gives three.
  const std::vector<ConsoleTextCase> cases = {
      {"ASCII", "maps/a.bsp\n", u"maps/a.bsp\n"},
      {"empty", "", u""},
      {"two bytes", "\xC3\x84rena", u"\u00C4rena"},
      {"three bytes", "\xE2\x82\xAC", u"\u20AC"},
      {"four bytes, a surrogate pair", "\xF0\x9F\x97\xBA", u"\U0001F5FA"},
      {"the largest code point", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
      {"a Latin-1 name", "caf\xE9.bsp", u"caf\uE0E9.bsp"},
      {"a lone continuation byte", "a\x80z", u"a\uE080z"},
      {"overlong two bytes", "\xC0\xAF", u"\uE0C0\uE0AF"},
      {"overlong three bytes", "\xE0\x80\xAF", u"\uE0E0\uE080\uE0AF"},
      {"a surrogate", "\xED\xA0\x80", u"\uE0ED\uE0A0\uE080"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", u"\uE0F4\uE090\uE080\uE080"},
      {"no such lead byte", "\xF8\x88\x80\x80\x80", u"\uE0F8\uE088\uE080\uE080\uE080"},
      {"cut off at the end", "x\xE2\x82", u"x\uE0E2\uE082"},
      {"cut off by ASCII", "\xE2\x82z", u"\uE0E2\uE082z"},
      {"NUL", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
  };
  for (const ConsoleTextCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(console_text(c.bytes, marked), c.shown);
  }
}

}  // namespace
}  // namespace skarnel
