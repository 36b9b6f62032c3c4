// Writing the changed map back without ever losing it. The new bytes go to a
// temporary file beside the map and reach the disk before anything else
// changes; the previous file is then kept under the backup name (replacing
// an old backup in one step), and only last does the new file take the
// map's name, in one rename. Whenever the process stops, the map path holds
// either all of the old bytes or all of the new.
#pragma once

#include <string>

#include "map/file_system.h"
#include "map/map_image.h"

namespace skarnel {

// Returns false with `*err` set to the message line for the user. On
// failure the map is untouched and no temporary file is left behind.
bool write_back_with_backup(const MapImage& image, const std::string& map_path, FileSystem& fs,
                            std::string* err);

}  // namespace skarnel
