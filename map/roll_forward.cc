#include "map/roll_forward.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <map>
#include <string>
#include <utility>

#include "files/path.h"
#include "map/backup_path.h"
#include "map/claim_name.h"

namespace skarnel {
namespace {

bool is(const FileInfo& info, const Version& version) { return version_of(info) == version; }

class Forward {
 public:
  Forward(FileSystem& fs, RecoveryMode mode) : fs_(fs), mode_(mode) {}
  Forward(const Forward&) = delete;
  Forward& operator=(const Forward&) = delete;
  ~Forward() {
    for (const int fd : claims_) (void)fs_.close(fd);
  }

  // Claims the file at `target` for the rest of the roll-forward; false
  // where a live run holds it.
  bool claim(const std::string& target) {
    int fd = -1;
    const FileError opened = fs_.open_read(target, OpenWait::kNonBlocking, &fd);
    if (opened == FileError::kNotFound) return true;
    if (opened != FileError::kNone) return false;
    if (fs_.lock(fd, LockMode::kClaim) != FileError::kNone) {
      (void)fs_.close(fd);
      return false;
    }
    claims_.push_back(fd);
    return true;
  }

  // One map; true when it is all in place. `other` is set where another
  // program's map was there, so that the new one was kept aside.
  bool map(const JournalMap& map, bool* other) {
    // In this order, each only once the one before is done: the backup's
    // steps rename the previous version, which changes its change time,
    // and the map's own step looks at that.
    failed_ = false;
    const Placed placed = place_map(map);
    if (failed_ || placed == Placed::kNotYet) return false;
    *other = placed == Placed::kOther;
    if (placed == Placed::kOther) return keep_backup(map) && !failed_;
    return place_backup(map) && !failed_ && finish_kept(map) && !failed_;
  }

  // Whether none of the run's own files for `map` is left: the map needs
  // nothing more, and so no claim (a run that holds it may be this one).
  bool left_nothing(const JournalMap& map) {
    failed_ = false;
    const bool none = !look(map.new_path) && !look(map.copy_path) &&
                      (map.kept_path.empty() || !look(map.kept_path));
    return none && !failed_;
  }

  void sync(const std::string& folder) {
    if (repairing()) (void)fs_.sync_folder(folder);
  }

  std::vector<Recovered> steps;

 private:
  bool repairing() const { return mode_ == RecoveryMode::kRepair; }

  // The file at `path`, or nullopt where there is none; a look that fails
  // ends the step (`failed_`), which is then left for a later try.
  std::optional<FileInfo> look(const std::string& path) {
    FileInfo info;
    const FileError looked = fs_.stat_link(path, &info);
    if (looked == FileError::kNone) return info;
    if (looked != FileError::kNotFound) failed_ = true;
    return std::nullopt;
  }

  std::uint64_t* highest(const JournalMap& map) {
    const auto [entry, added] = highest_.try_emplace(map.backup, map.highest);
    if (added && !repairing()) {
      // A dry run names the numbers a repair would take: past every one there.
      std::vector<std::string> names;
      const std::string_view backup_name =
          std::string_view(map.backup).substr(folder_length(map.backup));
      if (fs_.list_folder(folder_of(map.backup), &names) == FileError::kNone) {
        for (const std::string& name : names) {
          if (const auto number = numbered_backup_number(backup_name, name)) {
            entry->second = std::max(entry->second, *number);
          }
        }
      }
    }
    return &entry->second;
  }

  // Moves `path` to the next free number of the map's backup; the number's
  // name, or "" where none could be given.
  std::string to_next_number(const JournalMap& map, const std::string& path) {
    std::uint64_t* const top = highest(map);
    std::string numbered;
    if (repairing()) {
      if (move_to_next_number(fs_, path, map.backup, top, &numbered) != FileError::kNone) {
        return {};
      }
      return numbered;
    }
    if (*top == std::numeric_limits<std::uint64_t>::max()) return {};
    return numbered_backup_path(map.backup, ++*top);
  }

  bool keep_aside(const JournalMap& map, const std::string& path) {
    const std::string numbered = to_next_number(map, path);
    if (numbered.empty()) return false;
    steps.push_back({Recovered::Action::kKept, path, numbered});
    return true;
  }

  bool rename(const std::string& from, const std::string& to) {
    if (repairing() && fs_.rename(from, to) != FileError::kNone) return false;
    steps.push_back({Recovered::Action::kRestored, to, {}});
    return true;
  }

  bool remove(const std::string& path) {
    if (repairing() && fs_.remove(path) != FileError::kNone) return false;
    steps.push_back({Recovered::Action::kRemoved, path, {}});
    return true;
  }

  enum class Placed {
    kNew,     // the map is the run's new version (or was, until another program replaced it)
    kOther,   // another program put its own map there first: the new one was kept aside
    kNotYet,  // a step failed
  };

  // The new map takes the map's name while the map is still the previous
  // version (or gone). Where another program has put its own map there
  // meanwhile, the new one is kept aside instead.
  Placed place_map(const JournalMap& map) {
    const std::optional<FileInfo> fresh = look(map.new_path);
    if (failed_) return Placed::kNotYet;
    if (!fresh) return Placed::kNew;  // in place already
    const std::optional<FileInfo> now = look(map.target);
    if (failed_) return Placed::kNotYet;
    // The change time too: a write that keeps the size and the
    // modification time still changes it.
    if (is(*fresh, map.new_map) &&
        (!now || (is(*now, map.previous) && now->changed == map.previous_changed))) {
      return rename(map.new_path, map.target) ? Placed::kNew : Placed::kNotYet;
    }
    return keep_aside(map, map.new_path) ? Placed::kOther : Placed::kNotYet;
  }

  // Where the map was never made new, its backup stays the old one: the
  // previous version beside it goes where it repeats the map, and is kept
  // under a number where it is no longer in place; the old backup gets its
  // name back.
  bool keep_backup(const JournalMap& map) {
    const std::optional<FileInfo> copy = look(map.copy_path);
    const std::optional<FileInfo> now = look(map.target);
    if (failed_) return false;
    if (copy) {
      const bool repeats =
          now && (copy->id() == now->id() || (is(*now, map.previous) && copy->size == now->size));
      if (!(repeats ? remove(map.copy_path) : keep_aside(map, map.copy_path))) return false;
    }
    if (map.kept_path.empty()) return true;
    const std::optional<FileInfo> kept = look(map.kept_path);
    const std::optional<FileInfo> there = look(map.backup);
    if (failed_) return false;
    if (!kept) return true;
    if (!there) return rename(map.kept_path, map.backup);
    if (there->id() == kept->id()) return remove(map.kept_path);
    return keep_aside(map, map.kept_path);
  }

  // The previous version takes the backup name. A backup that is not the
  // one the run kept aside (someone else's, or another map's of this run
  // that shares the name) moves to a number first with numbered backups,
  // and is kept aside with simple ones too, since it is no version this
  // run was to replace.
  bool place_backup(const JournalMap& map) {
    const std::optional<FileInfo> copy = look(map.copy_path);
    const std::optional<FileInfo> there = look(map.backup);
    if (failed_) return false;
    if (!copy) {
      placed_ = there && is(*there, map.copy);
      return true;  // placed already, or nothing of the run is left to place
    }
    if (there && there->id() == copy->id()) {
      placed_ = true;
      return remove(map.copy_path);  // a second name of the backup's file
    }
    if (!is(*copy, map.copy)) {
      placed_ = false;
      // A copy shorter than its version is no version at all.
      if (copy->id() == map.copy.id && copy->size < map.copy.size) return remove(map.copy_path);
      return keep_aside(map, map.copy_path);
    }
    if (there) {
      const std::optional<FileInfo> kept =
          map.kept_path.empty() ? std::nullopt : look(map.kept_path);
      if (failed_) return false;
      const bool old_kept = kept && kept->id() == there->id() && is(*there, map.old_backup);
      if (!old_kept && !keep_aside(map, map.backup)) return false;
    }
    placed_ = rename(map.copy_path, map.backup);
    return placed_;
  }

  // The old backup's second name goes (simple) or takes the next number
  // (numbered), once the previous version holds the backup name; a file
  // there that is not the old backup is kept aside.
  bool finish_kept(const JournalMap& map) {
    if (map.kept_path.empty()) return true;
    const std::optional<FileInfo> kept = look(map.kept_path);
    if (failed_) return false;
    if (!kept) return true;
    if (!is(*kept, map.old_backup)) return keep_aside(map, map.kept_path);
    if (!placed_) {
      // The previous version is no longer there to take the backup name
      // (another program removed it): the old backup keeps it, or, where
      // a file has the name meanwhile, the next number.
      const std::optional<FileInfo> there = look(map.backup);
      if (failed_) return false;
      if (!there) return rename(map.kept_path, map.backup);
      if (there->id() == kept->id()) return remove(map.kept_path);
      return keep_aside(map, map.kept_path);
    }
    if (map.numbered) {
      const std::string numbered = to_next_number(map, map.kept_path);
      if (numbered.empty()) return false;
      steps.push_back({Recovered::Action::kRestored, numbered, {}});
      return true;
    }
    return remove(map.kept_path);
  }

  FileSystem& fs_;
  const RecoveryMode mode_;
  std::vector<int> claims_;
  std::map<std::string, std::uint64_t> highest_;  // by backup name
  bool placed_ = false;  // the map's backup name holds its previous version
  bool failed_ = false;  // a look at a file failed: what it would decide is left undone
};

}  // namespace

RollForward roll_forward(FileSystem& fs, const Journal& journal, RecoveryMode mode,
                         MapClaims claims, const FileId& own) {
  RollForward result;
  Forward forward(fs, mode);
  result.done = true;
  std::vector<std::string> folders;
  for (std::size_t i = 0; i < journal.maps.size(); ++i) {
    const JournalMap& map = journal.maps[i];
    if (claims == MapClaims::kClaim) {
      FileInfo target;
      const bool own_map =
          fs.stat_path(map.target, &target) == FileError::kNone && target.id() == own;
      if (!own_map && !forward.claim(map.target)) {
        if (!forward.left_nothing(map)) result.done = false;
        continue;
      }
    }
    bool other = false;
    if (!forward.map(map, &other)) result.done = false;
    if (other) result.kept_aside.push_back(i);
    for (const std::string& folder : {folder_of(map.target), folder_of(map.backup)}) {
      if (std::find(folders.begin(), folders.end(), folder) == folders.end()) {
        folders.push_back(folder);
      }
    }
  }
  for (const std::string& folder : folders) forward.sync(folder);
  result.steps = std::move(forward.steps);
  return result;
}

bool remove_records(FileSystem& fs, const Journal& journal, const std::string& journal_path,
                    RecoveryMode mode, std::vector<Recovered>* steps) {
  const bool repairing = mode == RecoveryMode::kRepair;
  for (const std::string& pointer : journal.pointers) {
    FileInfo info;
    const FileError looked = fs.stat_link(pointer, &info);
    if (looked == FileError::kNotFound) continue;
    if (looked != FileError::kNone) return false;
    if (repairing) {
      const FileError removed = fs.remove(pointer);
      if (removed != FileError::kNone && removed != FileError::kNotFound) return false;
      (void)fs.sync_folder(folder_of(pointer));
    }
    if (steps != nullptr) steps->push_back({Recovered::Action::kRemoved, pointer, {}});
  }
  if (repairing) {
    // Gone already: removed by a try that ended before it could say so.
    const FileError removed = fs.remove(journal_path);
    if (removed != FileError::kNone && removed != FileError::kNotFound) return false;
    (void)fs.sync_folder(folder_of(journal_path));
  }
  if (steps != nullptr) steps->push_back({Recovered::Action::kRemoved, journal_path, {}});
  return true;
}

}  // namespace skarnel
