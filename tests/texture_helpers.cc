/*
 * Runs the tool's tally, pair index and swap-file reader over buffers already in memory. Each call
 * builds its own state, so nothing carries over to the next.
 */
#include "tests/texture_helpers.h"

#include <cstring>

#include "textures/replace.h"
#include "textures/swap_file.h"

namespace skarnel::testing {

TallyRows tally_texture_usage(const std::uint8_t* records, std::int32_t face_count) {
  UsageTally tally;
  // A negative count would become a huge size_t, so it is taken as zero faces.
  tally.add_faces(records, static_cast<std::size_t>(face_count > 0 ? face_count : 0));
  return tally.sorted_rows();
}

std::int64_t apply_swaps(std::uint8_t* records, std::int32_t face_count,
                         const SwapList& command_line_list, const SwapList& swap_file_list,
                         const SwapList& default_swap_file_list) {
  if (face_count <= 0) return 0;
  PairIndex index(PairLists{PairList{&command_line_list, ""}, PairList{&swap_file_list, "f"},
                            PairList{&default_swap_file_list, "d"}});
  return index.apply(records, static_cast<std::size_t>(face_count));
}

int compare_tallies(const TextureTally& a, const TextureTally& b) {
  return compare_names(a.name.data(), b.name.data());
}

void parse_swap_text(std::string_view text, SwapList* list) {
  std::size_t offset = 0;
  // Gives at most `size` bytes a call, then 0 at the end: ten bytes asked for four at a time come
  // as 4, 4, 2, 0.
  const ByteSource source = [&](std::uint8_t* buffer, std::size_t size) {
    const std::size_t piece = text.size() - offset < size ? text.size() - offset : size;
    std::memcpy(buffer, text.data() + offset, piece);
    offset += piece;
    return piece;
  };
  read_swap_pairs(source, text.size(), list);
}

}  // namespace skarnel::testing
