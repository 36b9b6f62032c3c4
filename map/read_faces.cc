#include "textures/map_tally.h"

#include <atomic>
#include <vector>

#include "files/file_io.h"
#include "map/bsp_format.h"
#include "textures/threads.h"

namespace skarnel {

StreamResult tally_map(FileSystem& fs, const MapFile& map, unsigned threads, UsageTally* tally) {
  if (threads <= 1) {
    const FaceVisitor count = [tally](std::uint8_t* records, std::size_t records_count) {
      tally->add_faces(records, records_count);
    };
    return stream_map(fs, map, count, nullptr);
  }
  const std::uint64_t chunks =
      (std::uint64_t{map.faces.count} + kStreamRecords - 1) / kStreamRecords;
  std::atomic<std::uint64_t> next_chunk{0};
  std::atomic<bool> failed{false};
  std::vector<UsageTally> tallies(threads);
  run_on_threads(threads, [&](std::size_t self) {
    std::vector<std::uint8_t> buffer(kStreamRecords * kFaceRecordSize);
    for (;;) {
      const std::uint64_t chunk = next_chunk.fetch_add(1, std::memory_order_relaxed);
      if (chunk >= chunks || failed.load(std::memory_order_relaxed)) return;
      const std::uint64_t first = chunk * kStreamRecords;
      const std::uint64_t left = map.faces.count - first;
      const std::size_t count =
          left < kStreamRecords ? static_cast<std::size_t>(left) : kStreamRecords;
      if (!read_exactly_at(fs, map.fd, buffer.data(), count * kFaceRecordSize,
                           map.faces.offset + first * kFaceRecordSize)) {
        failed = true;
        return;
      }
      tallies[self].add_faces(buffer.data(), count);
    }
  });
  if (failed) return StreamResult::kReadFailed;
  // As stream_map: bytes read from a file rewritten meanwhile are no count.
  FileInfo after;
  if (fs.stat_fd(map.fd, &after) != FileError::kNone) return StreamResult::kReadFailed;
  if (!same_file_state(map.info, after)) return StreamResult::kChanged;
  // Merged in pairs, the pairs of each round side by side: 1 into 0 and 3
  // into 2, then 2 into 0.
  for (std::size_t step = 1; step < threads; step *= 2) {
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
