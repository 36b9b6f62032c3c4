// The progress line on a pseudo-terminal: whole runs in this process with
// standard error on the terminal's far end, on a clock of the test's own
// that jumps ahead at one read. Off a terminal the same runs write nothing
// of it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/run.h"
#include "tests/faulty_file_system.h"
#include "tests/map_fixture.h"
#include "tests/test_util.h"

namespace skarnel {
namespace {

using testing::kBannerText;

// A pseudo-terminal whose far end is a stream a run can write to.
class PseudoTerminal {
 public:
  PseudoTerminal() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    const int far_end = open(ptsname(master_), O_RDWR | O_NOCTTY);
    if (far_end >= 0) stream_ = fdopen(far_end, "w");
    (void)fcntl(master_, F_SETFL, O_NONBLOCK);
  }
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;
  ~PseudoTerminal() {
    if (stream_ != nullptr) (void)std::fclose(stream_);
    if (master_ >= 0) (void)close(master_);
  }
  std::FILE* stream() { return stream_; }
  void set_columns(unsigned short columns) const {
    winsize size{};
    size.ws_row = 24;
    size.ws_col = columns;
    (void)ioctl(master_, TIOCSWINSZ, &size);
  }
  // Everything written to the far end so far.
  std::string take() const {
    std::string text;
    char buffer[4096];
    for (ssize_t got = 0; (got = read(master_, buffer, sizeof buffer)) > 0;) {
      text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
  }

 private:
  int master_ = -1;
  std::FILE* stream_ = nullptr;
};

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

std::string contents(std::FILE* file) {
  (void)std::fflush(file);
  std::rewind(file);
  std::string text;
  char buffer[4096];
  for (std::size_t got = 0; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) {
    text.append(buffer, got);
  }
  (void)std::fclose(file);
  return text;
}

// Runs the tool's entry with standard error on `terminal` (a temporary file
// when null), its clock moving 1.2 s ahead at read number `slow_read`, and
// failing call number `fail_at` (none when 0).
Outcome run_slowly(const std::vector<std::string>& args, int slow_read, PseudoTerminal* terminal,
                   int fail_at = 0) {
  testing::FaultyFileSystem fs(fail_at);
  // Read on the run's threads: a count of nanoseconds, atomic.
  std::atomic<std::int64_t> nanoseconds{0};
  const RunClock clock = [&nanoseconds] {
    return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(nanoseconds.load()));
  };
  int reads = 0;
  fs.before_call = [&](int, const std::string& what) {
    if (what == "read_at" && ++reads == slow_read) nanoseconds += 1200000000;
  };
  std::vector<const char*> argv{"skarnel"};
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  std::FILE* out = std::tmpfile();
  std::FILE* err = terminal != nullptr ? terminal->stream() : std::tmpfile();
  Outcome outcome;
  outcome.status = run_skarnel(static_cast<int>(argv.size()), argv.data(), out, err, fs, fs, clock);
  outcome.out = contents(out);
  outcome.err = terminal != nullptr ? terminal->take() : contents(err);
  return outcome;
}

TEST(ProgressOnATerminal, ShowsTheMapAndTheBytesThenErasesTheLine) {
  testing::ScopedTempDir dir;
  std::vector<std::string> names;
  for (int i = 0; i < 20000; ++i) names.push_back("textures/set/" + std::to_string(i % 300));
  // 20,000 faces of 164 bytes: about 3.1 MiB each, read in 5,000-byte pieces.
  for (const char* map : {"a.bsp", "b.bsp", "c.bsp"}) {
    testing::write_file(map, testing::build_map(names));
  }
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int slow_read;
    std::string line_start;
  };
  const std::vector<Case> cases = {
      {"report over maps",
       {"-l", "--maps", "a.bsp", "b.bsp", "c.bsp"},
       900,
       "\rmap 2 of 3: b.bsp, "},
      {"dry run over maps",
       {"--dry-run", "--maps", "a.bsp", "b.bsp", "c.bsp"},
       1600,
       "\rmap 3 of 3: c.bsp, "},
      {"report of one map", {"-l", "b.bsp"}, 300, "\rb.bsp, "},
      {"replace over maps", {"--maps", "a.bsp", "b.bsp", "c.bsp"}, 900, "\rmap 2 of 3: b.bsp, "},
      {"replace of one map", {"b.bsp", "textures/set/1", "textures/set/2"}, 300, "\rb.bsp, "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PseudoTerminal terminal;
    ASSERT_NE(terminal.stream(), nullptr);
    const Outcome on_terminal = run_slowly(c.args, c.slow_read, &terminal);
    const Outcome off_terminal = run_slowly(c.args, c.slow_read, nullptr);
    EXPECT_EQ(on_terminal.status, 0);
    EXPECT_EQ(off_terminal.status, 0);
    EXPECT_EQ(on_terminal.out, off_terminal.out);
    // A report or a summary besides the banner; a quiet replace prints none.
    EXPECT_EQ(on_terminal.out != kBannerText, c.args[0] == "-l" || c.args[0] == "--dry-run");
    EXPECT_EQ(off_terminal.err, "");
    // One line at least, then the line erased: spaces between two returns.
    const std::string& drawn = on_terminal.err;
    EXPECT_EQ(drawn.rfind(c.line_start, 0), 0U) << drawn;
    EXPECT_NE(drawn.find(" MiB, "), std::string::npos);
    const std::size_t last_return = drawn.rfind('\r', drawn.size() - 2);
    ASSERT_NE(last_return, std::string::npos);
    EXPECT_EQ(drawn.back(), '\r');
    EXPECT_EQ(drawn.find_first_not_of(' ', last_return + 1), drawn.size() - 1) << drawn;
  }
}

TEST(ProgressOnATerminal, NothingOfItWithFormat) {
  testing::ScopedTempDir dir;
  std::vector<std::string> names;
  for (int i = 0; i < 20000; ++i) names.push_back("textures/set/" + std::to_string(i % 300));
  for (const char* map : {"a.bsp", "b.bsp"}) testing::write_file(map, testing::build_map(names));
  testing::write_file("s.txt", std::string("textures/set/1 textures/set/2\n"));
  const std::vector<std::vector<std::string>> runs = {
      {"--format=tsv", "-l", "--maps", "a.bsp", "b.bsp"},
      {"--format=json", "-l", "b.bsp"},
      {"--format=tsv", "--dry-run", "-f", "s.txt", "--maps", "a.bsp", "b.bsp"},
      {"--format=json", "b.bsp", "textures/set/1", "textures/set/2"},
      {"--format=tsv", "-f", "s.txt", "--maps", "a.bsp", "b.bsp"},
  };
  for (const std::vector<std::string>& args : runs) {
    SCOPED_TRACE(args[0] + " " + args[1] + " " + args[2]);
    PseudoTerminal terminal;
    ASSERT_NE(terminal.stream(), nullptr);
    const Outcome on_terminal = run_slowly(args, 300, &terminal);
    EXPECT_EQ(on_terminal.status, 0);
    EXPECT_EQ(on_terminal.err, "");
    EXPECT_NE(on_terminal.out, "");
    EXPECT_EQ(on_terminal.out.find("Skarnel"), std::string::npos);
  }
}

TEST(ProgressOnATerminal, IsErasedBeforeAMessage) {
  testing::ScopedTempDir dir;
  const std::vector<std::string> names(20000, "wall");
  testing::write_file("a.bsp", testing::build_map(names));
  testing::write_file("b.bsp", testing::build_map(names));
  const std::vector<std::string> args = {"-l", "--maps", "a.bsp", "b.bsp"};
  // The 100th read of b.bsp's faces fails, after a slow read of a.bsp's.
  testing::FaultyFileSystem clean;
  ASSERT_EQ(testing::run_in_process(args, clean).status, 0);
  // b.bsp is opened last to be read through.
  int last_open = 0;
  for (int call = 0; call < clean.calls(); ++call) {
    if (clean.detailed_log()[static_cast<std::size_t>(call)] == "open_read b.bsp") {
      last_open = call;
    }
  }
  int fail_at = 0;
  for (int call = last_open; call < clean.calls() && fail_at == 0; ++call) {
    if (clean.log()[static_cast<std::size_t>(call)] == "read_at") fail_at = call + 1 + 100;
  }
  ASSERT_NE(fail_at, 0);
  PseudoTerminal terminal;
  ASSERT_NE(terminal.stream(), nullptr);
  const Outcome outcome = run_slowly(args, 300, &terminal, fail_at);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.out, kBannerText);
  const std::string& err = outcome.err;
  ASSERT_EQ(err.rfind("\rmap 1 of 2: a.bsp, ", 0), 0U) << err;
  // The terminal turns each newline into a return and a newline.
  const std::string message = "Error: Cannot read file b.bsp\r\n";
  ASSERT_GE(err.size(), message.size());
  ASSERT_EQ(err.substr(err.size() - message.size()), message) << err;
  // Before the message: one or more drawings (a loaded machine may redraw),
  // then the widest of them overwritten with blanks.
  const std::string drawn = err.substr(0, err.size() - message.size());
  ASSERT_FALSE(drawn.empty());
  ASSERT_EQ(drawn.back(), '\r') << err;
  const std::size_t blank_start = drawn.rfind('\r', drawn.size() - 2);
  ASSERT_NE(blank_start, std::string::npos);
  const std::string blanks = drawn.substr(blank_start + 1, drawn.size() - blank_start - 2);
  std::size_t widest = 0;
  for (std::size_t at = 0; at < blank_start;) {
    const std::size_t next = drawn.find('\r', at + 1);
    const std::string line =
        drawn.substr(at + 1, (next < blank_start ? next : blank_start) - at - 1);
    EXPECT_EQ(line.rfind("map ", 0), 0U) << err;
    const std::size_t end = line.find_last_not_of(' ');
    widest = std::max(widest, end == std::string::npos ? 0 : end + 1);
    at = next < blank_start ? next : blank_start;
  }
  EXPECT_EQ(blanks, std::string(widest, ' ')) << err;
}

// The lines drawn in `err`, each from a return to the next.
std::vector<std::string> drawn_lines(const std::string& err) {
  std::vector<std::string> lines;
  for (std::size_t at = err.find('\r'); at != std::string::npos;) {
    const std::size_t next = err.find('\r', at + 1);
    lines.push_back(err.substr(at + 1, (next == std::string::npos ? err.size() : next) - at - 1));
    at = next;
  }
  return lines;
}

// On a 40-column terminal every line fits in 39 columns, so that none
// wraps and leaves a stale row at the next redraw.
TEST(ProgressOnATerminal, FitsANarrowTerminal) {
  testing::ScopedTempDir dir;
  const std::vector<std::string> names(20000, "wall");
  const std::string long_name = "a_map_with_a_long_name_in_a_folder.bsp";
  testing::write_file(long_name, testing::build_map(names));
  testing::write_file("b.bsp", testing::build_map(names));
  PseudoTerminal terminal;
  ASSERT_NE(terminal.stream(), nullptr);
  terminal.set_columns(40);
  const Outcome outcome = run_slowly({"-l", "--maps", long_name, "b.bsp"}, 300, &terminal);
  EXPECT_EQ(outcome.status, 0);
  const std::vector<std::string> lines = drawn_lines(outcome.err);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front().rfind("map 1 of 2: 1.", 0), 0U) << outcome.err;
  for (const std::string& line : lines) EXPECT_LE(line.size(), 39U) << line;
}

// A stop request during the write-back ends the run with the line erased
// and nothing said; the signal then ends the process.
TEST(ProgressOnATerminal, IsErasedWhenAStopEndsTheRun) {
  testing::ScopedTempDir dir;
  const std::vector<std::string> names(20000, "wall");
  testing::write_file("a.bsp", testing::build_map(names));
  const std::vector<std::string> args = {"a.bsp", "wall", "brick"};
  testing::FaultyFileSystem clean;
  ASSERT_EQ(testing::run_in_process(args, clean).status, 0);
  testing::reset_folder({{"a.bsp", testing::as_string(testing::build_map(names))}});
  // The last stop request looked for before the map is put in place.
  int fail_at = 0;
  for (int call = 1; call <= clean.calls(); ++call) {
    if (clean.log()[static_cast<std::size_t>(call - 1)] == "stop_requested") fail_at = call;
  }
  ASSERT_NE(fail_at, 0);
  PseudoTerminal terminal;
  ASSERT_NE(terminal.stream(), nullptr);
  const Outcome outcome = run_slowly(args, 300, &terminal, fail_at);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.out, kBannerText);
  const std::vector<std::string> lines = drawn_lines(outcome.err);
  ASSERT_GE(lines.size(), 3U) << outcome.err;
  EXPECT_EQ(lines.front().rfind("a.bsp, ", 0), 0U) << outcome.err;
  // The widest line overwritten with blanks, then a return, and no more.
  std::size_t widest = 0;
  for (std::size_t i = 0; i + 2 < lines.size(); ++i) {
    const std::size_t end = lines[i].find_last_not_of(' ');
    widest = std::max(widest, end == std::string::npos ? 0 : end + 1);
  }
  EXPECT_EQ(lines[lines.size() - 2], std::string(widest, ' ')) << outcome.err;
  EXPECT_EQ(lines.back(), "") << outcome.err;
}

}  // namespace
}  // namespace skarnel
