// Every file access of a run goes through this seam, so that a test can make
// any single call fail and check what the run leaves behind. The calls keep
// POSIX conventions: -1 (or false) with errno set on failure.
#pragma once

#include <sys/types.h>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace skarnel {

// A point in time as a file system records it.
struct FileTime {
  std::int64_t seconds = 0;
  std::int64_t nanoseconds = 0;
  bool operator==(const FileTime&) const = default;
};

// What a run needs to know of a file, the same on every system.
struct FileInfo {
  enum class Type { kRegular, kFolder, kLink, kOther };
  Type type = Type::kOther;
  std::uint64_t device = 0;  // with `inode`, which file it is
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::uint64_t links = 0;        // names the file has
  std::uint32_t permissions = 0;  // the mode's permission and set-id bits
  std::uint32_t owner = 0;
  std::uint32_t group = 0;
  FileTime accessed;
  FileTime modified;  // of the contents
  FileTime changed;   // of the contents or of what is recorded about the file
};

// Passed to set_owner for an owner or group that is to stay as it is.
inline constexpr std::uint32_t kKeepOwner = 0xFFFFFFFFU;

// How open_read treats a FIFO that has no writer yet.
enum class OpenWait {
  kBlocking,     // the open waits for a writer
  kNonBlocking,  // the open returns at once; reads of regular files are unaffected
};

// Advisory locks on an open file (flock), which die with the process.
enum class LockMode {
  kShared,     // a reader: waits while a writer holds the file, never for another reader
  kExclusive,  // a writer: waits until no one else holds the file
  kClaim,      // exclusive, taken at once or not at all (EWOULDBLOCK)
};

// What release_signals does with a run-ending signal that arrived while
// they were held.
enum class HeldSignals {
  kDeliver,  // it ends the process now, as it would have
  kIgnore,   // it is dropped, and so is any that arrives before the process ends
};

class FileSystem {
 public:
  FileSystem() = default;
  FileSystem(const FileSystem&) = delete;
  FileSystem& operator=(const FileSystem&) = delete;
  virtual ~FileSystem() = default;

  virtual int open_read(const std::string& path, OpenWait wait) = 0;
  // A new file with no name yet in `folder`, for writing. Fails (EOPNOTSUPP,
  // EISDIR, EINVAL) where the file system cannot make unnamed files.
  virtual int open_unnamed(const std::string& folder) = 0;
  // A new file at `path`, for writing; fails with EEXIST if the name is
  // taken.
  virtual int open_new(const std::string& path) = 0;
  // A second descriptor of the same open file, sharing its lock.
  virtual int duplicate(int fd) = 0;
  // Gives an unnamed file the new name `path`; fails with EEXIST if it is
  // taken.
  virtual int give_name(int fd, const std::string& path) = 0;

  virtual ssize_t read(int fd, void* buffer, std::size_t size) = 0;
  virtual ssize_t read_at(int fd, void* buffer, std::size_t size, std::uint64_t offset) = 0;
  virtual ssize_t write(int fd, const void* buffer, std::size_t size) = 0;
  // Asks the kernel to start writing a range out; a hint that cannot fail.
  virtual void start_writeback(int fd, std::uint64_t offset, std::uint64_t size) = 0;
  virtual int sync(int fd) = 0;
  virtual int close(int fd) = 0;
  // Locks the open file. Runs that take an exclusive lock one after another
  // each see the file as the last one left it. On Windows an exclusive lock
  // opens the file again under the same descriptor once it is held, so that
  // no waiting run keeps it open.
  virtual int lock(int fd, LockMode mode) = 0;

  virtual int stat_fd(int fd, FileInfo* info) = 0;
  virtual int stat_path(const std::string& path, FileInfo* info) = 0;  // follows links
  virtual int stat_link(const std::string& path, FileInfo* info) = 0;  // does not
  virtual int read_link(const std::string& path, std::string* target) = 0;
  virtual int list_folder(const std::string& folder, std::vector<std::string>* names) = 0;

  // The identity a replaced file keeps: owner and group, extended attributes
  // (POSIX ACLs among them), permission bits, and for copies the timestamps.
  virtual int set_owner(int fd, std::uint32_t owner, std::uint32_t group) = 0;
  virtual int copy_attributes(int from_fd, int to_fd) = 0;
  virtual int set_permissions(int fd, std::uint32_t permissions) = 0;
  virtual int set_times(int fd, const FileTime& accessed, const FileTime& modified) = 0;

  virtual int link(const std::string& from, const std::string& to) = 0;
  // Replaces `to` in one step. On Windows this process's own handles on
  // `to` are closed first (their locks stay), since Windows renames over no
  // open file.
  virtual int rename(const std::string& from, const std::string& to) = 0;
  // Renames only where `to` does not exist (EEXIST otherwise). Fails with
  // EINVAL or ENOSYS where the system cannot; then link and remove do it.
  virtual int rename_no_replace(const std::string& from, const std::string& to) = 0;
  virtual int remove(const std::string& path) = 0;
  virtual int sync_folder(const std::string& folder) = 0;

  // While held, the signals that end a run from outside (SIGINT, SIGTERM,
  // SIGHUP, SIGQUIT, SIGPIPE) wait; `stop_requested` says whether one has
  // arrived, so the run can undo its file steps before it ends.
  virtual void hold_signals() = 0;
  virtual bool stop_requested() = 0;
  virtual void release_signals(HeldSignals held) = 0;
};

// The machine's own file system.
FileSystem& real_file_system();

}  // namespace skarnel
