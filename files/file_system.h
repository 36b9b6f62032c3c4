// Every file access of a run goes through this seam, so that a test can make
// any single call fail and check what the run leaves behind. Each call
// returns FileError::kNone or the kind of its failure; what it hands back
// (a descriptor, a count, a file's details) goes through its last argument,
// and a descriptor that was not opened is -1 there.
#pragma once

#include <sys/types.h>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "files/file_error.h"

namespace skarnel {

// A point in time as a file system records it.
struct FileTime {
  std::int64_t seconds = 0;
  std::int64_t nanoseconds = 0;
  bool operator==(const FileTime&) const = default;
};

// What a run needs to know of a file, the same on every system.
// Which file something is, whatever name it is reached by: infos with
// equal ids describe one file.
struct FileId {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  friend auto operator<=>(const FileId&, const FileId&) = default;
};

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

  FileId id() const { return {device, inode}; }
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
  kClaim,      // exclusive, taken at once or not at all (FileError::kWouldWait)
  // kExclusive, but while the machine's signals are held (run_signals.h)
  // the wait ends with FileError::kInterrupted as soon as a stop is
  // requested.
  kExclusiveUntilStop,
};

class FileSystem {
 public:
  FileSystem() = default;
  FileSystem(const FileSystem&) = delete;
  FileSystem& operator=(const FileSystem&) = delete;
  virtual ~FileSystem() = default;

  [[nodiscard]] virtual FileError open_read(const std::string& path, OpenWait wait, int* fd) = 0;
  // A new file with no name yet in `folder`, for writing; kUnsupported
  // where the file system cannot make unnamed files.
  [[nodiscard]] virtual FileError open_unnamed(const std::string& folder, int* fd) = 0;
  // A new file at `path`, for writing; kExists if the name is taken.
  [[nodiscard]] virtual FileError open_new(const std::string& path, int* fd) = 0;
  // A second descriptor of the same open file, sharing its lock.
  [[nodiscard]] virtual FileError duplicate(int fd, int* copy) = 0;
  // Gives an unnamed file the new name `path`; kExists if it is taken.
  [[nodiscard]] virtual FileError give_name(int fd, const std::string& path) = 0;

  // Each moves at most `size` bytes and says how many it moved; a read that
  // moves none has reached the end of the file.
  [[nodiscard]] virtual FileError read(int fd, void* buffer, std::size_t size,
                                       std::size_t* count) = 0;
  [[nodiscard]] virtual FileError read_at(int fd, void* buffer, std::size_t size,
                                          std::uint64_t offset, std::size_t* count) = 0;
  [[nodiscard]] virtual FileError write(int fd, const void* buffer, std::size_t size,
                                        std::size_t* count) = 0;
  // Copies at most `size` bytes of `from_fd` from `from_offset` to `to_fd`
  // at its position, which moves on as for write, and says how many it
  // copied; none means `from_fd` ends there, or this copy cannot go on and
  // reads and writes must finish it. The copy stays inside the system: the
  // two files share the blocks, or a network file system copies on its
  // server. kUnsupported where the system cannot copy between these two
  // files that way (on different file systems, or on one that would copy
  // the bytes through memory as reads and writes do); any failure leaves
  // `to_fd` as it was.
  [[nodiscard]] virtual FileError copy_range(int from_fd, std::uint64_t from_offset, int to_fd,
                                             std::size_t size, std::size_t* count) = 0;
  // Asks the kernel to start writing a range out; a hint that cannot fail.
  virtual void start_writeback(int fd, std::uint64_t offset, std::uint64_t size) = 0;
  [[nodiscard]] virtual FileError sync(int fd) = 0;
  // Releases the descriptor whatever it returns; a failure may be a write
  // error that some file systems report only here.
  virtual FileError close(int fd) = 0;
  // Locks the open file. Runs that take an exclusive lock one after another
  // each see the file as the last one left it. On Windows an exclusive lock
  // opens the file again under the same descriptor once it is held, so that
  // no waiting run keeps it open.
  [[nodiscard]] virtual FileError lock(int fd, LockMode mode) = 0;

  // stat_fd fails on a descriptor that is not open.
  [[nodiscard]] virtual FileError stat_fd(int fd, FileInfo* info) = 0;
  [[nodiscard]] virtual FileError stat_path(const std::string& path,
                                            FileInfo* info) = 0;  // follows links
  [[nodiscard]] virtual FileError stat_link(const std::string& path,
                                            FileInfo* info) = 0;  // does not
  [[nodiscard]] virtual FileError read_link(const std::string& path, std::string* target) = 0;
  // Every name in the folder, or a failure: a folder that could be read only
  // in part is a failure too.
  [[nodiscard]] virtual FileError list_folder(const std::string& folder,
                                              std::vector<std::string>* names) = 0;

  // The identity a replaced file keeps: owner and group, extended attributes
  // (POSIX ACLs among them), permission bits, and for copies the timestamps.
  // kUnsupported where the file system keeps no such thing or this process
  // may not set it (a user giving a file away).
  [[nodiscard]] virtual FileError set_owner(int fd, std::uint32_t owner, std::uint32_t group) = 0;
  [[nodiscard]] virtual FileError copy_attributes(int from_fd, int to_fd) = 0;
  [[nodiscard]] virtual FileError set_permissions(int fd, std::uint32_t permissions) = 0;
  [[nodiscard]] virtual FileError set_times(int fd, const FileTime& accessed,
                                            const FileTime& modified) = 0;

  // kUnsupported where no second name can be made here: across file
  // systems, on one without links, past the most links a file may have, or
  // where the system refuses this process a link to the file.
  [[nodiscard]] virtual FileError link(const std::string& from, const std::string& to) = 0;
  // Replaces `to` in one step. On Windows this process's own handles on
  // `to` are closed first (their locks stay), since Windows renames over no
  // open file.
  [[nodiscard]] virtual FileError rename(const std::string& from, const std::string& to) = 0;
  // Renames only where `to` does not exist (kExists otherwise);
  // kUnsupported where the system cannot, and then link and remove do it.
  [[nodiscard]] virtual FileError rename_no_replace(const std::string& from,
                                                    const std::string& to) = 0;
  [[nodiscard]] virtual FileError remove(const std::string& path) = 0;
  [[nodiscard]] virtual FileError sync_folder(const std::string& folder) = 0;
  // The folder `folder` as a path that names it from any working folder,
  // for a record that another run, started elsewhere, must find again.
  // kUnsupported where the seam has no working folder.
  [[nodiscard]] virtual FileError absolute_folder(const std::string& folder,
                                                  std::string* absolute) {
    (void)folder;
    (void)absolute;
    return FileError::kUnsupported;
  }
};

// The machine's own file system.
FileSystem& real_file_system();

}  // namespace skarnel
