// A file system for tests: every call goes to the machine's own, except
// that call number `fail_at` (counted from 1) fails with EIO, and a hook can
// act just before any call (to change a file under the run, say). A failing
// stop_requested() reports a signal waiting instead.
#pragma once

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "files/file_system.h"

namespace skarnel::testing {

class FaultyFileSystem final : public FileSystem {
 public:
  explicit FaultyFileSystem(int fail_at = 0) : fail_at_(fail_at) {}

  int calls() const { return calls_; }
  // What each call was, in order: "rename", "write", ...
  const std::vector<std::string>& log() const { return log_; }
  // Called before call number `call` (from 1) named `what` is made.
  std::function<void(int call, const std::string& what)> before_call;
  // Links fail with EXDEV, as if every folder lay on a file system of its own.
  bool links_cross_devices = false;
  // open_unnamed fails with EOPNOTSUPP, as on a file system without it.
  bool no_unnamed_files = false;

  int open_read(const std::string& path, bool non_blocking) override {
    return fail("open_read") ? -1 : real().open_read(path, non_blocking);
  }
  int open_unnamed(const std::string& folder) override {
    if (fail("open_unnamed")) return -1;
    if (no_unnamed_files) return refuse(EOPNOTSUPP);
    return real().open_unnamed(folder);
  }
  int open_named(std::string* path) override {
    return fail("open_named") ? -1 : real().open_named(path);
  }
  int give_name(int fd, const std::string& path) override {
    return fail("give_name") ? -1 : real().give_name(fd, path);
  }
  ssize_t read(int fd, void* buffer, std::size_t size) override {
    return fail("read") ? -1 : real().read(fd, buffer, size);
  }
  ssize_t read_at(int fd, void* buffer, std::size_t size, std::uint64_t offset) override {
    // Short reads, so that the loops that finish them are exercised too.
    return fail("read_at") ? -1 : real().read_at(fd, buffer, size > 5000 ? 5000 : size, offset);
  }
  ssize_t write(int fd, const void* buffer, std::size_t size) override {
    return fail("write") ? -1 : real().write(fd, buffer, size > 5000 ? 5000 : size);
  }
  void start_writeback(int fd, std::uint64_t offset, std::uint64_t size) override {
    real().start_writeback(fd, offset, size);
  }
  int sync(int fd) override { return fail("sync") ? -1 : real().sync(fd); }
  int close(int fd) override {
    // A failed close still releases the descriptor, as on Linux.
    const bool failing = fail("close");
    const int result = real().close(fd);
    if (failing) errno = EIO;
    return failing ? -1 : result;
  }
  int lock(int fd) override { return fail("lock") ? -1 : real().lock(fd); }
  void release_file(int fd) override { real().release_file(fd); }
  int stat_fd(int fd, FileInfo* info) override {
    return fail("stat_fd") ? -1 : real().stat_fd(fd, info);
  }
  int stat_path(const std::string& path, FileInfo* info) override {
    return fail("stat_path") ? -1 : real().stat_path(path, info);
  }
  int stat_link(const std::string& path, FileInfo* info) override {
    return fail("stat_link") ? -1 : real().stat_link(path, info);
  }
  int read_link(const std::string& path, std::string* target) override {
    return fail("read_link") ? -1 : real().read_link(path, target);
  }
  int list_folder(const std::string& folder, std::vector<std::string>* names) override {
    return fail("list_folder") ? -1 : real().list_folder(folder, names);
  }
  int set_owner(int fd, std::uint32_t owner, std::uint32_t group) override {
    return fail("set_owner") ? -1 : real().set_owner(fd, owner, group);
  }
  int copy_attributes(int from_fd, int to_fd) override {
    return fail("copy_attributes") ? -1 : real().copy_attributes(from_fd, to_fd);
  }
  int set_permissions(int fd, std::uint32_t permissions) override {
    return fail("set_permissions") ? -1 : real().set_permissions(fd, permissions);
  }
  int set_times(int fd, const FileTime& accessed, const FileTime& modified) override {
    return fail("set_times") ? -1 : real().set_times(fd, accessed, modified);
  }
  int link(const std::string& from, const std::string& to) override {
    if (fail("link")) return -1;
    if (links_cross_devices) return refuse(EXDEV);
    return real().link(from, to);
  }
  int rename(const std::string& from, const std::string& to) override {
    return fail("rename") ? -1 : real().rename(from, to);
  }
  int remove(const std::string& path) override { return fail("remove") ? -1 : real().remove(path); }
  int sync_folder(const std::string& folder) override {
    return fail("sync_folder") ? -1 : real().sync_folder(folder);
  }
  void hold_signals() override {}
  bool stop_requested() override { return fail("stop_requested"); }
  void release_signals() override {}

 private:
  static FileSystem& real() { return real_file_system(); }
  static int refuse(int error) {
    errno = error;
    return -1;
  }
  bool fail(const char* what) {
    ++calls_;
    log_.emplace_back(what);
    if (before_call) before_call(calls_, what);
    if (calls_ != fail_at_) return false;
    errno = EIO;
    return true;
  }

  int fail_at_;
  int calls_ = 0;
  std::vector<std::string> log_;
};

}  // namespace skarnel::testing
