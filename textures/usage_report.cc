#include "textures/usage_report.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <string>

#include "map/bsp_format.h"
#include "map/huge_page_allocator.h"
#include "textures/face_lookup.h"

namespace skarnel {
namespace {

// The tally's index: open addressing over the rows found so far, kept at
// most half full. It grows with the number of distinct names rather than
// being sized for the worst case of one name per face, so that index and
// rows stay small enough to live in the cache on maps of millions of faces.
struct TallySlot {
  std::uint32_t tag = 0;
  std::uint32_t row_plus_one = 0;  // 0 marks a free slot
};

constexpr std::size_t kFirstSlotCount = 1024;

// A distinct name on a cache line of its own, zero after its last byte.
struct alignas(64) SeenName {
  TextureName name;
};

class TallyIndex {
 public:
  TallyIndex() : slots_(kFirstSlotCount), mask_(kFirstSlotCount - 1) {}

  void prefetch_slot(const NameKey& key) const {
    __builtin_prefetch(&slots_[static_cast<std::size_t>(key.hash) & mask_]);
  }

  void prefetch_entry(const NameKey& key) const {
    const TallySlot& slot = slots_[static_cast<std::size_t>(key.hash) & mask_];
    if (slot.row_plus_one != 0) __builtin_prefetch(&names_[slot.row_plus_one - 1]);
  }

  // Counts one more use of the name in `field`.
  void count(const std::uint8_t* field, const NameKey& key) {
    const std::size_t length = key.length;
    const auto tag = static_cast<std::uint32_t>(key.hash >> 32U);
    for (std::size_t at = static_cast<std::size_t>(key.hash) & mask_;; at = (at + 1) & mask_) {
      TallySlot& slot = slots_[at];
      if (slot.row_plus_one == 0) {
        SeenName& seen = names_.emplace_back();
        seen.name.fill(0);
        std::memcpy(seen.name.data(), field, length);
        uses_.push_back(1);
        slot = {tag, static_cast<std::uint32_t>(names_.size())};
        if (2 * names_.size() > slots_.size()) grow();
        return;
      }
      if (slot.tag == tag) {
        if (same_name(field, length, names_[slot.row_plus_one - 1].name.data())) {
          ++uses_[slot.row_plus_one - 1];
          return;
        }
      }
    }
  }

  // The rows in byte order of their names.
  TallyRows sorted_rows() const {
    TallyRows rows(names_.size());
    for (std::size_t row = 0; row < rows.size(); ++row) {
      rows[row].name = names_[row].name;
      rows[row].uses = uses_[row];
    }
    // The names are zero after their last byte and zero is the smallest
    // byte, so comparing whole fields gives the order of compare_tallies.
    std::sort(rows.begin(), rows.end(), [](const TextureTally& a, const TextureTally& b) {
      return std::memcmp(a.name.data(), b.name.data(), kNameFieldSize) < 0;
    });
    return rows;
  }

 private:
  void grow() {
    Table<TallySlot> bigger(slots_.size() * 2);
    const std::size_t mask = bigger.size() - 1;
    for (std::size_t row = 0; row < names_.size(); ++row) {
      const std::uint64_t hash = name_key(names_[row].name.data()).hash;
      std::size_t at = static_cast<std::size_t>(hash) & mask;
      while (bigger[at].row_plus_one != 0) at = (at + 1) & mask;
      bigger[at] = {static_cast<std::uint32_t>(hash >> 32U), static_cast<std::uint32_t>(row + 1)};
    }
    slots_ = std::move(bigger);
    mask_ = mask;
  }

  template <typename T>
  using Table = std::vector<T, HugePageAllocator<T>>;

  Table<TallySlot> slots_;
  std::size_t mask_;
  Table<SeenName> names_;
  Table<std::int32_t> uses_;
};

constexpr std::string_view kHeaderLine =
    "Texture Name                                                     | Times Used\n";
constexpr std::string_view kOpeningRule =
    "------------------------------------------------------------------------------\n";
constexpr std::string_view kClosingRule = "---------------------------------------------\n";
constexpr std::size_t kNameColumnWidth = 64;

void append_number(std::string* line, std::int64_t value) {
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  line->append(digits, result.ptr);
}

}  // namespace

int compare_tallies(const TextureTally& a, const TextureTally& b) {
  return compare_names(a.name.data(), b.name.data());
}

TallyRows tally_texture_usage(const std::uint8_t* faces, std::int32_t face_count) {
  TallyIndex index;
  const auto count = static_cast<std::size_t>(face_count > 0 ? face_count : 0);
  for_each_face_key(faces, count, index, [&index](const std::uint8_t* field, const NameKey& key) {
    index.count(field, key);
  });
  return index.sorted_rows();
}

void print_texture_usage_report(std::FILE* out, const TallyRows& rows, std::int32_t face_count) {
  std::string text;
  text.append("\n\n");
  text.append(kHeaderLine);
  text.append(kOpeningRule);
  (void)std::fwrite(text.data(), 1, text.size(), out);

  std::string line;
  for (const TextureTally& tally : rows) {
    line.clear();
    const std::string_view name = name_text(tally.name.data());
    line.append(name);
    // A name of 64 bytes (a field without a NUL) fills the column exactly.
    if (name.size() < kNameColumnWidth) line.append(kNameColumnWidth - name.size(), ' ');
    line.append(" | ");
    append_number(&line, tally.uses);
    line.push_back('\n');
    (void)std::fwrite(line.data(), 1, line.size(), out);
  }

  text.clear();
  text.append(kClosingRule);
  text.append("Total of ");
  append_number(&text, static_cast<std::int64_t>(rows.size()));
  text.append(" textures used in ");
  append_number(&text, face_count);
  text.append(" faces\n");
  (void)std::fwrite(text.data(), 1, text.size(), out);
}

}  // namespace skarnel
