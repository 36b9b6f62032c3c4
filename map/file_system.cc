/*
 * Forwards the calls of FileSystem to POSIX, so results and errno reach the caller as the system
 * left them, and an interrupted or partial read or write is not retried here. The class holds no
 * state, which lets one shared object serve the whole process; descriptors it hands out stay the
 * caller's to close.
 */
#include "map/file_system.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>

namespace skarnel {
namespace {

class RealFileSystem final : public FileSystem {
 public:
  int open_read(const std::string& path) override {
    return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  }
  int make_temporary(std::string* path_template) override {
    // The name is written over the X's in place and keeps its length, so the string's own buffer
    // can be passed.
    return ::mkostemp(path_template->data(), O_CLOEXEC);
  }
  ssize_t read(int fd, void* buffer, std::size_t size) override { return ::read(fd, buffer, size); }
  ssize_t write(int fd, const void* buffer, std::size_t size) override {
    return ::write(fd, buffer, size);
  }
  int change_mode(int fd, mode_t mode) override { return ::fchmod(fd, mode); }
  int sync(int fd) override { return ::fsync(fd); }
  int close(int fd) override { return ::close(fd); }
  int stat(const std::string& path, struct stat* info) override {
    return ::stat(path.c_str(), info);
  }
  int link(const std::string& from, const std::string& to) override {
    return ::link(from.c_str(), to.c_str());
  }
  int rename(const std::string& from, const std::string& to) override {
    return ::rename(from.c_str(), to.c_str());
  }
  int remove(const std::string& path) override { return ::unlink(path.c_str()); }
  int sync_directory(const std::string& path) override {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    const int result = ::fsync(fd);
    // close() may overwrite errno, and the caller needs the reason fsync failed.
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return result;
  }
};

}  // namespace

FileSystem& real_file_system() {
  static RealFileSystem file_system;
  return file_system;
}

}  // namespace skarnel
