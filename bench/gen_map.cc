// Writes large maps and swap files for the benchmarks.
//
//   gen_map map <out.bsp> <faces> <distinct names>
//   gen_map swaps <out.txt> <pairs> self|cycle|sparse
//
// Face i is named "textures/bench/set_<k / 1000>/surface_<k>" with k drawn
// from the vocabulary by a fixed pseudo-random sequence, so every name is
// used and the faces are not sorted. The kinds of swap file are described
// at write_swaps.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "map/bsp_format.h"

namespace {

using skarnel::kFaceRecordSize;
using skarnel::kNameFieldSize;

std::string vocabulary_name(std::uint64_t k) {
  return "textures/bench/set_" + std::to_string(k / 1000) + "/surface_" + std::to_string(k);
}

int write_map(const char* path, std::uint64_t faces, std::uint64_t distinct) {
  std::FILE* out = std::fopen(path, "wb");
  if (out == nullptr) return 1;
  constexpr std::size_t kHeader =
      skarnel::kLumpDirectoryOffset + skarnel::kLumpEntrySize * skarnel::kLumpCount;
  std::vector<std::uint8_t> header(kHeader, 0);
  std::memcpy(header.data(), skarnel::kMapMagic.data(), skarnel::kMagicSize);
  skarnel::write_le32(header.data() + skarnel::kVersionOffset, skarnel::kMapVersion);
  std::uint8_t* entry = header.data() + skarnel::kFaceLumpEntryOffset;
  skarnel::write_le32(entry + skarnel::kLumpOffsetField, static_cast<std::uint32_t>(kHeader));
  skarnel::write_le32(entry + skarnel::kLumpLengthField,
                      static_cast<std::uint32_t>(faces * kFaceRecordSize));
  (void)std::fwrite(header.data(), 1, header.size(), out);

  std::vector<std::uint8_t> record(kFaceRecordSize);
  std::uint64_t state = 0x2545F4914F6CDD1DULL;
  for (std::uint64_t i = 0; i < faces; ++i) {
    // Each name once in the first `distinct` faces, then random picks.
    std::uint64_t k = i;
    if (i >= distinct) {
      state ^= state << 13U;
      state ^= state >> 7U;
      state ^= state << 17U;
      k = state % distinct;
    }
    const std::string name = vocabulary_name(k);
    std::memset(record.data(), 0, kNameFieldSize);
    std::memcpy(record.data(), name.data(), name.size());
    for (std::size_t b = kNameFieldSize; b < kFaceRecordSize; ++b) {
      record[b] = static_cast<std::uint8_t>(i + b);
    }
    (void)std::fwrite(record.data(), 1, record.size(), out);
  }
  const bool written = std::ferror(out) == 0;
  return std::fclose(out) == 0 && written ? 0 : 1;
}

// The three kinds of swap file the benchmarks use, over a vocabulary of
// `pairs` names:
//   self   each name onto itself: the same faces are renamed every run and
//          the map's bytes never change;
//   cycle  each name onto the next one: every face is renamed in every run;
//   sparse a cycle over the first hundredth of the names, the rest of the
//          pairs for names no face has: about 1 % of the faces are renamed.
int write_swaps(const char* path, std::uint64_t pairs, const char* kind) {
  const std::string mode = kind;
  if (mode != "self" && mode != "cycle" && mode != "sparse") return 2;
  std::FILE* out = std::fopen(path, "wb");
  if (out == nullptr) return 1;
  const std::uint64_t cycle = mode == "sparse" ? (pairs / 100 > 0 ? pairs / 100 : 1) : pairs;
  for (std::uint64_t k = 0; k < pairs; ++k) {
    std::string from = vocabulary_name(k);
    std::string to = from;
    if (mode != "self" && k < cycle) to = vocabulary_name((k + 1) % cycle);
    if (mode == "sparse" && k >= cycle) from = "textures/bench/absent/surface_" + std::to_string(k);
    (void)std::fprintf(out, "%s %s\n", from.c_str(), to.c_str());
  }
  const bool written = std::ferror(out) == 0;
  return std::fclose(out) == 0 && written ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "map") == 0) {
    return write_map(argv[2], std::strtoull(argv[3], nullptr, 10),
                     std::strtoull(argv[4], nullptr, 10));
  }
  if (argc == 5 && std::strcmp(argv[1], "swaps") == 0) {
    return write_swaps(argv[2], std::strtoull(argv[3], nullptr, 10), argv[4]);
  }
  (void)std::fputs(
      "usage: gen_map map <out.bsp> <faces> <distinct> | swaps <out.txt> <pairs> "
      "self|cycle|sparse\n",
      stderr);
  return 2;
}
