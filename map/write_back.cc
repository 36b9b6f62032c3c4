#include "map/write_back.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <random>
#include <string_view>
#include <vector>

#include "map/backup_path.h"
#include "files/file_io.h"
#include "files/path.h"

namespace skarnel {
namespace {

// Write-back to the disk is started after every this many bytes, so that the
// final sync finds little left to do.
constexpr std::uint64_t kWritebackStep = std::uint64_t{8} << 20U;
constexpr std::size_t kCopyChunk = std::size_t{1} << 20U;
constexpr int kNameAttempts = 100;
// Temporary names are short and fixed in length, whatever the map's name.
constexpr std::string_view kTemporaryPrefix = ".skarnel-";
constexpr std::size_t kTemporaryRandomChars = 6;

std::string random_temporary_name(const std::string& folder) {
  // The names only need to differ from what is in the folder (a clash is
  // tried again), so the clock and a counter started at random will do.
  static std::uint64_t counter = std::random_device{}();
  std::uint64_t state =
      static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
      (++counter * 0x9E3779B97F4A7C15ULL);
  constexpr std::string_view kChars =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string name(kTemporaryPrefix);
  for (std::size_t i = 0; i < kTemporaryRandomChars; ++i) {
    state ^= state >> 33U;
    state *= 0xFF51AFD7ED558CCDULL;
    state ^= state >> 29U;
    name.push_back(kChars[static_cast<std::size_t>(state % kChars.size())]);
  }
  return path_in(folder, name);
}

bool link_refused(int error) {
  return error == EXDEV || error == EPERM || error == EMLINK || error == ENOTSUP ||
         error == EOPNOTSUPP;
}

// A file being written in a folder: unnamed where the file system allows,
// so that nothing is left of it if the process dies before it is named.
struct NewFile {
  int fd = -1;
  std::string name;  // empty while it has none
};

NewFile create_in(FileSystem& fs, const std::string& folder) {
  NewFile file;
  file.fd = fs.open_unnamed(folder);
  if (file.fd >= 0) return file;
  std::string name = path_in(folder, std::string(kTemporaryPrefix) + "XXXXXX");
  file.fd = fs.open_named(&name);
  if (file.fd >= 0) file.name = name;
  return file;
}

// Names an unnamed file, or keeps the name it has.
bool name_file(FileSystem& fs, NewFile* file, const std::string& folder) {
  if (!file->name.empty()) return true;
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const std::string name = random_temporary_name(folder);
    if (fs.give_name(file->fd, name) == 0) {
      file->name = name;
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

// Gives a new file the identity of the one it stands in for. The owner is
// kept where the run may set it (else the group alone, else nothing), and
// the extended attributes where the file system holds them; the permission
// bits always, and last, since a change of owner may clear set-id bits.
bool keep_identity(FileSystem& fs, int from_fd, int to_fd, const FileInfo& from, bool with_times) {
  if (fs.set_owner(to_fd, from.owner, from.group) != 0) {
    (void)fs.set_owner(to_fd, kKeepOwner, from.group);
  }
  (void)fs.copy_attributes(from_fd, to_fd);
  if (fs.set_permissions(to_fd, from.permissions) != 0) return false;
  if (with_times) (void)fs.set_times(to_fd, from.accessed, from.modified);
  return true;
}

class WriteBack {
 public:
  WriteBack(FileSystem& fs, const MapFile& map, BackupMode mode)
      : fs_(fs),
        map_(map),
        mode_(mode),
        backup_(backup_path_for(map.path)),
        backup_folder_(folder_of(backup_)),
        map_folder_(folder_of(map.target)) {}

  std::optional<WriteBackFailure> run(const FaceVisitor& edit) {
    if (auto refused = check_names()) return refused;
    fs_.hold_signals();
    std::optional<WriteBackFailure> failure = write_new_map(edit);
    if (!failure) failure = keep_previous_file();
    if (!failure) failure = put_new_map_in_place();
    if (failure) undo();
    fs_.release_signals();
    return failure;
  }

 private:
  WriteBackFailure fail(WriteBackError error) const {
    const bool about_backup = error == WriteBackError::kCannotMakeBackup;
    return {error, about_backup ? backup_ : map_.path};
  }

  // A map that is gone was changed by someone; one that cannot be looked at
  // cannot be replaced safely either.
  static WriteBackError unreadable_map_error() {
    return errno == ENOENT ? WriteBackError::kChanged : WriteBackError::kCannotWrite;
  }

  // Everything that can be refused before a file is written.
  std::optional<WriteBackFailure> check_names() {
    if (backup_ == map_.path) return fail(WriteBackError::kOwnBackupName);
    FileInfo info;
    if (fs_.stat_link(backup_, &info) != 0) {
      if (errno == ENOENT) return std::nullopt;
      return fail(WriteBackError::kCannotMakeBackup);
    }
    FileInfo followed;
    if (fs_.stat_path(backup_, &followed) == 0 && followed.device == map_.info.device &&
        followed.inode == map_.info.inode) {
      return fail(WriteBackError::kOwnBackupName);
    }
    // Only a file (or a link) can be kept aside and put back.
    if (info.type != FileInfo::Type::kRegular && info.type != FileInfo::Type::kLink) {
      return fail(WriteBackError::kCannotMakeBackup);
    }
    old_backup_ = true;
    if (mode_ == BackupMode::kNumbered) {
      std::vector<std::string> names;
      if (fs_.list_folder(backup_folder_, &names) != 0) {
        return fail(WriteBackError::kCannotMakeBackup);
      }
      const std::string_view backup_name = std::string_view(backup_).substr(folder_length(backup_));
      for (const std::string& name : names) {
        const unsigned long number = numbered_backup_number(backup_name, name);
        if (number > highest_number_) highest_number_ = number;
      }
    }
    return std::nullopt;
  }

  std::optional<WriteBackFailure> write_new_map(const FaceVisitor& edit) {
    map_file_ = create_in(fs_, map_folder_);
    if (map_file_.fd < 0) return fail(WriteBackError::kCannotWrite);
    std::uint64_t written = 0;
    std::uint64_t synced_to = 0;
    bool stopped = false;
    const ByteSink sink = [&](const std::uint8_t* bytes, std::size_t size) {
      if (fs_.stop_requested()) {
        stopped = true;
        return false;
      }
      if (!write_all(fs_, map_file_.fd, bytes, size)) return false;
      written += size;
      if (written - synced_to >= kWritebackStep) {
        fs_.start_writeback(map_file_.fd, synced_to, written - synced_to);
        synced_to = written;
      }
      return true;
    };
    switch (stream_map(fs_, map_, edit, &sink)) {
      case StreamResult::kDone:
        break;
      case StreamResult::kReadFailed:
        return fail(WriteBackError::kCannotRead);
      case StreamResult::kSinkFailed:
        return fail(stopped ? WriteBackError::kInterrupted : WriteBackError::kCannotWrite);
    }
    if (!keep_identity(fs_, map_.fd, map_file_.fd, map_.info, false) ||
        fs_.sync(map_file_.fd) != 0) {
      return fail(WriteBackError::kCannotWrite);
    }
    return std::nullopt;
  }

  std::optional<WriteBackFailure> keep_previous_file() {
    if (fs_.stop_requested()) return fail(WriteBackError::kInterrupted);
    FileInfo now;
    if (fs_.stat_path(map_.target, &now) != 0) return fail(unreadable_map_error());
    if (!same_file_state(map_.info, now)) return fail(WriteBackError::kChanged);
    if (old_backup_ && !keep_old_backup()) return fail(WriteBackError::kCannotMakeBackup);
    if (!make_backup_file()) return fail(WriteBackError::kCannotMakeBackup);
    if (fs_.rename(backup_file_.name, backup_) != 0) return fail(WriteBackError::kCannotMakeBackup);
    backup_placed_ = true;
    // A rename between two names of one file does nothing and succeeds; the
    // source name is removed either way.
    (void)fs_.remove(backup_file_.name);
    backup_file_.name.clear();
    return std::nullopt;
  }

  // The old backup gets a second name, under which it survives until the new
  // map is in place (for good, with numbered backups). Where the file system
  // refuses links it is moved to that name instead, and moved back on undo.
  bool keep_old_backup() {
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
      const std::string name = mode_ == BackupMode::kNumbered
                                   ? numbered_backup_path(backup_, ++highest_number_)
                                   : random_temporary_name(backup_folder_);
      if (fs_.link(backup_, name) == 0) {
        kept_ = name;
        return true;
      }
      if (errno == EEXIST) continue;
      if (!link_refused(errno)) return false;
      // rename() would replace a file already at `name`: make sure there is none.
      FileInfo taken;
      if (fs_.stat_link(name, &taken) == 0) continue;
      if (errno != ENOENT || fs_.rename(backup_, name) != 0) return false;
      kept_ = name;
      kept_by_move_ = true;
      return true;
    }
    return false;
  }

  // The previous bytes under a temporary name beside the backup: one more
  // name of the map's file where that is the map's only name, else a copy.
  bool make_backup_file() {
    if (map_.info.links == 1) {
      for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        const std::string name = random_temporary_name(backup_folder_);
        if (fs_.link(map_.target, name) == 0) {
          backup_file_.name = name;
          return true;
        }
        if (errno == EEXIST) continue;
        if (!link_refused(errno)) return false;
        break;
      }
    }
    return copy_previous_file();
  }

  // A copy keeps what `cp -a` keeps: mode, owner, group, timestamps and
  // extended attributes.
  bool copy_previous_file() {
    backup_file_ = create_in(fs_, backup_folder_);
    if (backup_file_.fd < 0) return false;
    std::vector<std::uint8_t> chunk(kCopyChunk);
    for (std::uint64_t at = 0; at < map_.size();) {
      if (fs_.stop_requested()) return false;
      const std::uint64_t left = map_.size() - at;
      const std::size_t piece = left < kCopyChunk ? static_cast<std::size_t>(left) : kCopyChunk;
      if (!read_exactly_at(fs_, map_.fd, chunk.data(), piece, at) ||
          !write_all(fs_, backup_file_.fd, chunk.data(), piece)) {
        return false;
      }
      at += piece;
    }
    if (!keep_identity(fs_, map_.fd, backup_file_.fd, map_.info, true) ||
        fs_.sync(backup_file_.fd) != 0 || !name_file(fs_, &backup_file_, backup_folder_)) {
      return false;
    }
    const int fd = backup_file_.fd;
    backup_file_.fd = -1;
    return fs_.close(fd) == 0;
  }

  std::optional<WriteBackFailure> put_new_map_in_place() {
    if (fs_.stop_requested()) return fail(WriteBackError::kInterrupted);
    // The backup's link changed the map's change time and link count;
    // anyone else's write changes its contents' time or size.
    FileInfo now;
    if (fs_.stat_path(map_.target, &now) != 0) return fail(unreadable_map_error());
    if (now.device != map_.info.device || now.inode != map_.info.inode ||
        now.size != map_.info.size || !(now.modified == map_.info.modified)) {
      return fail(WriteBackError::kChanged);
    }
    if (!name_file(fs_, &map_file_, map_folder_)) return fail(WriteBackError::kCannotWrite);
    const int fd = map_file_.fd;
    map_file_.fd = -1;
    // close() is checked too: some file systems report write errors only there.
    if (fs_.close(fd) != 0) return fail(WriteBackError::kCannotWrite);
    fs_.release_file(map_.fd);
    if (fs_.rename(map_file_.name, map_.target) != 0) return fail(WriteBackError::kCannotWrite);
    map_file_.name.clear();
    // Done: what is left is tidying, and a failure there harms nothing.
    if (mode_ == BackupMode::kSimple && !kept_.empty()) (void)fs_.remove(kept_);
    kept_.clear();
    (void)fs_.sync_folder(backup_folder_);
    if (map_folder_ != backup_folder_) (void)fs_.sync_folder(map_folder_);
    return std::nullopt;
  }

  // Puts every file back as it was before the run.
  void undo() {
    // The backup may be one more name of the map's file, which Windows
    // will not rename over while the map is open.
    fs_.release_file(map_.fd);
    if (backup_placed_ && kept_.empty()) {
      (void)fs_.remove(backup_);
    } else if (backup_placed_ || kept_by_move_) {
      // The old backup goes back to its name; should that fail, its second
      // name is all that is left of it and stays.
      if (fs_.rename(kept_, backup_) == 0) kept_.clear();
    } else if (!kept_.empty()) {
      (void)fs_.remove(kept_);  // the old backup still has its own name
    }
    for (NewFile* file : {&map_file_, &backup_file_}) {
      if (file->fd >= 0) (void)fs_.close(file->fd);
      if (!file->name.empty()) (void)fs_.remove(file->name);
    }
  }

  FileSystem& fs_;
  const MapFile& map_;
  const BackupMode mode_;
  const std::string backup_;
  const std::string backup_folder_;
  const std::string map_folder_;
  bool old_backup_ = false;
  unsigned long highest_number_ = 0;
  NewFile map_file_;
  NewFile backup_file_;
  std::string kept_;           // the old backup's second name
  bool kept_by_move_ = false;  // ... and its only one
  bool backup_placed_ = false;
};

}  // namespace

std::optional<WriteBackFailure> write_back_with_backup(FileSystem& fs, const MapFile& map,
                                                       BackupMode mode, const FaceVisitor& edit) {
  return WriteBack(fs, map, mode).run(edit);
}

}  // namespace skarnel
