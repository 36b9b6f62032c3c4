#include "map/map_set.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "files/path.h"
#include "map/backup_path.h"
#include "map/map_file.h"

namespace skarnel {
namespace {

// Which file a path names, where it names one.
struct FileIdentity {
  bool known = false;
  FileId id;

  bool same_as(const FileIdentity& other) const { return known && other.known && id == other.id; }
};

FileIdentity identity_of(FileSystem& fs, const std::string& path) {
  FileInfo info;
  if (fs.stat_path(path, &info) != FileError::kNone) return {};
  return {true, info.id()};
}

// Two paths that differ in the case of letters alone, where the folders
// list one entry for both: one file on a file system that folds case,
// which may give each spelling an identity of its own (vfat through FUSE).
bool one_entry(FileSystem& fs, const std::string& a, const std::string& b) {
  return same_but_for_case(a, b) && listed_path(fs, a) == listed_path(fs, b);
}

// A backup name, which need not exist yet: the file it names if there is
// one, and the folder it lies in with its file name.
struct BackupIdentity {
  std::string path;
  FileIdentity file;
  FileIdentity folder;
  std::string name;

  // The folder test catches backups that do not exist yet: "maps/x" and "./maps/x" differ as text
  // and have no file identity, but share folder and name.
  bool same_as(const BackupIdentity& other) const {
    return path == other.path || file.same_as(other.file) ||
           (name == other.name && folder.same_as(other.folder));
  }
};

BackupIdentity backup_identity_of(FileSystem& fs, const std::string& map_path) {
  BackupIdentity backup;
  backup.path = backup_path_for(map_path);
  backup.file = identity_of(fs, backup.path);
  backup.folder = identity_of(fs, folder_of(backup.path));
  backup.name = backup.path.substr(folder_length(backup.path));
  return backup;
}

}  // namespace

std::optional<MapSetRefusal> check_map_set(FileSystem& fs, const std::vector<std::string>& paths,
                                           BackupSharing sharing) {
  std::vector<FileIdentity> maps;
  maps.reserve(paths.size());
  for (std::size_t later = 0; later < paths.size(); ++later) {
    maps.push_back(identity_of(fs, paths[later]));
    for (std::size_t earlier = 0; earlier < later; ++earlier) {
      if (paths[earlier] == paths[later] || maps[earlier].same_as(maps[later]) ||
          one_entry(fs, paths[earlier], paths[later])) {
        return MapSetRefusal{MapSetError::kGivenTwice, paths[earlier], paths[later], {}};
      }
    }
  }
  if (sharing == BackupSharing::kNoBackups) return std::nullopt;
  for (std::size_t other = 0; other < paths.size(); ++other) {
    const FileIdentity backup = identity_of(fs, backup_path_for(paths[other]));
    for (std::size_t map = 0; map < paths.size(); ++map) {
      if (map != other && backup.same_as(maps[map])) {
        return MapSetRefusal{MapSetError::kBackupOfOther, paths[map], paths[other], {}};
      }
    }
  }
  if (sharing == BackupSharing::kAllowed) return std::nullopt;
  std::vector<BackupIdentity> backups;
  backups.reserve(paths.size());
  for (std::size_t later = 0; later < paths.size(); ++later) {
    backups.push_back(backup_identity_of(fs, paths[later]));
    for (std::size_t earlier = 0; earlier < later; ++earlier) {
      if (backups[earlier].same_as(backups[later])) {
        return MapSetRefusal{MapSetError::kSharedBackup, paths[earlier], paths[later],
                             backups[earlier].path};
      }
    }
  }
  return std::nullopt;
}

std::vector<std::size_t> lock_order(FileSystem& fs, const std::vector<std::string>& paths) {
  struct Place {
    FileIdentity folder;
    std::string name;
    std::size_t index;
  };
  std::vector<Place> places;
  places.reserve(paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const std::string target = resolve_links(fs, paths[i]);
    places.push_back({identity_of(fs, folder_of(target)), target.substr(folder_length(target)), i});
  }
  std::stable_sort(places.begin(), places.end(), [](const Place& a, const Place& b) {
    if (a.folder.known != b.folder.known) return a.folder.known;
    if (!a.folder.known) return false;
    if (a.folder.id != b.folder.id) return a.folder.id < b.folder.id;
    // The name without its case first: where the file system folds case,
    // runs that spell a map in other cases place it alike.
    const auto lower = [](unsigned char c) {
      return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c;
    };
    const auto folded_before = [&](const std::string& x, const std::string& y) {
      return std::lexicographical_compare(
          x.begin(), x.end(), y.begin(), y.end(), [&](char p, char q) {
            return lower(static_cast<unsigned char>(p)) < lower(static_cast<unsigned char>(q));
          });
    };
    if (folded_before(a.name, b.name)) return true;
    if (folded_before(b.name, a.name)) return false;
    return a.name < b.name;
  });
  std::vector<std::size_t> order;
  order.reserve(places.size());
  for (const Place& place : places) order.push_back(place.index);
  return order;
}

}  // namespace skarnel
