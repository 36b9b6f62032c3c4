// The write-back with allocation number N failing, for every N: this
// program replaces the global operator new, so it is a test program of its
// own (the operators are in failing_allocator.cc). Between two calls of the file-system seam a run
// allocates too (names, undo actions); a failure there must leave every file as before the run,
// like a failure of any call does. Only the write-back's own allocations
// are counted: the counter is armed around it alone.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "files/run_signals.h"
#include "map/bsp_format.h"
#include "map/map_file.h"
#include "map/write_back.h"
#include "tests/failing_allocator.h"
#include "tests/map_fixture.h"
#include "tests/test_util.h"

namespace skarnel {
namespace {

const FaceVisitor kRenameAll = [](std::uint8_t* records, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    std::uint8_t* field = records + i * kFaceRecordSize;
    std::memset(field, 0, kNameFieldSize);
    std::memcpy(field, "new", 4);
  }
};

struct Outcome {
  bool thrown = false;
  bool failed = false;
  long allocations = 0;
};

Outcome write_back_failing_at(long fail_at, BackupMode mode) {
  MapFile map;
  if (open_map(real_file_system(), "m.bsp", MapLock::kExclusive, &map)) {
    ADD_FAILURE() << "the map does not open";
    return {};
  }
  Outcome outcome;
  {
    testing::FailingAllocation armed(fail_at);
    try {
      outcome.failed =
          write_back_with_backup(real_file_system(), machine_signals(), map, mode, kRenameAll)
              .has_value();
    } catch (const std::bad_alloc&) {
      outcome.thrown = true;
    }
    outcome.allocations = armed.made();
  }
  close_map(real_file_system(), &map);
  return outcome;
}

TEST(AllocationFailure, AtEveryAllocationOfAWriteBackEveryFileStaysAsItWas) {
  const std::string old_map =
      testing::as_string(testing::build_map(std::vector<std::string>(300, "old")));
  const std::string new_map =
      testing::as_string(testing::build_map(std::vector<std::string>(300, "new")));
  struct Case {
    const char* what;
    BackupMode mode;
    bool old_backup;
  };
  for (const Case& c : {Case{"simple, an old backup", BackupMode::kSimple, true},
                        Case{"simple, no old backup", BackupMode::kSimple, false},
                        Case{"numbered, an old backup", BackupMode::kNumbered, true}}) {
    SCOPED_TRACE(c.what);
    testing::ScopedTempDir dir;
    const auto prepare = [&] {
      std::vector<std::pair<std::string, std::string>> files = {{"m.bsp", old_map}};
      if (c.old_backup) files.emplace_back("m.bak", testing::kOlderBackup);
      testing::reset_folder(files);
    };
    testing::Snapshot done = {{"m.bsp", new_map}, {"m.bak", old_map}};
    if (c.mode == BackupMode::kNumbered && c.old_backup) {
      done["m.bak.~1~"] = testing::kOlderBackup;
    }
    const std::vector<std::pair<std::string, std::string>> labels = {{"<old map>", old_map},
                                                                     {"<new map>", new_map}};
    prepare();
    const Outcome clean = write_back_failing_at(0, c.mode);
    ASSERT_FALSE(clean.thrown || clean.failed);
    ASSERT_EQ(testing::labelled(testing::snapshot_folder(), labels),
              testing::labelled(done, labels));
    ASSERT_GT(clean.allocations, 10);
    int thrown = 0;
    for (long fail_at = 1; fail_at <= clean.allocations; ++fail_at) {
      SCOPED_TRACE("allocation " + std::to_string(fail_at) + " fails");
      prepare();
      const testing::Snapshot before = testing::snapshot_folder();
      const Outcome outcome = write_back_failing_at(fail_at, c.mode);
      thrown += outcome.thrown ? 1 : 0;
      // Out of memory before the commit undoes every step; after it, the
      // tidying gives up quietly, and the next run's recovery finishes it.
      const testing::Snapshot now = testing::snapshot_folder();
      if (outcome.thrown || outcome.failed) {
        EXPECT_EQ(testing::labelled(now, labels), testing::labelled(before, labels));
      } else if (now != done) {
        MapFile map;
        ASSERT_EQ(open_map(real_file_system(), "m.bsp", MapLock::kExclusive, &map), std::nullopt);
        (void)recover_beside(real_file_system(), map, RecoveryMode::kRepair);
        close_map(real_file_system(), &map);
        EXPECT_EQ(testing::labelled(testing::snapshot_folder(), labels),
                  testing::labelled(done, labels));
      }
    }
    std::printf("%s: %ld allocations, %d of them failing ended the run\n", c.what,
                clean.allocations, thrown);
    EXPECT_GT(thrown, 0);
  }
}

}  // namespace
}  // namespace skarnel
