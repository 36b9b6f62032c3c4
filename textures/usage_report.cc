#include "textures/usage_report.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string>

#include "map/bsp_format.h"

namespace skarnel {
namespace {

// One slot of the tally's open-addressing index: the first face that bore a
// name, and how many faces bear it. `first_face_plus_one` 0 marks a free slot.
struct TallySlot {
  std::uint32_t tag = 0;
  std::uint32_t first_face_plus_one = 0;
  std::int32_t uses = 0;
};

std::size_t slot_count_for(std::int32_t face_count) {
  // At most half full: every face could bear a name of its own.
  std::size_t slots = 16;
  while (slots < 2 * static_cast<std::size_t>(face_count)) slots *= 2;
  return slots;
}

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

std::vector<TextureTally> tally_texture_usage(const std::uint8_t* faces,
                                              std::int32_t face_count) {
  if (face_count <= 0) return {};
  const std::size_t slot_count = slot_count_for(face_count);
  const std::size_t mask = slot_count - 1;
  std::vector<TallySlot> slots(slot_count);
  std::size_t distinct = 0;

  for (std::int32_t face = 0; face < face_count; ++face) {
    const std::uint8_t* field = faces + static_cast<std::size_t>(face) * kFaceRecordSize;
    const std::size_t length = name_length(field);
    const std::uint64_t hash = name_hash(field, length);
    const auto tag = static_cast<std::uint32_t>(hash >> 32U);
    for (std::size_t at = static_cast<std::size_t>(hash) & mask;; at = (at + 1) & mask) {
      TallySlot& slot = slots[at];
      if (slot.first_face_plus_one == 0) {
        slot = {tag, static_cast<std::uint32_t>(face) + 1, 1};
        ++distinct;
        break;
      }
      if (slot.tag == tag) {
        const std::uint8_t* seen =
            faces + static_cast<std::size_t>(slot.first_face_plus_one - 1) * kFaceRecordSize;
        if (name_length(seen) == length && std::memcmp(seen, field, length) == 0) {
          ++slot.uses;
          break;
        }
      }
    }
  }

  std::vector<TextureTally> rows(distinct);
  std::size_t row = 0;
  for (const TallySlot& slot : slots) {
    if (slot.first_face_plus_one == 0) continue;
    const std::uint8_t* field =
        faces + static_cast<std::size_t>(slot.first_face_plus_one - 1) * kFaceRecordSize;
    TextureTally& tally = rows[row++];
    tally.name.fill(0);
    std::memcpy(tally.name.data(), field, name_length(field));
    tally.uses = slot.uses;
  }
  std::sort(rows.begin(), rows.end(), [](const TextureTally& a, const TextureTally& b) {
    return compare_tallies(a, b) < 0;
  });
  return rows;
}

void print_texture_usage_report(std::FILE* out, const std::vector<TextureTally>& rows,
                                std::int32_t face_count) {
  std::string text;
  text.append("\n\n");
  text.append(kHeaderLine);
  text.append(kOpeningRule);
  std::fwrite(text.data(), 1, text.size(), out);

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
    std::fwrite(line.data(), 1, line.size(), out);
  }

  text.clear();
  text.append(kClosingRule);
  text.append("Total of ");
  append_number(&text, static_cast<std::int64_t>(rows.size()));
  text.append(" textures used in ");
  append_number(&text, face_count);
  text.append(" faces\n");
  std::fwrite(text.data(), 1, text.size(), out);
}

}  // namespace skarnel
