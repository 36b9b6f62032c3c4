// The write-back through its file-system seam: every call made to fail in
// turn, and after each failure the map holds all of its old bytes or all of
// its new ones.
#include "map/write_back.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "tests/test_util.h"

namespace skarnel {
namespace {

// Passes every call to the real file system, except that call number
// `fail_at` (from 1) fails with EIO, and links may be made to fail with
// EXDEV as if the backup lay on another file system.
class FailingFileSystem final : public FileSystem {
 public:
  FailingFileSystem(int fail_at, bool links_cross_devices)
      : fail_at_(fail_at), links_cross_devices_(links_cross_devices) {}

  int calls() const { return calls_; }

  int open_read(const std::string& path) override { return fail() ? -1 : real().open_read(path); }
  int make_temporary(std::string* path_template) override {
    return fail() ? -1 : real().make_temporary(path_template);
  }
  ssize_t read(int fd, void* buffer, std::size_t size) override {
    return fail() ? -1 : real().read(fd, buffer, size);
  }
  ssize_t write(int fd, const void* buffer, std::size_t size) override {
    // Short writes, so the loop that finishes them is exercised too.
    return fail() ? -1 : real().write(fd, buffer, size > 1000 ? 1000 : size);
  }
  int change_mode(int fd, mode_t mode) override {
    return fail() ? -1 : real().change_mode(fd, mode);
  }
  int sync(int fd) override { return fail() ? -1 : real().sync(fd); }
  int close(int fd) override {
    // A failed close still releases the descriptor, as on Linux.
    const bool failing = fail();
    const int result = real().close(fd);
    if (failing) errno = EIO;
    return failing ? -1 : result;
  }
  int stat(const std::string& path, struct stat* info) override {
    return fail() ? -1 : real().stat(path, info);
  }
  int link(const std::string& from, const std::string& to) override {
    if (fail()) return -1;
    if (links_cross_devices_) {
      errno = EXDEV;
      return -1;
    }
    return real().link(from, to);
  }
  int rename(const std::string& from, const std::string& to) override {
    return fail() ? -1 : real().rename(from, to);
  }
  int remove(const std::string& path) override { return fail() ? -1 : real().remove(path); }
  int sync_directory(const std::string& path) override {
    return fail() ? -1 : real().sync_directory(path);
  }

 private:
  static FileSystem& real() { return real_file_system(); }
  bool fail() {
    if (++calls_ != fail_at_) return false;
    errno = EIO;
    return true;
  }

  int fail_at_;
  bool links_cross_devices_;
  int calls_ = 0;
};

MapImage image_of(const std::string& bytes) {
  MapImage image;
  image.bytes.reset(new std::uint8_t[bytes.size()]);
  std::memcpy(image.bytes.get(), bytes.data(), bytes.size());
  image.size = bytes.size();
  return image;
}

std::string pattern(std::size_t size, char seed) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<char>(seed + static_cast<char>(i % 61));
  }
  return bytes;
}

struct Scenario {
  const char* what;
  bool old_backup;
  bool links_cross_devices;
};

TEST(WriteBackWithBackup, EveryFailurePointLeavesOldOrNewBytes) {
  const std::string old_map = pattern(5000, 'a');
  const std::string new_map = pattern(5000, 'A');
  const std::string older_backup = pattern(300, '0');
  const MapImage image = image_of(new_map);

  for (const Scenario& s :
       {Scenario{"no old backup", false, false}, Scenario{"old backup", true, false},
        Scenario{"backup copied across devices", true, true}}) {
    SCOPED_TRACE(s.what);
    // How many calls a run makes when none fails.
    int clean_calls = 0;
    {
      testing::ScopedTempDir dir;
      testing::write_file("m.bsp", old_map);
      FailingFileSystem fs(0, s.links_cross_devices);
      std::string err;
      ASSERT_TRUE(write_back_with_backup(image, "m.bsp", fs, &err)) << err;
      clean_calls = fs.calls();
    }
    ASSERT_GT(clean_calls, 8);
    for (int fail_at = 1; fail_at <= clean_calls; ++fail_at) {
      SCOPED_TRACE("call " + std::to_string(fail_at) + " fails");
      testing::ScopedTempDir dir;
      testing::write_file("m.bsp", old_map);
      if (s.old_backup) testing::write_file("m.bak", older_backup);
      FailingFileSystem fs(fail_at, s.links_cross_devices);
      std::string err;
      const bool ok = write_back_with_backup(image, "m.bsp", fs, &err);

      const std::string map_now = testing::read_file("m.bsp");
      EXPECT_TRUE(map_now == old_map || map_now == new_map);
      if (ok) {
        EXPECT_EQ(err, "");
        EXPECT_EQ(map_now, new_map);
        EXPECT_EQ(testing::read_file("m.bak"), old_map);
      } else {
        EXPECT_EQ(map_now, old_map);
        EXPECT_TRUE(err == "Error: Cannot write file m.bsp\n" ||
                    err == "Error: Cannot make backup m.bak\n")
            << err;
        if (testing::file_exists("m.bak")) {
          const std::string backup = testing::read_file("m.bak");
          EXPECT_TRUE(backup == old_map || backup == older_backup);
        }
      }
      // A failed removal of a temporary file is the one thing that may
      // leave one behind; every other failure cleans up.
      std::vector<std::string> files = testing::list_folder();
      std::vector<std::string> expected = {"m.bsp"};
      if (testing::file_exists("m.bak")) expected.insert(expected.begin(), "m.bak");
      if (files != expected) {
        EXPECT_EQ(files.size(), expected.size() + 1) << "more than one stray file";
      }
    }
  }
}

TEST(WriteBackWithBackup, RefusesABackupNameThatIsTheMapItself) {
  testing::ScopedTempDir dir;
  const std::string old_map = pattern(400, 'a');
  const MapImage image = image_of(pattern(400, 'A'));
  testing::write_file("arena1.bak", old_map);
  ASSERT_EQ(mkdir("x.d", 0755), 0);
  testing::write_file("x.bak", old_map);
  testing::write_file("linked.bsp", old_map);
  ASSERT_EQ(symlink("linked.bsp", "linked.bak"), 0);
  for (const std::string path : {"arena1.bak", "x.d/../x.bak", "linked.bsp"}) {
    SCOPED_TRACE(path);
    std::string err;
    EXPECT_FALSE(write_back_with_backup(image, path, real_file_system(), &err));
    EXPECT_EQ(err, "Error: " + path + " is its own backup name\n");
    EXPECT_EQ(testing::read_file(path), old_map);
  }
  EXPECT_EQ(testing::list_folder(),
            (std::vector<std::string>{"arena1.bak", "linked.bak", "linked.bsp", "x.bak", "x.d"}));
}

}  // namespace
}  // namespace skarnel
