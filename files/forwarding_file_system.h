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
  // The wrapped object is neither copied nor owned, so the caller must keep it alive for as long
  // as this one is used.
  explicit ForwardingFileSystem(FileSystem& inner) : inner_(inner) {}

  FileError open_read(const std::string& path, OpenWait wait, int* fd) override {
    return inner_.open_read(path, wait, fd);
  }
  FileError open_unnamed(const std::string& folder, int* fd) override {
    return inner_.open_unnamed(folder, fd);
  }
  FileError open_new(const std::string& path, int* fd) override {
    return inner_.open_new(path, fd);
  }
  FileError duplicate(int fd, int* copy) override { return inner_.duplicate(fd, copy); }
  FileError give_name(int fd, const std::string& path) override {
    return inner_.give_name(fd, path);
  }
  FileError read(int fd, void* buffer, std::size_t size, std::size_t* count) override {
    return inner_.read(fd, buffer, size, count);
  }
  FileError read_at(int fd, void* buffer, std::size_t size, std::uint64_t offset,
                    std::size_t* count) override {
    return inner_.read_at(fd, buffer, size, offset, count);
  }
  FileError write(int fd, const void* buffer, std::size_t size, std::size_t* count) override {
    return inner_.write(fd, buffer, size, count);
  }
  FileError copy_range(int from_fd, std::uint64_t from_offset, int to_fd, std::size_t size,
                       std::size_t* count) override {
    return inner_.copy_range(from_fd, from_offset, to_fd, size, count);
  }
  void start_writeback(int fd, std::uint64_t offset, std::uint64_t size) override {
    inner_.start_writeback(fd, offset, size);
  }
  FileError sync(int fd) override { return inner_.sync(fd); }
  FileError close(int fd) override { return inner_.close(fd); }
  FileError lock(int fd, LockMode mode) override { return inner_.lock(fd, mode); }
  FileError stat_fd(int fd, FileInfo* info) override { return inner_.stat_fd(fd, info); }
  FileError stat_path(const std::string& path, FileInfo* info) override {
    return inner_.stat_path(path, info);
  }
  FileError stat_link(const std::string& path, FileInfo* info) override {
    return inner_.stat_link(path, info);
  }
  FileError read_link(const std::string& path, std::string* target) override {
    return inner_.read_link(path, target);
  }
  FileError list_folder(const std::string& folder, std::vector<std::string>* names) override {
    return inner_.list_folder(folder, names);
  }
  FileError set_owner(int fd, std::uint32_t owner, std::uint32_t group) override {
    return inner_.set_owner(fd, owner, group);
  }
  FileError copy_attributes(int from_fd, int to_fd) override {
    return inner_.copy_attributes(from_fd, to_fd);
  }
  FileError set_permissions(int fd, std::uint32_t permissions) override {
    return inner_.set_permissions(fd, permissions);
  }
  FileError set_times(int fd, const FileTime& accessed, const FileTime& modified) override {
    return inner_.set_times(fd, accessed, modified);
  }
  FileError link(const std::string& from, const std::string& to) override {
    return inner_.link(from, to);
  }
  FileError rename(const std::string& from, const std::string& to) override {
    return inner_.rename(from, to);
  }
  FileError rename_no_replace(const std::string& from, const std::string& to) override {
    return inner_.rename_no_replace(from, to);
  }
  FileError remove(const std::string& path) override { return inner_.remove(path); }
  FileError sync_folder(const std::string& folder) override { return inner_.sync_folder(folder); }
  FileError absolute_folder(const std::string& folder, std::string* absolute) override {
    return inner_.absolute_folder(folder, absolute);
  }

 protected:
  // Lets an override pass its call on: `inner().read(...)` reaches the wrapped object, while a
  // plain `read(...)` inside read() would call itself without end.
  FileSystem& inner() { return inner_; }

 private:
  // Being a reference, it cannot be pointed at another file system later, and it rules out
  // assigning one wrapper to another.
  FileSystem& inner_;
};

}  // namespace skarnel
