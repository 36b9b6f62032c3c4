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

// The pairs of the swap files, read once for every map.
struct SwapLists {
  SwapList swap_file;
  SwapList default_swap_file;
  std::string default_path;
};

// Reads the "-f" file and the default swap file (the one next to the
// program); false when the "-f" file cannot be read, which is told once the
// maps are found.
bool load_swap_lists(const RunOptions& options, const char* invocation_name, FileSystem& fs,
                     SwapLists* lists);

// The run's three lists in precedence order: the command line's pairs, the
// "-f" file's, the default swap file's.
PairLists pair_lists_of(const RunOptions& options, const SwapLists& lists);

// A prefix can make a name too long for its field: with --prefix the face
// lumps of `maps` are read once first to find out, so that such a run
// writes nothing. Read on `fs` past the progress line, which counts each
// map's bytes once. Gives the exit status when the run must stop.
std::optional<int> refuse_too_long_names(const RunOptions& options, PairIndex& index,
                                         FileSystem& fs, const std::vector<const MapFile*>& maps,
                                         Console& console);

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

// One map's summary rows (the map empty without --maps).
struct SummarySection {
  std::string_view map;
  std::vector<SummaryRow> rows;
};

// The change summary in the run's data format; kExitFailure when it did
// not reach its reader (nothing said yet).
int write_summary_data(const RunOptions& options, const std::vector<SummarySection>& sections,
                       std::uint64_t faces, std::FILE* out);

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
