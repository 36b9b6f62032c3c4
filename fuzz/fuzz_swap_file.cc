// Arbitrary bytes as a swap file. Every stored name must end with a NUL
// inside its field, and no more pairs than line reads may be stored.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "map/bsp_format.h"
#include "textures/swap_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  skarnel::SwapList list;
  skarnel::parse_swap_text(text, &list);
  if (list.places.size() != list.pairs.size()) std::abort();
  const std::size_t line_reads =
      size / skarnel::kMaxLineRead + 1 +
      static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  if (list.count < 0 || static_cast<std::size_t>(list.count) > list.pairs.size() ||
      list.pairs.size() > line_reads) {
    std::abort();
  }
  for (std::int32_t i = 0; i < list.count; ++i) {
    const skarnel::SwapPair& pair = list.pairs[static_cast<std::size_t>(i)];
    if (skarnel::name_length(pair.from.data()) > skarnel::kMaxNameLength ||
        skarnel::name_length(pair.to.data()) > skarnel::kMaxNameLength ||
        skarnel::name_length(pair.from.data()) == 0 || skarnel::name_length(pair.to.data()) == 0) {
      std::abort();
    }
  }
  return 0;
}
