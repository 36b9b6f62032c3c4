// The report's count of a whole map's face names, on one thread or several.
//
// With several threads the face lump is read in chunks of kStreamRecords
// records by every thread at once, each taking the next chunk no thread has
// taken and counting it into a tally of its own; the tallies are merged in
// thread order at the end. Sums do not depend on which thread counted which
// face, and the rows are sorted by name, so the report's bytes are those of
// one thread.
#pragma once

#include <cstdint>

#include "files/file_system.h"
#include "map/map_file.h"
#include "textures/usage_report.h"

namespace skarnel {

// Counts the names of every face of `map` into `*tally` with `threads`
// threads (1: through stream_map). kReadFailed when a read fails or the file
// changed while it was read, as for stream_map.
StreamResult tally_map(FileSystem& fs, const MapFile& map, unsigned threads, UsageTally* tally);

}  // namespace skarnel
