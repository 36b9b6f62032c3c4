#include "files/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#if defined(__linux__)
#include <sys/vfs.h>
#endif
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <thread>

#include "files/run_signals.h"

namespace skarnel {
namespace {

// How long a lock that ends its wait on a stop request waits between tries.
constexpr std::chrono::milliseconds kLockRetry{10};

// The kind of failure an error code is, for calls that give it no meaning
// of their own.
FileError kind_of(int error) {
  switch (error) {
    case ENOENT:
      return FileError::kNotFound;
    case EEXIST:
      return FileError::kExists;
    // Held by the system in a way that refuses this (a mount point).
    case EBUSY:
      return FileError::kInUse;
    // Kept apart from kFailed because the call may simply be made again. Only lock() does so
    // itself; an interrupted read, write or sync reaches the caller as this.
    case EINTR:
      return FileError::kInterrupted;
    default:
      return FileError::kFailed;
  }
}

// The last call's failure, where it failed.
FileError checked(int result) { return result == 0 ? FileError::kNone : kind_of(errno); }

// As checked(), but the given errors mean the call cannot be made here.
FileError checked(int result, std::initializer_list<int> unsupported) {
  if (result == 0) return FileError::kNone;
  const int error = errno;
  // The caller's list is looked at before kind_of(), so a code such as EPERM, otherwise kFailed,
  // becomes kUnsupported for the calls that list it.
  for (const int refused : unsupported) {
    if (error == refused) return FileError::kUnsupported;
  }
  return kind_of(error);
}

// A descriptor opened, or the failure that left `*fd` at -1.
FileError opened(int result, int* fd, std::initializer_list<int> unsupported = {}) {
  *fd = result < 0 ? -1 : result;
  // checked() takes any value but 0 for a failure, so a good descriptor such as 5 has to be turned
  // into 0 first.
  return checked(result < 0 ? -1 : 0, unsupported);
}

// A count moved, or the failure.
FileError moved(ssize_t result, std::size_t* count) {
  *count = result < 0 ? 0 : static_cast<std::size_t>(result);
  // A read that ends with kNone and a count of 0 is the end of the file; a failure also gives 0,
  // so the result must be looked at before the count.
  return checked(result < 0 ? -1 : 0);
}

// What file systems and users that cannot set an owner, extended attributes
// or permission bits answer.
constexpr std::initializer_list<int> kNotKeptHere = {ENOSYS, ENOTSUP, EOPNOTSUPP, EPERM};

#if defined(__linux__)
// File systems on which copy_file_range shares blocks between the two files
// or copies on the server. Elsewhere (ext4, tmpfs) the kernel copies through
// the page cache, and that was slower than reads and writes: a replace of a
// map whose faces are 11 % of it took 1.19 times as long on ext4 (paired).
constexpr std::initializer_list<unsigned long> kSharingFileSystems = {
    0x58465342UL,  // XFS
    0x9123683EUL,  // btrfs
    0xCA451A4EUL,  // bcachefs
    0x2FC12FC1UL,  // ZFS
    0x7461636FUL,  // OCFS2
    0x6969UL,      // NFS
    0xFE534D42UL,  // SMB2
    0xFF534D42UL,  // CIFS
};

bool copies_by_sharing(int fd) {
  struct statfs info {};
  if (::fstatfs(fd, &info) != 0) return false;
  const auto type = static_cast<unsigned long>(info.f_type);
  for (const unsigned long sharing : kSharingFileSystems) {
    if (type == sharing) return true;
  }
  return false;
}
#endif

// Descriptor 7 gives "/proc/self/fd/7", which leads to the open file itself even when that file
// has no name in a folder.
std::string proc_fd_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

FileTime file_time(const struct timespec& time) { return {time.tv_sec, time.tv_nsec}; }

void convert(const struct stat& from, FileInfo* to) {
  if (S_ISREG(from.st_mode)) {
    to->type = FileInfo::Type::kRegular;
  } else if (S_ISDIR(from.st_mode)) {
    to->type = FileInfo::Type::kFolder;
  } else if (S_ISLNK(from.st_mode)) {
    to->type = FileInfo::Type::kLink;
  } else {
    to->type = FileInfo::Type::kOther;
  }
  to->device = static_cast<std::uint64_t>(from.st_dev);
  to->inode = static_cast<std::uint64_t>(from.st_ino);
  to->size = from.st_size < 0 ? 0 : static_cast<std::uint64_t>(from.st_size);
  to->links = static_cast<std::uint64_t>(from.st_nlink);
  // Drops the file type and keeps the permission, set-ID and sticky bits: a mode of 0100644
  // becomes 0644, and 0104755 becomes 04755.
  to->permissions = static_cast<std::uint32_t>(from.st_mode & 07777);
  to->owner = static_cast<std::uint32_t>(from.st_uid);
  to->group = static_cast<std::uint32_t>(from.st_gid);
  to->accessed = file_time(from.st_atim);
  to->modified = file_time(from.st_mtim);
  to->changed = file_time(from.st_ctim);
}

// `stat` is any callable that fills the raw structure and returns 0, or leaves its error in errno.
// On failure `info` is not touched.
template <typename Stat>
FileError stat_into(Stat stat, FileInfo* info) {
  struct stat raw {};
  if (stat(&raw) != 0) return kind_of(errno);
  convert(raw, info);
  return FileError::kNone;
}

class RealFileSystem final : public FileSystem {
 public:
  // O_NONBLOCK keeps the opening of a FIFO without a writer from waiting, and stays set for later
  // reads. O_NOCTTY keeps a terminal from becoming the controlling one.
  FileError open_read(const std::string& path, OpenWait wait, int* fd) override {
    return opened(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY |
                                           (wait == OpenWait::kNonBlocking ? O_NONBLOCK : 0)),
                  fd);
  }
  FileError open_unnamed(const std::string& folder, int* fd) override {
    *fd = -1;
#if defined(O_TMPFILE)
    // An unnamed file can only be named through /proc without privileges.
    if (::access("/proc/self/fd", X_OK) != 0) return FileError::kUnsupported;
    // A kernel or file system without O_TMPFILE answers with one of these.
    return opened(::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600), fd,
                  {EOPNOTSUPP, EISDIR, EINVAL});
#else
    (void)folder;
    return FileError::kUnsupported;
#endif
  }
  // O_EXCL makes an existing name, even a dangling symbolic link, fail as kExists. Mode 0600 keeps
  // the contents to the owner until set_permissions() widens it.
  FileError open_new(const std::string& path, int* fd) override {
    return opened(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0600),
                  fd);
  }
  // The copy shares the original's offset and flock lock, so closing one of the two does not
  // release the lock. Close-on-exec is not inherited by a copy and is asked for anew.
  FileError duplicate(int fd, int* copy) override {
    return opened(::fcntl(fd, F_DUPFD_CLOEXEC, 0), copy);
  }
  FileError give_name(int fd, const std::string& path) override {
    if (::linkat(AT_FDCWD, proc_fd_path(fd).c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) ==
        0) {
      return FileError::kNone;
    }
    // ENOENT may mean that /proc is not there, so the descriptor is then linked directly, which
    // can need a privilege. If the target's folder is what is missing, the second call fails as
    // well. An existing `path` is never replaced and ends here as kExists.
    if (errno != ENOENT) return kind_of(errno);
    return checked(::linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH));
  }

  FileError read(int fd, void* buffer, std::size_t size, std::size_t* count) override {
    return moved(::read(fd, buffer, size), count);
  }
  FileError read_at(int fd, void* buffer, std::size_t size, std::uint64_t offset,
                    std::size_t* count) override {
    return moved(::pread(fd, buffer, size, static_cast<off_t>(offset)), count);
  }
  FileError write(int fd, const void* buffer, std::size_t size, std::size_t* count) override {
    return moved(::write(fd, buffer, size), count);
  }
  FileError copy_range(int from_fd, std::uint64_t from_offset, int to_fd, std::size_t size,
                       std::size_t* count) override {
#if defined(__linux__)
    if (!copies_by_sharing(to_fd)) {
      *count = 0;
      return FileError::kUnsupported;
    }
    auto offset = static_cast<off_t>(from_offset);
    const ssize_t copied = ::copy_file_range(from_fd, &offset, to_fd, nullptr, size, 0);
    *count = copied < 0 ? 0 : static_cast<std::size_t>(copied);
    // Across file systems (before Linux 5.3, and again since 5.19), on file
    // systems or files that cannot, or where the call is missing.
    return checked(copied < 0 ? -1 : 0, {EXDEV, EINVAL, ENOSYS, ENOTSUP, EOPNOTSUPP, EBADF});
#else
    (void)from_fd;
    (void)from_offset;
    (void)to_fd;
    (void)size;
    *count = 0;
    return FileError::kUnsupported;
#endif
  }
  void start_writeback(int fd, std::uint64_t offset, std::uint64_t size) override {
#if defined(SYNC_FILE_RANGE_WRITE)
    (void)::sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(size),
                            SYNC_FILE_RANGE_WRITE);
#else
    (void)fd;
    (void)offset;
    (void)size;
#endif
  }
  FileError sync(int fd) override { return checked(::fsync(fd)); }
  FileError close(int fd) override { return checked(::close(fd)); }
  FileError lock(int fd, LockMode mode) override {
    if (mode == LockMode::kExclusiveUntilStop) {
      // A held signal interrupts no wait: the lock is tried a moment at a
      // time, and a stop request looked for in between.
      for (;;) {
        const FileError taken = lock(fd, LockMode::kClaim);
        if (taken != FileError::kWouldWait) return taken;
        if (machine_signals().stop_requested()) return FileError::kInterrupted;
        std::this_thread::sleep_for(kLockRetry);
      }
    }
    const int operation = mode == LockMode::kShared  ? LOCK_SH
                          : mode == LockMode::kClaim ? LOCK_EX | LOCK_NB
                                                     : LOCK_EX;
    int result = 0;
    do {
      result = ::flock(fd, operation);
    } while (result != 0 && errno == EINTR);
    if (result != 0 && errno == EWOULDBLOCK) return FileError::kWouldWait;
    return checked(result);
  }

  FileError stat_fd(int fd, FileInfo* info) override {
    return stat_into([fd](struct stat* raw) { return ::fstat(fd, raw); }, info);
  }
  FileError stat_path(const std::string& path, FileInfo* info) override {
    return stat_into([&path](struct stat* raw) { return ::stat(path.c_str(), raw); }, info);
  }
  FileError stat_link(const std::string& path, FileInfo* info) override {
    return stat_into([&path](struct stat* raw) { return ::lstat(path.c_str(), raw); }, info);
  }
  FileError read_link(const std::string& path, std::string* target) override {
    std::string buffer(256, '\0');
    for (;;) {
      const ssize_t got = ::readlink(path.c_str(), buffer.data(), buffer.size());
      if (got < 0) return kind_of(errno);
      if (static_cast<std::size_t>(got) < buffer.size()) {
        buffer.resize(static_cast<std::size_t>(got));
        *target = buffer;
        return FileError::kNone;
      }
      buffer.resize(buffer.size() * 2);
    }
  }
  FileError list_folder(const std::string& folder, std::vector<std::string>* names) override {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return kind_of(errno);
    // Closed however the listing ends: a name that cannot be stored throws.
    const std::unique_ptr<DIR, int (*)(DIR*)> closed(dir, ::closedir);
    names->clear();
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) names->emplace_back(entry->d_name);
    const int error = errno;
    // readdir ends the folder and fails alike, with a null entry; only errno
    // tells them apart. Whatever the error, the list is incomplete.
    return error == 0 ? FileError::kNone : FileError::kFailed;
  }

  // A change of owner can clear the set-ID bits, so permissions that hold them have to be set
  // after this. An id of -1 tells fchown to leave that one as it is.
  FileError set_owner(int fd, std::uint32_t owner, std::uint32_t group) override {
    return checked(::fchown(fd, owner == kKeepOwner ? static_cast<uid_t>(-1) : owner,
                            group == kKeepOwner ? static_cast<gid_t>(-1) : group),
                   kNotKeptHere);
  }
  FileError copy_attributes(int from_fd, int to_fd) override {
    // Asked with no buffer, flistxattr only gives the size needed; the second call fetches the
    // names.
    const ssize_t size = ::flistxattr(from_fd, nullptr, 0);
    if (size < 0) return errno == ENOTSUP ? FileError::kUnsupported : kind_of(errno);
    std::string names(static_cast<std::size_t>(size), '\0');
    const ssize_t listed = ::flistxattr(from_fd, names.data(), names.size());
    if (listed < 0) return kind_of(errno);
    names.resize(static_cast<std::size_t>(listed));
    FileError result = FileError::kNone;
    // The names lie end to end, each closed by a null byte. For "user.a" and "user.b", 14 bytes in
    // all, `at` goes 0, 7, 14 and the loop ends.
    for (std::size_t at = 0; at < names.size(); at = names.find('\0', at) + 1) {
      const char* name = names.c_str() + at;
      const ssize_t value_size = ::fgetxattr(from_fd, name, nullptr, 0);
      if (value_size < 0) {
        // One attribute that cannot be copied does not stop the others; the failure is remembered
        // and returned at the end.
        result = FileError::kFailed;
        continue;
      }
      std::string value(static_cast<std::size_t>(value_size), '\0');
      const ssize_t got = ::fgetxattr(from_fd, name, value.data(), value.size());
      if (got < 0 ||
          ::fsetxattr(to_fd, name, value.data(), static_cast<std::size_t>(got), 0) != 0) {
        result = FileError::kFailed;
      }
    }
    return result;
  }
  FileError set_permissions(int fd, std::uint32_t permissions) override {
    return checked(::fchmod(fd, static_cast<mode_t>(permissions)), kNotKeptHere);
  }
  // Later writes to the file move its modified time again, so this belongs after the last of them.
  FileError set_times(int fd, const FileTime& accessed, const FileTime& modified) override {
    const struct timespec times[2] = {
        {static_cast<time_t>(accessed.seconds), static_cast<long>(accessed.nanoseconds)},
        {static_cast<time_t>(modified.seconds), static_cast<long>(modified.nanoseconds)}};
    return checked(::futimens(fd, times));
  }

  FileError link(const std::string& from, const std::string& to) override {
    // EPERM: a file system without links (vfat), or a kernel that lets no
    // one but the owner link a file (protected hard links).
    return checked(::link(from.c_str(), to.c_str()), {EXDEV, EPERM, EMLINK, ENOTSUP, EOPNOTSUPP});
  }
  FileError rename(const std::string& from, const std::string& to) override {
    return checked(::rename(from.c_str(), to.c_str()));
  }
  FileError rename_no_replace(const std::string& from, const std::string& to) override {
#if defined(RENAME_NOREPLACE)
    return checked(::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE),
                   {EINVAL, ENOSYS});
#else
    (void)from;
    (void)to;
    return FileError::kUnsupported;
#endif
  }
  FileError remove(const std::string& path) override { return checked(::unlink(path.c_str())); }
  FileError sync_folder(const std::string& folder) override {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return kind_of(errno);
    const FileError result = checked(::fsync(fd));
    ::close(fd);
    return result;
  }
  FileError absolute_folder(const std::string& folder, std::string* absolute) override {
    if (!folder.empty() && folder.front() == '/') {
      *absolute = folder;
      return FileError::kNone;
    }
    std::string here(kPathStart, '\0');
    while (::getcwd(here.data(), here.size()) == nullptr) {
      if (errno != ERANGE) return kind_of(errno);
      here.resize(here.size() * 2);
    }
    here.resize(std::strlen(here.c_str()));
    if (folder == "." || folder.empty()) {
      *absolute = here;
    } else {
      *absolute = here.back() == '/' ? here + folder : here + "/" + folder;
    }
    return FileError::kNone;
  }

 private:
  // The first buffer for the working folder's path; a longer one doubles it.
  static constexpr std::size_t kPathStart = 4096;
};

}  // namespace

// Built on the first call and shared by all callers, so the saved signal mask is one for the whole
// process.
FileSystem& real_file_system() {
  static RealFileSystem file_system;
  return file_system;
}

}  // namespace skarnel
