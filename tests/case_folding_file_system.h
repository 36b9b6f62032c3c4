// A file system that folds case and gives each spelling of a file an
// identity of its own, as vfat through FUSE does: there `a.bsp` and `A.BSP`
// name one file, but each spelling is a node of its own with its own inode
// and its own locks, and a node keeps its inode when the file its spelling
// names is renamed over under another spelling. It records times to no
// finer than the runs take (vfat keeps two seconds), so a file renamed over
// looks the same through a spelling that kept its node.
//
// Files live on the machine's own file system, in their stored spelling;
// the nodes and the locks are kept here, shared by every run's view. A run
// that would wait for a lock tells its view's `before_wait` first, so that
// a test can let another run go on at that step and no clock is needed. A
// wait that could never end (on a lock of the same run, or on a run that
// waits for this one) fails the lock instead and is recorded.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "files/file_system.h"
#include "files/forwarding_file_system.h"
#include "files/path.h"
#include "files/run_signals.h"

namespace skarnel::testing {

class FoldingVolume {
 public:
  // A file renamed over keeps the spelling it was renamed to, as vfat's
  // entries do; otherwise the spelling it was stored under.
  bool renames_respell = false;

  // Whether a run waited for a lock that it held itself, or for a run that
  // waited for it.
  bool waited_on_itself() const {
    const std::lock_guard<std::mutex> guard(mutex_);
    return waited_on_itself_;
  }
  bool deadlocked() const {
    const std::lock_guard<std::mutex> guard(mutex_);
    return deadlocked_;
  }

 private:
  friend class FoldingFileSystem;
  enum class Held { kNone, kShared, kExclusive };
  struct Description {
    std::uint64_t node = 0;
    int owner = 0;  // the view (run) that opened it
    int descriptors = 0;
    Held held = Held::kNone;
  };

  static std::string key(std::string path) {
    while (path.size() > 2 && path.compare(0, 2, "./") == 0) path.erase(0, 2);
    return path;
  }
  // The node a spelling gives, made on its first look-up.
  std::uint64_t node_of(const std::string& path) {
    auto [at, made] = nodes_.try_emplace(key(path), 0);
    if (made) at->second = ++last_node_;
    return at->second;
  }

  mutable std::mutex mutex_;
  std::condition_variable released_;
  std::uint64_t releases_ = 0;
  std::uint64_t last_node_ = 1000;
  int last_owner_ = 0;
  std::map<std::string, std::uint64_t> nodes_;  // by spelling
  std::map<int, int> descriptions_of_;          // descriptor -> description
  std::map<int, Description> descriptions_;     // by number
  int last_description_ = 0;
  std::map<int, int> waits_for_;  // owner -> owner
  bool waited_on_itself_ = false;
  bool deadlocked_ = false;
};

// One run's view of the volume, and that run's signals (none arrive).
class FoldingFileSystem final : public ForwardingFileSystem, public RunSignals {
 public:
  explicit FoldingFileSystem(FoldingVolume& volume)
      : ForwardingFileSystem(real_file_system()), volume_(volume), owner_(++volume.last_owner_) {}

  // Called before the run waits for a lock that another run holds.
  std::function<void()> before_wait;
  // Called after each lock taken.
  std::function<void()> after_lock;

  FileError open_read(const std::string& path, OpenWait wait, int* fd) override {
    return opened(ForwardingFileSystem::open_read(stored(path), wait, fd), fd, path, false);
  }
  FileError open_unnamed(const std::string& folder, int* fd) override {
    return opened(ForwardingFileSystem::open_unnamed(folder, fd), fd, {}, true);
  }
  FileError open_new(const std::string& path, int* fd) override {
    return opened(ForwardingFileSystem::open_new(stored(path), fd), fd, path, true);
  }
  FileError duplicate(int fd, int* copy) override {
    const FileError result = ForwardingFileSystem::duplicate(fd, copy);
    if (result != FileError::kNone) return result;
    const std::lock_guard<std::mutex> guard(volume_.mutex_);
    const int description = volume_.descriptions_of_.at(fd);
    volume_.descriptions_of_[*copy] = description;
    ++volume_.descriptions_.at(description).descriptors;
    return result;
  }
  FileError give_name(int fd, const std::string& path) override {
    const FileError result = ForwardingFileSystem::give_name(fd, stored(path));
    if (result != FileError::kNone) return result;
    const std::lock_guard<std::mutex> guard(volume_.mutex_);
    volume_.nodes_[FoldingVolume::key(path)] =
        volume_.descriptions_.at(volume_.descriptions_of_.at(fd)).node;
    return result;
  }
  FileError close(int fd) override {
    {
      const std::lock_guard<std::mutex> guard(volume_.mutex_);
      const auto found = volume_.descriptions_of_.find(fd);
      if (found != volume_.descriptions_of_.end()) {
        const int description = found->second;
        volume_.descriptions_of_.erase(found);
        if (--volume_.descriptions_.at(description).descriptors == 0) {
          volume_.descriptions_.erase(description);
          ++volume_.releases_;
          volume_.released_.notify_all();
        }
      }
    }
    return ForwardingFileSystem::close(fd);
  }
  // flock's rules, kept per node: a lock conflicts with other open files'.
  FileError lock(int fd, LockMode mode) override {
    std::unique_lock<std::mutex> guard(volume_.mutex_);
    const int mine = volume_.descriptions_of_.at(fd);
    const bool exclusive = mode != LockMode::kShared;
    for (;;) {
      FoldingVolume::Description& description = volume_.descriptions_.at(mine);
      const FoldingVolume::Description* holder = nullptr;
      for (const auto& [number, other] : volume_.descriptions_) {
        if (number != mine && other.node == description.node &&
            other.held != FoldingVolume::Held::kNone &&
            (exclusive || other.held == FoldingVolume::Held::kExclusive)) {
          holder = &other;
        }
      }
      if (holder == nullptr) {
        description.held =
            exclusive ? FoldingVolume::Held::kExclusive : FoldingVolume::Held::kShared;
        volume_.waits_for_.erase(owner_);
        guard.unlock();
        if (after_lock) after_lock();
        return FileError::kNone;
      }
      if (mode == LockMode::kClaim) return FileError::kWouldWait;
      const auto waiting = volume_.waits_for_.find(holder->owner);
      if (holder->owner == owner_) {
        volume_.waited_on_itself_ = true;
        return FileError::kFailed;
      }
      if (waiting != volume_.waits_for_.end() && waiting->second == owner_) {
        volume_.deadlocked_ = true;
        return FileError::kFailed;
      }
      volume_.waits_for_[owner_] = holder->owner;
      const std::uint64_t seen = volume_.releases_;
      guard.unlock();
      if (before_wait) before_wait();
      guard.lock();
      volume_.released_.wait(guard, [&] { return volume_.releases_ != seen; });
    }
  }
  FileError stat_fd(int fd, FileInfo* info) override {
    const FileError result = ForwardingFileSystem::stat_fd(fd, info);
    if (result != FileError::kNone) return result;
    const std::lock_guard<std::mutex> guard(volume_.mutex_);
    return as_node(volume_.descriptions_.at(volume_.descriptions_of_.at(fd)).node, info);
  }
  FileError stat_path(const std::string& path, FileInfo* info) override {
    const FileError result = ForwardingFileSystem::stat_path(stored(path), info);
    if (result != FileError::kNone) return result;
    const std::lock_guard<std::mutex> guard(volume_.mutex_);
    return as_node(volume_.node_of(path), info);
  }
  FileError stat_link(const std::string& path, FileInfo* info) override {
    const FileError result = ForwardingFileSystem::stat_link(stored(path), info);
    if (result != FileError::kNone) return result;
    const std::lock_guard<std::mutex> guard(volume_.mutex_);
    return as_node(volume_.node_of(path), info);
  }
  FileError read_link(const std::string& path, std::string* target) override {
    return ForwardingFileSystem::read_link(stored(path), target);
  }
  FileError list_folder(const std::string& folder, std::vector<std::string>* names) override {
    return ForwardingFileSystem::list_folder(folder, names);
  }
  // vfat keeps no owners, permission bits, attributes or second names.
  FileError set_owner(int, std::uint32_t, std::uint32_t) override {
    return FileError::kUnsupported;
  }
  FileError copy_attributes(int, int) override { return FileError::kUnsupported; }
  FileError set_permissions(int, std::uint32_t) override { return FileError::kUnsupported; }
  FileError link(const std::string&, const std::string&) override {
    return FileError::kUnsupported;
  }
  FileError rename(const std::string& from, const std::string& to) override {
    const std::string replaced = stored(to);
    FileError result = ForwardingFileSystem::rename(stored(from), replaced);
    if (result == FileError::kNone && volume_.renames_respell && replaced != to) {
      result = ForwardingFileSystem::rename(replaced, to);
    }
    return renamed(result, from, to);
  }
  FileError rename_no_replace(const std::string& from, const std::string& to) override {
    return renamed(ForwardingFileSystem::rename_no_replace(stored(from), stored(to)), from, to);
  }
  FileError remove(const std::string& path) override {
    const FileError result = ForwardingFileSystem::remove(stored(path));
    if (result == FileError::kNone) {
      const std::lock_guard<std::mutex> guard(volume_.mutex_);
      volume_.nodes_.erase(FoldingVolume::key(path));
    }
    return result;
  }

  void hold_signals() override {}
  bool stop_requested() override { return false; }
  void release_signals(HeldSignals) override {}

 private:
  static bool same_but_for_case(std::string_view a, std::string_view b) {
    const auto lower = [](char c) {
      return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    };
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
  }
  // The path in the spelling the file is stored under, where one is.
  std::string stored(const std::string& path) {
    const std::size_t cut = folder_length(path);
    const std::string_view name = std::string_view(path).substr(cut);
    std::vector<std::string> names;
    if (ForwardingFileSystem::list_folder(folder_of(path), &names) != FileError::kNone) return path;
    for (const std::string& listed : names) {
      if (listed == name) return path;
    }
    for (const std::string& listed : names) {
      if (same_but_for_case(listed, name)) return path.substr(0, cut) + listed;
    }
    return path;
  }
  static FileError as_node(std::uint64_t node, FileInfo* info) {
    info->inode = node;
    info->links = 1;
    info->accessed = {};
    info->modified = {};
    info->changed = {};
    return FileError::kNone;
  }
  FileError opened(FileError result, const int* fd, const std::string& path, bool made) {
    if (result != FileError::kNone) return result;
    const std::lock_guard<std::mutex> guard(volume_.mutex_);
    FoldingVolume::Description description;
    if (made) {
      description.node = ++volume_.last_node_;
      if (!path.empty()) volume_.nodes_[FoldingVolume::key(path)] = description.node;
    } else {
      description.node = volume_.node_of(path);
    }
    description.owner = owner_;
    description.descriptors = 1;
    volume_.descriptions_[++volume_.last_description_] = description;
    volume_.descriptions_of_[*fd] = volume_.last_description_;
    return result;
  }
  // The renamed file's node goes with it to the new spelling; other
  // spellings of the file renamed over keep theirs.
  FileError renamed(FileError result, const std::string& from, const std::string& to) {
    if (result != FileError::kNone) return result;
    const std::lock_guard<std::mutex> guard(volume_.mutex_);
    const std::uint64_t node = volume_.node_of(from);
    volume_.nodes_.erase(FoldingVolume::key(from));
    volume_.nodes_[FoldingVolume::key(to)] = node;
    return result;
  }

  FoldingVolume& volume_;
  int owner_;
};

}  // namespace skarnel::testing
