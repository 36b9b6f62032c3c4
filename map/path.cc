/*
 * Splits and joins paths purely as text, without asking the file system: the folder part ends with
 * the last separator, and the name is whatever follows it.
 */
#include "map/path.h"

namespace skarnel {

std::size_t folder_length(std::string_view path) {
  for (std::size_t at = path.size(); at > 0; --at) {
    if (is_separator(path[at - 1])) return at;
  }
  return 0;
}

std::string folder_of(std::string_view path) {
  std::size_t length = folder_length(path);
  // A bare name such as "a.bsp" lies in the current folder.
  if (length == 0) return ".";
  // "maps/" holds "maps/a.bsp", and "/" holds "/a.bsp".
  while (length > 1 && is_separator(path[length - 1])) --length;
  return std::string(path.substr(0, length));
}

std::string path_in(const std::string& folder, std::string_view name) {
  std::string path = folder;
  if (!path.empty() && !is_separator(path.back())) path.push_back('/');
  path.append(name);
  return path;
}

}  // namespace skarnel
