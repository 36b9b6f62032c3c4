#include "app/progress.h"

#include <array>
#include <cinttypes>
#include <mutex>
#include <utility>
#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

#include "console/console_stream.h"
#include "textures/name_escape.h"

namespace skarnel {
namespace {

// Quick runs show nothing: the line appears once the work has taken this long.
constexpr std::chrono::milliseconds kFirstDrawAfter{1000};
constexpr std::chrono::milliseconds kRedrawEvery{100};
// The widest line, where the terminal is wider or cannot tell its width.
// The line leaves the terminal's last column free, so that it never wraps
// and the carriage return always goes back to its start.
constexpr std::size_t kLineWidth = 79;
constexpr std::size_t kSpacesPiece = 64;
constexpr std::string_view kCutMark = "...";
constexpr std::string_view kTailSeparator = ", ";
constexpr double kMebibyte = 1024.0 * 1024.0;

std::string mebibytes(std::uint64_t bytes) {
  char text[32];
  (void)std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / kMebibyte);
  return text;
}

// The end of `path` in at most `width` bytes, cut where a character starts.
std::string path_within(std::string_view path, std::size_t width) {
  if (path.size() <= width) return std::string(path);
  if (width <= kCutMark.size()) return std::string(kCutMark.substr(0, width));
  std::size_t from = path.size() - (width - kCutMark.size());
  // Bytes 0x80 to 0xBF continue a UTF-8 character.
  while (from < path.size() && (static_cast<unsigned char>(path[from]) & 0xC0U) == 0x80U) ++from;
  std::string text(kCutMark);
  text.append(path.substr(from));
  return text;
}

// The width of the terminal `stream` is, 0 when it cannot be told.
std::size_t terminal_columns(std::FILE* stream) {
#if defined(_WIN32)
  CONSOLE_SCREEN_BUFFER_INFO info;
  const auto console = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  if (GetConsoleScreenBufferInfo(console, &info) == 0) return 0;
  const int columns = info.srWindow.Right - info.srWindow.Left + 1;
  return columns > 0 ? static_cast<std::size_t>(columns) : 0;
#else
  winsize size{};
  if (ioctl(fileno(stream), TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
#endif
}

}  // namespace

Progress::Progress(std::FILE* stream, Now now, Columns columns)
    : stream_(stream), now_(std::move(now)), columns_(std::move(columns)) {
  if (!columns_) columns_ = [stream] { return stream != nullptr ? terminal_columns(stream) : 0; };
}

Progress::~Progress() { clear(); }

std::size_t Progress::line_width() const {
  const std::size_t columns = columns_();
  return columns == 0 || columns > kLineWidth ? kLineWidth : columns - 1;
}

void Progress::start(std::uint64_t total, std::size_t map_count, Numbered numbered) {
  if (stream_ == nullptr) return;
  const std::lock_guard<std::mutex> guard(mutex_);
  started_ = true;
  start_time_ = now_();
  total_ = total;
  done_ = 0;
  map_count_ = map_count;
  numbered_ = numbered;
}

void Progress::start_map(std::size_t number, std::string_view path) {
  if (stream_ == nullptr) return;
  const std::lock_guard<std::mutex> guard(mutex_);
  map_number_ = number;
  map_path_.clear();
  append_tsv_field(&map_path_, path);
}

void Progress::advance(std::uint64_t bytes) {
  // The maps may be read on several threads at once.
  if (stream_ == nullptr) return;
  const std::lock_guard<std::mutex> guard(mutex_);
  if (!started_) return;
  done_ += bytes;
  if (done_ > total_) done_ = total_;
  const Clock::time_point now = now_();
  if (now - start_time_ < kFirstDrawAfter) return;
  if (drawn_width_ > 0 && now - drawn_at_ < kRedrawEvery) return;
  draw(now);
}

std::string Progress::line() const {
  std::string head;
  if (numbered_ == Numbered::kYes) {
    head = "map " + std::to_string(map_number_) + " of " + std::to_string(map_count_) + ": ";
  }
  const double seconds = std::chrono::duration<double>(drawn_at_ - start_time_).count();
  const double rate = seconds > 0 ? static_cast<double>(done_) / kMebibyte / seconds : 0.0;
  char rate_text[32];
  (void)std::snprintf(rate_text, sizeof rate_text, "%.1f", rate);
  const std::string tail = std::string(kTailSeparator) + mebibytes(done_) + " of " +
                           mebibytes(total_) + " MiB, " + rate_text + " MiB/s";
  const std::size_t width = line_width();
  const std::size_t room =
      width > head.size() + tail.size() ? width - head.size() - tail.size() : 0;
  // Where a cut path would show nothing of itself, the line goes without.
  std::string text = room > kCutMark.size() || map_path_.size() <= room
                         ? head + path_within(map_path_, room) + tail
                         : head + tail.substr(kTailSeparator.size());
  // Narrower than the numbers: the line's end is cut.
  if (text.size() > width) text.resize(width);
  return text;
}

void Progress::draw(Clock::time_point now) {
  drawn_at_ = now;
  const std::string text = line();
  if (text.empty() && drawn_width_ == 0) return;  // no room at all
  std::string out = "\r" + text;
  // A shorter line than the last one drawn leaves none of the last behind.
  if (text.size() < drawn_width_) out.append(drawn_width_ - text.size(), ' ');
  write_stream(stream_, out);
  (void)std::fflush(stream_);
  drawn_width_ = text.size() > drawn_width_ ? text.size() : drawn_width_;
}

void Progress::clear() noexcept {
  if (stream_ == nullptr) return;
  try {
    const std::lock_guard<std::mutex> guard(mutex_);
    if (drawn_width_ == 0) return;
    // Returns and spaces are the same bytes in every encoding: written as
    // they are, from memory that is already there.
    static constexpr std::array<char, kSpacesPiece> kSpaces = [] {
      std::array<char, kSpacesPiece> spaces{};
      spaces.fill(' ');
      return spaces;
    }();
    (void)std::fputc('\r', stream_);
    for (std::size_t left = drawn_width_; left > 0;) {
      const std::size_t piece = left < kSpacesPiece ? left : kSpacesPiece;
      (void)std::fwrite(kSpaces.data(), 1, piece, stream_);
      left -= piece;
    }
    (void)std::fputc('\r', stream_);
    (void)std::fflush(stream_);
    drawn_width_ = 0;
  } catch (...) {
    // A mutex that cannot be taken: the line stays, and nothing else fails.
  }
}

void Progress::stop() {
  clear();
  if (stream_ == nullptr) return;
  const std::lock_guard<std::mutex> guard(mutex_);
  started_ = false;
}

std::FILE* progress_stream(std::FILE* err) {
#if defined(_WIN32)
  return _isatty(_fileno(err)) != 0 ? err : nullptr;
#else
  return isatty(fileno(err)) != 0 ? err : nullptr;
#endif
}

}  // namespace skarnel
