// An opened map: its header checked, its face lump located, its bytes read
// in file order through one bounded buffer, never the whole file at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "files/file_system.h"

namespace skarnel {

enum class MapError {
  kCannotOpen,    // missing, unreadable, or not a regular file
  kCannotRead,    // a read failed, or the file changed while it was read
  kCannotLock,    // a replace run could not take the map's lock
  kNotAMap,       // no "IBSP" magic
  kWrongVersion,  // not version 44
  kDamaged,       // too short for its header, or faces beyond its end
};

struct FaceLump {
  std::uint64_t offset = 0;  // of the first record, from the start of the file
  std::uint32_t count = 0;   // whole records; bytes after the last are carried through
};

struct MapFile {
  std::string path;    // as given: what messages name
  std::string target;  // the file that `path` finally names, links followed
  int fd = -1;
  // Where the file system gives each spelling of a file an identity and
  // locks of its own (vfat through FUSE), the lock: the file opened and
  // locked under the spelling its folders list, which runs through every
  // spelling take; `fd` is then opened once that lock is held and is not
  // locked itself. -1 elsewhere, where the lock is on `fd`.
  int entry_fd = -1;
  // Of `fd` once opened (and locked). The write-back keeps its own copy
  // (its baseline), which its recovery renews after removing a dead run's
  // second name of the map.
  FileInfo info;
  FaceLump faces;

  MapFile() = default;
  MapFile(const MapFile&) = delete;
  MapFile& operator=(const MapFile&) = delete;
  std::uint64_t size() const { return info.size; }
};

// Checks a header of `available` bytes (the first bytes of a file of
// `file_size` bytes) and locates the faces. Needs at most kHeaderSize bytes;
// the magic is judged from 4, the version from 8.
std::optional<MapError> check_map_header(const std::uint8_t* header, std::size_t available,
                                         std::uint64_t file_size, FaceLump* faces);

enum class MapLock {
  kShared,     // the report and the dry run: wait for a replace run, never for a reader
  kExclusive,  // a replace run holds the map until its file is replaced
};

// The file `path` finally names: a symbolic link is followed, relative to
// its own folder, until something that is no link (or nothing) is reached.
std::string resolve_links(FileSystem& fs, const std::string& path);

// The path of the entry that the folder of `path` lists for it: `path`
// itself where the listing holds its name, else the one name there that
// differs from it in the case of ASCII letters alone (a file system that
// folds case, where `path` was typed in another case), else `path`. The
// folder is read only where the name with the case of each letter turned
// names something too.
std::string listed_spelling(FileSystem& fs, const std::string& path);
// `path` with its file name and each folder on the way spelt as listed
// (listed_spelling of each).
std::string listed_path(FileSystem& fs, const std::string& path);
// Whether `a` and `b` are one text but for the case of ASCII letters.
bool same_but_for_case(std::string_view a, std::string_view b);

// Opens the map at `path`, locks it and checks its header. The file is
// opened again if another run replaced it while this one waited for the
// lock. With kExclusive the file that `path` finally names is locked, links
// followed, since that is the file a replace run renames over. Where the
// file system gives each spelling of the file an identity of its own, the
// lock is taken under the spelling its folders list (listed_path), so that
// it is one per file however the runs spell it.
std::optional<MapError> open_map(FileSystem& fs, const std::string& path, MapLock lock,
                                 MapFile* map);
void close_map(FileSystem& fs, MapFile* map);

// The bytes of the stream buffer: whole face records, about a mebibyte.
inline constexpr std::size_t kStreamRecords = 6400;

// Called with whole face records, in file order; they may be changed.
using FaceVisitor = std::function<void(std::uint8_t* records, std::size_t count)>;
// Takes the next bytes of the file, in order; false stops the stream.
using ByteSink = std::function<bool(const std::uint8_t* bytes, std::size_t size)>;

enum class StreamResult {
  kDone,
  kReadFailed,  // a read failed, or the file ended early
  kChanged,     // the file was changed (rewritten, or renamed over) while it was read
  kSinkFailed,
};

// Reads the face lump through one buffer and hands its records to `visit`.
// With a `sink`, every byte of the file is read and passed on, the face
// records after `visit`. The file has changed when it no longer matches
// `baseline` (the map's info when none is given).
StreamResult stream_map(FileSystem& fs, const MapFile& map, const FaceVisitor& visit,
                        const ByteSink* sink, const FileInfo* baseline = nullptr);

// Whether the file is still the one described by `before`: same file, size,
// modification and change time.
bool same_file_state(const FileInfo& before, const FileInfo& now);

}  // namespace skarnel
