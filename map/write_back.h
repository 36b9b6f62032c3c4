// Writing changed maps back without ever losing one.
//
// In two phases, for one map or many. prepare() repairs what a dead run
// left beside a map, makes every check that can fail before anything
// visible changes, and streams the map into a new file beside the file the
// map path finally names (unnamed while it is written, where the file
// system allows), which reaches the disk and gets a name of its own. Then
// commit() gives every map's previous file a second name beside its backup
// and the old backup one too, writes the run's journal, its commit point
// (journal.h), and then puts each map in place from it: the new file takes
// the map's name, the previous file the backup name.
//
// Every step before the journal pushes its undo, and anything that ends
// the work before it (a failure, a signal, an exception) undoes every step
// of every map: each map, backup and folder is as it was. After it nothing
// is undone; what fails is finished from the journal, here or by the next
// run. Each name a run makes says what it holds and which run made it
// (run_files.h), so that a run killed at any instant is repaired by the
// next one.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "files/file_system.h"
#include "files/run_signals.h"
#include "map/journal.h"
#include "map/map_file.h"
#include "map/recovery.h"
#include "map/undo_stack.h"

namespace skarnel {

enum class BackupMode {
  kSimple,    // the backup name holds the previous file; an old backup is replaced
  kNumbered,  // an old backup moves to "<backup>.~N~", N one past the highest
};

enum class WriteBackError {
  kOwnBackupName,     // the backup name names the map's own file
  kCannotWrite,       // the new map could not be written or put in place
  kCannotMakeBackup,  // the previous file could not be kept, or the backup name is no file
  kCannotRead,        // the map could not be read whole
  kChanged,           // the file at the map path was changed by someone else
  kInterrupted,       // a signal asked the run to end
  kCancelled,         // the step run before the first final rename said no
};

struct WriteBackFailure {
  WriteBackError error;
  std::string path;  // the map path as given, or the backup name
};

// What a replace run would refuse before writing, for a dry run to refuse
// too: the map is its own backup name, or the backup name is a folder.
std::optional<WriteBackFailure> check_backup_name(FileSystem& fs, const MapFile& map);

// The recovery that a replace run makes first, beside `map` (opened and
// locked); a dry run has it describe what it would do.
std::vector<Recovered> recover_beside(FileSystem& fs, const MapFile& map, RecoveryMode mode);

struct PreparedMap;  // one map between the two phases

class WriteBack {
 public:
  // Holds `signals` from the first prepare() until the commit or the undo.
  WriteBack(FileSystem& fs, RunSignals& signals, BackupMode mode);
  WriteBack(const WriteBack&) = delete;
  WriteBack& operator=(const WriteBack&) = delete;
  // Undoes every step unless commit() succeeded.
  ~WriteBack();

  // Phase one for `map`, opened with an exclusive lock; it must stay open
  // until this object is gone. Face records pass through `edit`. After a
  // failure nothing more may be prepared or committed.
  std::optional<WriteBackFailure> prepare(const MapFile& map, const FaceVisitor& edit);

  // Phase two for every prepared map, in the order prepared. `before_commit`
  // runs once, once every version has its second name and before the
  // journal; false from it undoes everything (kCancelled). Once this returns
  // nothing, every map is in place; from the journal on, a signal that
  // arrives is ignored.
  std::optional<WriteBackFailure> commit(const std::function<bool()>& before_commit);

  // What the recoveries before each map's write-back repaired.
  const std::vector<Recovered>& recovered() const { return recovered_; }

 private:
  std::optional<WriteBackFailure> prepare_one(PreparedMap* prepared, const FaceVisitor& edit);
  std::optional<WriteBackFailure> prepare_new_map(PreparedMap* prepared, const FaceVisitor& edit);
  std::optional<WriteBackFailure> name_new_map(PreparedMap* prepared);
  bool rename_run();
  // The commit's first step for one map: the previous file and the old
  // backup each get a second name, which nothing the user sees shows.
  std::optional<WriteBackFailure> keep_versions(PreparedMap* prepared);
  bool copy_previous_file(PreparedMap* prepared, const std::string& copy_path);
  std::optional<WriteBackFailure> keep_old_backup(PreparedMap* prepared);
  PreparedMap* earlier_with_backup(const PreparedMap* prepared);
  // The commit point: the run's journal, and its pointers (journal.h).
  std::optional<WriteBackFailure> write_journal(Journal* local);
  bool write_record(const std::string& folder, const std::string& path, const std::string& bytes);
  // Whether a stop was asked for; once it was, every failure that follows
  // is the stop's (a copy cut short is no backup that could not be made).
  bool stopping();
  std::optional<WriteBackFailure> stop_wins(std::optional<WriteBackFailure> failure) const;

  FileSystem& fs_;
  RunSignals& signals_;
  const BackupMode mode_;
  std::vector<std::unique_ptr<PreparedMap>> maps_;
  std::vector<Recovered> recovered_;
  std::vector<int> open_files_;  // closed last, so that their locks last the whole run
  bool signals_held_ = false;
  bool stopped_ = false;
  bool committed_ = false;
  std::string run_;           // the name of every file this run makes
  std::string journal_path_;  // once it is written
  UndoStack undo_;
};

// One map in both phases: streams `map` (opened with an exclusive lock)
// into its replacement and puts it in place.
std::optional<WriteBackFailure> write_back_with_backup(
    FileSystem& fs, RunSignals& signals, const MapFile& map, BackupMode mode,
    const FaceVisitor& edit, const std::function<bool()>& before_commit = [] { return true; },
    std::vector<Recovered>* recovered = nullptr);

}  // namespace skarnel
