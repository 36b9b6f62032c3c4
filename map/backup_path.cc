#include "map/backup_path.h"

namespace skarnel {

std::string backup_path_for(std::string_view map_path) {
  std::string backup(map_path.substr(0, map_path.find('.')));
  backup.append(".bak");
  return backup;
}

}  // namespace skarnel
