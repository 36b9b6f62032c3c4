// The texture files a game has, for --textures: every file under a folder
// or in a zip archive (.pk3, .zip), by its path relative to that folder or
// archive, with and without its extension. A texture name has a file when
// it is one of those paths: textures/base_wall/a matches
// textures/base_wall/a.tga, and a file named exactly as the name. A name
// that a material script of a source defines (scripts/*.shader, see
// material_script.h) counts as present too.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "files/file_system.h"
#include "textures/material_script.h"
#include "textures/name_match.h"

namespace skarnel {

enum class TextureSourceError {
  kCannotOpen,  // neither a folder nor a file that can be opened, or a folder that cannot be listed
  kCannotListFolder,  // a folder under it could not be listed
  kNotAnArchive,      // a file that is no zip archive libzip can read (an empty file among them)
  kNoArchiveSupport,  // a file, and this build cannot read archives
  kOutOfMemory,       // libzip ran out of memory while listing an archive
  kCannotReadScript,  // a material script under a folder could not be read
};

struct TextureSourceFailure {
  TextureSourceError error;
  std::string path;  // the source, or the folder or script under it that failed
};

// A material script that was left out whole: the game leaves out a script
// it cannot read either, so its names count as missing.
struct ScriptLeftOut {
  std::string path;                    // the source's path, '/', the script's path inside it
  std::optional<ScriptFaultAt> fault;  // none: larger than kMaxScriptBytes
};

// Scripts larger than this are left out rather than read into memory: a
// texture set's scripts are a few hundred KiB at most.
inline constexpr std::uint64_t kMaxScriptBytes = std::uint64_t{16} << 20U;

// How names are compared with the files of a folder: on Windows, as Windows
// compares them, whatever the case; elsewhere as the run says. Archives
// always follow the run.
NameCase folder_name_case(NameCase run_case);

class TextureFileSet {
 public:
  explicit TextureFileSet(NameCase name_case)
      : TextureFileSet(name_case, folder_name_case(name_case)) {}
  TextureFileSet(NameCase name_case, NameCase folder_case)
      : name_case_(name_case), folder_case_(folder_case) {}

  // Adds the files of the folder or archive at `path`, and the materials of
  // its scripts. A folder is walked under every path that leads to a file
  // (links to files and folders followed), except a link back to a folder
  // on the way down to it, which would never end. Sources add up.
  std::optional<TextureSourceFailure> add_source(FileSystem& fs, const std::string& path);

  // Adds one file by its path relative to its source, '/' between parts.
  void add_file(std::string_view relative_path, NameCase name_case);
  void add_file(std::string_view relative_path) { add_file(relative_path, name_case_); }
  // Adds a script's materials; the first definition of a name stands.
  void add_materials(std::vector<Material> materials, NameCase name_case);

  // A file, or a material a script defines.
  bool has_file(std::string_view name) const;
  // The images that the material `name` names and that have no file, in
  // its script's order; none when no script defines it.
  std::vector<std::string> images_without_file(std::string_view name) const;
  // The scripts left out, in the order they were read.
  const std::vector<ScriptLeftOut>& scripts_left_out() const { return left_out_; }
  std::size_t size() const { return paths_.size(); }

 private:
  std::optional<TextureSourceFailure> add_folder(FileSystem& fs, const std::string& path,
                                                 const FileInfo& root);
  std::optional<TextureSourceFailure> add_archive(FileSystem& fs, const std::string& path);
  void add_script(const std::string& source, std::string_view relative, std::string_view bytes,
                  NameCase name_case);
  bool has_path(std::string_view path) const;
  const Material* material(std::string_view name) const;

  NameCase name_case_;
  NameCase folder_case_;
  // Each path kept in the form its source compares it in, marked by that
  // form, so that case-blind folders and exact archives share one set.
  std::unordered_set<std::string> paths_;
  std::vector<Material> materials_;
  std::unordered_map<std::string, std::size_t> material_index_;  // keyed as paths_ is
  std::vector<ScriptLeftOut> left_out_;
};

// Whether `relative_path` is a material script the game reads:
// scripts/<name>.shader, the folder and extension in any case.
bool is_material_script(std::string_view relative_path);

// Whether this build reads zip archives (libzip was found when it was
// configured).
bool archives_supported();

}  // namespace skarnel
