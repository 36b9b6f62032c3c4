// The undo stack: room reserved for several maps' steps before any is made.
#include "map/undo_stack.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/faulty_file_system.h"
#include "tests/test_util.h"

namespace skarnel {
namespace {

TEST(UndoStack, RoomReservedForEarlierStepsStaysReservedAndEveryStepIsUndone) {
  testing::ScopedTempDir dir;
  testing::FaultyFileSystem fs;
  {
    UndoStack undo(fs);
    // Three maps reserve their room first, as a run over many maps
    // prepares them all, and make their steps later, more for some maps
    // than for others.
    for (int map = 0; map < 3; ++map) undo.reserve(4);
    for (int step = 0; step < 12; ++step) {
      const std::string name = "step" + std::to_string(step);
      testing::write_file(name, name);
      undo.push(UndoAction{UndoAction::Kind::kRemove, name, {}});
    }
  }
  EXPECT_TRUE(testing::list_folder().empty());
}

}  // namespace
}  // namespace skarnel
