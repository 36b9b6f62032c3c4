#include "files/path.h"

namespace skarnel {

namespace {

#if defined(_WIN32)
bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The position after the name that starts at `from` in `path`.
std::size_t name_end(std::string_view path, std::size_t from) {
  while (from < path.size() && !is_separator(path[from])) ++from;
  return from;
}

// The position after "server\share", starting at `from`.
std::size_t share_end(std::string_view path, std::size_t from) {
  const std::size_t server = name_end(path, from);
  return server < path.size() ? name_end(path, server + 1) : server;
}

bool starts_with_unc(std::string_view path) {
  return path.size() > 7 && (path[4] == 'U' || path[4] == 'u') &&
         (path[5] == 'N' || path[5] == 'n') && (path[6] == 'C' || path[6] == 'c') &&
         is_separator(path[7]);
}
#endif

// Length of the drive ("C:") or share ("\\server\share") that `path` starts
// with: the part that is no folder name and holds the root folder. Paths
// given to the system as they are ("\\?\C:", "\\?\UNC\server\share")
// count with their prefix. Always 0 elsewhere than on Windows.
std::size_t root_name_length(std::string_view path) {
#if defined(_WIN32)
  const bool two_separators = path.size() >= 2 && is_separator(path[0]) && is_separator(path[1]);
  if (two_separators && path.size() >= 4 && (path[2] == '?' || path[2] == '.') &&
      is_separator(path[3])) {
    return starts_with_unc(path) ? share_end(path, 8) : name_end(path, 4);
  }
  if (two_separators) return share_end(path, 2);
  return path.size() >= 2 && is_letter(path[0]) && path[1] == ':' ? 2 : 0;
#else
  (void)path;
  return 0;
#endif
}

// Whether `path` is a drive alone ("C:"): a name inside it follows without
// a separator, relative to that drive's current folder.
bool is_bare_drive(std::string_view path) {
#if defined(_WIN32)
  return path.size() == 2 && root_name_length(path) == 2;
#else
  (void)path;
  return false;
#endif
}

}  // namespace

std::size_t folder_length(std::string_view path) {
  const std::size_t root = root_name_length(path);
  for (std::size_t at = path.size(); at > root; --at) {
    if (is_separator(path[at - 1])) return at;
  }
  return root;
}

std::string folder_of(std::string_view path) {
  std::size_t length = folder_length(path);
  if (length == 0) return ".";
  // "maps/" holds "maps/a.bsp"; "/" holds "/a.bsp", "C:\\" "C:\\a.bsp" and
  // "\\\\server\\share\\" "\\\\server\\share\\a.bsp": the root keeps its
  // separator.
  const std::size_t root = root_name_length(path) + 1;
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
  if (!path.empty() && !is_separator(path.back()) && !is_bare_drive(path)) {
    // The folder's own separator: "\\\\?\\" paths take no '/'.
    char separator = '/';
    for (const char c : folder) {
      if (is_separator(c)) separator = c;
    }
    path.push_back(separator);
  }
  path.append(name);
  return path;
}

}  // namespace skarnel
