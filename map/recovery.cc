#include "map/recovery.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

#include "files/file_io.h"
#include "files/path.h"
#include "map/backup_path.h"
#include "map/claim_name.h"
#include "map/journal.h"
#include "map/roll_forward.h"
#include "map/run_files.h"

namespace skarnel {
namespace {

constexpr std::size_t kCompareChunk = std::size_t{1} << 20U;

struct FoundFile {
  std::string path;
  RunFileRole role;
};

// Which dead runs a recovery repairs.
enum class Scope {
  kFolder,   // its own map's, and every other map's it can tell the map of
  kOwnRuns,  // its own map's alone: another map's run, repaired for that map
};

// The names one listing of a folder gave.
struct Listing {
  std::string folder;
  std::string prefix;  // the folder as the paths of the site's files there spell it
  std::vector<std::string> names;
};

class Recovery {
 public:
  Recovery(FileSystem& fs, const RecoverySite& site, RecoveryMode mode, Scope scope,
           std::set<std::string> recorded = {})
      : fs_(fs), site_(site), mode_(mode), scope_(scope), recorded_(std::move(recorded)) {}
  Recovery(const Recovery&) = delete;
  Recovery& operator=(const Recovery&) = delete;
  ~Recovery() {
    for (const int fd : claims_) (void)fs_.close(fd);
  }

  RecoveryResult run() {
    std::map<std::string, std::vector<FoundFile>> runs;  // by tag and run
    if (!list(site_.map_folder, site_.map_target, &runs)) return std::move(result_);
    if (!same_folder(site_.map_folder, site_.backup_folder) &&
        !list(site_.backup_folder, site_.backup, &runs)) {
      return std::move(result_);
    }
    result_.listed = true;
    // A run's journal and pointers say first whether it committed: the
    // files of a run that has a journal are the journal's to finish, and
    // are never undone by their names.
    std::vector<std::string> uncommitted;  // pointers whose journal is absent
    if (scope_ == Scope::kFolder) {
      for (const auto& [key, files] : runs) {
        const std::string run = key.substr(kRunTagLength + 1);
        for (const FoundFile& file : files) {
          if (file.role == RunFileRole::kJournal) {
            recorded_.insert(run);
            finish_journal(file.path);
          } else if (file.role == RunFileRole::kPointer) {
            if (follow_pointer(file.path)) {
              recorded_.insert(run);
            } else {
              uncommitted.push_back(file.path);
            }
          } else if (file.role == RunFileRole::kDraft && stale(file.path)) {
            remove(file.path);  // a record never finished is no commit
          }
        }
      }
    }
    std::vector<std::string> repaired_tags;
    for (const auto& [key, files] : runs) {
      const std::string tag = key.substr(0, kRunTagLength);
      if (recorded_.count(key.substr(kRunTagLength + 1)) != 0) continue;
      if (tag == site_.tag) {
        repair_own_run(files);
        continue;
      }
      if (scope_ == Scope::kOwnRuns) continue;
      if (std::find(repaired_tags.begin(), repaired_tags.end(), tag) != repaired_tags.end()) {
        continue;
      }
      if (repair_other_map(tag)) {
        repaired_tags.push_back(tag);
        continue;
      }
      // Of a dead run whose map is not known here (or is held by a live
      // run) only an unfinished new map is removed: it never holds a
      // version anyone has. The rest waits for a run that knows its map.
      for (const FoundFile& file : files) {
        if (file.role == RunFileRole::kNewMap && stale(file.path)) remove(file.path);
      }
    }
    // A pointer goes once the run's files here are undone: until then it
    // says which run they are.
    for (const std::string& pointer : uncommitted) remove(pointer);
    return std::move(result_);
  }

 private:
  bool same_folder(const std::string& a, const std::string& b) {
    if (a == b) return true;
    FileInfo first;
    FileInfo second;
    return fs_.stat_path(a, &first) == FileError::kNone &&
           fs_.stat_path(b, &second) == FileError::kNone && first.id() == second.id();
  }

  // `sibling` is a path in `folder`, whose spelling of it other paths there
  // are given.
  bool list(const std::string& folder, const std::string& sibling,
            std::map<std::string, std::vector<FoundFile>>* runs) {
    listings_.push_back({folder, sibling.substr(0, folder_length(sibling)), {}});
    std::vector<std::string>& names = listings_.back().names;
    if (fs_.list_folder(folder, &names) != FileError::kNone) return false;
    const std::string_view backup_name =
        std::string_view(site_.backup).substr(folder_length(site_.backup));
    for (const std::string& name : names) {
      if (const auto number = numbered_backup_number(backup_name, name)) {
        if (*number > result_.highest_number) result_.highest_number = *number;
        continue;
      }
      if (const auto parsed = parse_run_file_name(name)) {
        (*runs)[parsed->tag + "-" + parsed->run].push_back({path_in(folder, name), parsed->role});
      }
    }
    return true;
  }

  // The map and backup of another map's dead run, where both lie in a
  // folder listed here, as they do for a map given by a path in its own
  // folder: the file whose tag, with the backup name a run on it would
  // use, is the run's.
  std::optional<RecoverySite> site_of(const std::string& tag) {
    for (const Listing& listing : listings_) {
      FileInfo folder;
      if (fs_.stat_path(listing.folder, &folder) != FileError::kNone) continue;
      for (const std::string& name : listing.names) {
        if (parse_run_file_name(name)) continue;
        const std::string backup = backup_path_for(name);
        if (backup == name || run_tag(folder, name, folder, backup) != tag) continue;
        RecoverySite site;
        site.map_target = listing.prefix + name;
        site.backup = listing.prefix + backup;
        site.map_folder = listing.folder;
        site.backup_folder = listing.folder;
        site.tag = tag;
        return site;
      }
    }
    return std::nullopt;
  }

  // Repairs the dead runs of the map that `tag` belongs to, as a replace
  // run on that map would, while the map can be claimed: no live run (nor
  // reader) holds it, and none can start on it until the repair is done.
  // False where the map is not found here or cannot be claimed.
  bool repair_other_map(const std::string& tag) {
    std::optional<RecoverySite> other = site_of(tag);
    if (!other) return false;
    int fd = -1;
    if (fs_.open_read(other->map_target, OpenWait::kNonBlocking, &fd) != FileError::kNone) {
      return false;
    }
    FileInfo map;
    const bool claimed = fs_.stat_fd(fd, &map) == FileError::kNone &&
                         map.type == FileInfo::Type::kRegular &&
                         fs_.lock(fd, LockMode::kClaim) == FileError::kNone;
    if (claimed) {
      other->map = map;
      other->map_fd = fd;
      RecoveryResult repaired = Recovery(fs_, *other, mode_, Scope::kOwnRuns, recorded_).run();
      for (Recovered& step : repaired.steps) result_.steps.push_back(std::move(step));
    }
    (void)fs_.close(fd);
    return claimed;
  }

  // The descriptor through which a record at `path` is read: this
  // recovery's claim on it (on Windows the claim lets no second open read).
  bool read_claimed(const std::string& path, std::string* bytes) {
    const int fd = claim_of(path);
    return fd >= 0 && read_record(fs_, fd, bytes);
  }

  // Finishes the committed dead run whose journal is at `path`, unless a
  // live run holds it (its own, or another recovery's): every map it
  // lists, then its pointers, the journal last.
  void finish_journal(const std::string& path) {
    if (std::find(finished_.begin(), finished_.end(), path) != finished_.end()) return;
    finished_.push_back(path);
    if (!stale(path)) return;
    std::string bytes;
    if (!read_claimed(path, &bytes)) return;
    const std::optional<Journal> journal = parse_journal(bytes);
    if (!journal) return;  // no record this tool made whole: the run's files stay as they are
    RollForward forward = roll_forward(fs_, *journal, mode_, MapClaims::kClaim, site_.map.id());
    std::vector<Recovered> steps = std::move(forward.steps);
    // Named as the run named it, as its pointers do: in the folder of its
    // first map, whatever path this recovery found it by.
    const std::string& first = journal->maps.front().target;
    const std::string named =
        path_in(folder_of(first), std::string_view(path).substr(folder_length(path)));
    if (forward.done) (void)remove_records(fs_, *journal, named, mode_, &steps);
    for (Recovered& step : steps) {
      step.path = spelt_here(step.path);
      if (step.action == Recovered::Action::kKept) {
        note_number(step.kept_as);
        step.kept_as = spelt_here(step.kept_as);
      } else {
        note_number(step.path);
      }
      result_.steps.push_back(std::move(step));
    }
  }

  // Follows the pointer at `path` of a dead run to its journal; true when
  // that run is the journal's (committed, or held by a live run, or out of
  // reach), false when it never committed.
  bool follow_pointer(const std::string& path) {
    if (!stale(path)) return true;
    std::string bytes;
    if (!read_claimed(path, &bytes)) return true;
    const std::optional<std::string> journal = parse_pointer(bytes);
    if (!journal) return true;
    FileInfo info;
    const FileError looked = fs_.stat_link(*journal, &info);
    if (looked == FileError::kNotFound) return false;
    if (looked == FileError::kNone) finish_journal(*journal);
    return true;
  }

  // A path the journal names (from anywhere), as the user would give it
  // here: from the working folder where it lies under it, a run's own file
  // with its folder, as the listings name them. Every recovery that finds
  // the journal spells each path the same way, whatever map it began from.
  std::string spelt_here(const std::string& path) {
    if (!asked_working_) {
      asked_working_ = true;
      if (fs_.absolute_folder(".", &working_) != FileError::kNone) working_.clear();
    }
    std::string_view rest = path;
    if (!working_.empty() && rest.size() > working_.size() &&
        rest.substr(0, working_.size()) == working_ && is_separator(rest[working_.size()])) {
      rest.remove_prefix(working_.size() + 1);
    }
    const std::string_view name = rest.substr(folder_length(rest));
    if (parse_run_file_name(name) && folder_length(rest) == 0) return path_in(".", name);
    return std::string(rest);
  }

  // The highest number among the backup's, where `path` is one of them.
  void note_number(const std::string& path) {
    const std::string_view backup_name =
        std::string_view(site_.backup).substr(folder_length(site_.backup));
    const std::string_view name = std::string_view(path).substr(folder_length(path));
    if (const auto number = numbered_backup_number(backup_name, name)) {
      if (*number > result_.highest_number) result_.highest_number = *number;
    }
  }

  // Whether the file at `path` was left by a run that is gone: its lock can
  // be taken, or it is the map that this run holds locked itself. The lock
  // is kept until the recovery ends.
  bool stale(const std::string& path) {
    int fd = -1;
    if (fs_.open_read(path, OpenWait::kNonBlocking, &fd) != FileError::kNone) return false;
    FileInfo info;
    // A run makes only files: anything else with such a name is no run's.
    if (fs_.stat_fd(fd, &info) != FileError::kNone || info.type != FileInfo::Type::kRegular) {
      (void)fs_.close(fd);
      return false;
    }
    if (info.id() == site_.map.id()) {
      (void)fs_.close(fd);
      return true;
    }
    if (fs_.lock(fd, LockMode::kClaim) != FileError::kNone) {
      (void)fs_.close(fd);
      return false;
    }
    claims_.push_back(fd);
    claimed_paths_.push_back(path);
    return true;
  }

  // The descriptor of this recovery's claim on `path`, or -1.
  int claim_of(const std::string& path) const {
    for (std::size_t i = 0; i < claimed_paths_.size(); ++i) {
      if (claimed_paths_[i] == path) return claims_[i];
    }
    return -1;
  }

  void note(Recovered::Action action, const std::string& path, const std::string& kept_as = {}) {
    result_.steps.push_back({action, path, kept_as});
  }

  bool repairing() const { return mode_ == RecoveryMode::kRepair; }

  void remove(const std::string& path) {
    if (repairing() && fs_.remove(path) != FileError::kNone) return;
    note(Recovered::Action::kRemoved, path);
  }

  bool rename_to_backup(const std::string& path) {
    if (repairing() && fs_.rename(path, site_.backup) != FileError::kNone) return false;
    note(Recovered::Action::kRestored, site_.backup);
    return true;
  }

  // Moves `path` to the next free number of the backup, never over another;
  // the numbered name, or "" where none could be given.
  std::string to_next_number(const std::string& path) {
    std::string numbered;
    if (repairing()) {
      if (move_to_next_number(fs_, path, site_.backup, &result_.highest_number, &numbered) !=
          FileError::kNone) {
        return {};
      }
    } else {
      if (result_.highest_number == std::numeric_limits<std::uint64_t>::max()) return {};
      numbered = numbered_backup_path(site_.backup, ++result_.highest_number);
    }
    return numbered;
  }

  // A version that a dead run kept aside and that is no longer in place (the
  // map was replaced by another program since): it stays where the user can
  // see it, under the next free number of the backup, in either mode, so
  // that no later recovery takes it for a step of a committed run.
  void keep_aside(const std::string& path) {
    const std::string numbered = to_next_number(path);
    if (!numbered.empty()) note(Recovered::Action::kKept, path, numbered);
  }

  // The backup name's file, if there is one.
  std::optional<FileInfo> backup_now() {
    FileInfo info;
    if (fs_.stat_link(site_.backup, &info) != FileError::kNone) return std::nullopt;
    return info;
  }

  // Whether the file at `path` holds nothing but the map's version: it is
  // the map, or a copy of its bytes, whole or cut short.
  bool repeats_map(const std::string& path) {
    FileInfo copy;
    FileInfo map;
    if (fs_.stat_path(path, &copy) != FileError::kNone ||
        fs_.stat_path(site_.map_target, &map) != FileError::kNone) {
      return false;
    }
    if (copy.id() == map.id()) return true;
    if (copy.size > map.size) return false;
    int a = -1;
    int b = -1;
    // A claimed file is read through its claim, and the map through the
    // caller's descriptor where it has one: a claim on Windows shares
    // nothing but deletion, so a second open of the file is refused, and a
    // copy that could not be read would be taken for no copy of the map.
    const int claim = claim_of(path);
    const int map_fd = site_.map_fd;
    bool same =
        (claim >= 0 || fs_.open_read(path, OpenWait::kNonBlocking, &a) == FileError::kNone) &&
        (map_fd >= 0 ||
         fs_.open_read(site_.map_target, OpenWait::kNonBlocking, &b) == FileError::kNone);
    const int copy_reader = claim >= 0 ? claim : a;
    const int map_reader = map_fd >= 0 ? map_fd : b;
    std::vector<std::uint8_t> left(same ? kCompareChunk : 0);
    std::vector<std::uint8_t> right(same ? kCompareChunk : 0);
    for (std::uint64_t at = 0; same && at < copy.size;) {
      const std::uint64_t rest = copy.size - at;
      const std::size_t piece =
          rest < kCompareChunk ? static_cast<std::size_t>(rest) : kCompareChunk;
      same = read_exactly_at(fs_, copy_reader, left.data(), piece, at) &&
             read_exactly_at(fs_, map_reader, right.data(), piece, at) &&
             std::memcmp(left.data(), right.data(), piece) == 0;
      at += piece;
    }
    if (a >= 0) (void)fs_.close(a);
    if (b >= 0) (void)fs_.close(b);
    return same;
  }

  // A dead run with no journal never committed: nothing the user sees has
  // changed but an old backup moved where no link could be made. The old
  // backup goes back to its name, the copy of the map goes, and so does the
  // new map. A version that is no longer in place (another program replaced
  // the map or the backup meanwhile) is kept under the next number.
  void repair_own_run(const std::vector<FoundFile>& files) {
    const FoundFile* new_map = nullptr;
    const FoundFile* copy = nullptr;
    const FoundFile* kept = nullptr;
    for (const FoundFile& file : files) {
      switch (file.role) {
        case RunFileRole::kNewMap:
          new_map = &file;
          break;
        case RunFileRole::kBackupCopy:
          copy = &file;
          break;
        case RunFileRole::kOldBackup:
        case RunFileRole::kKeptBackup:
          kept = &file;
          break;
        case RunFileRole::kJournal:
        case RunFileRole::kPointer:
        case RunFileRole::kDraft:
          continue;  // the run's records, looked at before
      }
      if (!stale(file.path)) return;  // a live run's
    }
    if (kept != nullptr) {
      FileInfo kept_info;
      const std::optional<FileInfo> backup = backup_now();
      if (fs_.stat_link(kept->path, &kept_info) == FileError::kNone) {
        if (!backup) {
          (void)rename_to_backup(kept->path);
        } else if (backup->id() == kept_info.id()) {
          remove(kept->path);
        } else {
          keep_aside(kept->path);
        }
      }
    }
    if (copy != nullptr) {
      if (repeats_map(copy->path)) {
        remove(copy->path);
      } else {
        keep_aside(copy->path);
      }
    }
    if (new_map != nullptr) remove(new_map->path);
  }

  FileSystem& fs_;
  const RecoverySite& site_;
  const RecoveryMode mode_;
  const Scope scope_;
  std::vector<Listing> listings_;
  RecoveryResult result_;
  std::vector<int> claims_;
  std::vector<std::string> claimed_paths_;  // of each claim, in the same order
  std::set<std::string> recorded_;          // runs whose journal decides what they did
  std::vector<std::string> finished_;       // journals looked at
  std::string working_;                     // the working folder, once asked for
  bool asked_working_ = false;
};

}  // namespace

void add_recovered(FileSystem& fs, std::vector<Recovered>* all,
                   const std::vector<Recovered>& steps) {
  const auto same_step = [&fs](const Recovered& a, const Recovered& b) {
    if (a == b) return true;
    if (a.action != b.action) return false;
    const std::string_view name_a = std::string_view(a.path).substr(folder_length(a.path));
    const std::string_view name_b = std::string_view(b.path).substr(folder_length(b.path));
    if (name_a != name_b) return false;
    FileInfo folder_a;
    FileInfo folder_b;
    return fs.stat_path(folder_of(a.path), &folder_a) == FileError::kNone &&
           fs.stat_path(folder_of(b.path), &folder_b) == FileError::kNone &&
           folder_a.id() == folder_b.id();
  };
  for (const Recovered& step : steps) {
    const bool known = std::any_of(all->begin(), all->end(),
                                   [&](const Recovered& held) { return same_step(held, step); });
    if (!known) all->push_back(step);
  }
}

RecoveryResult recover_dead_runs(FileSystem& fs, const RecoverySite& site, RecoveryMode mode) {
  return Recovery(fs, site, mode, Scope::kFolder).run();
}

}  // namespace skarnel
