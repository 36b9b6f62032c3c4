// The few file-system calls the write-back makes, behind one seam so that
// tests can make any one of them fail. Each behaves like its POSIX namesake:
// -1 with errno set on failure.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <cstddef>
#include <string>

namespace skarnel {

class FileSystem {
 public:
  FileSystem() = default;
  FileSystem(const FileSystem&) = delete;
  FileSystem& operator=(const FileSystem&) = delete;
  virtual ~FileSystem() = default;

  virtual int open_read(const std::string& path) = 0;
  // Creates a new file from a template ending in "XXXXXX", like mkstemp;
  // the template is replaced by the name made.
  virtual int make_temporary(std::string* path_template) = 0;
  virtual ssize_t read(int fd, void* buffer, std::size_t size) = 0;
  virtual ssize_t write(int fd, const void* buffer, std::size_t size) = 0;
  virtual int change_mode(int fd, mode_t mode) = 0;
  virtual int sync(int fd) = 0;
  virtual int close(int fd) = 0;
  virtual int stat(const std::string& path, struct stat* info) = 0;
  virtual int link(const std::string& from, const std::string& to) = 0;
  virtual int rename(const std::string& from, const std::string& to) = 0;
  virtual int remove(const std::string& path) = 0;
  virtual int sync_directory(const std::string& path) = 0;
};

// The machine's own file system.
FileSystem& real_file_system();

}  // namespace skarnel
