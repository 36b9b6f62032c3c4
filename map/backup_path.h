// Where a map's previous file is kept. The map path's file name (after its
// last '/') is cut at its first '.' that is not its first character, then
// ".bak" is appended; a file name without such a '.' keeps its whole text.
// The folder part never changes, so two maps never share a backup name
// unless they share a folder and a name before the dot.
#pragma once

#include <string>
#include <string_view>

namespace skarnel {

std::string backup_path_for(std::string_view map_path);

// The name of numbered backup `number` of `backup`: "<backup>.~N~".
std::string numbered_backup_path(std::string_view backup, unsigned long number);

// The number of a numbered backup's file name, 0 when `name` is not one
// of `backup_name` (both are file names, without folder).
unsigned long numbered_backup_number(std::string_view backup_name, std::string_view name);

}  // namespace skarnel
