// The texture files a game has, for --textures: every file under a folder
// or in a zip archive (.pk3, .zip), by its path relative to that folder or
// archive, with and without its extension. A texture name has a file when
// it is one of those paths: textures/base_wall/a matches
// textures/base_wall/a.tga, and a file named exactly as the name.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "files/file_system.h"
#include "textures/name_match.h"

namespace skarnel {

enum class TextureSourceError {
  kCannotOpen,        // neither a folder nor a file that can be opened
  kCannotListFolder,  // a folder under it could not be listed
  kNotAnArchive,      // a file that is no zip archive libzip can read
  kNoArchiveSupport,  // a file, and this build cannot read archives
};

struct TextureSourceFailure {
  TextureSourceError error;
  std::string path;  // the source, or the folder under it that failed
};

class TextureFileSet {
 public:
  explicit TextureFileSet(NameCase name_case) : name_case_(name_case) {}

  // Adds the files of the folder or archive at `path`: one walk of a
  // folder, following links to files and folders but entering each folder
  // once; an archive's listing. Sources add up.
  std::optional<TextureSourceFailure> add_source(FileSystem& fs, const std::string& path);

  // Adds one file by its path relative to its source, '/' between parts.
  void add_file(std::string_view relative_path);

  bool has_file(std::string_view name) const;
  std::size_t size() const { return paths_.size(); }

 private:
  std::optional<TextureSourceFailure> add_folder(FileSystem& fs, const std::string& path,
                                                 const FileInfo& root);
  std::optional<TextureSourceFailure> add_archive(FileSystem& fs, const std::string& path);
  NameCase name_case_;
  std::unordered_set<std::string> paths_;
};

// Whether this build reads zip archives (libzip was found when it was
// configured).
bool archives_supported();

}  // namespace skarnel
