// The progress line on a clock of the test's own: when it appears, how
// often it is redrawn, what it says and how it is erased.
#include "app/progress.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace skarnel {
namespace {

using std::chrono::milliseconds;

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20U;

// What was written to a temporary file since the last call.
class Captured {
 public:
  Captured() : file_(std::tmpfile()) {}
  Captured(const Captured&) = delete;
  Captured& operator=(const Captured&) = delete;
  ~Captured() { (void)std::fclose(file_); }
  std::FILE* file() { return file_; }
  // read_ is the offset the last call reached. Flush what the writer still has buffered, read from
  // there to the end, then go back to the end, where the code under test writes next.
  std::string take() {
    (void)std::fflush(file_);
    std::string text;
    (void)std::fseek(file_, static_cast<long>(read_), SEEK_SET);
    char buffer[4096];
    for (std::size_t got = 0; (got = std::fread(buffer, 1, sizeof buffer, file_)) > 0;) {
      text.append(buffer, got);
    }
    read_ += text.size();
    (void)std::fseek(file_, 0, SEEK_END);
    return text;
  }

 private:
  std::FILE* file_;
  std::size_t read_ = 0;
};

// Time stands still until a test adds to now. The function handed out holds a pointer to this
// object, so the clock must outlive the Progress that uses it; the tests declare it first.
struct FakeClock {
  Progress::Clock::time_point now{};
  Progress::Now function() {
    return [this] { return now; };
  }
};

TEST(Progress, AppearsAfterASecondAndIsRedrawnAtMostTenTimesASecond) {
  Captured err;
  FakeClock clock;
  Progress progress(err.file(), clock.function());
  progress.start(10 * kMiB, 3, Progress::Numbered::kYes);
  progress.start_map(2, "maps/dm2.bsp");
  clock.now += milliseconds(999);
  progress.advance(kMiB);
  EXPECT_EQ(err.take(), "");
  // At exactly one second the line appears, and it counts the bytes of the silent call at 999 ms
  // too: 1 + 1 MiB in 1 s.
  clock.now += milliseconds(1);
  progress.advance(kMiB);
  EXPECT_EQ(err.take(), "\rmap 2 of 3: maps/dm2.bsp, 2.0 of 10.0 MiB, 2.0 MiB/s");
  clock.now += milliseconds(99);
  progress.advance(kMiB / 2);
  EXPECT_EQ(err.take(), "");
  clock.now += milliseconds(1);
  progress.advance(kMiB / 2);
  // 3 MiB in 1.1 s; a line as long as the last needs no padding.
  EXPECT_EQ(err.take(), "\rmap 2 of 3: maps/dm2.bsp, 3.0 of 10.0 MiB, 2.7 MiB/s");

  // A call every millisecond for two seconds draws at most 20 times.
  int draws = 0;
  for (int ms = 0; ms < 2000; ++ms) {
    clock.now += milliseconds(1);
    progress.advance(1);
    const std::string drawn = err.take();
    if (!drawn.empty()) ++draws;
  }
  // The last drawing was at 1.1 s, so the next ones fall at 1.2 s, 1.3 s and so on to 3.1 s: 20.
  // The lower bound also needs a line drawn when its text is unchanged, as at 2.9 s, 3.0 s and 3.1
  // s, which all say 3.0 MiB at 1.0 MiB/s.
  EXPECT_GE(draws, 19);
  EXPECT_LE(draws, 20);
}

TEST(Progress, IsErasedBeforeOtherOutputAndDrawnAgainAfterIt) {
  Captured err;
  FakeClock clock;
  Progress progress(err.file(), clock.function());
  progress.start(2 * kMiB, 1, Progress::Numbered::kNo);
  progress.start_map(1, "big.bsp");
  progress.clear();
  EXPECT_EQ(err.take(), "");  // nothing shown, nothing to erase
  clock.now += milliseconds(2000);
  progress.advance(kMiB);
  const std::string line = "big.bsp, 1.0 of 2.0 MiB, 0.5 MiB/s";
  EXPECT_EQ(err.take(), "\r" + line);
  progress.clear();
  EXPECT_EQ(err.take(), "\r" + std::string(line.size(), ' ') + "\r");
  progress.clear();
  EXPECT_EQ(err.take(), "");
  // Past the total, the count stops at it.
  clock.now += milliseconds(2000);
  progress.advance(5 * kMiB);
  EXPECT_EQ(err.take(), "\rbig.bsp, 2.0 of 2.0 MiB, 0.5 MiB/s");
}

TEST(Progress, AShorterLineCoversTheLongerOneBeforeIt) {
  Captured err;
  FakeClock clock;
  Progress progress(err.file(), clock.function());
  progress.start(2000 * kMiB, 12, Progress::Numbered::kYes);
  progress.start_map(9, "maps/long_name.bsp");
  clock.now += milliseconds(1000);
  progress.advance(1000 * kMiB);
  const std::string first = "map 9 of 12: maps/long_name.bsp, 1000.0 of 2000.0 MiB, 1000.0 MiB/s";
  EXPECT_EQ(err.take(), "\r" + first);
  progress.start_map(10, "a.bsp");
  clock.now += milliseconds(1000);
  // No new bytes, but a drawing is due. The speed covers the whole run, not this map: 1000 MiB in
  // 2 s. The text is 54 long after one of 67, so 13 blanks follow, and the erase below must still
  // cover 67.
  progress.advance(0);
  const std::string second = "map 10 of 12: a.bsp, 1000.0 of 2000.0 MiB, 500.0 MiB/s";
  EXPECT_EQ(err.take(), "\r" + second + std::string(first.size() - second.size(), ' '));
  progress.clear();
  EXPECT_EQ(err.take(), "\r" + std::string(first.size(), ' ') + "\r");
}

TEST(Progress, KeepsTheEndOfALongPathWithinSeventyNineColumns) {
  Captured err;
  FakeClock clock;
  Progress progress(err.file(), clock.function());
  progress.start(kMiB, 2, Progress::Numbered::kYes);
  // Each "é" is two bytes; the path is cut where a character begins.
  std::string e10;
  for (int i = 0; i < 10; ++i) e10 += "\xC3\xA9";
  progress.start_map(1, "/home/user/games/mod/" + e10 + "/maps/arena_final2.bsp");
  clock.now += milliseconds(1000);
  progress.advance(kMiB);
  const std::string drawn = err.take();
  EXPECT_EQ(drawn, "\rmap 1 of 2: ..." + e10.substr(6) +
                       "/maps/arena_final2.bsp, 1.0 of 1.0 MiB, 1.0 MiB/s");
  EXPECT_LE(drawn.size() - 1, 79U);
}

TEST(Progress, IsNotDrawnAgainOnceStopped) {
  Captured err;
  FakeClock clock;
  Progress progress(err.file(), clock.function());
  progress.start(2 * kMiB, 1, Progress::Numbered::kNo);
  progress.start_map(1, "big.bsp");
  clock.now += milliseconds(2000);
  progress.advance(kMiB);
  const std::string line = "big.bsp, 1.0 of 2.0 MiB, 0.5 MiB/s";
  EXPECT_EQ(err.take(), "\r" + line);
  progress.stop();
  EXPECT_EQ(err.take(), "\r" + std::string(line.size(), ' ') + "\r");
  // Long enough for a drawing to be due: after clear() the next advance would draw, after stop()
  // it must not.
  clock.now += milliseconds(2000);
  progress.advance(kMiB);
  progress.clear();
  EXPECT_EQ(err.take(), "");
}

TEST(Progress, WithoutAStreamNothingIsWritten) {
  FakeClock clock;
  Progress progress(nullptr, clock.function());
  progress.start(kMiB, 1, Progress::Numbered::kNo);
  clock.now += milliseconds(5000);
  progress.advance(kMiB);
  progress.clear();
  SUCCEED();
}

// The line leaves the terminal's last column free, however narrow the
// terminal: the path gives way first, then the line's end.
TEST(Progress, FitsTheTerminalsWidth) {
  struct Case {
    std::size_t columns;
    std::string line;
  };
  const std::vector<Case> cases = {
      {0, "map 1 of 2: maps/a_long_map_name.bsp, 1.0 of 1.0 MiB, 1.0 MiB/s"},
      {200, "map 1 of 2: maps/a_long_map_name.bsp, 1.0 of 1.0 MiB, 1.0 MiB/s"},
      {60, "map 1 of 2: ...long_map_name.bsp, 1.0 of 1.0 MiB, 1.0 MiB/s"},
      {40, "map 1 of 2: 1.0 of 1.0 MiB, 1.0 MiB/s"},
      {20, "map 1 of 2: 1.0 of "},
      {1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.columns) + " columns");
    Captured err;
    FakeClock clock;
    Progress progress(err.file(), clock.function(), [&c] { return c.columns; });
    progress.start(kMiB, 2, Progress::Numbered::kYes);
    progress.start_map(1, "maps/a_long_map_name.bsp");
    clock.now += milliseconds(1000);
    progress.advance(kMiB);
    EXPECT_EQ(err.take(), c.line.empty() ? "" : "\r" + c.line);
    progress.clear();
    EXPECT_EQ(err.take(), c.line.empty() ? "" : "\r" + std::string(c.line.size(), ' ') + "\r");
  }
}

// A map path holding control bytes reaches the terminal as TSV writes it:
// an ESC there changes no colour, a line feed breaks no line.
TEST(Progress, WritesControlBytesOfThePathAsEscapes) {
  Captured err;
  FakeClock clock;
  Progress progress(err.file(), clock.function(), [] { return std::size_t{0}; });
  progress.start(kMiB, 1, Progress::Numbered::kNo);
  progress.start_map(1, "red\x1b[31m\nmap\t\\.bsp");
  clock.now += milliseconds(1000);
  progress.advance(kMiB);
  EXPECT_EQ(err.take(), "\rred\\x1b[31m\\nmap\\t\\\\.bsp, 1.0 of 1.0 MiB, 1.0 MiB/s");
}

}  // namespace
}  // namespace skarnel
