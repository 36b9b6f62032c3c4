#include "map/backup_path.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace skarnel {
namespace {

TEST(BackupPathFor, CutsTheFileNameAtItsFirstDotAndKeepsTheFolder) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"arena1.bsp", "arena1.bak"},
      {"maps/arena1.bsp", "maps/arena1.bak"},
      {"arena1.final.bsp", "arena1.bak"},
      {"./arena1.bsp", "./arena1.bak"},
      {"../arena1.bsp", "../arena1.bak"},
      {"maps.old/arena1.bsp", "maps.old/arena1.bak"},
      {"/home/u/.game/maps/a.bsp", "/home/u/.game/maps/a.bak"},
      {"maps/arena", "maps/arena.bak"},
      {"maps/.hidden.bsp", "maps/.hidden.bak"},
      {".hidden", ".hidden.bak"},
      {"arena1.bak", "arena1.bak"},  // refused by the write-back as its own backup
      {"/a.bsp", "/a.bak"},
  };
  for (const auto& [map_path, backup] : cases) {
    EXPECT_EQ(backup_path_for(map_path), backup) << map_path;
  }
}

TEST(NumberedBackups, AreNamedAndRecognisedByTheirNumber) {
  EXPECT_EQ(numbered_backup_path("maps/a.bak", 1), "maps/a.bak.~1~");
  EXPECT_EQ(numbered_backup_path("a.bak", 12), "a.bak.~12~");
  const std::vector<std::pair<std::string, unsigned long>> cases = {
      {"a.bak.~1~", 1}, {"a.bak.~12~", 12}, {"a.bak.~0~", 0},  {"a.bak.~01~", 0},
      {"a.bak.~~", 0},  {"a.bak.~x~", 0},   {"a.bak.~1", 0},   {"a.bak~1~", 0},
      {"b.bak.~1~", 0}, {"a.bak", 0},       {"a.bak.~1~~", 0}, {"a.bak.~99999999999~", 0},
  };
  for (const auto& [name, number] : cases) {
    EXPECT_EQ(numbered_backup_number("a.bak", name), number) << name;
  }
}

}  // namespace
}  // namespace skarnel
