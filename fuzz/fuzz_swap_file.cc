// Arbitrary bytes as a swap file. Every stored name must end with a NUL inside its field, and no
// more pairs than line reads may be stored.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "map/bsp_format.h"
#include "textures/swap_file.h"

// Feeds the input to read_swap_pairs through a source that hands out consecutive pieces, then
// checks the resulting list and aborts on any broken rule. Beyond the file's stated rules, both
// names of a pair must be non-empty and each pair needs a place.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::size_t offset = 0;
  const skarnel::ByteSource source = [&](std::uint8_t* buffer, std::size_t room) {
    const std::size_t piece = std::min(size - offset, room);
    // An empty input may come with a null `data`, which memcpy must not get even for zero bytes.
    if (piece > 0) std::memcpy(buffer, data + offset, piece);
    offset += piece;
    return piece;
  };
  skarnel::SwapList list;
  skarnel::read_swap_pairs(source, size, &list);
  if (list.places.size() != list.pairs.size()) std::abort();
  // Upper bound on reads: with L for kMaxLineRead, 2L + 5 bytes holding 3 newlines allow 2 + 1 + 3
  // = 6 pairs.
  const std::size_t line_reads =
      size / skarnel::kMaxLineRead + 1 +
      static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  if (list.pairs.size() > line_reads) std::abort();
  std::int64_t last_place = 0;
  for (std::size_t i = 0; i < list.pairs.size(); ++i) {
    const skarnel::SwapPair& pair = list.pairs[i];
    if (skarnel::name_length(pair.from.data()) > skarnel::kMaxNameLength ||
        skarnel::name_length(pair.to.data()) > skarnel::kMaxNameLength ||
        skarnel::name_length(pair.from.data()) == 0 || skarnel::name_length(pair.to.data()) == 0) {
      std::abort();
    }
    // Places start at 1 and may repeat but not fall: 1, 1, 3 passes, 1, 3, 2 aborts.
    if (list.places[i] < last_place || list.places[i] < 1) std::abort();
    last_place = list.places[i];
  }
  return 0;
}
