// A file system that passes every call on to another one. A seam double or
// a wrapper derives from it and overrides only the calls it cares about, so
// that a new call of the seam needs no change there.
#pragma once

#include <string>
#include <vector>

#include "files/file_system.h"

namespace skarnel {

class ForwardingFileSystem : public FileSystem {
 public:
  explicit ForwardingFileSystem(FileSystem& inner) : inner_(inner) {}

  int open_read(const std::string& path, OpenWait wait) override {
    return inner_.open_read(path, wait);
  }
  int open_unnamed(const std::string& folder) override { return inner_.open_unnamed(folder); }
  int open_new(const std::string& path) override { return inner_.open_new(path); }
  int duplicate(int fd) override { return inner_.duplicate(fd); }
  int give_name(int fd, const std::string& path) override { return inner_.give_name(fd, path); }
  ssize_t read(int fd, void* buffer, std::size_t size) override {
    return inner_.read(fd, buffer, size);
  }
  ssize_t read_at(int fd, void* buffer, std::size_t size, std::uint64_t offset) override {
    return inner_.read_at(fd, buffer, size, offset);
  }
  ssize_t write(int fd, const void* buffer, std::size_t size) override {
    return inner_.write(fd, buffer, size);
  }
  void start_writeback(int fd, std::uint64_t offset, std::uint64_t size) override {
    inner_.start_writeback(fd, offset, size);
  }
  int sync(int fd) override { return inner_.sync(fd); }
  int close(int fd) override { return inner_.close(fd); }
  int lock(int fd, LockMode mode) override { return inner_.lock(fd, mode); }
  int stat_fd(int fd, FileInfo* info) override { return inner_.stat_fd(fd, info); }
  int stat_path(const std::string& path, FileInfo* info) override {
    return inner_.stat_path(path, info);
  }
  int stat_link(const std::string& path, FileInfo* info) override {
    return inner_.stat_link(path, info);
  }
  int read_link(const std::string& path, std::string* target) override {
    return inner_.read_link(path, target);
  }
  int list_folder(const std::string& folder, std::vector<std::string>* names) override {
    return inner_.list_folder(folder, names);
  }
  int set_owner(int fd, std::uint32_t owner, std::uint32_t group) override {
    return inner_.set_owner(fd, owner, group);
  }
  int copy_attributes(int from_fd, int to_fd) override {
    return inner_.copy_attributes(from_fd, to_fd);
  }
  int set_permissions(int fd, std::uint32_t permissions) override {
    return inner_.set_permissions(fd, permissions);
  }
  int set_times(int fd, const FileTime& accessed, const FileTime& modified) override {
    return inner_.set_times(fd, accessed, modified);
  }
  int link(const std::string& from, const std::string& to) override {
    return inner_.link(from, to);
  }
  int rename(const std::string& from, const std::string& to) override {
    return inner_.rename(from, to);
  }
  int rename_no_replace(const std::string& from, const std::string& to) override {
    return inner_.rename_no_replace(from, to);
  }
  int remove(const std::string& path) override { return inner_.remove(path); }
  int sync_folder(const std::string& folder) override { return inner_.sync_folder(folder); }
  void hold_signals() override { inner_.hold_signals(); }
  bool stop_requested() override { return inner_.stop_requested(); }
  void release_signals(HeldSignals held) override { inner_.release_signals(held); }

 protected:
  FileSystem& inner() { return inner_; }

 private:
  FileSystem& inner_;
};

}  // namespace skarnel
