// The "-l" report: every distinct texture name of the map's faces with the
// number of faces that use it, in unsigned byte order.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string_view>
#include <vector>

#include "textures/huge_pages.h"
#include "textures/name_index.h"
#include "textures/texture_name.h"

namespace skarnel {

struct TextureTally {
  TextureName name;       // copied from the first face bearing it; zero after the name
  std::int64_t uses = 0;  // over many maps, more than 2^31 faces
};

using TallyRows = std::vector<TextureTally>;

// Counts the uses of each distinct name over face records given a chunk at
// a time. Its memory grows with the distinct names, not with the faces.
class UsageTally {
 public:
  UsageTally() : index_(0) {}
  void add_faces(const std::uint8_t* records, std::size_t count);
  // Adds the counts of `other`, a tally of other faces of the same map.
  void merge(const UsageTally& other);
  // One row per distinct name, in compare_names order; with `threads`
  // above 1, a large table is sorted in parts on that many threads.
  TallyRows sorted_rows(unsigned threads = 1) const;

 private:
  // A distinct name on a cache line of its own, zero after its last byte.
  struct alignas(64) SeenName {
    TextureName name;
  };
  // The name's count lives in its index slot, which is returned (valid
  // until the next insert).
  NameSlot* add_name(const std::uint8_t* padded, std::uint64_t hash, std::uint32_t uses);

  NameIndex index_;
  HugePageVector<SeenName> names_;
  std::uint64_t merged_count(std::uint32_t row) const { return merged_.empty() ? 0 : merged_[row]; }

  // What merges added, by row: the slots' 32-bit counts hold one map's
  // faces, and a tally of many maps can hold more than 2^32. Empty until
  // the first merge: a tally that only counts faces needs none.
  std::vector<std::uint64_t> merged_;
  // At least half the faces of the last chunk repeated the face before.
  bool in_runs_ = false;
};

// Writes the report table. Write errors are left on the stream for the
// caller to find with ferror/fflush.
void print_texture_usage_report(std::FILE* out, const TallyRows& rows, std::int64_t face_count);

// The same table with another last line (newline included) after the
// closing rule.
void print_texture_table(std::FILE* out, const TallyRows& rows, std::string_view last_line);

}  // namespace skarnel
