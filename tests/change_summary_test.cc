/*
 * Checks the text that reports a rename run: where each pair came from, what it did to the faces,
 * and the closing total. The second test builds three pair lists and four faces by hand, lets a
 * PairIndex rename the faces in memory, and formats the summary from that index. The renaming must
 * come before the formatting, or there would be no counts to report.
 */
#include "textures/change_summary.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/map_fixture.h"

namespace skarnel {
namespace {

// `places` runs parallel to `texts`: entry i is the argument or line number of pair i.
SwapList list_of(const std::vector<std::pair<std::string, std::string>>& texts,
                 const std::vector<std::int64_t>& places) {
  SwapList list;
  for (const auto& [from, to] : texts) {
    SwapPair& pair = list.pairs.emplace_back();
    store_name(&pair.from, from);
    store_name(&pair.to, to);
  }
  list.places = places;
  return list;
}

TEST(FormatPairPlace, CountsArgumentsAndLinesIn64Bits) {
  const std::vector<std::pair<std::pair<std::string, std::int64_t>, std::string>> cases = {
      {{"", 2}, "argument 2"},
      {{"swaps.txt", 1}, "swaps.txt:1"},
      // Past what 32 bits hold: a swap file of more than 2^31 lines.
      {{"swaps.txt", 2147483648}, "swaps.txt:2147483648"},
      {{"big.map", 4294967301}, "big.map:4294967301"},
      {{"big.map", 9223372036854775807}, "big.map:9223372036854775807"},
  };
  for (const auto& [place, text] : cases) {
    EXPECT_EQ(format_pair_place(place.first, place.second), text);
  }
}

TEST(FormatChangeSummary, ListsEveryPairInLookupOrderThenTheTotal) {
  const SwapList command_line = list_of({{"wall", "brick"}}, {2});
  // 'wall' is also in the command-line list, which stands first in `lists`, so this pair must lose
  // to argument 2.
  const SwapList swap_file = list_of({{"wall", "stone"}, {"sky", "night"}}, {3, 2147483649});
  const SwapList default_file = list_of({{"floor", "tiles"}}, {7});
  const PairLists lists = {PairList{&command_line, ""}, PairList{&swap_file, "swaps.txt"},
                           PairList{&default_file, "skarnel.map"}};
  PairIndex index(lists);
  testing::MapFixture fixture;
  for (const char* name : {"wall", "floor", "wall", "roof"}) {
    fixture.faces.push_back(testing::name_field(name));
  }
  testing::Bytes faces;
  for (const TextureName& name : fixture.faces) {
    faces.insert(faces.end(), name.begin(), name.end());
    // Zeros fill the rest of each face record, so that the records lie back to back in the buffer.
    faces.insert(faces.end(), kFaceRestSize, 0);
  }
  // Both 'wall' faces and the 'floor' face match, while 'roof' has no pair: 2 + 1 = 3.
  const std::int64_t renamed = index.apply(faces.data(), fixture.faces.size());
  ASSERT_EQ(renamed, 3);
  const std::string pairs =
      "argument 2: 'wall' -> 'brick': renamed 2 faces\n"
      "swaps.txt:3: 'wall' -> 'stone': shadowed by argument 2\n"
      "swaps.txt:2147483649: 'sky' -> 'night': matched no face\n"
      "skarnel.map:7: 'floor' -> 'tiles': renamed 1 face\n";
  EXPECT_EQ(format_change_summary(lists, index, 4, false), pairs + "Renamed 3 of 4 faces\n");
  EXPECT_EQ(format_change_summary(lists, index, 4, true),
            pairs + "Dry run: would rename 3 of 4 faces; nothing was written\n");
}

}  // namespace
}  // namespace skarnel
