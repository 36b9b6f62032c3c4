#include "map/backup_path.h"

#include "files/path.h"

namespace skarnel {

std::string backup_path_for(std::string_view map_path) {
  const std::size_t name_start = folder_length(map_path);
  // A leading '.' names a hidden file; it is no extension.
  const std::size_t dot = map_path.find('.', name_start + 1);
  std::string backup(map_path.substr(0, dot));
  backup.append(".bak");
  return backup;
}

std::string numbered_backup_path(std::string_view backup, unsigned long number) {
  std::string path(backup);
  path.append(".~");
  path.append(std::to_string(number));
  path.append("~");
  return path;
}

unsigned long numbered_backup_number(std::string_view backup_name, std::string_view name) {
  if (name.size() < backup_name.size() + 4 || name.substr(0, backup_name.size()) != backup_name) {
    return 0;
  }
  std::string_view rest = name.substr(backup_name.size());
  if (rest.substr(0, 2) != ".~" || rest.back() != '~') return 0;
  rest = rest.substr(2, rest.size() - 3);
  constexpr unsigned long kLargest = 999999999;  // far beyond any real count; no overflow
  unsigned long number = 0;
  for (const char c : rest) {
    if (c < '0' || c > '9' || number > kLargest / 10) return 0;
    number = number * 10 + static_cast<unsigned long>(c - '0');
  }
  return rest.front() == '0' ? 0 : number;
}

}  // namespace skarnel
