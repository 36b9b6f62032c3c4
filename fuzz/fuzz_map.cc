// Arbitrary bytes as a map file: the header checks, the report and a
// replacement with a few pairs over the face records they locate. Nothing
// may be read or written outside the bytes, and the use counts must add up.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "map/bsp_format.h"
#include "map/map_file.h"
#include "textures/replace.h"
#include "textures/usage_report.h"

namespace {

skarnel::SwapList some_pairs() {
  skarnel::SwapList list;
  list.pairs.resize(3);
  list.places = {1, 2, 3};
  skarnel::store_name(&list.pairs[0].from, "a");
  skarnel::store_name(&list.pairs[0].to, std::string(63, 'z'));
  skarnel::store_name(&list.pairs[1].from, "");
  skarnel::store_name(&list.pairs[1].to, "empty");
  skarnel::store_name(&list.pairs[2].from, "textures/base_wall/concrete");
  skarnel::store_name(&list.pairs[2].to, "a");
  return list;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Exactly `size` bytes, so the sanitizer sees any access past the end.
  std::vector<std::uint8_t> bytes(data, data + size);
  const std::size_t header = size < skarnel::kHeaderSize ? size : skarnel::kHeaderSize;
  skarnel::FaceLump faces;
  if (skarnel::check_map_header(bytes.data(), header, size, &faces)) return 0;
  std::uint8_t* records = bytes.data() + faces.offset;
  skarnel::UsageTally tally;
  tally.add_faces(records, faces.count);
  const skarnel::TallyRows rows = tally.sorted_rows();
  std::int64_t uses = 0;
  for (const skarnel::TextureTally& row : rows) uses += row.uses;
  if (uses != faces.count) std::abort();
  std::FILE* sink = std::fopen("/dev/null", "w");
  if (sink != nullptr) {
    skarnel::print_texture_usage_report(sink, rows, faces.count);
    (void)std::fclose(sink);
  }
  const skarnel::SwapList pairs = some_pairs();
  const skarnel::SwapList none;
  skarnel::PairIndex index(skarnel::PairLists{skarnel::PairList{&pairs, ""},
                                              skarnel::PairList{&pairs, "swaps.txt"},
                                              skarnel::PairList{&none, "default.map"}});
  if (index.apply(records, faces.count) > faces.count) std::abort();
  if (bytes.size() != size) std::abort();
  return 0;
}
