#include "textures/swap_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

namespace skarnel {
namespace {

// The white space of the C locale's isspace().
bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Names longer than a field can hold are read as 64-character pieces, the
// rest of the run starting the next name; a 64-character piece is refused.
constexpr std::size_t kScanWidth = kNameFieldSize;

std::string_view next_name(std::string_view text, std::size_t* at) {
  while (*at < text.size() && is_space(text[*at])) ++*at;
  const std::size_t start = *at;
  while (*at < text.size() && *at - start < kScanWidth && !is_space(text[*at])) ++*at;
  return text.substr(start, *at - start);
}

// Length of the line read that starts at `text`: through the next line feed,
// but never more than kMaxLineRead bytes.
std::size_t line_read_length(std::string_view text) {
  const std::size_t window = text.size() < kMaxLineRead ? text.size() : kMaxLineRead;
  const void* feed = std::memchr(text.data(), '\n', window);
  if (feed == nullptr) return window;
  return static_cast<std::size_t>(static_cast<const char*>(feed) - text.data()) + 1;
}

template <typename Visit>
void for_each_line_read(std::string_view text, Visit visit) {
  while (!text.empty()) {
    const std::size_t length = line_read_length(text);
    visit(text.substr(0, length));
    text.remove_prefix(length);
  }
}

// Reads to the end of the file. A read error ends the file where it
// happened, as the end of the file would.
bool read_all(int fd, std::string* text) {
  struct stat info {};
  if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) return false;
  // A regular file is read straight into its final place; a pipe, or a
  // file that grows while it is read, in chunks after that.
  std::size_t filled = 0;
  text->resize(S_ISREG(info.st_mode) && info.st_size > 0 ? static_cast<std::size_t>(info.st_size)
                                                         : 0);
  constexpr std::size_t kChunk = std::size_t{1} << 16U;
  for (;;) {
    if (filled == text->size()) text->resize(filled + kChunk);
    const ssize_t got = read(fd, text->data() + filled, text->size() - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    filled += static_cast<std::size_t>(got);
  }
  text->resize(filled);
  return true;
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
  std::size_t line_reads = 0;
  for_each_line_read(text, [&](std::string_view) { ++line_reads; });
  // Reserved once, by the line reads: no file can give more pairs than
  // that, so the storage never moves or grows.
  list->pairs.clear();
  list->pairs.reserve(line_reads);
  SwapPair pair;
  for_each_line_read(text, [&](std::string_view line) {
    if (line.front() == ';') return;
    if (scan_swap_line(line, &pair)) list->pairs.push_back(pair);
  });
  list->count = static_cast<std::int32_t>(list->pairs.size());
}

bool load_swap_file(const std::string& path, SwapList* list) {
  *list = SwapList{};
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  std::string text;
  const bool readable = read_all(fd, &text);
  close(fd);
  if (!readable) return false;
  parse_swap_text(text, list);
  return true;
}

std::string default_swap_file_path(std::string_view invocation_name) {
  std::string path(invocation_name.substr(0, invocation_name.rfind('.')));
  path.append(".map");
  return path;
}

}  // namespace skarnel
