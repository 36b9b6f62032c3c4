#include "files/path.h"

namespace skarnel {

namespace {

// Length of a drive prefix ("C:") at the start of `path`: 2 on Windows, or 0.
std::size_t drive_length(std::string_view path) {
#if defined(_WIN32)
  const bool letter = path.size() >= 2 &&
                      ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
  return letter && path[1] == ':' ? 2 : 0;
#else
  (void)path;
  return 0;
#endif
}

}  // namespace

std::size_t folder_length(std::string_view path) {
  for (std::size_t at = path.size(); at > 0; --at) {
    if (is_separator(path[at - 1])) return at;
  }
  return drive_length(path);
}

std::string folder_of(std::string_view path) {
  std::size_t length = folder_length(path);
  if (length == 0) return ".";
  // "maps/" holds "maps/a.bsp"; "/" holds "/a.bsp", and "C:\\" "C:\\a.bsp".
  const std::size_t root = drive_length(path) + 1;
  while (length > root && is_separator(path[length - 1])) --length;
  return std::string(path.substr(0, length));
}

std::string_view without_extension(std::string_view path) {
  const std::size_t name_start = folder_length(path);
  const std::size_t dot = path.rfind('.');
  const bool cut = dot != std::string_view::npos && dot > name_start;
  return path.substr(0, cut ? dot : path.size());
}

std::string path_in(const std::string& folder, std::string_view name) {
  std::string path = folder;
  if (!path.empty() && !is_separator(path.back()) && path.size() != drive_length(path)) {
    path.push_back('/');
  }
  path.append(name);
  return path;
}

}  // namespace skarnel
