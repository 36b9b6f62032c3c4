// Arbitrary bytes as a map file: the checks, the report and a replacement
// with a few pairs. Nothing may be read or written outside the image, and
// a map that passes the checks keeps its size.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "map/map_image.h"
#include "textures/replace.h"
#include "textures/usage_report.h"

namespace {

skarnel::SwapList some_pairs() {
  skarnel::SwapList list;
  list.pairs.resize(3);
  skarnel::store_name(&list.pairs[0].from, "a");
  skarnel::store_name(&list.pairs[0].to, std::string(63, 'z'));
  skarnel::store_name(&list.pairs[1].from, "");
  skarnel::store_name(&list.pairs[1].to, "empty");
  skarnel::store_name(&list.pairs[2].from, "textures/base_wall/concrete");
  skarnel::store_name(&list.pairs[2].to, "a");
  list.count = 3;
  return list;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Exactly `size` bytes, so the sanitizer sees any read past the end.
  skarnel::MapImage image;
  image.bytes = skarnel::MapBytes(new std::uint8_t[size == 0 ? 1 : size]);
  if (size != 0) std::memcpy(image.bytes.get(), data, size);
  image.size = size;
  std::string err;
  if (!skarnel::locate_faces("fuzz.bsp", &image, &err)) {
    if (err.empty() || err.back() != '\n') std::abort();
    return 0;
  }
  const skarnel::TallyRows rows = skarnel::tally_texture_usage(image.faces, image.face_count);
  std::int64_t uses = 0;
  for (const skarnel::TextureTally& row : rows) uses += row.uses;
  if (uses != image.face_count) std::abort();
  std::FILE* sink = std::fopen("/dev/null", "w");
  if (sink != nullptr) {
    skarnel::print_texture_usage_report(sink, rows, image.face_count);
    (void)std::fclose(sink);
  }
  const skarnel::SwapList pairs = some_pairs();
  skarnel::apply_swaps(image.faces, image.face_count, pairs, pairs, skarnel::SwapList{});
  return 0;
}
