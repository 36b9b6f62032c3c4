// The replace: every map renamed, or none.
#include <cstdint>
#include <functional>
#include <vector>

#include "app/map_items.h"
#include "app/map_jobs.h"
#include "app/map_summary.h"
#include "app/messages.h"
#include "app/progress.h"
#include "app/run_pairs.h"
#include "app/run_support.h"
#include "map/map_set.h"
#include "map/write_back.h"

namespace skarnel {

int replace_maps(const RunOptions& options, const char* invocation_name,
                 const std::vector<std::string>& paths, const Presentation& presentation,
                 Console& console, FileSystem& fs, RunSignals& signals) {
  Progress& progress = console.progress();
  std::vector<bool> archives;
  if (const auto refused =
          check_map_paths(fs, paths, presentation, backup_sharing(options), console, &archives)) {
    return *refused;
  }
  // The maps inside an archive are only read.
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (archives[i]) return console.fail(Message::kArchiveNotRenamed, paths[i]);
  }
  // A missing -f file is told once the maps are found.
  RunPairs pairs(options, invocation_name, fs);
  ProgressFileSystem counted(fs, progress);
  // Declared before the write-back, so that the maps stay open (and locked)
  // until its undo has run. Every map is locked in one fixed order.
  MapItems maps;
  const std::vector<std::size_t> order =
      paths.size() == 1 ? std::vector<std::size_t>{0} : lock_order(fs, paths);
  if (const auto failed = maps.open_all(counted, paths, order, MapLock::kExclusive, console)) {
    return *failed;
  }
  if (const auto failed = pairs.build_index(maps.largest_faces(), console)) return *failed;
  PairIndex& index = pairs.index();
  if (const auto refused =
          refuse_too_long_names(options, presentation, index, fs, maps.files(), console)) {
    return *refused;
  }

  WriteBack write_back(counted, signals, options.backup_mode);
  std::vector<MapSummary> summaries;
  MapShares shares(index);
  progress.start(maps.read_bytes(), maps.size(), numbering_of(presentation));
  for (std::size_t i = 0; i < maps.size(); ++i) {
    progress.start_map(i + 1, maps[i].name);
    if (const auto failure = write_back.prepare(maps[i].opened->map, pairs.rename())) {
      return console.fail(message_text(failure->error, failure->path));
    }
    summaries.push_back(shares.take(maps[i].name, maps[i].faces));
  }
  // The summary is written, and has reached its reader, before the first
  // map's name moves: a summary that cannot be written stops the run like
  // any other failure, with every file as it was.
  const std::function<bool()> before_commit = [&] {
    // The maps are read: what is left takes no time worth showing.
    progress.stop();
    if (!options.verbose && options.format == OutputFormat::kTable) return true;
    write_change_summary(options, presentation, pairs.lists(), index, summaries,
                         write_back.recovered(), console);
    return console.flushed();
  };
  if (const auto failure = write_back.commit(before_commit)) {
    return console.fail(message_text(failure->error, failure->path));
  }
  return kExitSuccess;
}

}  // namespace skarnel
