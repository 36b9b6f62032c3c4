#include "textures/swap_file.h"

#include <cstring>
#include <functional>
#include <vector>

#include "files/file_io.h"
#include "files/path.h"

namespace skarnel {
namespace {

// The white space of the C locale's isspace().
bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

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

// Fills `buffer` with up to `size` bytes from the start of the source's
// rest; fewer only at its end (or after an error, which ends it too).
using ByteSource = std::function<std::size_t(std::uint8_t* buffer, std::size_t size)>;

// Calls `visit(line_read, line_number)` for each line read of the source,
// in order, holding no more than one buffer of it at a time. The line number
// counts line feeds, so every read of a long line has the line's number.
template <typename Visit>
void for_each_line_read(const ByteSource& source, Visit visit) {
  std::vector<std::uint8_t> buffer(kReadBuffer);
  std::size_t start = 0;
  std::size_t filled = 0;
  bool ended = false;
  std::int32_t line = 1;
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

// The pairs of the source's line reads, in order. A source that can be read
// twice (`rewind` given) is counted first, so that the storage is sized
// once, to the pairs it holds; extra pairs of a source that grew in between
// are dropped. Any other source grows the storage as it goes.
void read_pairs(const ByteSource& source, const std::function<void()>* rewind, SwapList* list) {
  SwapPair pair;
  const auto gives_pair = [&pair](std::string_view line) {
    return line.front() != ';' && scan_swap_line(line, &pair);
  };
  *list = SwapList{};
  std::size_t room = static_cast<std::size_t>(-1);
  if (rewind != nullptr) {
    std::size_t pairs = 0;
    for_each_line_read(source, [&](std::string_view line, std::int32_t) {
      if (gives_pair(line)) ++pairs;
    });
    (*rewind)();
    list->pairs.reserve(pairs);
    list->places.reserve(pairs);
    room = pairs;
  }
  for_each_line_read(source, [&](std::string_view line, std::int32_t number) {
    if (list->pairs.size() == room || !gives_pair(line)) return;
    list->pairs.push_back(pair);
    list->places.push_back(number);
  });
  list->count = static_cast<std::int32_t>(list->pairs.size());
}

}  // namespace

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

void parse_swap_text(std::string_view text, SwapList* list) {
  std::size_t offset = 0;
  const ByteSource source = [&](std::uint8_t* buffer, std::size_t size) {
    const std::size_t piece = text.size() - offset < size ? text.size() - offset : size;
    std::memcpy(buffer, text.data() + offset, piece);
    offset += piece;
    return piece;
  };
  const std::function<void()> rewind = [&offset] { offset = 0; };
  read_pairs(source, &rewind, list);
}

bool load_swap_file(FileSystem& fs, const std::string& path, SwapFileKind kind, SwapList* list) {
  *list = SwapList{};
  // The default swap file is opened without waiting, so that a FIFO there
  // cannot stall the run; it is refused below like anything irregular.
  const int fd = fs.open_read(
      path, kind == SwapFileKind::kDefault ? OpenWait::kNonBlocking : OpenWait::kBlocking);
  if (fd < 0) return false;
  FileInfo info;
  const bool known = fs.stat_fd(fd, &info) == 0;
  const bool regular = known && info.type == FileInfo::Type::kRegular;
  const bool readable =
      regular || (kind == SwapFileKind::kNamed && !(known && info.type == FileInfo::Type::kFolder));
  if (!readable) {
    (void)fs.close(fd);
    return false;
  }
  std::uint64_t offset = 0;
  const ByteSource source = [&](std::uint8_t* buffer, std::size_t size) -> std::size_t {
    if (!regular) {
      const std::int64_t got = read_up_to(fs, fd, buffer, size);
      return got < 0 ? 0 : static_cast<std::size_t>(got);
    }
    // A regular file is read by position, so that it can be read twice.
    std::size_t done = 0;
    while (done < size) {
      const ssize_t got = fs.read_at(fd, buffer + done, size - done, offset);
      if (got <= 0) break;
      done += static_cast<std::size_t>(got);
      offset += static_cast<std::uint64_t>(got);
    }
    return done;
  };
  const std::function<void()> rewind = [&offset] { offset = 0; };
  read_pairs(source, regular ? &rewind : nullptr, list);
  (void)fs.close(fd);
  return true;
}

std::string default_swap_file_path(std::string_view invocation_name) {
  std::string path(without_extension(invocation_name));
  path.append(".map");
  return path;
}

}  // namespace skarnel
