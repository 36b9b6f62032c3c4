// Wildcards in the arguments that name files. No Windows shell expands
// `*` and `?`: each program does it itself, so skarnel.exe does it for the
// map path, every "--maps" path, "-f" and "--textures=", and never for a
// texture name. Elsewhere the shell has done it before the tool starts.
//
// The choice of arguments, the matching and the order are plain code that
// every build tests; only the folder listing is the system's.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace skarnel {

// Where an argument names a file: the index of the argument in the
// command line, where its path begins (past "--textures="), and whether it
// is the value of the "-f" before it.
struct FileArgument {
  std::size_t index = 0;
  std::size_t path_at = 0;
  bool swap_file = false;
};

// The arguments of `args` (the program's name first) that name files, read
// as the command line reads them: options up to the first argument that is
// none, "-f" taking the next argument, then the map path, and with "--maps"
// every argument after it that is no long option. An argument the command
// line would refuse ends the list there: the run stops with the usage text.
std::vector<FileArgument> file_arguments(const std::vector<std::string>& args);

// Whether the last part of `path` (after its last '\', '/' or drive colon)
// holds a '*' or a '?'. The '?' of a "\\?\" prefix is in a folder part.
bool has_wildcard(std::string_view path);

// `path` up to and with its last '\', '/' or drive colon: what every match
// of a pattern keeps in front of the name found.
std::string_view pattern_folder(std::string_view path);

// Whether `name` matches `pattern` (one part of a path): '*' stands for any
// run of characters, '?' for one character (a UTF-8 sequence), and ASCII
// letters match whatever their case, as Windows matches them.
bool wildcard_matches(std::string_view pattern, std::string_view name);

// Names in the order the expansion gives them: by name, ASCII letters
// whatever their case, then byte for byte, so that a run is the same
// whatever order the folder lists them in.
void sort_matches(std::vector<std::string>* names);

// The names of a folder's entries that the system finds for `pattern`
// (with its folder part); none when it finds none or cannot look.
using FolderLister = std::function<std::vector<std::string>(const std::string& pattern)>;

// `args` with every pattern in an argument that names a file replaced by
// its matches, in order, each with the pattern's folder part: a map path
// by the paths, "-f P" by "-f" before each path and "--textures=P" by one
// "--textures=" argument for each. A pattern that matches nothing stays as
// it was typed, and then cannot be opened as usual.
std::vector<std::string> expand_wildcards(const std::vector<std::string>& args,
                                          const FolderLister& list);

#if defined(_WIN32)
// The names FindFirstFileW finds for `pattern`, but "." and "..".
std::vector<std::string> find_files(const std::string& pattern);
#endif

}  // namespace skarnel
