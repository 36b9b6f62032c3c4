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
                   const MapNames& names, FileInfo* backup_folder_info, RecoverySite* site) {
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
  if (signals_held_) signals_.release_signals(HeldSignals::kDeliver);
}

std::optional<WriteBackFailure> WriteBack::prepare(const MapFile& map, const FaceVisitor& edit) {
  auto prepared = std::make_unique<PreparedMap>();
  prepared->map = &map;
  PreparedMap* raw = prepared.get();
  maps_.push_back(std::move(prepared));
  return stop_wins(prepare_one(raw, edit));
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
  if (!recovery_site(fs_, map, map.target, names, &prepared->backup_folder_info, &site)) {
    return cannot_write;
  }
  prepared->tag = site.tag;
  RecoveryResult recovery = recover_dead_runs(fs_, site, RecoveryMode::kRepair);
  if (!recovery.listed) return cannot_write;
  prepared->highest_number = recovery.highest_number;
  prepared->opened_as = map.info;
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
  // An old backup that no higher number can be given cannot be kept.
  FileInfo old_backup;
  if (mode_ == BackupMode::kNumbered &&
      prepared->highest_number == std::numeric_limits<std::uint64_t>::max() &&
      fs_.stat_link(prepared->backup, &old_backup) == FileError::kNone) {
    return WriteBackFailure{WriteBackError::kCannotMakeBackup, prepared->backup};
  }

  // The new map: unnamed while it is written where the file system allows,
  // so that nothing of it is left should the process die.
  prepared->run = new_run_id();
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
      prepared->run = new_run_id();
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
  if (!keep_identity(fs_, map.fd, file.get(), prepared->opened_as, Timestamps::kLeave) ||
      fs_.sync(file.get()) != FileError::kNone) {
    return cannot_write;
  }
  // Named now, complete and on the disk, so that the next run can tell an
  // unfinished run (the new map still has this name) from a committed one.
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
      prepared->run = new_run_id();
    } else {
      return cannot_write;
    }
  }
  if (prepared->new_path.empty()) return cannot_write;
  // A second descriptor keeps the lock on the new map after the first is
  // closed, for the rest of the run.
  int keeper = -1;
  if (fs_.duplicate(file.get(), &keeper) != FileError::kNone) return cannot_write;
  open_files_.push_back(keeper);
  if (!file.close()) return cannot_write;
  return std::nullopt;
}

std::optional<WriteBackFailure> WriteBack::commit(const std::function<bool()>& before_commit) {
  for (std::size_t i = 0; i < maps_.size(); ++i) {
    if (auto failure = commit_one(maps_[i].get(), i == 0 ? &before_commit : nullptr)) {
      return stop_wins(std::move(failure));
    }
  }
  committed_ = true;
  undo_.commit();
  for (const auto& prepared : maps_) finish(prepared.get());
  if (signals_held_) {
    signals_.release_signals(HeldSignals::kIgnore);
    signals_held_ = false;
  }
  return std::nullopt;
}

std::optional<WriteBackFailure> WriteBack::commit_one(PreparedMap* prepared,
                                                      const std::function<bool()>* before_commit) {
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
    } else if (link != FileError::kUnsupported) {
      return cannot_back_up;
    }
  }
  if (!linked && !copy_previous_file(prepared, copy_path)) return cannot_back_up;
  prepared->copy_path = copy_path;

  if (auto failure = keep_old_backup(prepared)) return failure;

  if (before_commit != nullptr && !(*before_commit)()) {
    return WriteBackFailure{WriteBackError::kCancelled, map.path};
  }
  if (stopping()) return interrupted;
  // The last look before the map's name moves: anyone else's write or
  // rename since the read changes one of these.
  if (const FileError looked = fs_.stat_path(map.target, &now); looked != FileError::kNone) {
    return unreadable(looked);
  }
  if (!same_file_state(prepared->baseline, now)) return changed;
  UndoAction restore{UndoAction::Kind::kRename, prepared->copy_path, map.target};
  if (fs_.rename(prepared->new_path, map.target) != FileError::kNone) return cannot_write;
  undo_.push(std::move(restore));
  prepared->new_path.clear();

  return place_backup(prepared);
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
  if (!keep_identity(fs_, map.fd, file.get(), prepared->opened_as, Timestamps::kCopy) ||
      fs_.sync(file.get()) != FileError::kNone) {
    return false;
  }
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
      if (PreparedMap* earlier = earlier_with_backup(prepared)) {
        return share_backup(prepared, earlier);
      }
    }
    if (info.type == FileInfo::Type::kRegular) {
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
    }
    undo_.push(std::move(put_back));
    prepared->kept_path = kept_path;
    return std::nullopt;
  }
  return cannot_back_up;
}

// An earlier map of this run whose backup name is the same file as this
// one's (numbered backups may share one: a.bsp and a.BSP): its previous
// file holds the name now, under this run's own lock.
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

// The old backup was kept by `earlier`, which shares the backup name and
// has put its previous file there: nothing is locked or kept again. The
// old backup takes its number now, before the earlier map's previous file
// is moved to the next one, so that the numbers go by age.
std::optional<WriteBackFailure> WriteBack::share_backup(PreparedMap* prepared,
                                                        PreparedMap* earlier) {
  if (earlier->highest_number > prepared->highest_number) {
    prepared->highest_number = earlier->highest_number;
  }
  if (earlier->kept_path.empty()) return std::nullopt;
  UndoAction back{UndoAction::Kind::kRename, {}, earlier->kept_path};
  if (const FileError moved = move_to_next_number(fs_, earlier->kept_path, prepared->backup,
                                                  &prepared->highest_number, &back.path);
      moved != FileError::kNone) {
    return WriteBackFailure{WriteBackError::kCannotMakeBackup, prepared->backup};
  }
  undo_.push(std::move(back));
  earlier->kept_path.clear();
  earlier->highest_number = prepared->highest_number;
  return std::nullopt;
}

// After the map's commit, the previous file takes the backup name. With
// numbered backups it never replaces a version no one else keeps: a backup
// that another run put there meanwhile moves to a number first.
std::optional<WriteBackFailure> WriteBack::place_backup(PreparedMap* prepared) {
  // Every failed step on the backup names it, a backup that another
  // program holds without sharing (Windows) too.
  const WriteBackFailure cannot_back_up{WriteBackError::kCannotMakeBackup, prepared->backup};
  constexpr int kNewcomers = 3;
  bool replace = mode_ == BackupMode::kSimple;
  if (!replace && !prepared->kept_path.empty()) {
    // Where the old backup still has its name beside its kept one, that name
    // may be taken over; a backup of someone else's there may not.
    FileInfo kept;
    FileInfo there;
    if (const FileError looked = fs_.stat_link(prepared->kept_path, &kept);
        looked != FileError::kNone) {
      return cannot_back_up;
    }
    const FileError looked = fs_.stat_link(prepared->backup, &there);
    if (looked == FileError::kNone) {
      replace = kept.id() == there.id();
    } else if (looked != FileError::kNotFound) {
      return cannot_back_up;
    }
  }
  // The previous file goes back to its hidden name; should it be there
  // still (a link that kept its old name), the backup name is dropped.
  UndoAction back{UndoAction::Kind::kPutBack, prepared->backup, prepared->copy_path};
  if (replace) {
    if (const FileError moved = fs_.rename(prepared->copy_path, prepared->backup);
        moved != FileError::kNone) {
      return cannot_back_up;
    }
    undo_.push(std::move(back));
    prepared->copy_path.clear();
    return std::nullopt;
  }
  for (int newcomer = 0; newcomer <= kNewcomers; ++newcomer) {
    const FileError placed = rename_no_replace(fs_, prepared->copy_path, prepared->backup);
    if (placed == FileError::kNone) {
      undo_.push(std::move(back));
      prepared->copy_path.clear();
      return std::nullopt;
    }
    if (placed != FileError::kExists || newcomer == kNewcomers) return cannot_back_up;
    UndoAction give_back{UndoAction::Kind::kRename, {}, prepared->backup};
    if (const FileError moved = move_to_next_number(fs_, prepared->backup, prepared->backup,
                                                    &prepared->highest_number, &give_back.path);
        moved != FileError::kNone) {
      return cannot_back_up;
    }
    undo_.push(std::move(give_back));
  }
  return cannot_back_up;
}

// What is left once every map is in place is tidying, and a failure there
// harms nothing: the old backup's second name goes (or, numbered, takes
// its number), and the folders reach the disk.
void WriteBack::finish(PreparedMap* prepared) noexcept {
  try {
    if (!prepared->kept_path.empty()) {
      if (mode_ == BackupMode::kSimple) {
        (void)fs_.remove(prepared->kept_path);
      } else {
        std::string numbered;
        (void)move_to_next_number(fs_, prepared->kept_path, prepared->backup,
                                  &prepared->highest_number, &numbered);
      }
    }
    (void)fs_.sync_folder(prepared->backup_folder);
    if (prepared->map_folder != prepared->backup_folder) {
      (void)fs_.sync_folder(prepared->map_folder);
    }
  } catch (...) {
    // The maps are in place; the run's files are left for the next run.
  }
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
