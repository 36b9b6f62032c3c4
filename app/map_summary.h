// The change summary of a dry run and of --verbose, for one map or many:
// what each pair did in each map, kept as the pairs that did something
// there, so that a run's memory grows with the names its maps use, not
// with the pairs times the maps.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "app/command_line.h"
#include "app/map_jobs.h"
#include "app/run_support.h"
#include "map/recovery.h"
#include "textures/replace.h"
#include "textures/report_formats.h"
#include "textures/swap_list.h"

namespace skarnel {

// What the pairs did in one map.
struct MapSummary {
  struct Share {
    std::uint32_t pair;
    std::int64_t faces;
  };
  std::string_view map;  // its name, as the job's maps hold it
  std::vector<Share> renamed_by_pair;
  std::vector<Share> kept_by_pair;  // the faces a pair matched and left as they were
  std::uint64_t faces = 0;
};

// The index counts for every map together; each map's share is what they
// grew by while it was streamed.
class MapShares {
 public:
  explicit MapShares(const PairIndex& index);
  // The share of the map streamed since the last call (or since the start).
  MapSummary take(std::string_view map, std::uint64_t faces);

 private:
  const PairIndex& index_;
  std::vector<std::int64_t> renamed_;
  std::vector<std::int64_t> kept_;
};

// Writes the summary of `maps` after what the recoveries of dead runs did
// (or would do). With map headings a map at a time, so that only one
// map's lines are ever held as text, and a total over the maps; without,
// the index's counts in one. The data formats give each map its own rows
// with a map column. Standard output holds the data alone: with --format
// the lines that give no pair and the recoveries go to standard error.
void write_change_summary(const RunOptions& options, const Presentation& presentation,
                          const PairLists& lists, const PairIndex& index,
                          const std::vector<MapSummary>& maps,
                          const std::vector<Recovered>& recovered, Console& console);

// One map's summary rows (the map empty without a map column).
struct SummarySection {
  std::string_view map;
  std::vector<SummaryRow> rows;
};

// The change summary in the run's data format; kExitFailure when it did
// not reach its reader (nothing said yet).
int write_summary_data(const RunOptions& options, const Presentation& presentation,
                       const std::vector<SummarySection>& sections, std::uint64_t faces,
                       std::FILE* out);

}  // namespace skarnel
