/*
 * Turns a job's paths into one flat list of maps, so that a job can go over files on disk and maps
 * inside archives by a single index. The list is filled once, either by gathering, which checks
 * headers in path order, or by opening every map in a given lock order. After that a map on disk
 * is opened before it is read through and released afterwards, which does nothing to one held for
 * the whole job. Failures are told on the console and come back as an exit status; an empty
 * optional means carry on.
 */
#include "app/map_items.h"

#include <utility>
#include <variant>

#include "app/messages.h"
#include "map/bsp_format.h"

namespace skarnel {

std::optional<int> check_map_paths(FileSystem& fs, const std::vector<std::string>& paths,
                                   const Presentation& presentation, BackupSharing sharing,
                                   Console& console, std::vector<bool>* archives) {
  // Sized before the early return, so that gather() can index it by path even when no path is
  // looked at as an archive.
  archives->assign(paths.size(), false);
  if (!presentation.map_set) return std::nullopt;
  if (const auto refusal = check_map_set(fs, paths, sharing)) {
    return console.fail(message_text(*refusal));
  }
  for (std::size_t i = 0; i < paths.size(); ++i) (*archives)[i] = is_zip_archive(fs, paths[i]);
  return std::nullopt;
}

BackupSharing backup_sharing(const RunOptions& options) {
  return options.backup_mode == BackupMode::kNumbered ? BackupSharing::kAllowed
                                                      : BackupSharing::kRefused;
}

std::optional<int> MapItems::open_item(MapItem* item, FileSystem& fs, MapLock lock,
                                       Console& console) {
  // Needs the item's path and name set beforehand: the one is opened, the other goes into the
  // message.
  item->opened = std::make_unique<OpenedMap>(fs);
  if (const auto error = open_map(fs, item->path, lock, &item->opened->map)) {
    return console.fail(message_text(*error, item->name));
  }
  item->faces = item->opened->map.faces.count;
  return std::nullopt;
}

std::optional<int> MapItems::gather(FileSystem& fs, const std::vector<std::string>& paths,
                                    const std::vector<bool>& archives, MapLock lock, bool keep_open,
                                    Console& console) {
  for (std::size_t at = 0; at < paths.size(); ++at) {
    const std::string& path = paths[at];
    if (!archives[at]) {
      MapItem& item = items_.emplace_back();
      item.name = path;
      item.path = path;
      item.kept_open = keep_open;
      if (const auto failed = open_item(&item, fs, lock, console)) return failed;
      // A map opened again reads its header again.
      item.read_bytes = (keep_open ? 0 : kHeaderSize) + item.faces * kFaceRecordSize;
      if (!keep_open) item.opened.reset();
      continue;
    }
    // Held by pointer, so that the address kept in each item stays good when archives_ grows.
    archives_.push_back(std::make_unique<MapArchive>());
    MapArchive& archive = *archives_.back();
    if (const auto error = archive.open(fs, path)) return console.fail(message_text(*error, path));
    for (std::size_t i = 0; i < archive.maps().size(); ++i) {
      MapItem& item = items_.emplace_back();
      item.name = archive_map_name(path, archive.maps()[i].entry);
      item.path = path;
      item.archive = &archive;
      item.entry = i;
      item.read_bytes = archive.maps()[i].stored_size;
      if (const auto error = archive.check_map(i)) {
        // The item just added is the last one, and its name and path are already set for the
        // message.
        return console.fail(error_text(*error, items_.size() - 1));
      }
      item.faces = archive.maps()[i].faces.count;
    }
  }
  return std::nullopt;
}

std::optional<int> MapItems::open_all(FileSystem& fs, const std::vector<std::string>& paths,
                                      const std::vector<std::size_t>& order, MapLock lock,
                                      Console& console) {
  // Sized up front so that items keep the order of the paths whatever order they are locked in:
  // with order {1, 0}, the second path is opened first but stays item 1.
  items_.resize(paths.size());
  for (const std::size_t i : order) {
    MapItem& item = items_[i];
    item.name = paths[i];
    item.path = paths[i];
    item.kept_open = true;
    if (const auto failed = open_item(&item, fs, lock, console)) return failed;
    // The write-back reads the whole map.
    item.read_bytes = item.opened->map.size();
  }
  return std::nullopt;
}

std::optional<int> MapItems::open(std::size_t i, FileSystem& fs, MapLock lock, Console& console) {
  // A map already open keeps the lock it was opened with; `lock` counts only for a fresh open.
  if (items_[i].opened) return std::nullopt;
  return open_item(&items_[i], fs, lock, console);
}

void MapItems::release(std::size_t i) {
  if (!items_[i].kept_open) items_[i].opened.reset();
}

std::string MapItems::error_text(const ArchiveMapError& error, std::size_t i) const {
  if (const auto* map_error = std::get_if<MapError>(&error)) {
    return message_text(*map_error, items_[i].name);
  }
  // A fault of the archive itself names the archive's path, not the entry.
  return message_text(std::get<ArchiveError>(error), items_[i].path);
}

std::uint64_t MapItems::read_bytes() const {
  std::uint64_t bytes = 0;
  for (const MapItem& item : items_) bytes += item.read_bytes;
  return bytes;
}

std::uint64_t MapItems::largest_faces() const {
  std::uint64_t largest = 0;
  for (const MapItem& item : items_) largest = item.faces > largest ? item.faces : largest;
  return largest;
}

std::vector<const MapFile*> MapItems::files() const {
  std::vector<const MapFile*> maps;
  for (const MapItem& item : items_) {
    // Closed maps and maps in archives are skipped, so positions here can differ from item
    // indexes. The pointers last only while those maps stay open.
    if (item.opened) maps.push_back(&item.opened->map);
  }
  return maps;
}

}  // namespace skarnel
