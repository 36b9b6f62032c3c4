#include "files/path.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "map/backup_path.h"
#include "textures/swap_file.h"

namespace skarnel {
namespace {

struct PathCase {
  std::string path;
  std::string folder;  // folder_of
  std::string inside;  // path_in(folder, "x")
  std::string backup;  // backup_path_for
  std::string swaps;   // default_swap_file_path
};

TEST(Paths, FolderFileNameAndTheNamesMadeBeside) {
  // clang-format off
  const std::vector<PathCase> cases = {
      {"a.bsp", ".", "./x", "a.bak", "a.map"},
      {"maps/a.bsp", "maps", "maps/x", "maps/a.bak", "maps/a.map"},
      {"maps//a.bsp", "maps", "maps/x", "maps//a.bak", "maps//a.map"},
      {"/a.bsp", "/", "/x", "/a.bak", "/a.map"},
      {"./tools/skarnel", "./tools", "./tools/x", "./tools/skarnel.bak", "./tools/skarnel.map"},
#if defined(_WIN32)
      {"C:\\tools\\skarnel.exe", "C:\\tools", "C:\\tools\\x", "C:\\tools\\skarnel.bak", "C:\\tools\\skarnel.map"},
      {"D:\\my.tools\\skarnel.exe", "D:\\my.tools", "D:\\my.tools\\x", "D:\\my.tools\\skarnel.bak", "D:\\my.tools\\skarnel.map"},
      {"C:\\a.bsp", "C:\\", "C:\\x", "C:\\a.bak", "C:\\a.map"},
      {"C:a.bsp", "C:", "C:x", "C:a.bak", "C:a.map"},
      {"maps.v2\\a.bsp", "maps.v2", "maps.v2/x", "maps.v2\\a.bak", "maps.v2\\a.map"},
      {"C:/maps/.hidden.bsp", "C:/maps", "C:/maps/x", "C:/maps/.hidden.bak", "C:/maps/.hidden.map"},
      // The separator a folder uses last joins a name to it.
      {"C:\\maps/a.bsp", "C:\\maps", "C:\\maps\\x", "C:\\maps/a.bak", "C:\\maps/a.map"},
      {"C:/maps\\a.bsp", "C:/maps", "C:/maps/x", "C:/maps\\a.bak", "C:/maps\\a.map"},
      // Paths that go to the system as they are take no '/'.
      {"\\\\?\\C:\\maps\\a.bsp", "\\\\?\\C:\\maps", "\\\\?\\C:\\maps\\x", "\\\\?\\C:\\maps\\a.bak", "\\\\?\\C:\\maps\\a.map"},
      {"\\\\?\\C:\\a.bsp", "\\\\?\\C:\\", "\\\\?\\C:\\x", "\\\\?\\C:\\a.bak", "\\\\?\\C:\\a.map"},
      {"\\\\?\\UNC\\server\\share\\a.bsp", "\\\\?\\UNC\\server\\share\\", "\\\\?\\UNC\\server\\share\\x", "\\\\?\\UNC\\server\\share\\a.bak", "\\\\?\\UNC\\server\\share\\a.map"},
      // A share is part of the folder, never a file name, whatever its dots.
      {"\\\\server\\share\\maps\\a.bsp", "\\\\server\\share\\maps", "\\\\server\\share\\maps\\x", "\\\\server\\share\\maps\\a.bak", "\\\\server\\share\\maps\\a.map"},
      {"\\\\server\\share\\a.bsp", "\\\\server\\share\\", "\\\\server\\share\\x", "\\\\server\\share\\a.bak", "\\\\server\\share\\a.map"},
      {"\\\\files.lan\\maps.v2\\a", "\\\\files.lan\\maps.v2\\", "\\\\files.lan\\maps.v2\\x", "\\\\files.lan\\maps.v2\\a.bak", "\\\\files.lan\\maps.v2\\a.map"},
      {"//server/share/a.bsp", "//server/share/", "//server/share/x", "//server/share/a.bak", "//server/share/a.map"},
#else
      // A backslash is a name character here, so these are bare file names.
      {"C:\\tools\\skarnel.exe", ".", "./x", "C:\\tools\\skarnel.bak", "C:\\tools\\skarnel.map"},
      {"D:\\my.tools\\skarnel.exe", ".", "./x", "D:\\my.tools\\skarnel.bak", "D:\\my.tools\\skarnel.map"},
#endif
  };
  // clang-format on
  for (const PathCase& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(folder_of(c.path), c.folder);
    EXPECT_EQ(path_in(folder_of(c.path), "x"), c.inside);
    EXPECT_EQ(backup_path_for(c.path), c.backup);
    EXPECT_EQ(default_swap_file_path(c.path), c.swaps);
  }
}

}  // namespace
}  // namespace skarnel
