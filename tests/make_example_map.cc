// Writes the example map: 420 faces over a few dozen texture names, the way
// a small arena uses them (many walls and floors, a few trims and effects).
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/map_fixture.h"
#include "tests/test_util.h"

// Fills a list of 420 face names by drawing from a fixed table with a small seeded generator, then
// has build_map turn the list into a map and writes it to the path given as the only argument. The
// seed and the table are constants, so each run draws the same names in the same order. Reordering
// the table changes the weights as well as the names, because a name's chance of being drawn
// depends on its index.
int main(int argc, char** argv) {
  if (argc != 2) {
    (void)std::fputs("usage: make_example_map <output.bsp>\n", stderr);
    return 1;
  }
  const std::vector<std::string> names = {
      "textures/base_wall/concrete_dark",
      "textures/base_wall/concrete",
      "textures/base_wall/metalfloor_wall",
      "textures/base_wall/basewall01",
      "textures/base_floor/diamond2c",
      "textures/base_floor/clangdark",
      "textures/base_floor/tilefloor7",
      "textures/base_floor/pjgrate1",
      "textures/base_trim/border11",
      "textures/base_trim/spiderbit4",
      "textures/base_trim/techborder",
      "textures/base_trim/pewter_shiney",
      "textures/base_light/ceil1_38",
      "textures/base_light/patch10_pj_lite",
      "textures/base_light/light1blue",
      "textures/base_support/support1shiny",
      "textures/base_support/x_support",
      "textures/gothic_block/blocks15",
      "textures/gothic_block/blocks18c",
      "textures/gothic_floor/largerblock3b",
      "textures/gothic_trim/baseboard09_e",
      "textures/gothic_wall/streaks",
      "textures/liquids/lavahell",
      "textures/liquids/slime1",
      "textures/sfx/flame1",
      "textures/sfx/beam",
      "textures/sfx/teleporter",
      "textures/skies/nightsky",
      "textures/common/caulk",
      "textures/common/clip",
      "textures/common/trigger",
      "textures/common/hint",
      "textures/common/nodraw",
      "noshader",
  };
  std::vector<std::string> faces;
  std::uint32_t state = 12345;
  for (int face = 0; face < 420; ++face) {
    state = state * 1103515245U + 12345U;
    // The high half of the state is used because the low bits of such a generator repeat after
    // short cycles. A roll of 52 gives 6 + 52 % 14 = 16, the seventeenth name.
    const std::uint32_t roll = (state >> 16U) % 100U;
    // Skewed choice: the first names carry most of the faces.
    const std::size_t pick = roll < 50   ? roll % 6
                             : roll < 85 ? 6 + roll % 14
                                         : (state >> 8U) % names.size();
    faces.push_back(names[pick]);
  }
  skarnel::testing::write_file(argv[1], skarnel::testing::build_map(faces));
  return 0;
}
