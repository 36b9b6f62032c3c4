// A file system image made in the working folder and mounted on "mnt"
// until the end of the test, for tests on file systems other than the one
// the tests run on (kill sweeps, case folding). Needs root, and loop
// devices or FUSE; where one is missing, reason() says so and the test
// skips that file system.
#pragma once

#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace skarnel::testing {

class LoopMount {
 public:
  // An image of `type`, made by mkfs.TYPE and mounted through a loop device.
  explicit LoopMount(const std::string& type)
      : LoopMount("mkfs." + type,
                  // xfs takes no less than 300 MiB
                  "truncate -s 320M image && mkfs." + type +
                      " image >/dev/null 2>&1 && mount -o loop image mnt 2>/dev/null",
                  "cannot mount a " + type + " image here (no loop device or no " + type +
                      " in this kernel)") {}
  // An image made and mounted on "mnt" by `commands`, which need the
  // programs `tools` names; `cannot` is the reason where they fail.
  LoopMount(const std::string& tools, const std::string& commands, const std::string& cannot) {
    if (geteuid() != 0) {
      reason_ = "needs root";
      return;
    }
    // NOLINTNEXTLINE(cert-env33-c): the test runs the system's tools on purpose
    if (std::system(("command -v " + tools + " >/dev/null").c_str()) != 0) {
      reason_ = "needs " + tools;
      return;
    }
    // NOLINTNEXTLINE(cert-env33-c)
    if (std::system(("mkdir -p mnt && " + commands).c_str()) != 0) {
      reason_ = cannot;
      // Mounted before a later command failed, it may be.
      // NOLINTNEXTLINE(cert-env33-c)
      (void)std::system("umount mnt >/dev/null 2>&1");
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
