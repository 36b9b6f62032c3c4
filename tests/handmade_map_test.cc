// A map whose every byte is written out by hand in tests/data/handmade.hex,
// with its report and its renamed bytes written out beside it. Nothing here
// is built from the tool's own format constants, so a wrong constant (a
// lump's offset and length swapped, the wrong lump) fails these tests.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "tests/test_util.h"

namespace skarnel {
namespace {

// The bytes of a listing: pairs of hex digits, "XX*N" for N bytes XX, and
// comments from '#' to the end of the line.
std::string bytes_of_listing(const std::string& listing) {
  std::string bytes;
  std::size_t at = 0;
  const auto digit = [&](char c) {
    const int value =
        std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::toupper(c) - 'A' + 10;
    EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(c))) << "at " << at;
    return value;
  };
  while (at < listing.size()) {
    const char c = listing[at];
    if (c == '#') {
      while (at < listing.size() && listing[at] != '\n') ++at;
    } else if (std::isspace(static_cast<unsigned char>(c))) {
      ++at;
    } else {
      const char byte = static_cast<char>(digit(listing[at]) * 16 + digit(listing[at + 1]));
      at += 2;
      std::size_t times = 1;
      if (at < listing.size() && listing[at] == '*') {
        times = 0;
        while (++at < listing.size() && std::isdigit(static_cast<unsigned char>(listing[at]))) {
          times = times * 10 + static_cast<std::size_t>(listing[at] - '0');
        }
      }
      bytes.append(times, byte);
    }
  }
  return bytes;
}

const std::string& handmade_map() {
  static const std::string bytes =
      bytes_of_listing(testing::read_file(SKARNEL_TEST_DATA "/handmade.hex"));
  return bytes;
}

TEST(HandmadeMap, TheListingHoldsTheBytesItsCommentsCount) {
  EXPECT_EQ(handmade_map().size(), 640U);
  EXPECT_EQ(handmade_map().substr(0, 4), "IBSP");
  EXPECT_EQ(handmade_map().substr(144, 19), std::string("textures/base/wall\0", 19));
  EXPECT_EQ(handmade_map().substr(636), "END!");
  EXPECT_EQ(bytes_of_listing("00 ff*3 # 12\n4A"), std::string("\0\xFF\xFF\xFF\x4A", 5));
}

TEST(HandmadeMap, ReportMatchesTheTableWrittenOut) {
  testing::ScopedTempDir dir;
  testing::write_file("handmade.bsp", handmade_map());
  const testing::ToolResult result = testing::run_tool({"-l", "handmade.bsp"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, testing::read_file(SKARNEL_TEST_DATA "/handmade_report.txt"));
  EXPECT_EQ(testing::read_file("handmade.bsp"), handmade_map());
}

TEST(HandmadeMap, RenamedBytesMatchTheListingWrittenOut) {
  const std::string renamed =
      bytes_of_listing(testing::read_file(SKARNEL_TEST_DATA "/handmade_renamed.hex"));
  ASSERT_EQ(renamed.size(), handmade_map().size());
  testing::ScopedTempDir dir;
  testing::write_file("handmade.bsp", handmade_map());
  const testing::ToolResult result =
      testing::run_tool({"handmade.bsp", "textures/base/wall", "brick"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, testing::kBannerText);
  EXPECT_EQ(testing::read_file("handmade.bsp"), renamed);
  EXPECT_EQ(testing::read_file("handmade.bak"), handmade_map());
}

}  // namespace
}  // namespace skarnel
