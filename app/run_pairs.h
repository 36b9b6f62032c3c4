// The pairs of a run that renames: the command line's, the "-f" file's and
// the default swap file's, read before any map is locked and indexed once
// the maps are found, for the dry run and the replace alike.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/map_jobs.h"
#include "app/run_support.h"
#include "files/file_system.h"
#include "map/map_file.h"
#include "textures/replace.h"
#include "textures/swap_list.h"

namespace skarnel {

// The pairs of the swap files, read once for every map.
struct SwapLists {
  SwapList swap_file;
  SwapList default_swap_file;
  std::string default_path;
};

// Reads the "-f" file and the default swap file (the one next to the
// program); false when the "-f" file cannot be read, which is told once the
// maps are found.
bool load_swap_lists(const RunOptions& options, const char* invocation_name, FileSystem& fs,
                     SwapLists* lists);

// The run's three lists in precedence order: the command line's pairs, the
// "-f" file's, the default swap file's.
PairLists pair_lists_of(const RunOptions& options, const SwapLists& lists);

// A prefix can make a name too long for its field: with --prefix the face
// lumps of `maps` are read once first to find out, so that such a run
// writes nothing. Read on `fs` past the progress line, which counts each
// map's bytes once. With map headings the message names the map that
// holds the face. Gives the exit status when the run must stop.
std::optional<int> refuse_too_long_names(const RunOptions& options,
                                         const Presentation& presentation, PairIndex& index,
                                         FileSystem& fs, const std::vector<const MapFile*>& maps,
                                         Console& console);

class RunPairs {
 public:
  // Reads the swap files (load_swap_lists).
  RunPairs(const RunOptions& options, const char* invocation_name, FileSystem& fs);
  RunPairs(const RunPairs&) = delete;
  RunPairs& operator=(const RunPairs&) = delete;

  // Once the maps are found: a "-f" file that could not be read, or a swap
  // file whose read failed part-way, ends the run (told, giving the exit
  // status); otherwise the index is built for maps of at most
  // `largest_faces` faces.
  std::optional<int> build_index(std::uint64_t largest_faces, Console& console);

  const PairLists& lists() const { return lists_; }
  PairIndex& index() { return *index_; }
  // Renames the records passed to it by the index.
  const FaceVisitor& rename() const { return rename_; }

 private:
  const RunOptions& options_;
  SwapLists swap_lists_;
  bool swap_file_read_ = false;
  PairLists lists_;
  std::optional<PairIndex> index_;
  FaceVisitor rename_;
};

}  // namespace skarnel
