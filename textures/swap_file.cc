#include "textures/swap_file.h"

#include <array>
#include <cstring>
#include <new>
#include <vector>

#include "files/file_io.h"
#include "files/path.h"

namespace skarnel {
namespace {

// The white space of the C locale's isspace(), by byte: one load per byte
// where six compares were (the swap load of 100,000 pairs took 17 ms).
constexpr std::array<bool, 256> kSpace = [] {
  std::array<bool, 256> space{};
  for (const char c : {' ', '\t', '\n', '\v', '\f', '\r'}) {
    space[static_cast<unsigned char>(c)] = true;
  }
  return space;
}();

bool is_space(char c) { return kSpace[static_cast<unsigned char>(c)]; }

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
  SwapPair pair;
  for_each_line_read(source, [&](std::string_view line, std::int64_t number) {
    if (line.front() == ';' || !scan_swap_line(line, &pair)) return;
    list->pairs.push_back(pair);
    list->places.push_back(number);
  });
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
  const ByteSource source = [&fs, fd](std::uint8_t* buffer, std::size_t size) -> std::size_t {
    const std::int64_t got = read_up_to(fs, fd, buffer, size);
    return got < 0 ? 0 : static_cast<std::size_t>(got);
  };
  read_swap_pairs(source, regular ? info.size : 0, list);
  (void)fs.close(fd);
  return true;
}

std::string default_swap_file_path(std::string_view invocation_name) {
  std::string path(without_extension(invocation_name));
  path.append(".map");
  return path;
}

}  // namespace skarnel
