// What the jobs of a run share: the run's console (with its progress line),
// the words for each kind of failure, and the map a job holds open.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_line.h"
#include "app/messages.h"
#include "app/progress.h"
#include "app/run.h"
#include "map/map_file.h"
#include "map/recovery.h"
#include "map/write_back.h"
#include "textures/replace.h"
#include "textures/report_formats.h"
#include "textures/swap_list.h"
#include "textures/texture_files.h"
#include "textures/usage_report.h"

namespace skarnel {

// Writes and flushes at once, so that the streams' texts stay in order when
// both end up in one file. A run writes through its Console, which erases
// the progress line first.
void write_text(std::FILE* stream, std::string_view text);

// Output the user asked for that did not reach its reader is no success:
// says so and gives the exit status.
int finish_output(std::FILE* out, std::FILE* err);

// The console of one run, with the run's progress line erased before each
// write.
class Console {
 public:
  Console(std::FILE* out, std::FILE* err, Progress& progress)
      : out_(out), err_(err), progress_(progress) {}

  void say(std::string_view text) {
    progress_.clear();
    write_text(out_, text);
  }
  void tell(std::string_view text) {
    progress_.clear();
    write_text(err_, text);
  }
  int fail(std::string_view text) {
    tell(text);
    return kExitFailure;
  }
  int fail(Message message, std::string_view subject) {
    return fail(message_text(message, subject));
  }
  int finish() {
    progress_.clear();
    return finish_output(out_, err_);
  }
  // Whether everything said so far has reached its reader.
  bool flushed();
  std::FILE* out() {
    progress_.clear();
    return out_;
  }
  std::FILE* err() {
    progress_.clear();
    return err_;
  }
  Progress& progress() { return progress_; }

 private:
  std::FILE* out_;
  std::FILE* err_;
  Progress& progress_;
};

// One line for each step a recovery of a dead run made, or would make.
std::string recovery_lines(const std::vector<Recovered>& steps, bool dry_run);
// Writes the pieces of a data format on `stream`.
TextSink sink_to(std::FILE* stream);

// Where the progress line may be drawn: nowhere with --format.
std::FILE* progress_stream_for(const RunOptions& options, std::FILE* err);

// With --textures, walks every source into `*files`; a source that cannot
// be read is told and gives the exit status.
std::optional<int> check_texture_files(const RunOptions& options, FileSystem& fs, Console& console,
                                       std::optional<TextureFileSet>* files);

// One map's own rows, for the data formats with --maps.
struct ReportSection {
  std::string_view map;
  TallyRows rows;
};
using ReportSections = std::vector<ReportSection>;

// The report of `rows` (every map's together) in the run's format, only the
// names with no file when there are `files`; the data formats take each
// map's rows from `sections` when there are any (--maps). Gives the exit
// status: kExitMissingTextures when some name has no file.
int write_report(const RunOptions& options, const TallyRows& rows, std::int64_t faces,
                 const std::optional<TextureFileSet>& files, Console& console,
                 const ReportSections& sections);

// Closes the map however the run ends.
class OpenedMap {
 public:
  explicit OpenedMap(FileSystem& fs) : fs_(fs) {}
  OpenedMap(const OpenedMap&) = delete;
  OpenedMap& operator=(const OpenedMap&) = delete;
  ~OpenedMap() { close_map(fs_, &map); }
  MapFile map;

 private:
  FileSystem& fs_;
};

}  // namespace skarnel
