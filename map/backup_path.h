// Where a map's previous file is kept: the map path without its file name's
// extension (cut at the last '.' that is not the name's first character),
// then ".bak". The folder part never changes, so two maps share a backup
// name only where they share a folder and all of their names but the
// extension (a.bsp and a.BSP).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace skarnel {

std::string backup_path_for(std::string_view map_path);

// The name of numbered backup `number` of `backup`: "<backup>.~N~".
std::string numbered_backup_path(std::string_view backup, std::uint64_t number);

// The number of a numbered backup's file name, when `name` is one of
// `backup_name` (both are file names, without folder). Any count of digits
// is read, leading zeros too; a number beyond 2^64 - 1 reads as 2^64 - 1.
std::optional<std::uint64_t> numbered_backup_number(std::string_view backup_name,
                                                    std::string_view name);

}  // namespace skarnel
