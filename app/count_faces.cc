/*
 * Counts a map's face names by handing read_faces a callback that adds each chunk of records to a
 * tally. With several threads, each part fills its own tally, and the tallies are then merged into
 * the caller's.
 */
#include "app/count_faces.h"

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "map/read_faces.h"
#include "textures/threads.h"

namespace skarnel {

StreamResult tally_map(FileSystem& fs, const MapFile& map, unsigned threads, UsageTally* tally) {
  if (threads <= 1) {
    // Chunks go straight into `*tally`, so a failed read can leave part of the map counted there;
    // the path below assigns it only on success.
    return read_faces(fs, map, 1, run_on_threads,
                      [tally](std::size_t, const std::uint8_t* records, std::size_t count) {
                        tally->add_faces(records, count);
                      });
  }
  std::vector<UsageTally> tallies(threads);
  const StreamResult result =
      read_faces(fs, map, threads, run_on_threads,
                 [&tallies](std::size_t part, const std::uint8_t* records, std::size_t count) {
                   tallies[part].add_faces(records, count);
                 });
  if (result != StreamResult::kDone) return result;
  // Merged in pairs, the pairs of each round side by side: 1 into 0 and 3
  // into 2, then 2 into 0.
  for (std::size_t step = 1; step < threads; step *= 2) {
    // Rounds up (threads - step) / (2 * step), so a tally without a partner waits for a later
    // round. With 5 threads, step 1 gives 2 pairs, step 2 gives 1, and step 4 merges 4 into 0.
    const std::size_t pairs = (threads - step + 2 * step - 1) / (2 * step);
    run_on_threads(pairs, [&](std::size_t pair) {
      const std::size_t into = pair * 2 * step;
      tallies[into].merge(tallies[into + step]);
      tallies[into + step] = UsageTally();
    });
  }
  *tally = std::move(tallies[0]);
  return StreamResult::kDone;
}

}  // namespace skarnel
