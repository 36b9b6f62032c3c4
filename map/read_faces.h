// The face lump of a whole map, read on one thread or several.
//
// With several threads the face lump is read in chunks of kStreamRecords
// records by every thread at once, each taking the next chunk no thread has
// taken and handing it to the visitor with its own part number, so that a
// job can keep one result per part and merge them in part order at the end.
// The same change check as stream_map's ends the read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "files/file_system.h"
#include "map/map_file.h"

namespace skarnel {

// Chunk `records` (`count` of them) read by part `part`.
using PartVisitor =
    std::function<void(std::size_t part, const std::uint8_t* records, std::size_t count)>;
// Calls `work(0)` ... `work(parts - 1)` side by side and returns when all
// have ended (textures/threads.h gives one).
using RunParts =
    std::function<void(std::size_t parts, const std::function<void(std::size_t)>& work)>;

// Reads every face record of `map` with `parts` parts (1: through
// stream_map, on the calling thread). kReadFailed when a read fails,
// kChanged when the file changed while it was read, as for stream_map.
StreamResult read_faces(FileSystem& fs, const MapFile& map, unsigned parts,
                        const RunParts& run_parts, const PartVisitor& visit);

}  // namespace skarnel
