// The report job run from outside, compared with a table written by hand.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/map_fixture.h"
#include "tests/test_util.h"

namespace skarnel {
namespace {

// Ten faces hold six distinct names: wall_b three times, floor and concrete_dark twice each, the
// others once. Wall_b differs only in case, concrete_dark_b begins with another whole name, and
// one name is empty, so the count is tried against case folding, prefix matches and dropped
// empties.
const std::vector<std::string> kFaces = {"wall_b",
                                         "floor",
                                         "wall_b",
                                         "Wall_b",
                                         "textures/base_wall/concrete_dark",
                                         "floor",
                                         "",
                                         "wall_b",
                                         "textures/base_wall/concrete_dark_b",
                                         "textures/base_wall/concrete_dark"};

TEST(ReportEndToEnd, PrintsTheSortedTableAndTouchesNothing) {
  const std::string expected = testing::read_file(SKARNEL_TEST_DATA "/report_expected.txt");
  testing::ScopedTempDir dir;
  const std::string map = testing::as_string(testing::build_map(kFaces));
  testing::write_file("m.bsp", map);
  // Without -l the last two arguments would rename wall_b to x. Here the map must keep its bytes,
  // and the folder listing below would show a backup or temporary file.
  const testing::ToolResult result = testing::run_tool({"-l", "m.bsp", "wall_b", "x"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, expected);
  EXPECT_EQ(testing::read_file("m.bsp"), map);
  EXPECT_EQ(testing::list_folder(), std::vector<std::string>{"m.bsp"});
}

#if !defined(_WIN32)  // /dev/full
TEST(ReportEndToEnd, AReportThatCannotBeWrittenIsAFailure) {
  testing::ScopedTempDir dir;
  testing::write_file("m.bsp", testing::build_map(kFaces));
  // The two failures differ: /dev/full opens normally and refuses the data when it is written,
  // while a closed output has no open descriptor at all.
  for (const bool closed : {false, true}) {
    SCOPED_TRACE(closed ? "standard output closed" : "standard output full");
    testing::ToolRun run;
    run.args = {"-l", "m.bsp"};
    run.stdout_path = closed ? "" : "/dev/full";
    run.close_stdout = closed;
    const testing::ToolResult result = testing::run_tool(run);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "Error: Cannot write to standard output\n");
  }
}
#endif

}  // namespace
}  // namespace skarnel
