/*
 * Checks how a map path turns into its backup path, and how a backup number is added to that path
 * and read back from a file name, row by row with the failing input printed.
 */
#include "map/backup_path.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace skarnel {
namespace {

// Only a dot inside the file name counts, so "maps.old/arena1.bsp" keeps its folder and
// "maps/noext" just gains ".bak". A dot that opens the name starts no extension: ".hidden" becomes
// ".hidden.bak", not ".bak".
TEST(BackupPathFor, CutsTheFileNameAtItsLastDotAndKeepsTheFolder) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"arena1.bsp", "arena1.bak"},
      {"maps/arena1.bsp", "maps/arena1.bak"},
      {"arena1.final.bsp", "arena1.final.bak"},
      {"dm1.v2.bsp", "dm1.v2.bak"},
      {"./arena1.bsp", "./arena1.bak"},
      {"../arena1.bsp", "../arena1.bak"},
      {"maps.old/arena1.bsp", "maps.old/arena1.bak"},
      {"/home/u/.game/maps/a.bsp", "/home/u/.game/maps/a.bak"},
      {"maps/noext", "maps/noext.bak"},
      {"maps/.hidden.bsp", "maps/.hidden.bak"},
      {".hidden", ".hidden.bak"},
      {"a.bak", "a.bak"},  // refused by the write-back as its own backup
      {"a.bak.bsp", "a.bak.bak"},
      {"a.", "a.bak"},
      {"/a.bsp", "/a.bak"},
  };
  for (const auto& [map_path, backup] : cases) {
    EXPECT_EQ(backup_path_for(map_path), backup) << map_path;
  }
}

TEST(NumberedBackups, AreNamedAndRecognisedByNumbersOfAnyLength) {
  EXPECT_EQ(numbered_backup_path("maps/a.bak", 1), "maps/a.bak.~1~");
  EXPECT_EQ(numbered_backup_path("a.bak", 12), "a.bak.~12~");
  EXPECT_EQ(numbered_backup_path("a.bak", 18446744073709551615ULL), "a.bak.~18446744073709551615~");
  const std::optional<std::uint64_t> none;
  // The digits must fill the whole gap between ".~" and the closing "~"; leading zeros are
  // allowed. A number too big for 64 bits stops at the maximum: 18446744073709551616, one past it,
  // must not wrap to 0 and pass for a low number.
  const std::vector<std::pair<std::string, std::optional<std::uint64_t>>> cases = {
      {"a.bak.~1~", 1},
      {"a.bak.~12~", 12},
      {"a.bak.~0~", 0},
      {"a.bak.~01~", 1},
      {"a.bak.~0000000000000000000000000007~", 7},
      {"a.bak.~999999999~", 999999999},
      {"a.bak.~99999999999999999999~", 18446744073709551615ULL},  // beyond 64 bits
      {"a.bak.~18446744073709551615~", 18446744073709551615ULL},
      {"a.bak.~18446744073709551616~", 18446744073709551615ULL},
      {"a.bak.~~", none},
      {"a.bak.~x~", none},
      {"a.bak.~1x~", none},
      {"a.bak.~1", none},
      {"a.bak~1~", none},
      {"b.bak.~1~", none},
      {"a.bak", none},
      {"a.bak.~1~~", none},
      {"a.bak.~-1~", none},
  };
  for (const auto& [name, number] : cases) {
    EXPECT_EQ(numbered_backup_number("a.bak", name), number) << name;
  }
}

}  // namespace
}  // namespace skarnel
