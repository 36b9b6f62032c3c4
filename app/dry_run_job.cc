// The dry run: every map streamed through the pairs, nothing written.
#include <cstdint>
#include <vector>

#include "app/map_items.h"
#include "app/map_jobs.h"
#include "app/map_summary.h"
#include "app/messages.h"
#include "app/progress.h"
#include "app/run_pairs.h"
#include "app/run_support.h"
#include "map/recovery.h"
#include "map/write_back.h"

namespace skarnel {

// Streams the maps in order through one shared PairIndex and keeps a summary of each. The
// summaries are written only after the last map, so a failure on the way returns its status with
// no change summary printed.
int dry_run_maps(const RunOptions& options, const char* invocation_name,
                 const std::vector<std::string>& paths, const Presentation& presentation,
                 Console& console, FileSystem& fs) {
  Progress& progress = console.progress();
  std::vector<bool> archives;
  if (const auto refused =
          check_map_paths(fs, paths, presentation, backup_sharing(options), console, &archives)) {
    return *refused;
  }
  // A missing -f file is told once the maps are found.
  RunPairs pairs(options, invocation_name, fs);
  ProgressFileSystem counted(fs, progress);
  MapItems maps;
  // A dry run only reads: it waits for a replace run, never for a reader.
  if (const auto failed =
          maps.gather(counted, paths, archives, MapLock::kShared, !presentation.map_set, console)) {
    return *failed;
  }
  // The index is built once, for the map with the most faces, so gather must have filled in the
  // face counts first.
  if (const auto failed = pairs.build_index(maps.largest_faces(), console)) return *failed;
  PairIndex& index = pairs.index();

  std::vector<MapSummary> summaries;
  std::vector<Recovered> recovered;
  // Created before any map is streamed, since the index goes on counting from one map to the next
  // and each share has to be told apart from what came before.
  MapShares shares(index);
  progress.start(maps.read_bytes(), maps.size(), numbering_of(presentation));
  for (std::size_t i = 0; i < maps.size(); ++i) {
    const MapItem& item = maps[i];
    progress.start_map(i + 1, item.name);
    if (item.archive != nullptr) {
      if (const auto error = item.archive->stream_map(item.entry, pairs.rename())) {
        return console.fail(maps.error_text(*error, i));
      }
    } else {
      if (const auto failed = maps.open(i, counted, MapLock::kShared, console)) return *failed;
      // What the real run would refuse before writing, the dry run refuses too.
      if (const auto refused = check_backup_name(counted, item.opened->map)) {
        return console.fail(message_text(refused->error, refused->path));
      }
      if (const StreamResult result =
              stream_map(counted, item.opened->map, pairs.rename(), nullptr);
          result != StreamResult::kDone) {
        return console.fail(message_text(result, item.name));
      }
    }
    // Checked after every map and before its share is taken, so the message can name the map just
    // streamed and the run ends there.
    if (index.too_long_name()) {
      return console.fail(
          name_too_long_text(*index.too_long_name(), presentation.map_headings ? item.name : ""));
    }
    // Must come before the next map goes through the index, or the faces of both would fall into
    // one share.
    summaries.push_back(shares.take(item.name, item.faces));
    if (item.archive == nullptr) {
      // Recovery steps are only described here, and gathered over all maps for the summary. The
      // opened map is still needed for this, so its release comes last.
      add_recovered(counted, &recovered,
                    recover_beside(counted, item.opened->map, RecoveryMode::kDescribe));
      maps.release(i);
    }
  }
  // Progress ends before the summary is written, so the two do not mix.
  progress.stop();
  write_change_summary(options, presentation, pairs.lists(), index, summaries, recovered, console);
  return console.finish();
}

}  // namespace skarnel
