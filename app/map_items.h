// The maps a job goes over: files on disk, and under --maps the maps
// inside the zip archives among its paths (told by their first bytes, not
// by their names), each named ARCHIVE:ENTRY in entry order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/map_jobs.h"
#include "app/run_support.h"
#include "files/file_system.h"
#include "map/map_archive.h"
#include "map/map_file.h"
#include "map/map_set.h"

namespace skarnel {

// Under a map set, refuses a set of paths that `check_map_set` refuses
// (told on the console) and sets `*archives` to which paths are zip
// archives; otherwise no path is one. Gives the exit status when the run
// must stop.
std::optional<int> check_map_paths(FileSystem& fs, const std::vector<std::string>& paths,
                                   const Presentation& presentation, BackupSharing sharing,
                                   Console& console, std::vector<bool>* archives);

// Numbered backups keep each version under its own number, so maps may
// share a backup name; simple ones would replace each other's.
BackupSharing backup_sharing(const RunOptions& options);

// One map of the job.
struct MapItem {
  std::string name;               // what messages name: the path, or ARCHIVE:ENTRY
  std::string path;               // the map's path, or the archive's
  MapArchive* archive = nullptr;  // none for a map on disk
  std::size_t entry = 0;          // in archive->maps()
  std::uint64_t faces = 0;        // once its header is checked
  std::uint64_t read_bytes = 0;   // that reading it through takes, towards the progress line
  bool kept_open = false;         // a map on disk held open from its check to the job's end
  std::unique_ptr<OpenedMap> opened;
};

class MapItems {
 public:
  // Checks the header of every map of `paths` in turn (`archives` says which
  // are archives), so that the first map that cannot be opened or is no
  // good map ends the job before any is read through. With `keep_open`
  // each map on disk stays open, with its `lock`, for the job; otherwise
  // it is closed again and opened anew by open().
  std::optional<int> gather(FileSystem& fs, const std::vector<std::string>& paths,
                            const std::vector<bool>& archives, MapLock lock, bool keep_open,
                            Console& console);
  // Opens every map of `paths` (on disk) with `lock` and keeps it open,
  // in `order` (indexes of `paths`).
  std::optional<int> open_all(FileSystem& fs, const std::vector<std::string>& paths,
                              const std::vector<std::size_t>& order, MapLock lock,
                              Console& console);

  std::size_t size() const { return items_.size(); }
  const MapItem& operator[](std::size_t i) const { return items_[i]; }
  // Map `i` (on disk) open with `lock` for reading through.
  std::optional<int> open(std::size_t i, FileSystem& fs, MapLock lock, Console& console);
  // Closes map `i` again unless it is kept open.
  void release(std::size_t i);
  // The message for what went wrong with map `i` of an archive.
  std::string error_text(const ArchiveMapError& error, std::size_t i) const;

  std::uint64_t read_bytes() const;
  std::uint64_t largest_faces() const;
  // The maps held open.
  std::vector<const MapFile*> files() const;

 private:
  std::optional<int> open_item(MapItem* item, FileSystem& fs, MapLock lock, Console& console);

  std::vector<std::unique_ptr<MapArchive>> archives_;
  std::vector<MapItem> items_;
};

}  // namespace skarnel
