// Splitting paths into their folder and file name, for the names made beside
// a file (backup, default swap file, temporary files).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace skarnel {

// Whether `c` ends a folder name in a path: '/', and on Windows '\\' too.
inline bool is_separator(char c) {
#if defined(_WIN32)
  return c == '/' || c == '\\';
#else
  return c == '/';
#endif
}

// Length of the folder part of `path`, its last separator included; 0 when
// the path is a bare file name. On Windows a drive ("C:") or a share
// ("\\server\share") belongs to the folder part, with the prefix of a path
// that goes to the system as it is ("\\?\C:", "\\?\UNC\server\share").
std::size_t folder_length(std::string_view path);

// The folder that holds `path`, as a path of its own: "." for a bare name.
std::string folder_of(std::string_view path);

// `path` without its file name's extension: the file name (after the folder
// part) is cut at its last '.' that is not its first character, since a
// leading '.' marks a hidden file; a name without such a '.' is kept whole.
// The folder part never changes. Backup and default swap file names are
// made from it.
std::string_view without_extension(std::string_view path);

// `name` inside `folder`, as folder_of gives it, joined by the separator the
// folder itself uses last ('/' when it has none).
std::string path_in(const std::string& folder, std::string_view name);

}  // namespace skarnel
