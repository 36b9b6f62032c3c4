/*
 * Collects the paths found under folders and inside zip archives into one set of keys, and tells
 * whether a texture name matches a path or a material that a script defines. The folder walk and
 * the archive listing both put paths in through add_file, hold the scripts back until the listing
 * is done, then pass them in name order through add_script to add_materials. Lookups build their
 * keys the same way, so they reflect only the sources added so far. A source that fails partway is
 * not rolled back: what it had added stays.
 */
#include "textures/texture_files.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "files/file_io.h"
#include "files/path.h"
#include "textures/texture_archive.h"

namespace skarnel {
namespace {

// A path or a name in the form it is compared in, with a mark for that
// form: an exact path never meets a folded one by chance.
std::string key(std::string_view text, NameCase name_case) {
  std::string form = matched_form(text, name_case);
  // The mark keeps =a and ~a apart even where folding leaves the text unchanged.
  form.insert(form.begin(), name_case == NameCase::kExact ? '=' : '~');
  return form;
}

// The folders on the way down to one being walked, itself included.
struct FolderChain {
  FileId folder;
  // Shared, because sibling folders waiting to be walked hang off the same parent, which must
  // outlive its own turn in the walk.
  std::shared_ptr<const FolderChain> parent;
};

// Compares file ids and not paths, since a link gives a folder already on the way down a new path.
bool on_chain(const FolderChain* chain, const FileInfo& folder) {
  for (; chain != nullptr; chain = chain->parent.get()) {
    if (chain->folder == folder.id()) return true;
  }
  return false;
}

// The whole of a file under a folder, or false when it cannot be read.
bool read_script(FileSystem& fs, const std::string& path, std::uint64_t size, std::string* bytes) {
  int fd = -1;
  if (fs.open_read(path, OpenWait::kNonBlocking, &fd) != FileError::kNone) return false;
  // The size comes from the caller's earlier stat and is at most kMaxScriptBytes there, so the
  // cast loses nothing. Bytes that a file has gained since are not asked for.
  bytes->resize(static_cast<std::size_t>(size));
  const bool read =
      size == 0 ||
      read_exactly_at(fs, fd, reinterpret_cast<std::uint8_t*>(bytes->data()), bytes->size(), 0);
  (void)fs.close(fd);
  // The descriptor is closed before the result is returned, so a failed read does not leak it.
  return read;
}

}  // namespace

NameCase folder_name_case(NameCase run_case) {
#if defined(_WIN32)
  (void)run_case;
  return NameCase::kIgnoreCase;
#else
  return run_case;
#endif
}

bool is_material_script(std::string_view relative_path) {
  const std::string form = matched_form(relative_path, NameCase::kIgnoreCase);
  constexpr std::string_view kFolder = "scripts/";
  constexpr std::string_view kExtension = ".shader";
  // substr throws when its start lies past the end, so the start is capped for texts shorter than
  // the folder. For scripts/a.shader the name is a.shader, 8 characters against the extension's 7;
  // scripts/.shader leaves just 7 and is refused, as is scripts/sub/a.shader for its second slash.
  const std::string_view name =
      std::string_view(form).substr(std::min(form.size(), kFolder.size()));
  return form.starts_with(kFolder) && name.size() > kExtension.size() &&
         name.ends_with(kExtension) && name.find('/') == std::string_view::npos;
}

void TextureFileSet::add_file(std::string_view relative_path, NameCase name_case) {
  paths_.insert(key(relative_path, name_case));
  const std::string_view stem = without_extension(relative_path);
  // A path without an extension goes in once. a.tga and a.jpg together make three entries, as they
  // share the stem a, so size() is not a count of files.
  if (stem.size() != relative_path.size()) paths_.insert(key(stem, name_case));
}

void TextureFileSet::add_materials(std::vector<Material> materials, NameCase name_case) {
  for (Material& material : materials) {
    // The index stored is the place the material is about to take, so emplace and push_back must
    // stay paired. A duplicate name fails to emplace and is not pushed: after a, a, b the indexes
    // are 0 for a and 1 for b.
    if (material_index_.emplace(key(material.name, name_case), materials_.size()).second) {
      materials_.push_back(std::move(material));
    }
  }
}

bool TextureFileSet::has_path(std::string_view path) const {
  if (paths_.count(key(path, name_case_)) != 0) return true;
  // When both rules are the same, the second key would equal the first, so the lookup is skipped.
  return folder_case_ != name_case_ && paths_.count(key(path, folder_case_)) != 0;
}

// Where the two rules differ, a definition under the run's rule wins over one from a folder,
// whichever was added first. The pointer leads into materials_ and may dangle once more materials
// are added.
const Material* TextureFileSet::material(std::string_view name) const {
  auto found = material_index_.find(key(name, name_case_));
  if (found == material_index_.end() && folder_case_ != name_case_) {
    found = material_index_.find(key(name, folder_case_));
  }
  return found == material_index_.end() ? nullptr : &materials_[found->second];
}

bool TextureFileSet::has_file(std::string_view name) const {
  return has_path(name) || material(name) != nullptr;
}

std::vector<std::string> TextureFileSet::images_without_file(std::string_view name) const {
  std::vector<std::string> missing;
  const Material* defined = material(name);
  if (defined == nullptr) return missing;
  for (const std::string& image : defined->images) {
    // The game opens an image by its name with any extension: a script's
    // a.tga is found as a.jpg too.
    if (!has_path(image) && !has_path(without_extension(image))) missing.push_back(image);
  }
  return missing;
}

void TextureFileSet::add_script(const std::string& source, std::string_view relative,
                                std::string_view bytes, NameCase name_case) {
  MaterialScript script = read_material_script(bytes);
  if (script.fault) {
    // One fault drops the script's materials as a whole, but it is recorded and not returned, so
    // the source's other scripts are still read.
    left_out_.push_back({path_in(source, relative), script.fault});
    return;
  }
  add_materials(std::move(script.materials), name_case);
}

std::optional<TextureSourceFailure> TextureFileSet::add_source(FileSystem& fs,
                                                               const std::string& path) {
  FileInfo info;
  if (fs.stat_path(path, &info) != FileError::kNone) {
    return TextureSourceFailure{TextureSourceError::kCannotOpen, path};
  }
  if (info.type == FileInfo::Type::kFolder) return add_folder(fs, path, info);
  if (info.type == FileInfo::Type::kRegular) return add_archive(fs, path);
  // What is neither a folder nor a regular file is refused as a source, though inside a folder
  // such an entry still counts as a file.
  return TextureSourceFailure{TextureSourceError::kCannotOpen, path};
}

std::optional<TextureSourceFailure> TextureFileSet::add_folder(FileSystem& fs,
                                                               const std::string& path,
                                                               const FileInfo& root) {
  struct Pending {
    std::string folder;    // as the seam opens it
    std::string relative;  // to `path`, empty or ending in '/'
    std::shared_ptr<const FolderChain> chain;
  };
  struct Script {
    std::string relative;
    std::string full;
    std::uint64_t size;
  };
  // Several links may lead to one folder, and each of its paths counts; only
  // a link back to a folder on the way down is not followed.
  std::vector<Pending> pending = {
      {path, "", std::make_shared<const FolderChain>(FolderChain{root.id(), {}})}};
  std::vector<Script> scripts;
  std::vector<std::string> names;
  while (!pending.empty()) {
    // Moved out before the pop, since the pushes below may reallocate the vector and a reference
    // into it would dangle.
    const Pending folder = std::move(pending.back());
    pending.pop_back();
    if (fs.list_folder(folder.folder, &names) != FileError::kNone) {
      // The source itself cannot be opened; a folder under it cannot be read.
      const TextureSourceError error = folder.relative.empty()
                                           ? TextureSourceError::kCannotOpen
                                           : TextureSourceError::kCannotListFolder;
      return TextureSourceFailure{error, folder.folder};
    }
    for (const std::string& name : names) {
      // The parent of the source is not on its chain, so following .. would walk out of the
      // source.
      if (name == "." || name == "..") continue;
      std::string full = path_in(folder.folder, name);
      FileInfo info;
      if (fs.stat_path(full, &info) != FileError::kNone) continue;  // a dangling link names no file
      std::string relative = folder.relative + name;
      if (info.type == FileInfo::Type::kFolder) {
        // The chain holds just the folders above this one, so a link from root/a back to root is
        // skipped, while root/a and root/b that lead to one folder are both walked.
        if (on_chain(folder.chain.get(), info)) continue;
        pending.push_back(
            {std::move(full), relative + "/",
             std::make_shared<const FolderChain>(FolderChain{info.id(), folder.chain})});
      } else {
        add_file(relative, folder_case_);
        if (is_material_script(relative)) {
          // relative and full are moved from here, so this must come after add_file.
          scripts.push_back({std::move(relative), std::move(full), info.size});
        }
      }
    }
  }
  // In name order, so that the first definition of a name is the same
  // whatever order the folder lists.
  std::sort(scripts.begin(), scripts.end(),
            [](const Script& a, const Script& b) { return a.relative < b.relative; });
  std::string bytes;
  for (const Script& script : scripts) {
    // Checked before reading, so that no large buffer is allocated; a script of exactly 16777216
    // bytes is still read.
    if (script.size > kMaxScriptBytes) {
      left_out_.push_back({path_in(path, script.relative), std::nullopt});
      continue;
    }
    if (!read_script(fs, script.full, script.size, &bytes)) {
      // Unlike a script that is too large or faulty, one that cannot be read ends the source here,
      // and the scripts sorted after it are not read.
      return TextureSourceFailure{TextureSourceError::kCannotReadScript, script.full};
    }
    add_script(path, script.relative, bytes, folder_case_);
  }
  return std::nullopt;
}

std::optional<TextureSourceFailure> TextureFileSet::add_archive(FileSystem& fs,
                                                                const std::string& path) {
  struct Script {
    std::string relative;
    std::optional<std::string> bytes;  // none: too large to read
  };
  std::vector<Script> scripts;
  ArchiveVisitor visitor;
  // Called while the archive is being listed, so paths handed on before a listing fails stay in
  // the set.
  visitor.file = [this](std::string_view entry) { add_file(entry, name_case_); };
  visitor.wants_bytes = [&scripts](std::string_view entry, std::uint64_t size) {
    if (!is_material_script(entry)) return false;
    if (size <= kMaxScriptBytes) return true;
    // Recorded here because refusing the bytes means the bytes callback will not see this script.
    scripts.push_back({std::string(entry), std::nullopt});
    return false;
  };
  visitor.bytes = [&scripts](std::string_view entry, std::string_view bytes) {
    // Copied, because the scripts are parsed only after the listing has returned.
    scripts.push_back({std::string(entry), std::string(bytes)});
  };
  switch (list_archive(fs, path, visitor)) {
    case ArchiveListing::kListed:
      break;
    case ArchiveListing::kCannotOpen:
      return TextureSourceFailure{TextureSourceError::kCannotOpen, path};
    case ArchiveListing::kNotAnArchive:
      return TextureSourceFailure{TextureSourceError::kNotAnArchive, path};
    case ArchiveListing::kUnsupported:
      return TextureSourceFailure{TextureSourceError::kNoArchiveSupport, path};
    case ArchiveListing::kOutOfMemory:
      return TextureSourceFailure{TextureSourceError::kOutOfMemory, path};
  }
  // The same bytewise order as for folders, so the order of entries in the archive does not decide
  // which definition stands. Upper case sorts first: scripts/B.shader comes before
  // scripts/a.shader, as B is 66 and a is 97.
  std::sort(scripts.begin(), scripts.end(),
            [](const Script& a, const Script& b) { return a.relative < b.relative; });
  for (const Script& script : scripts) {
    if (script.bytes) {
      add_script(path, script.relative, *script.bytes, name_case_);
    } else {
      // Recorded in this loop and not in the callback, so that scripts too large and scripts with
      // faults are listed together in name order.
      left_out_.push_back({path_in(path, script.relative), std::nullopt});
    }
  }
  return std::nullopt;
}

bool archives_supported() { return archive_listing_supported(); }

}  // namespace skarnel
