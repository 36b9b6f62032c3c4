// Where a map's previous file is kept: the map path cut at its first '.'
// (directory parts included), then ".bak". A path without any '.' keeps its
// whole text: "maps/arena" is backed up as "maps/arena.bak".
#pragma once

#include <string>
#include <string_view>

namespace skarnel {

std::string backup_path_for(std::string_view map_path);

}  // namespace skarnel
