// The machine's own file system, as the code above the seam sees it: each
// failure the write-back, the recovery and the opening of maps tell apart
// comes back as the same kind on every system.
#include "files/file_system.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "map/claim_name.h"
#include "tests/test_util.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace skarnel {
namespace {

struct KindCase {
  const char* what;
  std::function<FileError(FileSystem&)> call;
  FileError kind;
};

// A call that opens hands its descriptor back, closed here so that no case
// leaves one open.
FileError opened(FileSystem& fs, FileError result, int fd) {
  if (result == FileError::kNone) (void)fs.close(fd);
  return result;
}

TEST(FileSystemSeam, EachFailureComesBackAsItsKind) {
  testing::ScopedTempDir dir;
  testing::write_file("here", "eleven bytes");
  testing::write_file("taken", "x");
  const std::vector<KindCase> cases = {
    {"open a name that does not exist",
     [](FileSystem& fs) {
       int fd = -1;
       return opened(fs, fs.open_read("gone", OpenWait::kNonBlocking, &fd), fd);
     },
     FileError::kNotFound},
    {"open a name in a folder that does not exist",
     [](FileSystem& fs) {
       int fd = -1;
       return opened(fs, fs.open_read("no_folder/here", OpenWait::kNonBlocking, &fd), fd);
     },
     FileError::kNotFound},
    {"make a new file under a name that is taken",
     [](FileSystem& fs) {
       int fd = -1;
       return opened(fs, fs.open_new("taken", &fd), fd);
     },
     FileError::kExists},
    {"look at a name that does not exist",
     [](FileSystem& fs) {
       FileInfo info;
       return fs.stat_path("gone", &info);
     },
     FileError::kNotFound},
    {"look at a link's own name that does not exist",
     [](FileSystem& fs) {
       FileInfo info;
       return fs.stat_link("gone", &info);
     },
     FileError::kNotFound},
    {"look at a descriptor that is not open",
     [](FileSystem& fs) {
       FileInfo info;
       return fs.stat_fd(1000000, &info);
     },
     FileError::kFailed},
    {"list a folder that does not exist",
     [](FileSystem& fs) {
       std::vector<std::string> names;
       return fs.list_folder("no_folder", &names);
     },
     FileError::kNotFound},
    {"rename a name that does not exist", [](FileSystem& fs) { return fs.rename("gone", "other"); },
     FileError::kNotFound},
    {"remove a name that does not exist", [](FileSystem& fs) { return fs.remove("gone"); },
     FileError::kNotFound},
    {"rename onto a taken name without replacing it",
     [](FileSystem& fs) { return rename_no_replace(fs, "here", "taken"); }, FileError::kExists},
    {"read from a descriptor that is not open",
     [](FileSystem& fs) {
       char byte = 0;
       std::size_t count = 0;
       return fs.read(1000000, &byte, 1, &count);
     },
     FileError::kFailed},
#if defined(_WIN32)
    // A second name of a file is never made here: the write-back copies.
    {"link a file", [](FileSystem& fs) { return fs.link("here", "second"); },
     FileError::kUnsupported},
#else
    {"link onto a taken name", [](FileSystem& fs) { return fs.link("here", "taken"); },
     FileError::kExists},
#endif
  };
  for (const KindCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.call(real_file_system()), c.kind);
  }
  // Nothing a failed call was asked for was done.
  EXPECT_EQ(testing::read_file("here"), "eleven bytes");
  EXPECT_EQ(testing::read_file("taken"), "x");
}

// Reads at an offset leave the place where reads in sequence go on.
TEST(FileSystemSeam, ReadsSayHowMuchTheyMovedAndZeroAtTheEnd) {
  testing::ScopedTempDir dir;
  testing::write_file("here", "eleven bytes");
  FileSystem& fs = real_file_system();
  int fd = -1;
  ASSERT_EQ(fs.open_read("here", OpenWait::kBlocking, &fd), FileError::kNone);
  char buffer[64] = {};
  std::size_t count = 99;
  EXPECT_EQ(fs.read_at(fd, buffer, sizeof buffer, 7, &count), FileError::kNone);
  EXPECT_EQ(std::string(buffer, count), "bytes");
  EXPECT_EQ(fs.read_at(fd, buffer, sizeof buffer, 12, &count), FileError::kNone);
  EXPECT_EQ(count, 0U);
  EXPECT_EQ(fs.read(fd, buffer, 6, &count), FileError::kNone);
  EXPECT_EQ(std::string(buffer, count), "eleven");
  EXPECT_EQ(fs.close(fd), FileError::kNone);
}

// A copy inside the system reads from the offset it is given and writes at
// the target's position, which moves on, so that it and writes can be mixed;
// none is copied from the end. Windows makes no such copies.
TEST(FileSystemSeam, ACopyInsideTheSystemWritesAtThePositionAndMovesIt) {
  testing::ScopedTempDir dir;
  testing::write_file("here", "eleven bytes");
  FileSystem& fs = real_file_system();
  int from = -1;
  int to = -1;
  ASSERT_EQ(fs.open_read("here", OpenWait::kBlocking, &from), FileError::kNone);
  ASSERT_EQ(fs.open_new("copy", &to), FileError::kNone);
  std::size_t count = 99;
  ASSERT_EQ(fs.write(to, "<", 1, &count), FileError::kNone);
  const FileError copied = fs.copy_range(from, 7, to, 64, &count);
#if defined(_WIN32)
  EXPECT_EQ(copied, FileError::kUnsupported);
  EXPECT_EQ(count, 0U);
#else
  // Where the system has no such call, or refuses it here, the write-back
  // reads and writes instead.
  if (copied == FileError::kUnsupported) {
    EXPECT_EQ(count, 0U);
  } else {
    EXPECT_EQ(copied, FileError::kNone);
    EXPECT_EQ(count, 5U);
    EXPECT_EQ(fs.copy_range(from, 12, to, 64, &count), FileError::kNone);
    EXPECT_EQ(count, 0U);
    ASSERT_EQ(fs.write(to, ">", 1, &count), FileError::kNone);
    EXPECT_EQ(fs.close(to), FileError::kNone);
    to = -1;
    EXPECT_EQ(testing::read_file("copy"), "<bytes>");
  }
#endif
  if (to >= 0) {
    EXPECT_EQ(fs.close(to), FileError::kNone);
  }
  EXPECT_EQ(fs.close(from), FileError::kNone);
}

TEST(FileSystemSeam, AClaimOnALockSomeoneHoldsWouldWait) {
  testing::ScopedTempDir dir;
  testing::write_file("held", "x");
  FileSystem& fs = real_file_system();
  int holder = -1;
  ASSERT_EQ(fs.open_read("held", OpenWait::kNonBlocking, &holder), FileError::kNone);
  ASSERT_EQ(fs.lock(holder, LockMode::kExclusive), FileError::kNone);
  // Another thread stands for another run: locks are not taken twice by
  // one holder anywhere, and some systems let a thread take its own again.
  FileError claim = FileError::kNone;
  std::thread other([&fs, &claim] {
    int fd = -1;
    if (fs.open_read("held", OpenWait::kNonBlocking, &fd) != FileError::kNone) {
      claim = FileError::kNone;
      return;
    }
    claim = fs.lock(fd, LockMode::kClaim);
    (void)fs.close(fd);
  });
  other.join();
  EXPECT_EQ(claim, FileError::kWouldWait);
  EXPECT_EQ(fs.close(holder), FileError::kNone);
}

#if defined(_WIN32)
TEST(FileSystemSeam, AFileAnotherProgramHoldsWithoutSharingIsInUse) {
  testing::ScopedTempDir dir;
  testing::write_file("held", "x");
  const HANDLE held =
      CreateFileW(L"held", GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  FileSystem& fs = real_file_system();
  int fd = -1;
  EXPECT_EQ(fs.open_read("held", OpenWait::kNonBlocking, &fd), FileError::kInUse);
  EXPECT_EQ(fd, -1);
  EXPECT_EQ(fs.remove("held"), FileError::kInUse);
  CloseHandle(held);
}
#endif

}  // namespace
}  // namespace skarnel
