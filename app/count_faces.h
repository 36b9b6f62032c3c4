// The report's count of a whole map's face names, on one thread or several:
// map/ reads the faces (read_faces), textures/ counts them.
//
// Each thread counts the chunks it reads into a tally of its own; the
// tallies are merged in thread order at the end. Sums do not depend on
// which thread counted which face, and the rows are sorted by name, so the
// report's bytes are those of one thread.
#pragma once

#include "files/file_system.h"
#include "map/map_file.h"
#include "textures/usage_report.h"

namespace skarnel {

// Counts the names of every face of `map` into `*tally` with `threads`
// threads. kReadFailed when a read fails, kChanged when the file changed
// while it was read, as for stream_map.
StreamResult tally_map(FileSystem& fs, const MapFile& map, unsigned threads, UsageTally* tally);

}  // namespace skarnel
