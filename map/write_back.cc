#include "map/write_back.h"

#include <cstdint>
#include <limits>
#include <string_view>
#include <utility>
#include <vector>

#include "files/file_io.h"
#include "files/path.h"
#include "map/backup_path.h"
#include "map/bsp_format.h"
#include "map/claim_name.h"
#include "map/journal.h"
#include "map/roll_forward.h"
#include "map/run_files.h"

namespace skarnel {

// One map between the two phases: its names, and the files made for it.
struct PreparedMap {
  const MapFile* map = nullptr;
  std::string backup;
  std::string backup_folder;
  std::string map_folder;
  FileInfo backup_folder_info;
  std::string tag;
  std::string run;
  std::uint32_t user = 0;  // who owns the files this run makes
  std::uint64_t highest_number = 0;
  FileInfo opened_as;     // the map as opened, renewed after the recovery's own changes
  FileInfo baseline;      // the map as this run last left it
  std::string new_path;   // the named new map, until it is renamed over the map
  std::string copy_path;  // the previous file beside the backup, until it takes its name
  std::string kept_path;  // the old backup's second name
  FileInfo map_folder_info;
  Version new_version;  // of the new map, complete and on the disk
  // The new map once written, until it is synced and named at the start of
  // the commit: the syncs of a run's maps then overlap their write-back.
  int written_fd = -1;
  Version copy_version;    // of the previous file beside the backup
  Version old_version;     // of the old backup, where it was kept
  bool old_moved = false;  // the old backup was moved to its second name: no link could be made
  MapFile reopened;        // the map, where the recovery put a dead run's version in its place
  std::optional<FileId> held_backup;  // then the file first opened, which may be the backup now
};

namespace {

// Write-back to the disk is started after every this many bytes, so that the
// final sync finds little left to do.
constexpr std::uint64_t kWritebackStep = std::uint64_t{8} << 20U;
constexpr std::size_t kCopyChunk = std::size_t{1} << 20U;
constexpr int kNameAttempts = 100;
// A backup replaced by another run while this one waited for its lock is
// looked at again at most this often.
constexpr int kBackupLockAttempts = 100;
// Tries at putting the maps in place once the run is committed; what is
// still not done after them is left to the next run's recovery.
constexpr int kCommitAttempts = 2;
// Undo actions one map's steps push at most, and files one map keeps open.
constexpr std::size_t kUndoActionsPerMap = 8;
constexpr std::size_t kOpenFilesPerMap = 4;
// The sticky bit of a folder's mode: only a file's owner (or the folder's)
// may remove or rename it there.
constexpr std::uint32_t kStickyBit = 01000;
constexpr std::uint32_t kRootUser = 0;

// Whether a run by `user` could remove a file owned by `owner` from a
// folder: in a sticky folder only the owners of the file or folder can.
bool removable(std::uint32_t owner, const FileInfo& folder, std::uint32_t user) {
  return (folder.permissions & kStickyBit) == 0 || user == kRootUser || owner == user ||
         folder.owner == user;
}

enum class Timestamps { kLeave, kCopy };

// Gives a new file the identity of the one it stands in for, as far as the
// file system keeps one: the owner where the run may set it (else the group
// alone), the extended attributes, the permission bits last, since a change
// of owner clears set-id bits, and for a copy the timestamps.
bool keep_identity(FileSystem& fs, int from_fd, int to_fd, const FileInfo& from,
                   Timestamps timestamps) {
  if (fs.set_owner(to_fd, from.owner, from.group) != FileError::kNone) {
    (void)fs.set_owner(to_fd, kKeepOwner, from.group);
  }
  (void)fs.copy_attributes(from_fd, to_fd);
  // Permission bits the file system keeps must be kept; where it keeps none
  // there is nothing to lose.
  const FileError permissions = fs.set_permissions(to_fd, from.permissions);
  if (permissions != FileError::kNone && permissions != FileError::kUnsupported) return false;
  if (timestamps == Timestamps::kCopy) (void)fs.set_times(to_fd, from.accessed, from.modified);
  return true;
}

// A descriptor closed on every path that does not hand it on.
class ScopedFile {
 public:
  explicit ScopedFile(FileSystem& fs) : fs_(fs) {}
  ScopedFile(const ScopedFile&) = delete;
  ScopedFile& operator=(const ScopedFile&) = delete;
  ~ScopedFile() {
    if (fd_ >= 0) (void)fs_.close(fd_);
  }
  int get() const { return fd_; }
  // Where the next open puts its descriptor, once the one held is closed.
  int* receive() {
    if (fd_ >= 0) (void)fs_.close(fd_);
    fd_ = -1;
    return &fd_;
  }
  int release() { return std::exchange(fd_, -1); }
  // Closes it, with the result checked: some file systems report write
  // errors only there.
  bool close() { return fs_.close(release()) == FileError::kNone; }

 private:
  FileSystem& fs_;
  int fd_ = -1;
};

// Copies bytes of one file to the position of another: inside the system
// while it can, through a buffer of its own from the first copy it refuses.
// A failed copy inside the system is made again by reading and writing, so
// that a failure is found, and said, as the read's or the write's.
class ByteCopier {
 public:
  explicit ByteCopier(FileSystem& fs) : fs_(fs) {}

  enum class Result { kDone, kReadFailed, kWriteFailed, kStopped };

  // Copies `size` bytes of `from_fd` from `offset` to `to_fd`, calling
  // `copied(n)` after each piece; `stop()` is asked before each piece.
  template <typename Stop, typename Copied>
  Result copy(int from_fd, std::uint64_t offset, std::uint64_t size, int to_fd, Stop stop,
              Copied copied) {
    while (size > 0) {
      if (stop()) return Result::kStopped;
      const std::size_t piece = size < kCopyStep ? static_cast<std::size_t>(size) : kCopyStep;
      std::size_t moved = 0;
      if (inside_) {
        FileError error = FileError::kInterrupted;
        while (error == FileError::kInterrupted) {
          error = fs_.copy_range(from_fd, offset, to_fd, piece, &moved);
        }
        // A copy that stops short of the file's end is finished by reads.
        if (error != FileError::kNone || moved == 0) inside_ = false;
      }
      if (!inside_) {
        moved = piece < kCopyChunk ? piece : kCopyChunk;
        buffer_.resize(kCopyChunk);
        if (!read_exactly_at(fs_, from_fd, buffer_.data(), moved, offset)) {
          return Result::kReadFailed;
        }
        if (!write_all(fs_, to_fd, buffer_.data(), moved)) return Result::kWriteFailed;
      }
      offset += moved;
      size -= moved;
      copied(moved);
    }
    return Result::kDone;
  }

 private:
  // Pieces copied inside the system, between looks at a stop request.
  static constexpr std::size_t kCopyStep = std::size_t{8} << 20U;

  FileSystem& fs_;
  bool inside_ = true;
  std::vector<std::uint8_t> buffer_;
};

// Thrown out of a face visit to end the stream when its bytes cannot be
// written; caught where the stream was started.
struct SinkFailed {};

struct MapNames {
  std::string backup;
  std::string backup_folder;
  std::string map_folder;
};

// `target` is the file the map path finally names.
MapNames names_for(const MapFile& map, const std::string& target) {
  MapNames names;
  names.backup = backup_path_for(map.path);
  names.backup_folder = folder_of(names.backup);
  names.map_folder = folder_of(target);
  return names;
}

std::optional<WriteBackFailure> check_names(FileSystem& fs, const MapFile& map,
                                            const std::string& backup) {
  const WriteBackFailure own{WriteBackError::kOwnBackupName, map.path};
  if (backup == map.path) return own;
  FileInfo info;
  if (const FileError looked = fs.stat_link(backup, &info); looked != FileError::kNone) {
    if (looked == FileError::kNotFound) return std::nullopt;
    return WriteBackFailure{WriteBackError::kCannotMakeBackup, backup};
  }
  FileInfo followed;
  if (fs.stat_path(backup, &followed) == FileError::kNone && followed.id() == map.info.id()) {
    return own;
  }
  // Only a file (or a link) can be kept aside and put back.
  if (info.type != FileInfo::Type::kRegular && info.type != FileInfo::Type::kLink) {
    return WriteBackFailure{WriteBackError::kCannotMakeBackup, backup};
  }
  return std::nullopt;
}

// The site a recovery repairs for `map`; false where a folder cannot be
// looked at.
bool recovery_site(FileSystem& fs, const MapFile& map, const std::string& target,
                   const MapNames& names, FileInfo* backup_folder_info, RecoverySite* site,
                   FileInfo* map_folder_out = nullptr) {
  FileInfo map_folder_info;
  if (fs.stat_path(names.map_folder, &map_folder_info) != FileError::kNone ||
      fs.stat_path(names.backup_folder, backup_folder_info) != FileError::kNone) {
    return false;
  }
  site->map_target = target;
  site->map = map.info;
  site->map_fd = map.fd;
  site->backup = names.backup;
  site->map_folder = names.map_folder;
  site->backup_folder = names.backup_folder;
  site->tag = run_tag(map_folder_info, std::string_view(target).substr(folder_length(target)),
                      *backup_folder_info,
                      std::string_view(names.backup).substr(folder_length(names.backup)));
  if (map_folder_out != nullptr) *map_folder_out = map_folder_info;
  return true;
}

}  // namespace

std::optional<WriteBackFailure> check_backup_name(FileSystem& fs, const MapFile& map) {
  return check_names(fs, map, backup_path_for(map.path));
}

std::vector<Recovered> recover_beside(FileSystem& fs, const MapFile& map, RecoveryMode mode) {
  // A map opened for reading only keeps its path as given: the dead runs
  // are beside the file it finally names, as a replace run finds them.
  const std::string target = resolve_links(fs, map.path);
  const MapNames names = names_for(map, target);
  FileInfo backup_folder_info;
  RecoverySite site;
  if (!recovery_site(fs, map, target, names, &backup_folder_info, &site)) return {};
  return recover_dead_runs(fs, site, mode).steps;
}

WriteBack::WriteBack(FileSystem& fs, RunSignals& signals, BackupMode mode)
    : fs_(fs), signals_(signals), mode_(mode), undo_(fs) {}

WriteBack::~WriteBack() {
  if (!committed_) undo_.undo();
  for (const int fd : open_files_) (void)fs_.close(fd);
  for (const auto& prepared : maps_) {
    if (prepared->written_fd >= 0) (void)fs_.close(prepared->written_fd);
    if (prepared->reopened.fd >= 0) close_map(fs_, &prepared->reopened);
  }
  if (signals_held_) signals_.release_signals(HeldSignals::kDeliver);
}

std::optional<WriteBackFailure> WriteBack::prepare(const MapFile& map, const FaceVisitor& edit) {
  auto prepared = std::make_unique<PreparedMap>();
  prepared->map = &map;
  PreparedMap* raw = prepared.get();
  maps_.push_back(std::move(prepared));
  return stop_wins(prepare_one(raw, edit));
}

// A new name for the run where one of its names is taken: only while its
// first map has made none of its files yet.
bool WriteBack::rename_run() {
  if (maps_.size() > 1) return false;
  run_ = new_run_id();
  return true;
}

bool WriteBack::stopping() {
  if (!stopped_ && signals_held_ && signals_.stop_requested()) stopped_ = true;
  return stopped_;
}

std::optional<WriteBackFailure> WriteBack::stop_wins(
    std::optional<WriteBackFailure> failure) const {
  if (failure && stopped_) failure->error = WriteBackError::kInterrupted;
  return failure;
}

std::optional<WriteBackFailure> WriteBack::prepare_one(PreparedMap* prepared,
                                                       const FaceVisitor& edit) {
  const MapFile& map = *prepared->map;
  const WriteBackFailure cannot_write{WriteBackError::kCannotWrite, map.path};
  const MapNames names = names_for(map, map.target);
  prepared->backup = names.backup;
  prepared->backup_folder = names.backup_folder;
  prepared->map_folder = names.map_folder;
  if (auto refused = check_names(fs_, map, prepared->backup)) return refused;
  undo_.reserve(kUndoActionsPerMap);
  open_files_.reserve(open_files_.size() + kOpenFilesPerMap);

  if (!signals_held_) {
    signals_.hold_signals();
    signals_held_ = true;
  }
  RecoverySite site;
  if (!recovery_site(fs_, map, map.target, names, &prepared->backup_folder_info, &site,
                     &prepared->map_folder_info)) {
    return cannot_write;
  }
  prepared->tag = site.tag;
  RecoveryResult recovery = recover_dead_runs(fs_, site, RecoveryMode::kRepair);
  if (!recovery.listed) return cannot_write;
  prepared->highest_number = recovery.highest_number;
  prepared->opened_as = map.info;
  FileInfo in_place;
  if (!recovery.steps.empty() && fs_.stat_path(map.target, &in_place) == FileError::kNone &&
      in_place.id() != map.info.id()) {
    // A dead run was committed, and its new map took this map's name: this
    // run replaces that version, opened and locked again.
    if (open_map(fs_, map.path, MapLock::kExclusive, &prepared->reopened) != std::nullopt) {
      return WriteBackFailure{WriteBackError::kChanged, map.path};
    }
    prepared->held_backup = map.info.id();
    prepared->map = &prepared->reopened;
    prepared->opened_as = prepared->reopened.info;
    for (Recovered& step : recovery.steps) recovered_.push_back(std::move(step));
    return prepare_new_map(prepared, edit);
  }
  if (!recovery.steps.empty()) {
    // Removing a dead run's second name of the map changed its link count
    // and change time: no change by someone else, while the contents are
    // what was opened. What follows compares against the map as it is now.
    FileInfo now;
    if (fs_.stat_fd(map.fd, &now) != FileError::kNone) return cannot_write;
    if (now.id() == map.info.id() && now.size == map.info.size &&
        now.modified == map.info.modified) {
      prepared->opened_as = now;
    }
  }
  for (Recovered& step : recovery.steps) recovered_.push_back(std::move(step));
  return prepare_new_map(prepared, edit);
}

std::optional<WriteBackFailure> WriteBack::prepare_new_map(PreparedMap* prepared,
                                                           const FaceVisitor& edit) {
  const MapFile& map = *prepared->map;
  const WriteBackFailure cannot_write{WriteBackError::kCannotWrite, map.path};
  // An old backup that no higher number can be given cannot be kept.
  FileInfo old_backup;
  if (mode_ == BackupMode::kNumbered &&
      prepared->highest_number == std::numeric_limits<std::uint64_t>::max() &&
      fs_.stat_link(prepared->backup, &old_backup) == FileError::kNone) {
    return WriteBackFailure{WriteBackError::kCannotMakeBackup, prepared->backup};
  }

  // The new map: unnamed while it is written where the file system allows,
  // so that nothing of it is left should the process die.
  // One run name for every file of the run, so that its journal tells
  // which of them are its own.
  if (run_.empty()) run_ = new_run_id();
  prepared->run = run_;
  ScopedFile file(fs_);
  (void)fs_.open_unnamed(prepared->map_folder, file.receive());
  for (int attempt = 0; file.get() < 0 && attempt < kNameAttempts; ++attempt) {
    UndoAction remove{UndoAction::Kind::kRemove,
                      path_in(prepared->map_folder,
                              run_file_name(prepared->tag, prepared->run, RunFileRole::kNewMap)),
                      {}};
    // Copied before the name exists: once it does, its undo is pushed
    // before anything that can fail.
    std::string named = remove.path;
    const FileError opened = fs_.open_new(remove.path, file.receive());
    if (opened == FileError::kNone) {
      undo_.push(std::move(remove));
      prepared->new_path = std::move(named);
    } else if (opened == FileError::kExists) {
      if (!rename_run()) return cannot_write;
      prepared->run = run_;
    } else {
      return cannot_write;
    }
  }
  FileInfo made;
  if (file.get() < 0 || fs_.lock(file.get(), LockMode::kClaim) != FileError::kNone ||
      fs_.stat_fd(file.get(), &made) != FileError::kNone) {
    return cannot_write;
  }
  prepared->user = made.owner;

  // The lumps before and after the faces are copied as they are, inside
  // the system where it can; only the face lump passes through `edit`.
  std::uint64_t written = 0;
  std::uint64_t synced_to = 0;
  const auto stop = [this] { return stopping(); };
  const auto wrote = [&](std::uint64_t size) {
    written += size;
    if (written - synced_to >= kWritebackStep) {
      fs_.start_writeback(file.get(), synced_to, written - synced_to);
      synced_to = written;
    }
  };
  const FaceVisitor edit_and_write = [&](std::uint8_t* records, std::size_t count) {
    edit(records, count);
    const std::size_t size = count * kFaceRecordSize;
    if (stop() || !write_all(fs_, file.get(), records, size)) throw SinkFailed();
    wrote(size);
  };
  ByteCopier copier(fs_);
  const auto copy_unchanged = [&](std::uint64_t from, std::uint64_t to) {
    switch (copier.copy(map.fd, from, to - from, file.get(), stop, wrote)) {
      case ByteCopier::Result::kDone:
        return StreamResult::kDone;
      case ByteCopier::Result::kReadFailed:
        return StreamResult::kReadFailed;
      case ByteCopier::Result::kWriteFailed:
      case ByteCopier::Result::kStopped:
        return StreamResult::kSinkFailed;
    }
    return StreamResult::kSinkFailed;
  };
  const std::uint64_t faces_end =
      map.faces.offset + std::uint64_t{map.faces.count} * kFaceRecordSize;
  StreamResult streamed = copy_unchanged(0, map.faces.offset);
  if (streamed == StreamResult::kDone) {
    try {
      streamed = stream_map(fs_, map, edit_and_write, nullptr, &prepared->opened_as);
    } catch (const SinkFailed&) {
      streamed = StreamResult::kSinkFailed;
    }
  }
  if (streamed == StreamResult::kDone) streamed = copy_unchanged(faces_end, map.size());
  // As stream_map: bytes read from a file changed meanwhile are no map.
  if (streamed == StreamResult::kDone) {
    FileInfo after;
    if (fs_.stat_fd(map.fd, &after) != FileError::kNone) {
      streamed = StreamResult::kReadFailed;
    } else if (!same_file_state(prepared->opened_as, after)) {
      streamed = StreamResult::kChanged;
    }
  }
  switch (streamed) {
    case StreamResult::kDone:
      break;
    case StreamResult::kReadFailed:
      return WriteBackFailure{WriteBackError::kCannotRead, map.path};
    case StreamResult::kChanged:
      return WriteBackFailure{WriteBackError::kChanged, map.path};
    case StreamResult::kSinkFailed:
      return cannot_write;  // a stop's, if one was asked for
  }
  if (!keep_identity(fs_, map.fd, file.get(), prepared->opened_as, Timestamps::kLeave)) {
    return cannot_write;
  }
  // Synced and named with the others at the start of the commit.
  prepared->written_fd = file.release();
  return std::nullopt;
}

// The new map reaches the disk and gets its name: complete and on the
// disk, so that a journal can name it. The write-back of every map of the
// run was started while it was written, so the syncs of many small maps
// one after another find little left to wait for.
std::optional<WriteBackFailure> WriteBack::name_new_map(PreparedMap* prepared) {
  const WriteBackFailure cannot_write{WriteBackError::kCannotWrite, prepared->map->path};
  ScopedFile file(fs_);
  *file.receive() = std::exchange(prepared->written_fd, -1);
  if (fs_.sync(file.get()) != FileError::kNone) return cannot_write;
  for (int attempt = 0; prepared->new_path.empty() && attempt < kNameAttempts; ++attempt) {
    UndoAction remove{UndoAction::Kind::kRemove,
                      path_in(prepared->map_folder,
                              run_file_name(prepared->tag, prepared->run, RunFileRole::kNewMap)),
                      {}};
    std::string named = remove.path;
    const FileError given = fs_.give_name(file.get(), remove.path);
    if (given == FileError::kNone) {
      undo_.push(std::move(remove));
      prepared->new_path = std::move(named);
    } else if (given == FileError::kExists) {
      if (!rename_run()) return cannot_write;
      prepared->run = run_;
    } else {
      return cannot_write;
    }
  }
  if (prepared->new_path.empty()) return cannot_write;
  FileInfo complete;
  if (fs_.stat_fd(file.get(), &complete) != FileError::kNone) return cannot_write;
  prepared->new_version = version_of(complete);
  // A second descriptor keeps the lock on the new map after the first is
  // closed, for the rest of the run.
  int keeper = -1;
  if (fs_.duplicate(file.get(), &keeper) != FileError::kNone) return cannot_write;
  open_files_.push_back(keeper);
  if (!file.close()) return cannot_write;
  return std::nullopt;
}

std::optional<WriteBackFailure> WriteBack::commit(const std::function<bool()>& before_commit) {
  for (const auto& prepared : maps_) {
    if (auto failure = name_new_map(prepared.get())) return stop_wins(std::move(failure));
  }
  // Every version is kept under a second name first, which the user sees
  // nothing of (but where a backup had to be moved): all of it undone on
  // any failure.
  for (const auto& prepared : maps_) {
    if (auto failure = keep_versions(prepared.get())) return stop_wins(std::move(failure));
  }
  if (!maps_.empty()) {
    if (!before_commit()) return WriteBackFailure{WriteBackError::kCancelled, maps_[0]->map->path};
    if (stopping()) return WriteBackFailure{WriteBackError::kInterrupted, maps_[0]->map->path};
  }
  Journal journal;
  if (auto failure = write_journal(&journal)) return stop_wins(std::move(failure));
  // The last look before the maps' names move, once the journal is on the
  // disk: anyone else's write or rename since the read changes one of
  // these. A change found here undoes the journal first, then the rest.
  for (const auto& prepared : maps_) {
    const MapFile& map = *prepared->map;
    FileInfo now;
    if (const FileError looked = fs_.stat_path(map.target, &now); looked != FileError::kNone) {
      return WriteBackFailure{
          looked == FileError::kNotFound ? WriteBackError::kChanged : WriteBackError::kCannotWrite,
          map.path};
    }
    if (!same_file_state(prepared->baseline, now)) {
      return WriteBackFailure{WriteBackError::kChanged, map.path};
    }
  }
  // The commit point is passed: a signal that comes is ignored, and what
  // fails now is finished from the journal, by a second try here or by the
  // next run. Only where the first step fails, before any name has moved
  // (a map that cannot be renamed over), is the run still undone: the
  // journal first, so that it never looks committed again.
  bool placed = false;
  bool moved = true;
  // A map that another program replaced between the last look and its
  // rename keeps that program's version, and the run's new one is kept
  // aside under a number: the run did not replace it, and says so.
  std::optional<std::size_t> replaced_meanwhile;
  const auto note_kept_aside = [&](const RollForward& forward) {
    if (!replaced_meanwhile && !forward.kept_aside.empty()) {
      replaced_meanwhile = forward.kept_aside.front();
    }
  };
  try {
    RollForward first = roll_forward(fs_, journal, RecoveryMode::kRepair, MapClaims::kHeld);
    placed = first.done;
    moved = !first.steps.empty();
    note_kept_aside(first);
  } catch (...) {
    placed = false;
  }
  if (!placed && !moved &&
      remove_records(fs_, journal, journal_path_, RecoveryMode::kRepair, nullptr)) {
    return WriteBackFailure{WriteBackError::kCannotWrite, maps_[0]->map->path};
  }
  committed_ = true;
  undo_.commit();
  bool done = false;
  for (int attempt = 0; !done && attempt < kCommitAttempts; ++attempt) {
    try {
      if (!placed) {
        const RollForward again =
            roll_forward(fs_, journal, RecoveryMode::kRepair, MapClaims::kHeld);
        placed = again.done;
        note_kept_aside(again);
      }
      done = placed && remove_records(fs_, journal, journal_path_, RecoveryMode::kRepair, nullptr);
    } catch (...) {
      done = false;
    }
  }
  if (signals_held_) {
    signals_.release_signals(HeldSignals::kIgnore);
    signals_held_ = false;
  }
  if (!done) return WriteBackFailure{WriteBackError::kCannotWrite, maps_[0]->map->path};
  if (replaced_meanwhile && *replaced_meanwhile < maps_.size()) {
    return WriteBackFailure{WriteBackError::kChanged, maps_[*replaced_meanwhile]->map->path};
  }
  return std::nullopt;
}

std::optional<WriteBackFailure> WriteBack::keep_versions(PreparedMap* prepared) {
  const MapFile& map = *prepared->map;
  const WriteBackFailure cannot_write{WriteBackError::kCannotWrite, map.path};
  const WriteBackFailure cannot_back_up{WriteBackError::kCannotMakeBackup, prepared->backup};
  const WriteBackFailure changed{WriteBackError::kChanged, map.path};
  const WriteBackFailure interrupted{WriteBackError::kInterrupted, map.path};
  // A map that is gone was changed by someone; one that cannot be looked at
  // cannot be replaced safely either.
  const auto unreadable = [&](FileError error) {
    return error == FileError::kNotFound ? changed : cannot_write;
  };

  if (stopping()) return interrupted;
  FileInfo now;
  if (const FileError looked = fs_.stat_path(map.target, &now); looked != FileError::kNone) {
    return unreadable(looked);
  }
  if (!same_file_state(prepared->opened_as, now)) return changed;

  // The previous file beside the backup: one more name of the map's file
  // where that is its only name and the run could remove the new name
  // again, else a copy.
  prepared->baseline = prepared->opened_as;
  const std::string copy_path =
      path_in(prepared->backup_folder,
              run_file_name(prepared->tag, prepared->run, RunFileRole::kBackupCopy));
  bool linked = false;
  if (prepared->opened_as.links == 1 &&
      removable(prepared->opened_as.owner, prepared->backup_folder_info, prepared->user)) {
    UndoAction remove{UndoAction::Kind::kRemove, copy_path, {}};
    const FileError link = fs_.link(map.target, copy_path);
    if (link == FileError::kNone) {
      undo_.push(std::move(remove));
      linked = true;
      // The link changed the map's change time and link count, and only
      // those: the last check compares against the map as it is now.
      if (const FileError looked = fs_.stat_fd(map.fd, &now); looked != FileError::kNone) {
        return unreadable(looked);
      }
      if (now.id() != prepared->opened_as.id() || now.size != prepared->opened_as.size ||
          !(now.modified == prepared->opened_as.modified)) {
        return changed;
      }
      prepared->baseline = now;
      prepared->copy_version = version_of(now);
    } else if (link != FileError::kUnsupported) {
      return cannot_back_up;
    }
  }
  if (!linked && !copy_previous_file(prepared, copy_path)) return cannot_back_up;
  prepared->copy_path = copy_path;

  return keep_old_backup(prepared);
}

// The journal, and a pointer to it in each other folder the run touches,
// pointers first: a pointer whose journal is absent tells of a run that
// never committed. Each is complete and on the disk before it has its
// name, and the journal's folder is on the disk before the run goes on.
std::optional<WriteBackFailure> WriteBack::write_journal(Journal* local) {
  const WriteBackFailure cannot_write{WriteBackError::kCannotWrite, maps_[0]->map->path};
  struct Folder {
    std::string path;
    FileId id;
    std::string absolute;
  };
  std::vector<Folder> folders;
  const auto add_folder = [&](const std::string& path, const FileId& id) {
    for (const Folder& folder : folders) {
      if (folder.id == id) return;
    }
    folders.push_back({path, id, {}});
  };
  for (const auto& prepared : maps_) {
    add_folder(prepared->map_folder, prepared->map_folder_info.id());
    add_folder(prepared->backup_folder, prepared->backup_folder_info.id());
  }
  for (Folder& folder : folders) {
    if (fs_.absolute_folder(folder.path, &folder.absolute) != FileError::kNone) {
      return cannot_write;
    }
  }
  // The same path of a folder in both records: the one this run uses, the
  // other one that names it from anywhere.
  const auto absolute = [&](const std::string& path) {
    const std::string folder = folder_of(path);
    const std::string_view name = std::string_view(path).substr(folder_length(path));
    for (const Folder& known : folders) {
      if (known.path == folder) return path_in(known.absolute, name);
    }
    FileInfo info;
    if (fs_.stat_path(folder, &info) == FileError::kNone) {
      for (const Folder& known : folders) {
        if (known.id == info.id()) return path_in(known.absolute, name);
      }
    }
    return std::string();
  };
  const std::string& tag = maps_[0]->tag;
  undo_.reserve(folders.size() * 2);
  local->run = run_;
  Journal on_disk;
  on_disk.run = run_;
  for (const auto& prepared : maps_) {
    JournalMap map;
    map.target = prepared->map->target;
    map.backup = prepared->backup;
    map.numbered = mode_ == BackupMode::kNumbered;
    map.highest = prepared->highest_number;
    map.new_path = prepared->new_path;
    map.new_map = prepared->new_version;
    map.previous = version_of(prepared->opened_as);
    map.previous_changed = prepared->baseline.changed;
    map.copy_path = prepared->copy_path;
    map.copy = prepared->copy_version;
    map.kept_path = prepared->kept_path;
    map.old_backup = prepared->old_version;
    map.old_moved = prepared->old_moved;
    local->maps.push_back(map);
    for (std::string* path :
         {&map.target, &map.backup, &map.new_path, &map.copy_path, &map.kept_path}) {
      if (path->empty()) continue;
      *path = absolute(*path);
      if (path->empty()) return cannot_write;
    }
    on_disk.maps.push_back(std::move(map));
  }
  const std::string journal_name = run_file_name(tag, run_, RunFileRole::kJournal);
  const std::string journal_absolute = path_in(folders[0].absolute, journal_name);
  for (std::size_t i = 1; i < folders.size(); ++i) {
    const std::string pointer = run_file_name(tag, run_, RunFileRole::kPointer);
    local->pointers.push_back(path_in(folders[i].path, pointer));
    on_disk.pointers.push_back(path_in(folders[i].absolute, pointer));
  }
  for (std::size_t i = 1; i < folders.size(); ++i) {
    if (stopping()) return WriteBackFailure{WriteBackError::kInterrupted, maps_[0]->map->path};
    if (!write_record(folders[i].path, local->pointers[i - 1], format_pointer(journal_absolute))) {
      return cannot_write;
    }
  }
  if (stopping()) return WriteBackFailure{WriteBackError::kInterrupted, maps_[0]->map->path};
  journal_path_ = path_in(folders[0].path, journal_name);
  if (!write_record(folders[0].path, journal_path_, format_journal(on_disk))) return cannot_write;
  return std::nullopt;
}

// A record of the run: unnamed while it is written where the file system
// allows, else under a draft name that the final rename replaces; locked
// by the run while it lives, as every file it makes.
bool WriteBack::write_record(const std::string& folder, const std::string& path,
                             const std::string& bytes) {
  ScopedFile file(fs_);
  std::string draft;
  if (fs_.open_unnamed(folder, file.receive()) != FileError::kNone) {
    draft = path_in(folder, run_file_name(maps_[0]->tag, run_, RunFileRole::kDraft));
    UndoAction remove{UndoAction::Kind::kRemove, draft, {}};
    if (fs_.open_new(draft, file.receive()) != FileError::kNone) return false;
    undo_.push(std::move(remove));
  }
  if (fs_.lock(file.get(), LockMode::kClaim) != FileError::kNone ||
      !write_all(fs_, file.get(), reinterpret_cast<const std::uint8_t*>(bytes.data()),
                 bytes.size()) ||
      fs_.sync(file.get()) != FileError::kNone) {
    return false;
  }
  UndoAction remove{UndoAction::Kind::kRemove, path, {}};
  const FileError named = draft.empty() ? fs_.give_name(file.get(), path) : fs_.rename(draft, path);
  if (named != FileError::kNone) return false;
  undo_.push(std::move(remove));
  int keeper = -1;
  if (fs_.duplicate(file.get(), &keeper) != FileError::kNone) return false;
  open_files_.push_back(keeper);
  return file.close() && fs_.sync_folder(folder) == FileError::kNone;
}

// A copy keeps what `cp -a` keeps: mode, owner, group, timestamps and
// extended attributes. It reaches the disk before it gets its name.
bool WriteBack::copy_previous_file(PreparedMap* prepared, const std::string& copy_path) {
  const MapFile& map = *prepared->map;
  ScopedFile file(fs_);
  bool named = false;
  if (fs_.open_unnamed(prepared->backup_folder, file.receive()) != FileError::kNone) {
    UndoAction remove{UndoAction::Kind::kRemove, copy_path, {}};
    if (fs_.open_new(copy_path, file.receive()) != FileError::kNone) return false;
    undo_.push(std::move(remove));
    named = true;
  }
  if (fs_.lock(file.get(), LockMode::kClaim) != FileError::kNone) return false;
  ByteCopier copier(fs_);
  if (copier.copy(
          map.fd, 0, map.size(), file.get(), [this] { return stopping(); }, [](std::uint64_t) {}) !=
      ByteCopier::Result::kDone) {
    return false;
  }
  FileInfo copied;
  if (!keep_identity(fs_, map.fd, file.get(), prepared->opened_as, Timestamps::kCopy) ||
      fs_.sync(file.get()) != FileError::kNone ||
      fs_.stat_fd(file.get(), &copied) != FileError::kNone) {
    return false;
  }
  prepared->copy_version = version_of(copied);
  if (!named) {
    UndoAction remove{UndoAction::Kind::kRemove, copy_path, {}};
    if (fs_.give_name(file.get(), copy_path) != FileError::kNone) return false;
    undo_.push(std::move(remove));
  }
  int keeper = -1;
  if (fs_.duplicate(file.get(), &keeper) != FileError::kNone) return false;
  open_files_.push_back(keeper);
  return file.close();
}

// The old backup gets a second name, under which it survives until the new
// map is in place (for good, with numbered backups). It is locked first, so
// that a run on another map with the same backup name waits rather than
// keeping the same version twice. Where the file system refuses links it is
// moved to that name instead, and moved back on undo.
std::optional<WriteBackFailure> WriteBack::keep_old_backup(PreparedMap* prepared) {
  // Every failed step on the backup names it, a backup that another
  // program holds without sharing (Windows) too.
  const WriteBackFailure cannot_back_up{WriteBackError::kCannotMakeBackup, prepared->backup};
  const RunFileRole role =
      mode_ == BackupMode::kNumbered ? RunFileRole::kKeptBackup : RunFileRole::kOldBackup;
  const std::string kept_path =
      path_in(prepared->backup_folder, run_file_name(prepared->tag, prepared->run, role));
  for (int attempt = 0; attempt < kBackupLockAttempts; ++attempt) {
    FileInfo info;
    if (const FileError looked = fs_.stat_link(prepared->backup, &info);
        looked != FileError::kNone) {
      if (looked == FileError::kNotFound) return std::nullopt;
      return cannot_back_up;
    }
    if ((info.type != FileInfo::Type::kRegular && info.type != FileInfo::Type::kLink) ||
        !removable(info.owner, prepared->backup_folder_info, prepared->user)) {
      return cannot_back_up;
    }
    // A second name of the map: its lock is this run's own, and waiting for
    // it would never end.
    if (info.id() == prepared->map->info.id()) {
      return WriteBackFailure{WriteBackError::kOwnBackupName, prepared->map->path};
    }
    if (mode_ == BackupMode::kNumbered) {
      // The earlier map keeps the old backup; once its previous file holds
      // the name, this map's moves that one to the next number.
      if (PreparedMap* earlier = earlier_with_backup(prepared)) {
        if (earlier->highest_number > prepared->highest_number) {
          prepared->highest_number = earlier->highest_number;
        }
        return std::nullopt;
      }
    }
    // The map this run opened first and holds locked through its caller,
    // which a dead run's recovery made the backup: its lock is this run's.
    if (info.type == FileInfo::Type::kRegular && prepared->held_backup != info.id()) {
      ScopedFile locked(fs_);
      if (const FileError opened =
              fs_.open_read(prepared->backup, OpenWait::kNonBlocking, locked.receive());
          opened != FileError::kNone) {
        if (opened == FileError::kNotFound) continue;
        return cannot_back_up;
      }
      // A stop asked for while another program holds the backup ends the
      // wait at once (another run may hold it for long: paused on a pipe).
      FileInfo held;
      if (const FileError taken = fs_.lock(locked.get(), LockMode::kExclusiveUntilStop);
          taken != FileError::kNone) {
        if (taken == FileError::kInterrupted) {
          stopped_ = true;
          return WriteBackFailure{WriteBackError::kInterrupted, prepared->map->path};
        }
        return cannot_back_up;
      }
      if (const FileError looked = fs_.stat_fd(locked.get(), &held); looked != FileError::kNone) {
        return cannot_back_up;
      }
      // Another run may have replaced the backup while this one waited.
      if (fs_.stat_link(prepared->backup, &info) != FileError::kNone || info.id() != held.id()) {
        continue;
      }
      open_files_.push_back(locked.release());
    }
    UndoAction put_back{UndoAction::Kind::kPutBack, kept_path, prepared->backup};
    if (const FileError linked = fs_.link(prepared->backup, kept_path);
        linked != FileError::kNone) {
      if (linked != FileError::kUnsupported) return cannot_back_up;
      if (const FileError moved = fs_.rename(prepared->backup, kept_path);
          moved != FileError::kNone) {
        return cannot_back_up;
      }
      prepared->old_moved = true;
    }
    prepared->old_version = version_of(info);
    undo_.push(std::move(put_back));
    prepared->kept_path = kept_path;
    return std::nullopt;
  }
  return cannot_back_up;
}

// An earlier map of this run whose backup name is the same file as this
// one's (numbered backups may share one: a.bsp and a.BSP): its previous
// file is to hold the name, and the old backup is kept by that map.
PreparedMap* WriteBack::earlier_with_backup(const PreparedMap* prepared) {
  const std::string_view name =
      std::string_view(prepared->backup).substr(folder_length(prepared->backup));
  for (const auto& earlier : maps_) {
    if (earlier.get() == prepared) break;
    if (earlier->backup_folder_info.id() == prepared->backup_folder_info.id() &&
        std::string_view(earlier->backup).substr(folder_length(earlier->backup)) == name) {
      return earlier.get();
    }
  }
  return nullptr;
}

std::optional<WriteBackFailure> write_back_with_backup(FileSystem& fs, RunSignals& signals,
                                                       const MapFile& map, BackupMode mode,
                                                       const FaceVisitor& edit,
                                                       const std::function<bool()>& before_commit,
                                                       std::vector<Recovered>* recovered) {
  WriteBack write_back(fs, signals, mode);
  std::optional<WriteBackFailure> failure = write_back.prepare(map, edit);
  if (!failure) failure = write_back.commit(before_commit);
  if (recovered != nullptr) *recovered = write_back.recovered();
  return failure;
}

}  // namespace skarnel
