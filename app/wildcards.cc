#include "app/wildcards.h"

#include <algorithm>
#include <array>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace skarnel {
namespace {

constexpr std::string_view kSwapFileOption = "-f";
constexpr std::string_view kTexturesOption = "--textures=";
constexpr std::string_view kManyMapsOption = "--maps";
// Options that take no value and let the command line go on.
constexpr std::array<std::string_view, 6> kFlags = {"-l",     "--dry-run", "--verbose",
                                                    "--maps", "--prefix",  "--ignore-case"};
// Options with a joined value that names no file.
constexpr std::array<std::string_view, 2> kValueOptions = {"--backup=", "--format="};

bool is_separator(char c) { return c == '\\' || c == '/'; }

// Where the last part of `path` begins.
std::size_t last_part_at(std::string_view path) {
  std::size_t at = path.size();
  while (at > 0 && !is_separator(path[at - 1])) --at;
  // "C:name" is "name" in drive C's working folder.
  if (at == 0 && path.size() >= 2 && path[1] == ':') at = 2;
  return at;
}

char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The length of the UTF-8 sequence that begins at text[at]: a lead byte and
// the continuation bytes after it.
std::size_t character_length(std::string_view text, std::size_t at) {
  std::size_t end = at + 1;
  while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0U) == 0x80U) ++end;
  return end - at;
}

bool starts_with(std::string_view text, std::string_view start) {
  return text.substr(0, start.size()) == start;
}

}  // namespace

std::vector<FileArgument> file_arguments(const std::vector<std::string>& args) {
  std::vector<FileArgument> result;
  bool many_maps = false;
  std::size_t index = 1;
  while (index < args.size() && starts_with(args[index], "-")) {
    const std::string& arg = args[index];
    if (arg == kSwapFileOption) {
      ++index;
      if (index < args.size()) result.push_back({index, 0, true});
    } else if (starts_with(arg, kTexturesOption) && arg.size() > kTexturesOption.size()) {
      result.push_back({index, kTexturesOption.size(), false});
    } else if (std::find(kFlags.begin(), kFlags.end(), arg) != kFlags.end()) {
      many_maps = many_maps || arg == kManyMapsOption;
    } else if (std::none_of(kValueOptions.begin(), kValueOptions.end(),
                            [&](std::string_view name) { return starts_with(arg, name); })) {
      // "--help", "--version", or one the command line refuses.
      return result;
    }
    ++index;
  }
  if (index >= args.size()) return result;
  result.push_back({index, 0, false});
  if (!many_maps) return result;
  for (++index; index < args.size(); ++index) {
    // A long option after the map paths stops the run; it stays as typed.
    if (!starts_with(args[index], "--")) result.push_back({index, 0, false});
  }
  return result;
}

bool has_wildcard(std::string_view path) {
  return path.substr(last_part_at(path)).find_first_of("*?") != std::string_view::npos;
}

std::string_view pattern_folder(std::string_view path) {
  return path.substr(0, last_part_at(path));
}

bool wildcard_matches(std::string_view pattern, std::string_view name) {
  // The greedy match with one step back to the last '*': linear enough for
  // a file name, and no recursion.
  std::size_t p = 0;
  std::size_t n = 0;
  std::size_t star = std::string_view::npos;  // just past the last '*' met
  std::size_t star_name = 0;                  // where that '*' stands in `name` now
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = ++p;
      star_name = n;
    } else if (p < pattern.size() && pattern[p] == '?') {
      ++p;
      n += character_length(name, n);
    } else if (p < pattern.size() && fold(pattern[p]) == fold(name[n])) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      // The last '*' takes one more character.
      star_name += character_length(name, star_name);
      p = star;
      n = star_name;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  if (p == pattern.size()) return true;
  // As on Windows, a pattern's last ".*" also matches no extension at all:
  // "*.*" is every name, "notes.*" takes "notes".
  return pattern.ends_with(".*") && name.find('.') == std::string_view::npos &&
         wildcard_matches(pattern.substr(0, pattern.size() - 2), name);
}

void sort_matches(std::vector<std::string>* names) {
  std::sort(names->begin(), names->end(), [](const std::string& a, const std::string& b) {
    const bool folded_less =
        std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
          return static_cast<unsigned char>(fold(x)) < static_cast<unsigned char>(fold(y));
        });
    const bool folded_greater =
        std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end(), [](char x, char y) {
          return static_cast<unsigned char>(fold(x)) < static_cast<unsigned char>(fold(y));
        });
    if (folded_less != folded_greater) return folded_less;
    return a < b;
  });
}

std::vector<std::string> expand_wildcards(const std::vector<std::string>& args,
                                          const FolderLister& list) {
  const std::vector<FileArgument> files = file_arguments(args);
  std::vector<std::string> result;
  std::size_t next_file = 0;
  for (std::size_t index = 0; index < args.size(); ++index) {
    const bool names_file = next_file < files.size() && files[next_file].index == index;
    const std::size_t path_at = names_file ? files[next_file].path_at : 0;
    const bool swap_file = names_file && files[next_file].swap_file;
    if (names_file) ++next_file;
    const std::string_view path = std::string_view(args[index]).substr(path_at);
    std::vector<std::string> matches;
    if (names_file && has_wildcard(path)) matches = list(std::string(path));
    if (matches.empty()) {
      result.push_back(args[index]);
      continue;
    }
    sort_matches(&matches);
    // "-f P" was pushed as "-f" already; each further match gets its own.
    for (std::size_t m = 0; m < matches.size(); ++m) {
      if (swap_file && m > 0) result.emplace_back(kSwapFileOption);
      result.push_back(args[index].substr(0, path_at) + std::string(pattern_folder(path)) +
                       matches[m]);
    }
  }
  return result;
}

#if defined(_WIN32)
namespace {

std::wstring wide(const std::string& text) {
  const int size =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring result(size > 0 ? static_cast<std::size_t>(size) : 0, L'\0');
  if (size > 0) {
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(),
                        size);
  }
  return result;
}

std::string utf8(const std::wstring& text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string result(size > 0 ? static_cast<std::size_t>(size) : 0, '\0');
  if (size > 0) {
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), size,
                        nullptr, nullptr);
  }
  return result;
}

// `text` in capitals, as Windows compares names (with the invariant
// locale's capitals, which kernel32 has: no user32 for this).
std::string upper(const std::string& text) {
  const std::wstring small = wide(text);
  if (small.empty()) return text;
  std::wstring capitals(small.size(), L'\0');
  const int size = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, small.data(),
                                 static_cast<int>(small.size()), capitals.data(),
                                 static_cast<int>(capitals.size()), nullptr, nullptr, 0);
  if (size <= 0) return text;
  capitals.resize(static_cast<std::size_t>(size));
  return utf8(capitals);
}

}  // namespace

std::vector<std::string> find_files(const std::string& pattern) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW found{};
  // Without short names: "*.bsp" would otherwise find "a.bspx" by its
  // "A~1.BSP" too, which the check below drops all the same.
  HANDLE search = FindFirstFileExW(wide(pattern).c_str(), FindExInfoBasic, &found,
                                   FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return names;
  const std::string last_part = upper(pattern.substr(pattern_folder(pattern).size()));
  do {
    const std::string name = utf8(found.cFileName);
    if (name == "." || name == "..") continue;
    // The system matches short names as well as long ones: keep the names
    // that match as they are seen.
    if (wildcard_matches(last_part, upper(name))) names.push_back(name);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return names;
}
#endif

}  // namespace skarnel
