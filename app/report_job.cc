// The report job: one table of the names of every map the run goes over.
#include <cstdint>
#include <optional>
#include <utility>

#include "app/count_faces.h"
#include "app/map_items.h"
#include "app/map_jobs.h"
#include "app/progress.h"
#include "app/run_support.h"
#include "textures/texture_files.h"
#include "textures/threads.h"
#include "textures/usage_report.h"

namespace skarnel {

int report_maps(const RunOptions& options, const std::vector<std::string>& paths,
                const Presentation& presentation, Console& console, FileSystem& fs) {
  Progress& progress = console.progress();
  std::vector<bool> archives;
  if (const auto refused =
          check_map_paths(fs, paths, presentation, BackupSharing::kNoBackups, console, &archives)) {
    return *refused;
  }
  ProgressFileSystem counted(fs, progress);
  MapItems maps;
  // A map set has every header checked before any map is read through; a
  // single map is opened once.
  if (const auto failed =
          maps.gather(counted, paths, archives, MapLock::kShared, !presentation.map_set, console)) {
    return *failed;
  }

  // One tally for every map: its memory grows with the distinct names.
  // Counting fills a tally afresh, so each map is tallied alone and added to
  // the whole; the data formats give each map's own rows as well.
  const bool by_map = presentation.map_column && (options.format == OutputFormat::kTsv ||
                                                  options.format == OutputFormat::kJson);
  UsageTally tally;
  ReportSections sections;
  progress.start(maps.read_bytes(), maps.size(), numbering_of(presentation));
  std::uint64_t faces = 0;
  for (std::size_t i = 0; i < maps.size(); ++i) {
    const MapItem& item = maps[i];
    progress.start_map(i + 1, item.name);
    UsageTally map_tally;
    unsigned threads = 1;
    if (item.archive != nullptr) {
      const FaceVisitor count = [&map_tally](std::uint8_t* records, std::size_t records_count) {
        map_tally.add_faces(records, records_count);
      };
      if (const auto error = item.archive->stream_map(item.entry, count)) {
        return console.fail(maps.error_text(*error, i));
      }
    } else {
      if (const auto failed = maps.open(i, counted, MapLock::kShared, console)) return *failed;
      threads = threads_for_faces(item.faces, available_cores());
      if (const StreamResult result = tally_map(counted, item.opened->map, threads, &map_tally);
          result != StreamResult::kDone) {
        return console.fail(message_text(result, item.name));
      }
      maps.release(i);
    }
    faces += item.faces;
    if (by_map) sections.push_back({item.name, map_tally.sorted_rows(threads)});
    if (maps.size() == 1) {
      tally = std::move(map_tally);
    } else {
      tally.merge(map_tally);
    }
  }
  progress.stop();
  std::optional<TextureFileSet> files;
  if (const auto failed = check_texture_files(options, fs, console, &files)) return *failed;
  return write_report(options, tally.sorted_rows(threads_for_faces(faces, available_cores())),
                      static_cast<std::int64_t>(faces), files, console, sections);
}

}  // namespace skarnel
