/*
 * Splits the index's running counts per pair into one share for each map, then writes those shares
 * as text for the console or as rows of a data format. MapShares remembers the counts it saw last,
 * so take() must run after one map is streamed and before the next begins, or two maps fall into
 * one share. write_change_summary() spreads each share over full-length count arrays, has it
 * formatted and zeroes the arrays again before the next map.
 */
#include "app/map_summary.h"

#include <cstddef>
#include <string>

#include "console/console_stream.h"
#include "textures/change_summary.h"

namespace skarnel {
namespace {

// What the counts `now` grew by since `counted`, which then takes them.
std::vector<MapSummary::Share> grown(const std::vector<std::int64_t>& now,
                                     std::vector<std::int64_t>* counted) {
  std::vector<MapSummary::Share> shares;
  // Both vectors are indexed by pair, so `now` must be at least as long as `counted`. With `now`
  // {5, 2, 7} and `counted` {5, 0, 4} the shares are {1, 2} and {2, 3}, and pair 0 is left out.
  for (std::size_t pair = 0; pair < counted->size(); ++pair) {
    if (now[pair] == (*counted)[pair]) continue;
    shares.push_back({static_cast<std::uint32_t>(pair), now[pair] - (*counted)[pair]});
    (*counted)[pair] = now[pair];
  }
  // The shares of every map are held until the summary is written, so spare capacity would add up
  // over many maps.
  shares.shrink_to_fit();
  return shares;
}

// The index's counts of one map at a time: set() fills them with a map's
// shares, clear() empties them again.
class PairCounts {
 public:
  explicit PairCounts(std::size_t pairs) : renamed(pairs, 0), kept(pairs, 0) {}
  void set(const MapSummary& map) { fill(map, true); }
  void clear(const MapSummary& map) { fill(map, false); }

  std::vector<std::int64_t> renamed;
  std::vector<std::int64_t> kept;

 private:
  // Touches just the pairs the map lists, so clear() must get the same map as the set() before it;
  // otherwise old counts stay and show up under the next map.
  void fill(const MapSummary& map, bool on) {
    for (const MapSummary::Share& share : map.renamed_by_pair) {
      renamed[share.pair] = on ? share.faces : 0;
    }
    for (const MapSummary::Share& share : map.kept_by_pair) kept[share.pair] = on ? share.faces : 0;
  }
};

}  // namespace

// Copies the counts as they stand, so whatever was counted before this point belongs to no map.
// The index is held by reference and must outlive this object.
MapShares::MapShares(const PairIndex& index)
    : index_(index), renamed_(index.renamed_by_pair()), kept_(index.kept_by_pair()) {}

MapSummary MapShares::take(std::string_view map, std::uint64_t faces) {
  MapSummary summary;
  summary.map = map;
  summary.faces = faces;
  summary.renamed_by_pair = grown(index_.renamed_by_pair(), &renamed_);
  summary.kept_by_pair = grown(index_.kept_by_pair(), &kept_);
  return summary;
}

void write_change_summary(const RunOptions& options, const Presentation& presentation,
                          const PairLists& lists, const PairIndex& index,
                          const std::vector<MapSummary>& maps,
                          const std::vector<Recovered>& recovered, Console& console) {
  std::uint64_t faces = 0;
  for (const MapSummary& map : maps) faces += map.faces;
  PairCounts counts(index.renamed_by_pair().size());
  if (options.format != OutputFormat::kTable) {
    if (options.dry_run || options.verbose) console.tell(format_lines_without_pair(lists));
    if (!recovered.empty()) console.tell(recovery_lines(recovered, options.dry_run));
    std::vector<SummarySection> sections;
    if (presentation.map_column) {
      for (const MapSummary& map : maps) {
        counts.set(map);
        sections.push_back({map.map, summary_rows(lists, index, counts.renamed, counts.kept)});
        counts.clear(map);
      }
    } else {
      sections.push_back({"", summary_rows(lists, index)});
    }
    (void)write_summary_data(options, presentation, sections, faces, console.out());
    return;
  }
  if (!recovered.empty()) console.say(recovery_lines(recovered, options.dry_run));
  if (!presentation.map_headings) {
    console.say(format_change_summary(lists, index, faces, options.dry_run));
    return;
  }
  console.say(format_lines_without_pair(lists));
  // format_pair_lines() hands back each map's count through `changed`: maps with 4, 0 and 6 make a
  // total of 10 over 3 maps.
  std::int64_t renamed = 0;
  for (const MapSummary& map : maps) {
    counts.set(map);
    std::int64_t changed = 0;
    console.say(std::string(map.map) + "\n" +
                format_pair_lines(lists, index, counts.renamed, counts.kept, &changed));
    counts.clear(map);
    renamed += changed;
  }
  console.say(format_many_maps_total(renamed, faces, maps.size(), options.dry_run));
}

int write_summary_data(const RunOptions& options, const Presentation& presentation,
                       const std::vector<SummarySection>& sections, std::uint64_t faces,
                       std::FILE* out) {
  SummaryDataWriter writer(
      options.format, presentation.map_column ? MapColumn::kPath : MapColumn::kNone, sink_to(out));
  std::int64_t renamed = 0;
  for (const SummarySection& section : sections) {
    writer.add_rows(section.map, section.rows);
    renamed += changed_faces(section.rows);
  }
  writer.finish({renamed, faces, static_cast<std::int64_t>(sections.size()), options.dry_run});
  return flush_stream(out) ? kExitSuccess : kExitFailure;
}

}  // namespace skarnel
