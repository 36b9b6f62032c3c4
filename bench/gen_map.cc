// Writes large maps and swap files for the benchmarks.
//
//   gen_map map <out.bsp> <faces> <distinct names> [random|runs|shipped]
//   gen_map swaps <out.txt> <pairs> self|cycle|sparse
//
// Faces are named "textures/bench/set_<k / 1000>/surface_<k>" with k drawn
// from the vocabulary by a fixed pseudo-random sequence, so every name is
// used and the faces are not sorted. The layouts:
//   random   (the default) each face draws its own name;
//   runs     faces come in runs of one name, 1 to 23 faces long (mean 12),
//            as compilers write them, grouped by texture;
//   shipped  runs, and the face lump is 11 % of the file: other lumps of
//            filler bytes lie before it (60 % of the rest) and after it.
// The kinds of swap file are described at write_swaps.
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

enum class Layout { kRandom, kRuns, kShipped };

// The face lump's share of a shipped map, in percent, and the share of the
// other lumps' bytes that lie before it.
constexpr std::uint64_t kShippedFacePercent = 11;
constexpr std::uint64_t kShippedBeforePercent = 60;
constexpr std::uint64_t kLongestRun = 23;
constexpr std::size_t kOtherLumpBefore = 0;
constexpr std::size_t kOtherLumpAfter = 13;

std::uint64_t next_random(std::uint64_t* state) {
  *state ^= *state << 13U;
  *state ^= *state >> 7U;
  *state ^= *state << 17U;
  return *state;
}

bool write_filler(std::FILE* out, std::uint64_t size, std::uint64_t* state) {
  std::vector<std::uint8_t> piece(std::size_t{1} << 16U);
  while (size > 0) {
    const std::size_t n = size < piece.size() ? static_cast<std::size_t>(size) : piece.size();
    for (std::size_t b = 0; b < n; b += 8) {
      const std::uint64_t word = next_random(state);
      std::memcpy(piece.data() + b, &word, n - b < 8 ? n - b : 8);
    }
    if (std::fwrite(piece.data(), 1, n, out) != n) return false;
    size -= n;
  }
  return true;
}

int write_map(const char* path, std::uint64_t faces, std::uint64_t distinct, Layout layout) {
  std::FILE* out = std::fopen(path, "wb");
  if (out == nullptr) return 1;
  constexpr std::size_t kHeader =
      skarnel::kLumpDirectoryOffset + skarnel::kLumpEntrySize * skarnel::kLumpCount;
  const std::uint64_t face_bytes = faces * kFaceRecordSize;
  std::uint64_t before = 0;
  std::uint64_t after = 0;
  if (layout == Layout::kShipped) {
    const std::uint64_t others = face_bytes * (100 - kShippedFacePercent) / kShippedFacePercent;
    before = others * kShippedBeforePercent / 100;
    after = others - before;
  }
  std::vector<std::uint8_t> header(kHeader, 0);
  std::memcpy(header.data(), skarnel::kMapMagic.data(), skarnel::kMagicSize);
  skarnel::write_le32(header.data() + skarnel::kVersionOffset, skarnel::kMapVersion);
  const auto set_lump = [&header](std::size_t lump, std::uint64_t offset, std::uint64_t length) {
    std::uint8_t* entry =
        header.data() + skarnel::kLumpDirectoryOffset + skarnel::kLumpEntrySize * lump;
    skarnel::write_le32(entry + skarnel::kLumpOffsetField, static_cast<std::uint32_t>(offset));
    skarnel::write_le32(entry + skarnel::kLumpLengthField, static_cast<std::uint32_t>(length));
  };
  set_lump(skarnel::kFaceLumpIndex, kHeader + before, face_bytes);
  if (layout == Layout::kShipped) {
    set_lump(kOtherLumpBefore, kHeader, before);
    set_lump(kOtherLumpAfter, kHeader + before + face_bytes, after);
  }
  (void)std::fwrite(header.data(), 1, header.size(), out);
  std::uint64_t filler_state = 0x9E3779B97F4A7C15ULL;
  if (!write_filler(out, before, &filler_state)) return 1;

  std::vector<std::uint8_t> record(kFaceRecordSize);
  std::uint64_t state = 0x2545F4914F6CDD1DULL;
  std::uint64_t run_left = 0;
  std::uint64_t runs = 0;
  std::uint64_t k = 0;
  for (std::uint64_t i = 0; i < faces; ++i) {
    if (layout == Layout::kRandom) {
      // Each name once in the first `distinct` faces, then random picks.
      k = i < distinct ? i : next_random(&state) % distinct;
    } else if (run_left == 0) {
      // Each name for the first `distinct` runs, then random picks.
      k = runs < distinct ? runs : next_random(&state) % distinct;
      run_left = 1 + next_random(&state) % kLongestRun;
      ++runs;
    }
    if (run_left > 0) --run_left;
    const std::string name = vocabulary_name(k);
    std::memset(record.data(), 0, kNameFieldSize);
    std::memcpy(record.data(), name.data(), name.size());
    for (std::size_t b = kNameFieldSize; b < kFaceRecordSize; ++b) {
      record[b] = static_cast<std::uint8_t>(i + b);
    }
    (void)std::fwrite(record.data(), 1, record.size(), out);
  }
  if (!write_filler(out, after, &filler_state)) return 1;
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
  if ((argc == 5 || argc == 6) && std::strcmp(argv[1], "map") == 0) {
    Layout layout = Layout::kRandom;
    if (argc == 6) {
      const std::string name = argv[5];
      if (name == "runs") {
        layout = Layout::kRuns;
      } else if (name == "shipped") {
        layout = Layout::kShipped;
      } else if (name != "random") {
        return 2;
      }
    }
    return write_map(argv[2], std::strtoull(argv[3], nullptr, 10),
                     std::strtoull(argv[4], nullptr, 10), layout);
  }
  if (argc == 5 && std::strcmp(argv[1], "swaps") == 0) {
    return write_swaps(argv[2], std::strtoull(argv[3], nullptr, 10), argv[4]);
  }
  (void)std::fputs(
      "usage: gen_map map <out.bsp> <faces> <distinct> [random|runs|shipped] | swaps <out.txt> "
      "<pairs> "
      "self|cycle|sparse\n",
      stderr);
  return 2;
}
