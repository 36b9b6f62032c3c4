/*
 * Hands out the face records in chunks from one shared counter and compares the file's state only
 * after the last read, so what the visitor gathered counts only on kDone.
 */
#include "map/read_faces.h"

#include <atomic>
#include <vector>

#include "files/file_io.h"
#include "map/bsp_format.h"

namespace skarnel {

StreamResult read_faces(FileSystem& fs, const MapFile& map, unsigned parts,
                        const RunParts& run_parts, const PartVisitor& visit) {
  if (parts <= 1) {
    const FaceVisitor whole = [&visit](std::uint8_t* records, std::size_t count) {
      visit(0, records, count);
    };
    return stream_map(fs, map, whole, nullptr);
  }
  // Rounded up so that a short tail gets a chunk: 2 * kStreamRecords + 1 records make 3 chunks,
  // the last of one record.
  const std::uint64_t chunks =
      (std::uint64_t{map.faces.count} + kStreamRecords - 1) / kStreamRecords;
  std::atomic<std::uint64_t> next_chunk{0};
  std::atomic<bool> failed{false};
  run_parts(parts, [&](std::size_t self) {
    std::vector<std::uint8_t> buffer(kStreamRecords * kFaceRecordSize);
    for (;;) {
      const std::uint64_t chunk = next_chunk.fetch_add(1, std::memory_order_relaxed);
      // Tested before the subtraction below, which could wrap for a chunk past the end; another
      // part's failure also stops this one here.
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
      visit(self, buffer.data(), count);
    }
  });
  if (failed) return StreamResult::kReadFailed;
  // As stream_map: bytes read from a file rewritten meanwhile are no count.
  FileInfo after;
  // By now no part is reading, so the comparison spans every chunk's read.
  if (fs.stat_fd(map.fd, &after) != FileError::kNone) return StreamResult::kReadFailed;
  if (!same_file_state(map.info, after)) return StreamResult::kChanged;
  return StreamResult::kDone;
}

}  // namespace skarnel
