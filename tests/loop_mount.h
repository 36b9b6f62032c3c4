// A file system image made in the working folder and mounted on "mnt"
// until the end of the test, for kill sweeps on file systems other than the
// one the tests run on. Needs root and loop devices; where either is
// missing, reason() says so and the test skips that file system.
#pragma once

#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace skarnel::testing {

class LoopMount {
 public:
  explicit LoopMount(const std::string& type) {
    if (geteuid() != 0) {
      reason_ = "needs root";
      return;
    }
    // NOLINTNEXTLINE(cert-env33-c): the test runs the system's tools on purpose
    if (std::system(("command -v mkfs." + type + " >/dev/null").c_str()) != 0) {
      reason_ = "mkfs." + type + " is not installed";
      return;
    }
    constexpr const char* kImageSize = "320M";  // xfs takes no less than 300 MiB
    const std::string commands = std::string("truncate -s ") + kImageSize + " image && mkfs." +
                                 type + " image >/dev/null 2>&1 && " +
                                 "mkdir -p mnt && mount -o loop image mnt 2>/dev/null";
    // NOLINTNEXTLINE(cert-env33-c)
    if (std::system(commands.c_str()) != 0) {
      reason_ = "cannot mount a " + type + " image here (no loop device or no " + type +
                " in this kernel)";
      std::error_code ignored;
      std::filesystem::remove("image", ignored);
      return;
    }
    mounted_ = true;
  }
  LoopMount(const LoopMount&) = delete;
  LoopMount& operator=(const LoopMount&) = delete;
  ~LoopMount() {
    if (!mounted_) return;
    // NOLINTNEXTLINE(cert-env33-c)
    (void)std::system("umount mnt && rm -f image");
  }
  bool mounted() const { return mounted_; }
  const std::string& reason() const { return reason_; }

 private:
  bool mounted_ = false;
  std::string reason_;
};

}  // namespace skarnel::testing
