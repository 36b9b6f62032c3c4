// The progress line of a long run: one line on standard error, when that is
// a terminal, saying which map is being worked on, how many of the run's
// bytes are done and how fast they go. It appears only once the work has
// taken a second, is redrawn in place at most ten times a second, fits the
// terminal's width, and is erased before anything else is written, so that
// no other output changes. Each run has its own (see Console).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "files/file_system.h"
#include "files/forwarding_file_system.h"

namespace skarnel {

class Progress {
 public:
  using Clock = std::chrono::steady_clock;
  using Now = std::function<Clock::time_point()>;

  // The terminal's width in columns, 0 when it cannot be told.
  using Columns = std::function<std::size_t()>;

  // Draws on `stream`, timing itself by `now` (the run's clock); with no
  // stream, every call does nothing. `columns` defaults to the width of the
  // terminal `stream` is.
  explicit Progress(std::FILE* stream, Now now = Clock::now, Columns columns = {});
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;
  ~Progress();  // erases the line

  // The work begins: `total` bytes over `map_count` maps. With one map and
  // no "--maps" (`numbered` kNo), the line gives no map number.
  enum class Numbered { kNo, kYes };
  void start(std::uint64_t total, std::size_t map_count, Numbered numbered);
  // Map `number` (from 1) at `path` is worked on from now.
  void start_map(std::size_t number, std::string_view path);
  void advance(std::uint64_t bytes);
  // Erases the line if it is shown; call before any other output. It
  // allocates nothing, so that it can run when memory has run out.
  void clear() noexcept;
  // The work is done: the line is erased and not drawn again.
  void stop();

  // The line as drawn, without the carriage return (for tests too).
  std::string line() const;

 private:
  void draw(Clock::time_point now);
  // The widest line that fits.
  std::size_t line_width() const;

  std::FILE* stream_;
  Now now_;
  Columns columns_;
  bool started_ = false;
  Clock::time_point start_time_;
  Clock::time_point drawn_at_;
  std::size_t drawn_width_ = 0;  // of the line on the screen; 0 when none is
  std::uint64_t total_ = 0;
  std::uint64_t done_ = 0;
  std::size_t map_count_ = 0;
  Numbered numbered_ = Numbered::kNo;
  std::size_t map_number_ = 0;
  std::string map_path_;  // as TSV writes it: no control byte reaches the terminal
  std::mutex mutex_;      // the maps may be read, and counted here, on several threads
};

// Standard error when it is a terminal, else nothing: the stream a run's
// progress line may be drawn on.
std::FILE* progress_stream(std::FILE* err);

// Passes every call on to another file system and counts the bytes read
// at offsets (the maps' bytes; swap files are read in sequence), and those
// copied from them inside the system, towards the progress line.
class ProgressFileSystem final : public ForwardingFileSystem {
 public:
  ProgressFileSystem(FileSystem& inner, Progress& progress)
      : ForwardingFileSystem(inner), progress_(progress) {}

  FileError read_at(int fd, void* buffer, std::size_t size, std::uint64_t offset,
                    std::size_t* count) override {
    const FileError error = inner().read_at(fd, buffer, size, offset, count);
    if (error == FileError::kNone && *count > 0) progress_.advance(*count);
    return error;
  }
  FileError copy_range(int from_fd, std::uint64_t from_offset, int to_fd, std::size_t size,
                       std::size_t* count) override {
    const FileError error = inner().copy_range(from_fd, from_offset, to_fd, size, count);
    if (error == FileError::kNone && *count > 0) progress_.advance(*count);
    return error;
  }

 private:
  Progress& progress_;
};

}  // namespace skarnel
