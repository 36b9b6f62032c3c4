// Kills the tool (SIGKILL) at many points of a replace run on a large map:
// each time the map path must hold all of the old bytes or all of the new.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/map_fixture.h"
#include "tests/test_util.h"

namespace skarnel {
namespace {

int wait_for(int pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

TEST(KillSafety, TheMapIsAlwaysWholeOldOrWholeNew) {
  testing::ScopedTempDir dir;
  constexpr std::size_t kFaces = 60000;  // about 10 MB
  std::vector<std::string> old_names;
  std::vector<std::string> new_names;
  for (std::size_t i = 0; i < kFaces; ++i) {
    old_names.push_back("textures/old/" + std::to_string(i % 500));
    new_names.push_back("textures/new/" + std::to_string(i % 500));
  }
  const std::string old_map = testing::as_string(testing::build_map(old_names));
  const std::string new_map = testing::as_string(testing::build_map(new_names));
  std::string swaps;
  for (int i = 0; i < 500; ++i) {
    swaps += "textures/old/" + std::to_string(i) + " textures/new/" + std::to_string(i) + "\n";
  }
  testing::write_file("swaps.txt", swaps);

  // Time one whole run, to spread the kills over it.
  testing::write_file("m.bsp", old_map);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(wait_for(testing::start_tool({"-f", "swaps.txt", "m.bsp"})), 0);
  const auto whole = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(testing::read_file("m.bsp"), new_map);

  constexpr int kPoints = 30;
  int old_seen = 0;
  int new_seen = 0;
  for (int point = 0; point <= kPoints; ++point) {
    SCOPED_TRACE("kill point " + std::to_string(point));
    for (const std::string& name : testing::list_folder()) {
      if (name != "swaps.txt") std::filesystem::remove(name);
    }
    testing::write_file("m.bsp", old_map);
    const int pid = testing::start_tool({"-f", "swaps.txt", "m.bsp"});
    std::this_thread::sleep_for(whole * point / kPoints);
    kill(pid, SIGKILL);
    wait_for(pid);
    const std::string map = testing::read_file("m.bsp");
    ASSERT_TRUE(map == old_map || map == new_map);
    (map == old_map ? old_seen : new_seen) += 1;
    if (testing::file_exists("m.bak")) {
      EXPECT_EQ(testing::read_file("m.bak"), old_map);
    }
  }
  std::printf("kill points: %d found the old map, %d the new\n", old_seen, new_seen);
}

}  // namespace
}  // namespace skarnel
