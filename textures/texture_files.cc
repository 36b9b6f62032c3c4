/*
 * Builds one set of paths from folders and zip archives, then answers whether a name is among
 * them. Both kinds of source feed add_file, which puts each path through the same matched_form as
 * has_file, so stored and asked names compare alike. A source that fails part-way returns its
 * failure, but the paths it had already added stay in the set.
 */
#include "textures/texture_files.h"

#include <set>
#include <utility>
#include <vector>

#include "files/path.h"
#include "textures/texture_archive.h"

namespace skarnel {

void TextureFileSet::add_file(std::string_view relative_path) {
  paths_.insert(matched_form(relative_path, name_case_));
  // "textures/a.tga" gives two entries, itself and "textures/a"; without an extension the sizes
  // are equal and one entry is enough.
  const std::string_view stem = without_extension(relative_path);
  if (stem.size() != relative_path.size()) paths_.insert(matched_form(stem, name_case_));
}

bool TextureFileSet::has_file(std::string_view name) const {
  return paths_.count(matched_form(name, name_case_)) != 0;
}

std::optional<TextureSourceFailure> TextureFileSet::add_source(FileSystem& fs,
                                                               const std::string& path) {
  FileInfo info;
  if (fs.stat_path(path, &info) != FileError::kNone) {
    return TextureSourceFailure{TextureSourceError::kCannotOpen, path};
  }
  if (info.type == FileInfo::Type::kFolder) return add_folder(fs, path, info);
  if (info.type == FileInfo::Type::kRegular) return add_archive(fs, path);
  return TextureSourceFailure{TextureSourceError::kCannotOpen, path};
}

std::optional<TextureSourceFailure> TextureFileSet::add_folder(FileSystem& fs,
                                                               const std::string& path,
                                                               const FileInfo& root) {
  struct Pending {
    std::string folder;    // as the seam opens it
    std::string relative;  // to `path`, empty or ending in '/'
  };
  // Links may lead back up the tree: each folder is entered once, by its
  // device and inode.
  std::set<std::pair<std::uint64_t, std::uint64_t>> entered;
  // The root counts as entered from the start, so a link back to it is not walked again.
  entered.insert({root.device, root.inode});
  std::vector<Pending> pending = {{path, ""}};
  std::vector<std::string> names;
  while (!pending.empty()) {
    // Moved out before the pop because the pushes below may reallocate `pending`.
    const Pending folder = std::move(pending.back());
    pending.pop_back();
    // A folder that cannot be listed ends the whole walk, while a name that cannot be examined is
    // only skipped.
    if (fs.list_folder(folder.folder, &names) != FileError::kNone) {
      return TextureSourceFailure{TextureSourceError::kCannotListFolder, folder.folder};
    }
    for (const std::string& name : names) {
      if (name == "." || name == "..") continue;
      std::string full = folder.folder;
      // An empty folder gets no separator, which would turn "a" into "/a".
      if (!full.empty() && !is_separator(full.back())) full.push_back('/');
      full.append(name);
      FileInfo info;
      if (fs.stat_path(full, &info) != FileError::kNone) continue;  // a dangling link names no file
      const std::string relative = folder.relative + name;
      if (info.type == FileInfo::Type::kFolder) {
        // The insert reports false for a folder met before, by whatever path, and it is not queued
        // again.
        if (entered.insert({info.device, info.inode}).second) {
          pending.push_back({std::move(full), relative + "/"});
        }
      } else {
        add_file(relative);
      }
    }
  }
  return std::nullopt;
}

std::optional<TextureSourceFailure> TextureFileSet::add_archive(FileSystem& fs,
                                                                const std::string& path) {
  // Names are added while the listing runs, so kNotAnArchive can come after some are already in
  // the set.
  switch (list_archive(fs, path, [this](std::string_view entry) { add_file(entry); })) {
    case ArchiveListing::kListed:
      return std::nullopt;
    case ArchiveListing::kCannotOpen:
      return TextureSourceFailure{TextureSourceError::kCannotOpen, path};
    case ArchiveListing::kNotAnArchive:
      return TextureSourceFailure{TextureSourceError::kNotAnArchive, path};
    case ArchiveListing::kUnsupported:
      return TextureSourceFailure{TextureSourceError::kNoArchiveSupport, path};
  }
  return TextureSourceFailure{TextureSourceError::kNotAnArchive, path};
}

bool archives_supported() { return archive_listing_supported(); }

}  // namespace skarnel
