// What a dry run says of a dead run's files against what the replace run
// after it then does: a run is killed at each call of the seam in turn (a
// child of this process that ends just before call N), then a dry run
// describes the recovery and a verbose replace run makes it. The two say
// the same steps, each once, for a map reached through a symbolic link and
// for runs over many maps in one folder; with a data format, on standard
// error.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/faulty_file_system.h"
#include "tests/killed_run.h"
#include "tests/map_fixture.h"
#include "tests/test_util.h"

namespace skarnel {
namespace {

// The recovery lines of a run's output, a dry run's reworded as the
// replace run words them.
std::vector<std::string> recovery_lines(const std::string& out) {
  const std::string would_remove = "Dry run: would remove ";
  const std::string would_restore = "Dry run: would restore ";
  std::vector<std::string> lines;
  std::istringstream stream(out);
  for (std::string line; std::getline(stream, line);) {
    if (line.rfind(would_remove, 0) == 0) {
      lines.push_back("Recovered: removed " + line.substr(would_remove.size()));
    } else if (line.rfind(would_restore, 0) == 0) {
      const std::string rest = line.substr(would_restore.size());
      const std::string from = " from an interrupted run";
      lines.push_back("Recovered: " + rest.substr(0, rest.size() - from.size()) +
                      " restored from an interrupted run");
    } else if (line.rfind("Recovered: ", 0) == 0) {
      lines.push_back(line);
    }
  }
  return lines;
}

struct Layout {
  const char* what;
  void (*make)();
  std::vector<std::string> maps;  // as given to the runs
};

void make_linked() {
  std::filesystem::create_directory("sub");
  testing::write_file("sub/m.bsp", testing::wall_map());
  testing::write_file("link.bak", std::string(testing::kOlderBackup));
  std::filesystem::create_symlink("sub/m.bsp", "link.bsp");
}

void make_two() {
  testing::write_file("a.bsp", testing::wall_map());
  testing::write_file("b.bsp", testing::wall_map());
  testing::write_file("a.bak", std::string(testing::kOlderBackup));
}

void make_two_linked() {
  make_two();
  std::filesystem::create_directory("other");
  std::filesystem::create_symlink("../b.bsp", "other/b.bsp");
}

TEST(DryRunRecovery, SaysOnceEachStepThatTheReplaceRunThenMakes) {
  const std::vector<Layout> layouts = {
      {"a map reached through a symbolic link", make_linked, {"link.bsp"}},
      {"two maps of one folder", make_two, {"--maps", "a.bsp", "b.bsp"}},
      {"two maps, one through a link from another folder",
       make_two_linked,
       {"--maps", "a.bsp", "other/b.bsp"}},
  };
  for (const Layout& layout : layouts) {
    testing::ScopedTempDir dir;
    int states = 0;
    int described = 0;
    for (int call = 1;; ++call) {
      SCOPED_TRACE(std::string(layout.what) + ": killed before call " + std::to_string(call));
      ASSERT_LT(call, 100000) << "the run never ends";
      testing::reset_folder({{"s.txt", "wall brick\n"}});
      layout.make();
      std::vector<std::string> args = {"-f", "s.txt"};
      args.insert(args.end(), layout.maps.begin(), layout.maps.end());
      if (!testing::killed_at(args, call)) break;
      ++states;
      std::vector<std::string> dry_args = args;
      dry_args.insert(dry_args.begin(), "--dry-run");
      testing::FaultyFileSystem dry_fs;
      const testing::Snapshot before = testing::snapshot_folder();
      const testing::ToolResult dry = testing::run_in_process(dry_args, dry_fs);
      EXPECT_EQ(dry.status, 0) << dry.err;
      EXPECT_EQ(testing::snapshot_folder(), before);
      // With a data format standard output holds the data alone: the same
      // steps go to standard error.
      std::vector<std::string> data_args = dry_args;
      data_args.insert(data_args.begin(), "--format=tsv");
      testing::FaultyFileSystem data_fs;
      const testing::ToolResult data = testing::run_in_process(data_args, data_fs);
      EXPECT_EQ(data.status, 0) << data.err;
      EXPECT_EQ(recovery_lines(data.err), recovery_lines(dry.out));
      EXPECT_EQ(recovery_lines(data.out), std::vector<std::string>{});
      std::vector<std::string> verbose_args = args;
      verbose_args.insert(verbose_args.begin(), "--verbose");
      testing::FaultyFileSystem fs;
      const testing::ToolResult run = testing::run_in_process(verbose_args, fs);
      EXPECT_EQ(run.status, 0) << run.err;
      // The same steps; a dry run may find another map's dead run from an
      // earlier map of the folder than the replace run, which holds every
      // map of the run locked while it repairs.
      const std::vector<std::string> said = recovery_lines(dry.out);
      std::vector<std::string> said_sorted = said;
      std::vector<std::string> done = recovery_lines(run.out);
      std::sort(said_sorted.begin(), said_sorted.end());
      std::sort(done.begin(), done.end());
      EXPECT_EQ(said_sorted, done) << dry.out << "\n---\n" << run.out;
      described += said.empty() ? 0 : 1;
      for (std::size_t i = 0; i < said.size(); ++i) {
        for (std::size_t j = 0; j < i; ++j) EXPECT_NE(said[i], said[j]);
      }
    }
    std::printf("%s: %d kill states, %d of them described\n", layout.what, states, described);
    EXPECT_GT(described, 0) << layout.what;
  }
}

}  // namespace
}  // namespace skarnel
