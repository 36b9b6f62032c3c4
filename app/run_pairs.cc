/*
 * Gathers the rename pairs of a run and turns them into one index. Construction reads the swap
 * files and only remembers a failure; build_index reports it, then builds the index and the
 * visitor that renames through it. Until build_index has returned nullopt, index() has nothing to
 * refer to and rename() is an empty function. refuse_too_long_names takes the finished index and
 * goes over the maps before any renaming.
 */
#include "app/run_pairs.h"

#include <cstddef>

#include "app/messages.h"
#include "textures/swap_file.h"
#include "textures/threads.h"

namespace skarnel {

// Reads the swap files before any map is locked, so that a slow pipe holds
// up no other run. The default swap file is optional: when it cannot be
// read its list stays empty and nothing is said.
bool load_swap_lists(const RunOptions& options, const char* invocation_name, FileSystem& fs,
                     SwapLists* lists) {
  // A failure here returns before the default swap file is looked for, so default_path stays empty
  // too.
  if (options.swap_file_path && !load_swap_file(fs, swap_file_open_path(*options.swap_file_path),
                                                SwapFileKind::kNamed, &lists->swap_file)) {
    return false;
  }
  lists->default_path = default_swap_file_path(invocation_name);
  (void)load_swap_file(fs, lists->default_path, SwapFileKind::kDefault, &lists->default_swap_file);
  return true;
}

PairLists pair_lists_of(const RunOptions& options, const SwapLists& lists) {
  // The entries point into `options` and `lists`, so both must outlive the result and stay where
  // they are.
  return {PairList{&options.command_line_list, ""},
          PairList{&lists.swap_file, options.swap_file_path.value_or("")},
          PairList{&lists.default_swap_file, lists.default_path}};
}

std::optional<int> refuse_too_long_names(const RunOptions& options,
                                         const Presentation& presentation, PairIndex& index,
                                         FileSystem& fs, const std::vector<const MapFile*>& maps,
                                         Console& console) {
  if (options.pair_match != PairMatch::kPrefix) return std::nullopt;
  const FaceVisitor check = [&index](std::uint8_t* records, std::size_t count) {
    index.check_lengths(records, count);
  };
  for (const MapFile* map : maps) {
    if (const StreamResult result = stream_map(fs, *map, check, nullptr);
        result != StreamResult::kDone) {
      return console.fail(message_text(result, map->path));
    }
    // Asked after each map, so the name found belongs to this map and the message can give its
    // path.
    if (index.too_long_name()) {
      return console.fail(
          name_too_long_text(*index.too_long_name(), presentation.map_headings ? map->path : ""));
    }
  }
  return std::nullopt;
}

// The initializers run in the order the members are declared: swap_lists_ must exist before
// load_swap_lists fills it, and lists_ comes last because it points into it.
RunPairs::RunPairs(const RunOptions& options, const char* invocation_name, FileSystem& fs)
    : options_(options),
      swap_file_read_(load_swap_lists(options, invocation_name, fs, &swap_lists_)),
      lists_(pair_lists_of(options, swap_lists_)) {}

std::optional<int> RunPairs::build_index(std::uint64_t largest_faces, Console& console) {
  if (!swap_file_read_) return console.fail(Message::kSwapFileMissing, *options_.swap_file_path);
  if (const std::string failed = swap_read_failure_text(lists_); !failed.empty()) {
    return console.fail(failed);
  }
  index_.emplace(lists_, threads_for_faces(largest_faces, available_cores()), options_.pair_match,
                 options_.name_case);
  // Captures the address of the index inside index_, one more reason a RunPairs cannot be copied.
  rename_ = [index = &*index_](std::uint8_t* records, std::size_t count) {
    (void)index->apply(records, count);
  };
  return std::nullopt;
}

}  // namespace skarnel
