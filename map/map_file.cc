#include "map/map_file.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "files/file_io.h"
#include "files/path.h"
#include "map/bsp_format.h"

namespace skarnel {
namespace {

// Links followed before the path is given up, as the kernel does.
constexpr int kMaxLinks = 40;
// A replaced map is opened again at most this often while waiting for it.
constexpr int kMaxReopens = 1000;
constexpr std::size_t kStreamBytes = kStreamRecords * kFaceRecordSize;

// What an open that fails says. `opened` is the seam's answer.
std::optional<MapError> open_regular(FileSystem& fs, const std::string& path, int* fd,
                                     FileInfo* info, FileError* opened) {
  // Non-blocking, so that a FIFO cannot stall the open; it is refused below.
  *opened = fs.open_read(path, OpenWait::kNonBlocking, fd);
  if (*opened != FileError::kNone) return MapError::kCannotOpen;
  if (fs.stat_fd(*fd, info) != FileError::kNone) {
    (void)fs.close(*fd);
    return MapError::kCannotRead;
  }
  if (info->type != FileInfo::Type::kRegular) {
    (void)fs.close(*fd);
    return MapError::kCannotOpen;
  }
  return std::nullopt;
}

std::optional<MapError> read_header(FileSystem& fs, MapFile* map) {
  std::uint8_t header[kHeaderSize];
  const std::uint64_t size = map->size();
  // The magic and version first, so that what is no map is refused after
  // eight bytes whatever its size.
  const std::size_t first = size < kVersionOffset + kVersionSize ? static_cast<std::size_t>(size)
                                                                 : kVersionOffset + kVersionSize;
  if (!read_exactly_at(fs, map->fd, header, first, 0)) return MapError::kCannotRead;
  // With eight good bytes the check can only find the header too short yet.
  const auto early = check_map_header(header, first, size, &map->faces);
  if (early && *early != MapError::kDamaged) return early;
  const std::size_t whole = size < kHeaderSize ? static_cast<std::size_t>(size) : kHeaderSize;
  if (!read_exactly_at(fs, map->fd, header + first, whole - first, first)) {
    return MapError::kCannotRead;
  }
  return check_map_header(header, whole, size, &map->faces);
}

// What locking the map under one of its names came to.
struct NameLock {
  std::optional<MapError> error;
  bool replaced = false;  // another run replaced the file while this one waited
};

// Opens the file at `name`, locks it, and checks that the name still gives
// the file locked. `*fd` is -1 unless the lock is held.
NameLock lock_name(FileSystem& fs, const std::string& name, MapLock lock, int* fd, FileInfo* info) {
  FileError opened = FileError::kNone;
  if (const auto error = open_regular(fs, name, fd, info, &opened)) {
    *fd = -1;
    // Held open by a program that shares nothing (on Windows): the file
    // is there, it is the replace that cannot go ahead.
    if (lock == MapLock::kExclusive && opened == FileError::kInUse) {
      return {MapError::kCannotLock};
    }
    return {error};
  }
  const auto give_up = [&](MapError error) {
    (void)fs.close(*fd);
    *fd = -1;
    return NameLock{error};
  };
  const LockMode mode = lock == MapLock::kShared ? LockMode::kShared : LockMode::kExclusive;
  if (fs.lock(*fd, mode) != FileError::kNone) {
    // A reader that cannot take its lock cannot open the map for a
    // consistent read; a replace run cannot go ahead.
    return give_up(lock == MapLock::kShared ? MapError::kCannotOpen : MapError::kCannotLock);
  }
  if (fs.stat_fd(*fd, info) != FileError::kNone) return give_up(MapError::kCannotRead);
  // Another run may have replaced the file while this one waited: the
  // lock is then on a file that no longer has the name.
  FileInfo now;
  if (fs.stat_path(name, &now) == FileError::kNone && now.id() == info->id()) return {};
  (void)fs.close(*fd);
  *fd = -1;
  return {std::nullopt, true};
}

// Opens the map at `name` under a lock held on its listed spelling.
std::optional<MapError> open_locked(FileSystem& fs, const std::string& name, MapLock lock,
                                    MapFile* map) {
  FileError opened = FileError::kNone;
  const auto error = open_regular(fs, name, &map->fd, &map->info, &opened);
  if (!error) return std::nullopt;
  map->fd = -1;
  return lock == MapLock::kExclusive && opened == FileError::kInUse ? MapError::kCannotLock : error;
}

// `path` with the case of every ASCII letter of its file name turned;
// `path` itself where the name has no letters.
std::string other_case(const std::string& path) {
  std::string turned = path;
  for (std::size_t at = folder_length(path); at < turned.size(); ++at) {
    char& c = turned[at];
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    } else if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return turned;
}

// What the folder of a path lists for it.
struct Listing {
  std::string listed;       // the path of the entry listed for the file
  bool other_case = false;  // the name with the case of each letter turned names something
  bool failed = false;      // the folder or that name could not be looked at
};

Listing listing_of(FileSystem& fs, const std::string& path) {
  Listing listing{path};
  // Where no name differing in the case of every letter is there, the
  // file system keeps case (or the name has no letters): no other spelling
  // can be listed, and the folder need not be read.
  const std::string turned = other_case(path);
  FileInfo other;
  if (turned == path) return listing;
  if (const FileError looked = fs.stat_link(turned, &other); looked != FileError::kNone) {
    listing.failed = looked != FileError::kNotFound;
    return listing;
  }
  listing.other_case = true;
  std::vector<std::string> names;
  if (fs.list_folder(folder_of(path), &names) != FileError::kNone) {
    listing.failed = true;
    return listing;
  }
  const std::size_t cut = folder_length(path);
  const std::string_view name = std::string_view(path).substr(cut);
  const std::string* folded = nullptr;
  for (const std::string& listed : names) {
    if (listed == name) return listing;
    if (same_but_for_case(listed, name)) {
      // Two such names: the file system keeps case, and neither is `path`'s.
      if (folded != nullptr) return listing;
      folded = &listed;
    }
  }
  if (folded != nullptr) listing.listed = path.substr(0, cut) + *folded;
  return listing;
}

// The folder part of `path` (folder_length's) with each folder in it spelt
// as the folder above it lists it. False where a folder could not be
// looked at.
bool listed_folders(FileSystem& fs, const std::string& path, std::string* folders) {
  const std::size_t end = folder_length(path);
  folders->clear();
  std::size_t at = 0;
  while (at < end) {
    std::size_t next = at;
    while (next < end && !is_separator(path[next])) ++next;
    if (next > at) {
      const Listing listing = listing_of(fs, *folders + path.substr(at, next - at));
      if (listing.failed) return false;
      *folders = listing.listed;
    }
    // The separators as given, a leading one (the root) among them.
    while (next < end && is_separator(path[next])) folders->push_back(path[next++]);
    at = next;
  }
  return true;
}

// Sets `*entry` to the listed spelling of `target` where the file system
// gives each spelling of a file an identity of its own (vfat through FUSE:
// a node and its locks for each spelling, and a spelling keeps its node
// when the file is renamed over under another), else empties it. A lock
// then holds the file only under the listed spelling, and the identity a
// spelling gives cannot tell whether the file was replaced meanwhile.
// False where the folder could not be looked at.
bool entry_to_lock(FileSystem& fs, const std::string& target, std::string* entry) {
  entry->clear();
  const Listing listing = listing_of(fs, target);
  if (listing.failed) return false;
  if (!listing.other_case) return true;
  const std::string other = listing.listed != target ? target : other_case(target);
  // A name gone meanwhile is no entry to lock: the open says so.
  FileInfo listed;
  FileInfo spelt;
  const FileError listed_looked = fs.stat_path(listing.listed, &listed);
  const FileError spelt_looked =
      listed_looked == FileError::kNone ? fs.stat_path(other, &spelt) : FileError::kNone;
  if (listed_looked != FileError::kNone || spelt_looked != FileError::kNone) {
    return listed_looked == FileError::kNotFound || spelt_looked == FileError::kNotFound;
  }
  if (listed.id() == spelt.id()) return true;
  // Such a file system gives each spelling of a folder a node of its own
  // too, and a file a node under each: the folders are spelt as listed.
  std::string folders;
  if (!listed_folders(fs, listing.listed, &folders)) return false;
  *entry = folders + listing.listed.substr(folder_length(listing.listed));
  return true;
}

}  // namespace

std::string listed_spelling(FileSystem& fs, const std::string& path) {
  return listing_of(fs, path).listed;
}

std::string listed_path(FileSystem& fs, const std::string& path) {
  std::string listed = listed_spelling(fs, path);
  std::string folders;
  if (!listed_folders(fs, listed, &folders)) return listed;
  return folders + listed.substr(folder_length(listed));
}

bool same_but_for_case(std::string_view a, std::string_view b) {
  const auto lower = [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return lower(x) == lower(y); });
}

std::string resolve_links(FileSystem& fs, const std::string& path) {
  std::string current = path;
  for (int step = 0; step < kMaxLinks; ++step) {
    FileInfo info;
    if (fs.stat_link(current, &info) != FileError::kNone || info.type != FileInfo::Type::kLink) {
      return current;
    }
    std::string target;
    if (fs.read_link(current, &target) != FileError::kNone) return current;
    current = !target.empty() && is_separator(target.front()) ? target
                                                              : path_in(folder_of(current), target);
  }
  return current;  // a loop: opening it fails
}

std::optional<MapError> check_map_header(const std::uint8_t* header, std::size_t available,
                                         std::uint64_t file_size, FaceLump* faces) {
  // A file too short to hold a version is no map, whatever its first bytes.
  if (available < kVersionOffset + kVersionSize ||
      std::memcmp(header + kMagicOffset, kMapMagic.data(), kMagicSize) != 0) {
    return MapError::kNotAMap;
  }
  if (read_le32(header + kVersionOffset) != kMapVersion) return MapError::kWrongVersion;
  if (available < kHeaderSize) return MapError::kDamaged;
  const std::uint64_t offset = read_le32(header + kFaceLumpEntryOffset + kLumpOffsetField);
  const std::uint64_t length = read_le32(header + kFaceLumpEntryOffset + kLumpLengthField);
  const std::uint64_t count = length / kFaceRecordSize;
  // In 64 bits a 32-bit offset plus at most a 32-bit length cannot wrap.
  if (offset + count * kFaceRecordSize > file_size) return MapError::kDamaged;
  faces->offset = offset;
  faces->count = static_cast<std::uint32_t>(count);
  return std::nullopt;
}

std::optional<MapError> open_map(FileSystem& fs, const std::string& path, MapLock lock,
                                 MapFile* map) {
  map->path = path;
  for (int attempt = 0;; ++attempt) {
    map->target = lock == MapLock::kExclusive ? resolve_links(fs, path) : path;
    // Where each spelling has an identity of its own, the lock is the
    // listed spelling's, which every run takes whatever its spelling, and
    // the map is read through a file opened once the lock is held: one
    // opened before may be a file that another run has since renamed over
    // under another spelling, while this spelling still gives the same
    // identity.
    std::string entry;
    if (!entry_to_lock(fs, map->target, &entry)) {
      return lock == MapLock::kShared ? MapError::kCannotOpen : MapError::kCannotLock;
    }
    NameLock held;
    if (entry.empty()) {
      held = lock_name(fs, map->target, lock, &map->fd, &map->info);
    } else {
      FileInfo entry_info;
      held = lock_name(fs, entry, lock, &map->entry_fd, &entry_info);
      // A run that renamed its new map in under another spelling may have
      // made that the listed one (vfat keeps the spelling a file is renamed
      // to): the lock that later runs take is then that spelling's.
      std::string listed_now;
      if (!held.error && !held.replaced) {
        if (!entry_to_lock(fs, map->target, &listed_now)) {
          held.error = lock == MapLock::kShared ? MapError::kCannotOpen : MapError::kCannotLock;
        } else if (listed_now != entry) {
          held.replaced = true;
        }
      }
      if (!held.error && !held.replaced) held.error = open_locked(fs, map->target, lock, map);
    }
    if (held.error) {
      close_map(fs, map);
      return held.error;
    }
    if (!held.replaced) break;
    close_map(fs, map);
    if (attempt == kMaxReopens) return MapError::kCannotLock;
  }
  if (const auto error = read_header(fs, map)) {
    close_map(fs, map);
    return error;
  }
  return std::nullopt;
}

void close_map(FileSystem& fs, MapFile* map) {
  if (map->fd >= 0) (void)fs.close(map->fd);
  map->fd = -1;
  if (map->entry_fd >= 0) (void)fs.close(map->entry_fd);
  map->entry_fd = -1;
}

bool same_file_state(const FileInfo& before, const FileInfo& now) {
  return before.id() == now.id() && before.size == now.size && before.modified == now.modified &&
         before.changed == now.changed;
}

StreamResult stream_map(FileSystem& fs, const MapFile& map, const FaceVisitor& visit,
                        const ByteSink* sink, const FileInfo* baseline) {
  std::vector<std::uint8_t> buffer(kStreamBytes);
  const std::uint64_t faces_end =
      map.faces.offset + std::uint64_t{map.faces.count} * kFaceRecordSize;
  // Copies [from, to) through the buffer; only the sink sees these bytes.
  const auto pass_through = [&](std::uint64_t from, std::uint64_t to) {
    while (from < to) {
      const std::size_t piece =
          to - from < kStreamBytes ? static_cast<std::size_t>(to - from) : kStreamBytes;
      if (!read_exactly_at(fs, map.fd, buffer.data(), piece, from)) {
        return StreamResult::kReadFailed;
      }
      if (!(*sink)(buffer.data(), piece)) return StreamResult::kSinkFailed;
      from += piece;
    }
    return StreamResult::kDone;
  };
  StreamResult result = StreamResult::kDone;
  if (sink != nullptr) result = pass_through(0, map.faces.offset);
  for (std::uint64_t record = 0; result == StreamResult::kDone && record < map.faces.count;) {
    const std::uint64_t left = map.faces.count - record;
    const std::size_t count =
        left < kStreamRecords ? static_cast<std::size_t>(left) : kStreamRecords;
    const std::size_t bytes = count * kFaceRecordSize;
    if (!read_exactly_at(fs, map.fd, buffer.data(), bytes,
                         map.faces.offset + record * kFaceRecordSize)) {
      return StreamResult::kReadFailed;
    }
    visit(buffer.data(), count);
    if (sink != nullptr && !(*sink)(buffer.data(), bytes)) return StreamResult::kSinkFailed;
    record += count;
  }
  if (result == StreamResult::kDone && sink != nullptr) {
    result = pass_through(faces_end, map.size());
  }
  if (result != StreamResult::kDone) return result;
  // A file rewritten in place while it was read may hold a mix of old and
  // new bytes: what was read cannot be trusted. One renamed over is whole,
  // but no longer the map.
  FileInfo after;
  if (fs.stat_fd(map.fd, &after) != FileError::kNone) return StreamResult::kReadFailed;
  if (!same_file_state(baseline != nullptr ? *baseline : map.info, after)) {
    return StreamResult::kChanged;
  }
  return StreamResult::kDone;
}

}  // namespace skarnel
