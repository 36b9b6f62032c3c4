#include "app/progress.h"

#include <cinttypes>
#include <mutex>
#include <utility>
#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

#include "files/console_stream.h"

namespace skarnel {
namespace {

// Quick runs show nothing: the line appears once the work has taken this long.
constexpr std::chrono::milliseconds kFirstDrawAfter{1000};
constexpr std::chrono::milliseconds kRedrawEvery{100};
// Narrower than the narrowest usual terminal, so that the line never wraps
// and the carriage return always goes back to its start.
constexpr std::size_t kLineWidth = 79;
constexpr std::string_view kCutMark = "...";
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

// The one progress line a run shows: a run is a single thread.
Progress* active = nullptr;

}  // namespace

Progress::Progress(std::FILE* stream, Now now) : stream_(stream), now_(std::move(now)) {
  if (stream_ != nullptr) active = this;
}

Progress::~Progress() {
  clear();
  if (active == this) active = nullptr;
}

void clear_progress_line() {
  if (active != nullptr) active->clear();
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
  map_path_ = path;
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
  const std::string tail =
      ", " + mebibytes(done_) + " of " + mebibytes(total_) + " MiB, " + rate_text + " MiB/s";
  const std::size_t room =
      kLineWidth > head.size() + tail.size() ? kLineWidth - head.size() - tail.size() : 0;
  return head + path_within(map_path_, room) + tail;
}

void Progress::draw(Clock::time_point now) {
  drawn_at_ = now;
  const std::string text = line();
  std::string out = "\r" + text;
  // A shorter line than the last one drawn leaves none of the last behind.
  if (text.size() < drawn_width_) out.append(drawn_width_ - text.size(), ' ');
  write_stream(stream_, out);
  (void)std::fflush(stream_);
  drawn_width_ = text.size() > drawn_width_ ? text.size() : drawn_width_;
}

void Progress::clear() {
  if (stream_ == nullptr) return;
  const std::lock_guard<std::mutex> guard(mutex_);
  if (drawn_width_ == 0) return;
  std::string out = "\r";
  out.append(drawn_width_, ' ');
  out.push_back('\r');
  write_stream(stream_, out);
  (void)std::fflush(stream_);
  drawn_width_ = 0;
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
