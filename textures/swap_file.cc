#include "textures/swap_file.h"

#include <array>
#include <cstring>
#include <new>
#include <vector>

#include "files/file_io.h"
#include "files/path.h"

namespace skarnel {
namespace {

bool is_space(char c) { return is_swap_file_space(c); }

// Names longer than a field can hold are read as 64-character pieces, the
// rest of the run starting the next name; a 64-character piece is refused.
constexpr std::size_t kScanWidth = kNameFieldSize;
constexpr std::size_t kReadBuffer = std::size_t{64} << 10U;
static_assert(kReadBuffer >= 2 * kMaxLineRead);

std::string_view next_name(std::string_view text, std::size_t* at) {
  while (*at < text.size() && is_space(text[*at])) ++*at;
  const std::size_t start = *at;
  while (*at < text.size() && *at - start < kScanWidth && !is_space(text[*at])) ++*at;
  return text.substr(start, *at - start);
}

// The fewest bytes a pair takes in a file, "a b\n"; the last line may
// have no line feed.
constexpr std::uint64_t kShortestPairLine = 4;
// No more than this many pairs are reserved ahead, however large the file:
// a larger list grows as it is read.
constexpr std::uint64_t kMostPairsReserved = std::uint64_t{1} << 20U;

// Calls `visit(line_read, line_number)` for each line read of the source,
// in order, holding no more than one buffer of it at a time. The line number
// counts line feeds, so every read of a long line has the line's number.
template <typename Visit>
void for_each_line_read(const ByteSource& source, Visit visit) {
  std::vector<std::uint8_t> buffer(kReadBuffer);
  std::size_t start = 0;
  std::size_t filled = 0;
  bool ended = false;
  std::int64_t line = 1;
  for (;;) {
    if (filled - start < kMaxLineRead && !ended) {
      std::memmove(buffer.data(), buffer.data() + start, filled - start);
      filled -= start;
      start = 0;
      const std::size_t got = source(buffer.data() + filled, buffer.size() - filled);
      ended = got < buffer.size() - filled;
      filled += got;
    }
    if (start == filled) return;
    const std::size_t window = filled - start < kMaxLineRead ? filled - start : kMaxLineRead;
    const auto* at = buffer.data() + start;
    const void* feed = std::memchr(at, '\n', window);
    const std::size_t length =
        feed == nullptr ? window
                        : static_cast<std::size_t>(static_cast<const std::uint8_t*>(feed) - at) + 1;
    visit(std::string_view(reinterpret_cast<const char*>(at), length), line);
    if (feed != nullptr) ++line;
    start += length;
  }
}

// Byte-order marks a swap file may begin with.
constexpr std::array<std::uint8_t, 3> kUtf8Mark = {0xEF, 0xBB, 0xBF};
constexpr std::array<std::uint8_t, 2> kUtf16LittleMark = {0xFF, 0xFE};
constexpr std::array<std::uint8_t, 2> kUtf16BigMark = {0xFE, 0xFF};
constexpr std::size_t kLongestMark = kUtf8Mark.size();

constexpr std::uint32_t kFirstHighSurrogate = 0xD800;
constexpr std::uint32_t kFirstLowSurrogate = 0xDC00;
constexpr std::uint32_t kLastLowSurrogate = 0xDFFF;
constexpr std::uint32_t kFirstSupplementary = 0x10000;
constexpr std::size_t kLongestUtf8 = 4;

template <std::size_t N>
bool begins_with(const std::uint8_t* bytes, std::size_t size,
                 const std::array<std::uint8_t, N>& mark) {
  return size >= N && std::memcmp(bytes, mark.data(), N) == 0;
}

// The source's text as the line reader takes it: without a UTF-8 mark, and
// after a UTF-16 mark converted from UTF-16 (little- or big-endian) to
// UTF-8. Any other source passes through as its bytes.
class TextSource {
 public:
  explicit TextSource(const ByteSource& raw) : raw_(raw) {}

  std::size_t operator()(std::uint8_t* buffer, std::size_t size) {
    if (!started_) start();
    if (encoding_ == Encoding::kBytes) {
      std::size_t filled = 0;
      for (; filled < size && head_at_ < head_size_; ++filled) buffer[filled] = head_[head_at_++];
      if (filled < size && !raw_ended_) filled += raw_(buffer + filled, size - filled);
      return filled;
    }
    return convert(buffer, size);
  }

  // The UTF-16 text did not convert: a lone surrogate, or an odd byte at
  // its end. The text ends where it stopped.
  bool failed() const { return failed_; }

 private:
  enum class Encoding { kBytes, kUtf16Little, kUtf16Big };

  void start() {
    started_ = true;
    head_size_ = raw_(head_.data(), head_.size());
    raw_ended_ = head_size_ < head_.size();
    if (begins_with(head_.data(), head_size_, kUtf8Mark)) {
      head_at_ = kUtf8Mark.size();
    } else if (begins_with(head_.data(), head_size_, kUtf16LittleMark)) {
      encoding_ = Encoding::kUtf16Little;
      head_at_ = kUtf16LittleMark.size();
    } else if (begins_with(head_.data(), head_size_, kUtf16BigMark)) {
      encoding_ = Encoding::kUtf16Big;
      head_at_ = kUtf16BigMark.size();
    }
    if (encoding_ != Encoding::kBytes) {
      in_.resize(kReadBuffer);
      for (; head_at_ < head_size_; ++head_at_) in_[in_end_++] = head_[head_at_];
    }
  }

  // The next UTF-16 code unit; false at the end of the text or at an odd
  // byte, which fails it.
  bool next_unit(std::uint32_t* unit) {
    if (in_end_ - in_at_ < 2 && !raw_ended_) {
      std::memmove(in_.data(), in_.data() + in_at_, in_end_ - in_at_);
      in_end_ -= in_at_;
      in_at_ = 0;
      const std::size_t room = in_.size() - in_end_;
      const std::size_t got = raw_(in_.data() + in_end_, room);
      raw_ended_ = got < room;
      in_end_ += got;
    }
    if (in_end_ - in_at_ < 2) {
      failed_ = in_end_ != in_at_;
      return false;
    }
    const std::uint32_t first = in_[in_at_];
    const std::uint32_t second = in_[in_at_ + 1];
    in_at_ += 2;
    *unit = encoding_ == Encoding::kUtf16Little ? first | (second << 8U) : (first << 8U) | second;
    return true;
  }

  // The next code point's UTF-8 bytes into `pending_`; false at the end of
  // the text or where it does not convert.
  bool next_code_point() {
    std::uint32_t unit = 0;
    if (!next_unit(&unit)) return false;
    std::uint32_t code = unit;
    if (unit >= kFirstHighSurrogate && unit <= kLastLowSurrogate) {
      std::uint32_t low = 0;
      if (unit >= kFirstLowSurrogate || !next_unit(&low) || low < kFirstLowSurrogate ||
          low > kLastLowSurrogate) {
        failed_ = true;
        return false;
      }
      code =
          kFirstSupplementary + ((unit - kFirstHighSurrogate) << 10U) + (low - kFirstLowSurrogate);
    }
    pending_at_ = 0;
    if (code < 0x80U) {
      pending_[0] = static_cast<std::uint8_t>(code);
      pending_size_ = 1;
    } else if (code < 0x800U) {
      pending_[0] = static_cast<std::uint8_t>(0xC0U | (code >> 6U));
      pending_[1] = static_cast<std::uint8_t>(0x80U | (code & 0x3FU));
      pending_size_ = 2;
    } else if (code < kFirstSupplementary) {
      pending_[0] = static_cast<std::uint8_t>(0xE0U | (code >> 12U));
      pending_[1] = static_cast<std::uint8_t>(0x80U | ((code >> 6U) & 0x3FU));
      pending_[2] = static_cast<std::uint8_t>(0x80U | (code & 0x3FU));
      pending_size_ = 3;
    } else {
      pending_[0] = static_cast<std::uint8_t>(0xF0U | (code >> 18U));
      pending_[1] = static_cast<std::uint8_t>(0x80U | ((code >> 12U) & 0x3FU));
      pending_[2] = static_cast<std::uint8_t>(0x80U | ((code >> 6U) & 0x3FU));
      pending_[3] = static_cast<std::uint8_t>(0x80U | (code & 0x3FU));
      pending_size_ = 4;
    }
    return true;
  }

  std::size_t convert(std::uint8_t* buffer, std::size_t size) {
    std::size_t filled = 0;
    while (filled < size) {
      if (pending_at_ == pending_size_ && (failed_ || !next_code_point())) break;
      while (filled < size && pending_at_ < pending_size_) {
        buffer[filled++] = pending_[pending_at_++];
      }
    }
    return filled;
  }

  const ByteSource& raw_;
  bool started_ = false;
  bool raw_ended_ = false;
  bool failed_ = false;
  Encoding encoding_ = Encoding::kBytes;
  std::array<std::uint8_t, kLongestMark> head_{};
  std::size_t head_size_ = 0;
  std::size_t head_at_ = 0;
  std::vector<std::uint8_t> in_;
  std::size_t in_at_ = 0;
  std::size_t in_end_ = 0;
  std::array<std::uint8_t, kLongestUtf8> pending_{};
  std::size_t pending_size_ = 0;
  std::size_t pending_at_ = 0;
};

}  // namespace

void read_swap_pairs(const ByteSource& source, std::uint64_t size_hint, SwapList* list) {
  *list = SwapList{};
  if (size_hint > 0) {
    std::uint64_t room = size_hint / kShortestPairLine + 1;
    if (room > kMostPairsReserved) room = kMostPairsReserved;
    try {
      list->pairs.reserve(static_cast<std::size_t>(room));
      list->places.reserve(static_cast<std::size_t>(room));
    } catch (const std::bad_alloc&) {
      // Refused address space costs only growth while reading.
    }
  }
  TextSource text(source);
  const ByteSource text_source = [&text](std::uint8_t* buffer, std::size_t size) {
    return text(buffer, size);
  };
  SwapPair pair;
  for_each_line_read(text_source, [&](std::string_view line, std::int64_t number) {
    if (line.front() == ';') return;
    // An empty line only spaces the file out: it asks for no pair.
    if (line == "\n" || line == "\r\n") return;
    if (!scan_swap_line(line, &pair)) {
      // Every read of a long line has its number: the line is told once.
      std::vector<LineRun>& runs = list->lines_without_pair;
      if (!runs.empty() && runs.back().last >= number - 1) {
        runs.back().last = number;
      } else {
        runs.push_back({number, number});
      }
      return;
    }
    list->pairs.push_back(pair);
    list->places.push_back(number);
  });
  if (text.failed()) {
    *list = SwapList{};
    list->failure = SwapReadFailure::kNotUtf16;
  }
}

bool scan_swap_line(std::string_view line, SwapPair* pair) {
  const std::size_t nul = line.find('\0');
  if (nul != std::string_view::npos) line = line.substr(0, nul);
  std::size_t at = 0;
  const std::string_view from = next_name(line, &at);
  const std::string_view to = next_name(line, &at);
  if (from.empty() || to.empty()) return false;
  if (from.size() > kMaxNameLength || to.size() > kMaxNameLength) return false;
  store_name(&pair->from, from);
  store_name(&pair->to, to);
  return true;
}

bool load_swap_file(FileSystem& fs, const std::string& path, SwapFileKind kind, SwapList* list) {
  *list = SwapList{};
  // The default swap file is opened without waiting, so that a FIFO there
  // cannot stall the run; it is refused below like anything irregular.
  int fd = -1;
  if (fs.open_read(path,
                   kind == SwapFileKind::kDefault ? OpenWait::kNonBlocking : OpenWait::kBlocking,
                   &fd) != FileError::kNone) {
    return false;
  }
  FileInfo info;
  const bool known = fs.stat_fd(fd, &info) == FileError::kNone;
  const bool regular = known && info.type == FileInfo::Type::kRegular;
  const bool readable =
      regular || (kind == SwapFileKind::kNamed && !(known && info.type == FileInfo::Type::kFolder));
  if (!readable) {
    (void)fs.close(fd);
    return false;
  }
  bool read_failed = false;
  const ByteSource source = [&fs, fd, &read_failed](std::uint8_t* buffer,
                                                    std::size_t size) -> std::size_t {
    if (read_failed) return 0;
    const std::int64_t got = read_up_to(fs, fd, buffer, size);
    read_failed = got < 0;
    return read_failed ? 0 : static_cast<std::size_t>(got);
  };
  read_swap_pairs(source, regular ? info.size : 0, list);
  (void)fs.close(fd);
  // Half a list would rename some names and not others, and still replace
  // the backup: the run stops instead.
  if (read_failed) {
    *list = SwapList{};
    list->failure = SwapReadFailure::kCannotRead;
  }
  return true;
}

std::string default_swap_file_path(std::string_view invocation_name) {
  std::string path(without_extension(invocation_name));
  path.append(".map");
  return path;
}

}  // namespace skarnel
