// A file system for tests, and the run's signals: every call goes to the
// machine's own, except
// that call number `fail_at` (counted from 1) fails (kFailed), or throws
// std::bad_alloc as an allocation inside it would, and a hook can act just
// before any call (to change a file under the run, say). A failing
// stop_requested() reports a signal waiting instead. Every call is logged,
// with the path it concerns. Calls may come from several threads at once
// (the threaded read of a large map): the count, the log and the hook are
// kept under one lock, and the hook runs under it.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "files/file_system.h"
#include "files/run_signals.h"

namespace skarnel::testing {

class FaultyFileSystem final : public FileSystem, public RunSignals {
 public:
  explicit FaultyFileSystem(int fail_at = 0) : fail_at_(fail_at) {}

  int calls() const {
    const std::lock_guard<std::recursive_mutex> guard(mutex_);
    return calls_;
  }
  // What each call was, in order: "rename", "write", ...
  const std::vector<std::string>& log() const { return log_; }
  // Each call with its paths, or for a call on a descriptor the path that
  // descriptor was opened or made at: "rename a -> b", "sync .skarnel-...".
  const std::vector<std::string>& detailed_log() const { return detailed_; }
  // Call `fail_at` throws std::bad_alloc instead of failing.
  bool throw_instead = false;
  // rename_no_replace is unsupported, as on a system without it.
  bool no_rename_no_replace = false;
  // set_permissions and set_owner are unsupported, as on a file system
  // that keeps neither (vfat through FUSE).
  bool no_permission_bits = false;
  // Signals are held and delivered as the machine's own file system does,
  // for tests that send them in a child process.
  bool real_signals = false;
  // Called before call number `call` (from 1) named `what` is made.
  std::function<void(int call, const std::string& what)> before_call;
  // Links are unsupported, as if every folder lay on a file system of its own.
  bool links_cross_devices = false;
  // open_unnamed is unsupported, as on a file system without it.
  bool no_unnamed_files = false;
  // copy_range is unsupported, as between two file systems. Otherwise it
  // copies, inside the system where the machine's file system can, else by
  // a read and a write of its own.
  bool no_copy_range = false;

  FileError open_read(const std::string& path, OpenWait wait, int* fd) override {
    if (fail("open_read", path)) return refuse(FileError::kFailed, fd);
    return opened(real().open_read(path, wait, fd), fd, path);
  }
  FileError open_unnamed(const std::string& folder, int* fd) override {
    if (fail("open_unnamed", folder)) return refuse(FileError::kFailed, fd);
    if (no_unnamed_files) return refuse(FileError::kUnsupported, fd);
    return opened(real().open_unnamed(folder, fd), fd,
                  "(unnamed #" + std::to_string(++unnamed_) + " in " + folder + ")");
  }
  FileError open_new(const std::string& path, int* fd) override {
    if (fail("open_new", path)) return refuse(FileError::kFailed, fd);
    return opened(real().open_new(path, fd), fd, path);
  }
  FileError duplicate(int fd, int* copy) override {
    if (fail("duplicate", fd)) return refuse(FileError::kFailed, copy);
    return opened(real().duplicate(fd, copy), copy, path_of(fd));
  }
  FileError give_name(int fd, const std::string& path) override {
    if (fail("give_name", path_of(fd), path)) return FileError::kFailed;
    const FileError result = real().give_name(fd, path);
    const std::lock_guard<std::recursive_mutex> guard(mutex_);
    if (result == FileError::kNone) paths_[fd] = path;
    return result;
  }
  FileError read(int fd, void* buffer, std::size_t size, std::size_t* count) override {
    *count = 0;
    return fail("read", fd) ? FileError::kFailed : real().read(fd, buffer, size, count);
  }
  FileError read_at(int fd, void* buffer, std::size_t size, std::uint64_t offset,
                    std::size_t* count) override {
    *count = 0;
    // Short reads, so that the loops that finish them are exercised too.
    return fail("read_at", fd)
               ? FileError::kFailed
               : real().read_at(fd, buffer, size > 5000 ? 5000 : size, offset, count);
  }
  FileError write(int fd, const void* buffer, std::size_t size, std::size_t* count) override {
    *count = 0;
    return fail("write", fd) ? FileError::kFailed
                             : real().write(fd, buffer, size > 5000 ? 5000 : size, count);
  }
  FileError copy_range(int from_fd, std::uint64_t from_offset, int to_fd, std::size_t size,
                       std::size_t* count) override {
    *count = 0;
    if (fail("copy_range", path_of(from_fd), path_of(to_fd))) return FileError::kFailed;
    if (no_copy_range) return FileError::kUnsupported;
    // Short copies, as for reads and writes.
    const std::size_t piece = size > 5000 ? 5000 : size;
    const FileError copied = real().copy_range(from_fd, from_offset, to_fd, piece, count);
    if (copied != FileError::kUnsupported) return copied;
    // Where this machine's file system makes no such copies, as one that
    // makes them would: the same bytes, and the position moved on.
    std::vector<char> bytes(piece);
    std::size_t got = 0;
    if (real().read_at(from_fd, bytes.data(), piece, from_offset, &got) != FileError::kNone) {
      return FileError::kFailed;
    }
    std::size_t put = 0;
    if (got > 0 && real().write(to_fd, bytes.data(), got, &put) != FileError::kNone) {
      return FileError::kFailed;
    }
    *count = put;
    return FileError::kNone;
  }
  void start_writeback(int fd, std::uint64_t offset, std::uint64_t size) override {
    real().start_writeback(fd, offset, size);
  }
  FileError sync(int fd) override {
    return fail("sync", fd) ? FileError::kFailed : real().sync(fd);
  }
  FileError close(int fd) override {
    // A failed close still releases the descriptor, as on Linux. Releasing
    // allocates nothing, so it never throws: it runs in destructors.
    const bool failing = fail("close", fd, Throws::kNever);
    {
      const std::lock_guard<std::recursive_mutex> guard(mutex_);
      paths_.erase(fd);
    }
    const FileError result = real().close(fd);
    return failing ? FileError::kFailed : result;
  }
  FileError lock(int fd, LockMode mode) override {
    return fail("lock", fd) ? FileError::kFailed : real().lock(fd, mode);
  }
  FileError stat_fd(int fd, FileInfo* info) override {
    return fail("stat_fd", fd) ? FileError::kFailed : real().stat_fd(fd, info);
  }
  FileError stat_path(const std::string& path, FileInfo* info) override {
    return fail("stat_path", path) ? FileError::kFailed : real().stat_path(path, info);
  }
  FileError stat_link(const std::string& path, FileInfo* info) override {
    return fail("stat_link", path) ? FileError::kFailed : real().stat_link(path, info);
  }
  FileError read_link(const std::string& path, std::string* target) override {
    return fail("read_link", path) ? FileError::kFailed : real().read_link(path, target);
  }
  FileError list_folder(const std::string& folder, std::vector<std::string>* names) override {
    return fail("list_folder", folder) ? FileError::kFailed : real().list_folder(folder, names);
  }
  FileError set_owner(int fd, std::uint32_t owner, std::uint32_t group) override {
    if (fail("set_owner", fd)) return FileError::kFailed;
    if (no_permission_bits) return FileError::kUnsupported;
    return real().set_owner(fd, owner, group);
  }
  FileError copy_attributes(int from_fd, int to_fd) override {
    return fail("copy_attributes", to_fd) ? FileError::kFailed
                                          : real().copy_attributes(from_fd, to_fd);
  }
  FileError set_permissions(int fd, std::uint32_t permissions) override {
    if (fail("set_permissions", fd)) return FileError::kFailed;
    if (no_permission_bits) return FileError::kUnsupported;
    return real().set_permissions(fd, permissions);
  }
  FileError set_times(int fd, const FileTime& accessed, const FileTime& modified) override {
    return fail("set_times", fd) ? FileError::kFailed : real().set_times(fd, accessed, modified);
  }
  FileError link(const std::string& from, const std::string& to) override {
    if (fail("link", from, to)) return FileError::kFailed;
    if (links_cross_devices) return FileError::kUnsupported;
    return real().link(from, to);
  }
  FileError rename(const std::string& from, const std::string& to) override {
    return fail("rename", from, to) ? FileError::kFailed : real().rename(from, to);
  }
  FileError rename_no_replace(const std::string& from, const std::string& to) override {
    if (fail("rename_no_replace", from, to)) return FileError::kFailed;
    if (no_rename_no_replace) return FileError::kUnsupported;
    return real().rename_no_replace(from, to);
  }
  FileError remove(const std::string& path) override {
    return fail("remove", path) ? FileError::kFailed : real().remove(path);
  }
  FileError sync_folder(const std::string& folder) override {
    return fail("sync_folder", folder) ? FileError::kFailed : real().sync_folder(folder);
  }
  FileError absolute_folder(const std::string& folder, std::string* absolute) override {
    return fail("absolute_folder", folder) ? FileError::kFailed
                                           : real().absolute_folder(folder, absolute);
  }
  void hold_signals() override {
    if (real_signals) machine_signals().hold_signals();
  }
  bool stop_requested() override {
    if (fail("stop_requested", std::string())) return true;
    return real_signals && machine_signals().stop_requested();
  }
  void release_signals(HeldSignals held) override {
    if (real_signals) machine_signals().release_signals(held);
  }

 private:
  static FileSystem& real() { return real_file_system(); }
  static FileError refuse(FileError error, int* fd) {
    *fd = -1;
    return error;
  }
  std::string path_of(int fd) const {
    const std::lock_guard<std::recursive_mutex> guard(mutex_);
    const auto found = paths_.find(fd);
    return found != paths_.end() ? found->second : "(fd " + std::to_string(fd) + ")";
  }
  // Records the path of a descriptor that `fd` now holds.
  FileError opened(FileError result, const int* fd, const std::string& path) {
    const std::lock_guard<std::recursive_mutex> guard(mutex_);
    if (result == FileError::kNone) paths_[*fd] = path;
    return result;
  }
  enum class Throws { kWhenFailing, kNever };
  bool fail(const char* what, int fd, Throws throws = Throws::kWhenFailing) {
    return fail(what, path_of(fd), throws);
  }
  bool fail(const char* what, const std::string& from, const std::string& to) {
    return fail(what, from + " -> " + to);
  }
  bool fail(const char* what, const std::string& path, Throws throws = Throws::kWhenFailing) {
    const std::lock_guard<std::recursive_mutex> guard(mutex_);
    ++calls_;
    log_.emplace_back(what);
    detailed_.push_back(path.empty() ? std::string(what) : std::string(what) + " " + path);
    if (before_call) before_call(calls_, what);
    if (calls_ != fail_at_) return false;
    if (throw_instead) {
      if (throws == Throws::kNever) return false;
      throw std::bad_alloc();
    }
    return true;
  }

  mutable std::recursive_mutex mutex_;
  int fail_at_;
  int calls_ = 0;
  std::vector<std::string> log_;
  std::vector<std::string> detailed_;
  std::map<int, std::string> paths_;
  int unnamed_ = 0;
};

}  // namespace skarnel::testing
