#include "textures/swap_file.h"

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif
#include <algorithm>
#include <string>
#include <type_traits>
#include <vector>

#include "files/forwarding_file_system.h"
#include "tests/test_util.h"
#include "tests/texture_helpers.h"

namespace skarnel {
namespace {

using testing::parse_swap_text;

using Pairs = std::vector<std::pair<std::string, std::string>>;

Pairs pairs_of(const SwapList& list) {
  Pairs pairs;
  EXPECT_EQ(list.places.size(), list.pairs.size());
  for (const SwapPair& pair : list.pairs) {
    pairs.emplace_back(name_text(pair.from.data()), name_text(pair.to.data()));
  }
  return pairs;
}

Pairs parse(const std::string& text) {
  SwapList list;
  parse_swap_text(text, &list);
  return pairs_of(list);
}

struct ScanCase {
  const char* what;
  std::string line;
  Pairs pairs;
};

std::vector<ScanCase> scan_cases() {
  const std::string k63(63, 'a');
  const std::string k64(64, 'b');
  const std::string k70(70, 'c');
  return {
      {"two names", "wall_a wall_b\n", {{"wall_a", "wall_b"}}},
      {"TAB then a third name", "wall_a\twall_b wall_c\n", {{"wall_a", "wall_b"}}},
      {"CR LF", "wall_a wall_b\r\n", {{"wall_a", "wall_b"}}},
      {"every white space", " \t\v\fa\r\n\t b \n", {}},
      {"leading white space and VT FF", " \v\fa\fb\v\n", {{"a", "b"}}},
      {"no line feed at the end", "a b", {{"a", "b"}}},
      {"comment", ";old new\n", {}},
      {"not a comment after a space", " ;old new\n", {{";old", "new"}}},
      {"semicolon inside a name", "a;b c\n", {{"a;b", "c"}}},
      {"quotes are name bytes", "\"a b\"\n", {{"\"a", "b\""}}},
      {"one name", "lonely\n", {}},
      {"empty line", "\n", {}},
      {"white space only", "  \t \r\n", {}},
      {"63 characters", k63 + " " + k63 + "\n", {{k63, k63}}},
      {"64-character from", k64 + " x\n", {}},
      {"64-character to", "x " + k64 + "\n", {}},
      {"70-character run", k70 + " x\n", {}},
      {"zero byte ends the scan", std::string("a\0b c\n", 6), {}},
      {"zero byte after two names", std::string("a b\0c\n", 6), {{"a", "b"}}},
      {"the first of two zero bytes ends the scan", std::string("a\0b c\0\n", 7), {}},
      {"high bytes", "\xC3\xA9t\xC3\xA9 summer\n", {{"\xC3\xA9t\xC3\xA9", "summer"}}},
      {"control bytes are name bytes", "a\x01 b\x7F\n", {{"a\x01", "b\x7F"}}},
  };
}

TEST(ScanSwapLine, FindsTwoNamesOrNone) {
  for (const ScanCase& c : scan_cases()) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(parse(c.line), c.pairs);
  }
}

TEST(ParseSwapText, KeepsFileOrderAndSkipsWhatGivesNoPair) {
  EXPECT_EQ(parse(""), Pairs{});
  EXPECT_EQ(parse("; only comments\n\n;and blanks\n   \n"), Pairs{});
  EXPECT_EQ(parse("a b\n; c d\nsingle\na e\r\nf g"), (Pairs{{"a", "b"}, {"a", "e"}, {"f", "g"}}));
}

// UTF-16 of `text` (ASCII and the few characters below, as UTF-8) in
// either byte order, after its mark.
std::string utf16(const std::u16string& text, bool little) {
  std::string bytes = little ? "\xFF\xFE" : "\xFE\xFF";
  for (const char16_t unit : text) {
    const auto low = static_cast<char>(unit & 0xFFU);
    const auto high = static_cast<char>(unit >> 8U);
    bytes += little ? std::string{low, high} : std::string{high, low};
  }
  return bytes;
}

std::vector<std::int64_t> lines_of(const SwapList& list) {
  std::vector<std::int64_t> lines;
  for (const LineRun& run : list.lines_without_pair) {
    EXPECT_LE(run.first, run.last);
    for (std::int64_t line = run.first; line <= run.last; ++line) lines.push_back(line);
  }
  return lines;
}

TEST(ParseSwapText, ReadsByteOrderMarksAndUtf16AsUtf8) {
  struct Case {
    const char* what;
    std::string bytes;
    Pairs pairs;
    SwapReadFailure failure;
  };
  const Pairs expected = {{"wall", "brick"}, {"\xC3\xA9t\xC3\xA9", "\xF0\x9F\x98\x80"}};
  const std::u16string text = u"wall brick\r\n\u00E9t\u00E9 \U0001F600\r\n";
  const std::vector<Case> cases = {
      {"UTF-8 with a mark", "\xEF\xBB\xBFwall brick\r\n\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80\r\n",
       expected, SwapReadFailure::kNone},
      {"UTF-16LE", utf16(text, true), expected, SwapReadFailure::kNone},
      {"UTF-16BE", utf16(text, false), expected, SwapReadFailure::kNone},
      {"a mark only", "\xEF\xBB\xBF", {}, SwapReadFailure::kNone},
      {"a UTF-16 mark only", "\xFF\xFE", {}, SwapReadFailure::kNone},
      {"a mark not at the start is a name byte",
       "a \xEF\xBB\xBF\n",
       {{"a", "\xEF\xBB\xBF"}},
       SwapReadFailure::kNone},
      {"half a mark is a name byte", "\xEF\xBB a\n", {{"\xEF\xBB", "a"}}, SwapReadFailure::kNone},
      {"a comment after a mark", "\xEF\xBB\xBF;a b\nc d\n", {{"c", "d"}}, SwapReadFailure::kNone},
      {"a UTF-16 comment", utf16(u";a b\nc d\n", true), {{"c", "d"}}, SwapReadFailure::kNone},
      {"a lone high surrogate", utf16(u"a b\n\xD800 c\n", true), {}, SwapReadFailure::kNotUtf16},
      {"a lone low surrogate", utf16(u"a b\n\xDC00\n", false), {}, SwapReadFailure::kNotUtf16},
      {"a high surrogate at the end", utf16(u"a b\n\xD83D", true), {}, SwapReadFailure::kNotUtf16},
      {"an odd byte at the end", utf16(u"a b\n", true) + "x", {}, SwapReadFailure::kNotUtf16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SwapList list;
    parse_swap_text(c.bytes, &list);
    EXPECT_EQ(pairs_of(list), c.pairs);
    EXPECT_EQ(list.failure, c.failure);
  }
  // Far past the reader's buffers, every pair and line number survives.
  std::u16string many;
  std::string plain;
  for (int i = 0; i < 20000; ++i) {
    const std::string line = "from_" + std::to_string(i) + " to_\xC3\xA9\n";
    for (const char c : "from_" + std::to_string(i) + " to_") many += static_cast<char16_t>(c);
    many += u"\u00E9\n";
    plain += line;
    if (i % 1000 == 0) {
      many += u"lonely\n";
      plain += "lonely\n";
    }
  }
  for (const bool little : {true, false}) {
    SwapList from_utf16;
    SwapList from_utf8;
    parse_swap_text(utf16(many, little), &from_utf16);
    parse_swap_text(plain, &from_utf8);
    EXPECT_EQ(pairs_of(from_utf16), pairs_of(from_utf8));
    EXPECT_EQ(from_utf16.places, from_utf8.places);
    EXPECT_EQ(lines_of(from_utf16), lines_of(from_utf8));
    EXPECT_EQ(from_utf16.pairs.size(), 20000U);
  }
}

TEST(ParseSwapText, KeepsTheLinesThatGiveNoPairInFileOrder) {
  SwapList list;
  // Line 1 a pair, 2 "a,b", 3 a lone name, 4 a TAB only, 5 a comment,
  // 6 empty (not listed: it only spaces the file out), 7 and 8 "#" lines,
  // which are pairs, 9 a name too long, 10 a long line in two reads that
  // gives no pair, 11 a pair.
  parse_swap_text("a b\na,b\nlonely\n\t\n; comment\n\n# comment\n#x y\n" + std::string(64, 'n') +
                      " x\n" + std::string(1500, 'x') + "\nc d",
                  &list);
  EXPECT_EQ(pairs_of(list), (Pairs{{"a", "b"}, {"#", "comment"}, {"#x", "y"}, {"c", "d"}}));
  EXPECT_EQ(list.places, (std::vector<std::int64_t>{1, 7, 8, 11}));
  EXPECT_EQ(lines_of(list), (std::vector<std::int64_t>{2, 3, 4, 9, 10}));
  // Runs of such lines cost one entry each, however long; empty lines and
  // empty lines ended by CR LF are no such lines.
  SwapList blank;
  parse_swap_text(std::string(100000, '\t') + "\n" + std::string(99999, ' ') + "\n\n\r\na b\n \n",
                  &blank);
  ASSERT_EQ(blank.lines_without_pair.size(), 2U);
  EXPECT_EQ(blank.lines_without_pair[0].first, 1);
  EXPECT_EQ(blank.lines_without_pair[0].last, 2);
  EXPECT_EQ(blank.lines_without_pair[1].first, 6);
}

TEST(ParseSwapText, TakesLongLinesIn1023ByteReads) {
  const std::string pad(1020, ' ');
  struct Case {
    const char* what;
    std::string text;
    Pairs pairs;
  };
  const std::vector<Case> cases = {
      // 1023 bytes before the line feed: the second read holds only "\n".
      {"exactly 1023 bytes", pad + "a b\n", {{"a", "b"}}},
      // 1024 bytes: "a b" is cut to "a " in the first read, "c\n" follows.
      {"a pair cut by the boundary", pad + " a b\n", {}},
      {"the rest of a line is a line of its own", std::string(1023, 'x') + " p q\n", {{"p", "q"}}},
      {"a long comment", ";" + std::string(1022, 'c') + "r s\n", {{"r", "s"}}},
      {"a long comment whose rest is a comment", ";" + std::string(1022, 'c') + ";r s\n", {}},
      {"a name cut by the boundary", "x" + std::string(1020, ' ') + "abcd\n", {{"x", "ab"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(parse(c.text), c.pairs);
  }
}

TEST(ParseSwapText, StorageIsReservedOnceAndLineNumbersAreKept) {
  SwapList list;
  // The long line's second read gives the pair "p q", on line 6.
  const std::string text = "a b\n;x y\n\n\nc d\n" + std::string(1023, 'z') + " p q\n" +
                           std::string(100000, '\n') + "e f";
  parse_swap_text(text, &list);
  EXPECT_EQ(pairs_of(list), (Pairs{{"a", "b"}, {"c", "d"}, {"p", "q"}, {"e", "f"}}));
  // Room for every pair the size allows ("a b\n" is the shortest), taken
  // before the first pair is read, so the pairs are never moved.
  EXPECT_EQ(list.pairs.capacity(), text.size() / 4 + 1);
  EXPECT_EQ(list.places, (std::vector<std::int64_t>{1, 5, 6, 100007}));
  // Line numbers are counted in 64 bits: a file of 2^31 lines and more does
  // not wrap them.
  static_assert(std::is_same_v<decltype(list.places)::value_type, std::int64_t>);
}

// Reads of at most `most` bytes, every other one interrupted first, and
// with `fail_read` (from 1) failing; every other call goes to the machine's
// file system.
class ChoppyFileSystem final : public ForwardingFileSystem {
 public:
  explicit ChoppyFileSystem(std::size_t most, int fail_read = 0)
      : ForwardingFileSystem(real_file_system()), most_(most), fail_read_(fail_read) {}
  int reads() const { return reads_; }

  FileError read(int fd, void* buffer, std::size_t size, std::size_t* count) override {
    ++reads_;
    *count = 0;
    if (reads_ == fail_read_) return FileError::kFailed;
    if (reads_ % 2 == 1) return FileError::kInterrupted;
    return inner().read(fd, buffer, size < most_ ? size : most_, count);
  }
  FileError read_at(int fd, void* buffer, std::size_t size, std::uint64_t offset,
                    std::size_t* count) override {
    return inner().read_at(fd, buffer, size < most_ ? size : most_, offset, count);
  }

 private:
  std::size_t most_;
  int fail_read_;
  int reads_ = 0;
};

TEST(LoadSwapFile, ShortReadsAndInterruptionsLoseNoByte) {
  testing::ScopedTempDir dir;
  // Long enough for many reads of every size below, with a long line and
  // line numbers that cross the reader's buffer.
  std::string text;
  Pairs expected;
  for (int i = 0; i < 3000; ++i) {
    text += "from_" + std::to_string(i) + " to_" + std::to_string(i) + "\n";
    expected.emplace_back("from_" + std::to_string(i), "to_" + std::to_string(i));
    if (i % 500 == 0) text += std::string(1500, 'x') + "\n;comment\n";
  }
  testing::write_file("s.txt", text);
  SwapList whole;
  ASSERT_TRUE(load_swap_file(real_file_system(), "s.txt", SwapFileKind::kNamed, &whole));
  ASSERT_EQ(pairs_of(whole), expected);
  for (const std::size_t most : {std::size_t{1}, std::size_t{7}, std::size_t{1023},
                                 std::size_t{4096}, std::size_t{100000}}) {
    SCOPED_TRACE("reads of at most " + std::to_string(most) + " bytes");
    ChoppyFileSystem fs(most);
    SwapList list;
    ASSERT_TRUE(load_swap_file(fs, "s.txt", SwapFileKind::kNamed, &list));
    EXPECT_EQ(pairs_of(list), expected);
    EXPECT_EQ(list.places, whole.places);
    EXPECT_GT(fs.reads(), 2 * static_cast<int>(text.size() / std::max<std::size_t>(most, 65536)));
  }
}

TEST(LoadSwapFile, AReadErrorPartWayLeavesNoPairAndSaysSo) {
  testing::ScopedTempDir dir;
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "a" + std::to_string(i) + " b\n";
  testing::write_file("s.txt", text);
  // Read 2 brings the first 64 KiB (read 1 is interrupted); read 4 fails.
  ChoppyFileSystem fs(1U << 20U, 4);
  SwapList list;
  ASSERT_TRUE(load_swap_file(fs, "s.txt", SwapFileKind::kNamed, &list));
  EXPECT_EQ(list.failure, SwapReadFailure::kCannotRead);
  EXPECT_TRUE(list.pairs.empty());
  EXPECT_TRUE(list.places.empty());
  // Read whole, the file gives every pair.
  SwapList whole;
  ASSERT_TRUE(load_swap_file(real_file_system(), "s.txt", SwapFileKind::kNamed, &whole));
  EXPECT_EQ(whole.failure, SwapReadFailure::kNone);
  EXPECT_EQ(whole.pairs.size(), 20000U);
}

#if !defined(_WIN32)  // pipes and FIFOs
TEST(LoadSwapFile, ReadsFilesAndPipesAndRefusesFolders) {
  testing::ScopedTempDir dir;
  FileSystem& fs = real_file_system();
  testing::write_file("s.txt", std::string("a b\nc d"));
  for (const SwapFileKind kind : {SwapFileKind::kNamed, SwapFileKind::kDefault}) {
    SwapList list;
    EXPECT_TRUE(load_swap_file(fs, "s.txt", kind, &list));
    EXPECT_EQ(pairs_of(list), (Pairs{{"a", "b"}, {"c", "d"}}));
    EXPECT_FALSE(load_swap_file(fs, "missing.txt", kind, &list));
    EXPECT_TRUE(list.pairs.empty());
    EXPECT_FALSE(load_swap_file(fs, ".", kind, &list));
    EXPECT_TRUE(list.pairs.empty());
  }
  // A pipe is read by "-f"; as the default swap file it counts as missing,
  // and so does a FIFO without a writer, without waiting for one.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], "p q\n", 4), 4);
  (void)close(fds[1]);
  const std::string pipe_path = "/dev/fd/" + std::to_string(fds[0]);
  SwapList list;
  EXPECT_FALSE(load_swap_file(fs, pipe_path, SwapFileKind::kDefault, &list));
  EXPECT_TRUE(load_swap_file(fs, pipe_path, SwapFileKind::kNamed, &list));
  (void)close(fds[0]);
  EXPECT_EQ(pairs_of(list), (Pairs{{"p", "q"}}));
  ASSERT_EQ(mkfifo("fifo.map", 0644), 0);
  for (const char* path : {"fifo.map", "/dev/zero", "/dev/null"}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(load_swap_file(fs, path, SwapFileKind::kDefault, &list));
  }
}
#endif

TEST(LoadSwapFile, ReservesByTheSizeOfARegularFileWithinABound) {
  testing::ScopedTempDir dir;
  testing::write_file("short.txt", std::string("a b\nc d\n"));
  testing::write_file("blank.txt", std::string(20U << 20U, '\n'));
  SwapList list;
  EXPECT_TRUE(load_swap_file(real_file_system(), "short.txt", SwapFileKind::kNamed, &list));
  EXPECT_EQ(list.pairs.capacity(), 3U);
  // Five million pairs would fit in 20 MiB; no more than 2^20 are reserved
  // (address space only: no page is touched until a pair is stored).
  EXPECT_TRUE(load_swap_file(real_file_system(), "blank.txt", SwapFileKind::kNamed, &list));
  EXPECT_TRUE(list.pairs.empty());
  EXPECT_EQ(list.pairs.capacity(), std::size_t{1} << 20U);
}

TEST(DefaultSwapFilePath, CutsTheFileNameAtItsLastDot) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"skarnel.exe", "skarnel.map"},
      {"skarnel.x", "skarnel.map"},
      {"skarnel", "skarnel.map"},
      {"./skarnel", "./skarnel.map"},
      {"build/skarnel", "build/skarnel.map"},
      {"/usr/bin/skarnel", "/usr/bin/skarnel.map"},
      {"my.tools/skarnel", "my.tools/skarnel.map"},
      {"my.tools/skarnel.exe", "my.tools/skarnel.map"},
      {"tools/skarnel.v2.exe", "tools/skarnel.v2.map"},
      {"tools/.skarnel", "tools/.skarnel.map"},
      {".skarnel.x", ".skarnel.map"},
      {"", ".map"},
  };
  for (const auto& [argv0, expected] : cases) {
    EXPECT_EQ(default_swap_file_path(argv0), expected) << argv0;
  }
}

}  // namespace
}  // namespace skarnel
