#include "textures/usage_report.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string>

#include "files/console_stream.h"
#include "map/bsp_format.h"

namespace skarnel {
namespace {

constexpr std::string_view kHeaderLine =
    "Texture Name                                                     | Times Used\n";
constexpr std::string_view kOpeningRule =
    "------------------------------------------------------------------------------\n";
constexpr std::string_view kClosingRule = "---------------------------------------------\n";
constexpr std::size_t kNameColumnWidth = 64;
constexpr std::size_t kPrefixBytes = 8;
constexpr std::size_t kWritePiece = std::size_t{64} << 10U;

void append_number(std::string* line, std::int64_t value) {
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  line->append(digits, result.ptr);
}

// Eight bytes of a name from `at` as one number whose order is theirs.
std::uint64_t prefix_at(const TextureName& name, std::size_t at) {
  std::uint64_t prefix = 0;
  for (std::size_t b = 0; b < kPrefixBytes; ++b) {
    const std::size_t position = at + b;
    prefix = prefix << 8U | (position < kNameFieldSize ? name[position] : 0U);
  }
  return prefix;
}

}  // namespace

int compare_tallies(const TextureTally& a, const TextureTally& b) {
  return compare_names(a.name.data(), b.name.data());
}

void UsageTally::add_faces(const std::uint8_t* records, std::size_t count) {
  const auto name_of = [this](std::uint32_t row) { return names_[row].name.data(); };
  walk_faces(
      records, count, index_, [this](std::uint32_t row) { __builtin_prefetch(&names_[row]); },
      [&](const std::uint8_t* field, const NameKey& key) {
        const std::uint32_t row = index_.find(field, key, name_of);
        if (row != NameIndex::kNotFound) {
          ++uses_[row];
          return;
        }
        SeenName& seen = names_.emplace_back();
        seen.name.fill(0);
        std::memcpy(seen.name.data(), field, key.length);
        uses_.push_back(1);
        index_.insert(key, static_cast<std::uint32_t>(names_.size() - 1), name_of);
      });
}

TallyRows UsageTally::sorted_rows() const {
  // Rows are sorted by sixteen bytes that follow the prefix all names share,
  // which tells most names apart by two comparisons of numbers; only rows
  // equal there are compared whole. The fields are zero after their names
  // and zero is the smallest byte, so comparing whole fields gives the order
  // of compare_tallies.
  std::size_t shared = kNameFieldSize;
  for (const SeenName& seen : names_) {
    std::size_t same = 0;
    while (same < shared && seen.name[same] == names_.front().name[same]) ++same;
    shared = same;
  }
  struct SortKey {
    std::uint64_t first;
    std::uint64_t second;
    std::uint32_t row;
  };
  std::vector<SortKey> keys(names_.size());
  for (std::size_t row = 0; row < names_.size(); ++row) {
    keys[row] = {prefix_at(names_[row].name, shared),
                 prefix_at(names_[row].name, shared + kPrefixBytes),
                 static_cast<std::uint32_t>(row)};
  }
  std::sort(keys.begin(), keys.end(), [this](const SortKey& a, const SortKey& b) {
    if (a.first != b.first) return a.first < b.first;
    if (a.second != b.second) return a.second < b.second;
    return std::memcmp(names_[a.row].name.data(), names_[b.row].name.data(), kNameFieldSize) < 0;
  });
  TallyRows rows(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    rows[i].name = names_[keys[i].row].name;
    rows[i].uses = uses_[keys[i].row];
  }
  return rows;
}

TallyRows tally_texture_usage(const std::uint8_t* records, std::int32_t face_count) {
  UsageTally tally;
  tally.add_faces(records, static_cast<std::size_t>(face_count > 0 ? face_count : 0));
  return tally.sorted_rows();
}

void print_texture_usage_report(std::FILE* out, const TallyRows& rows, std::int64_t face_count) {
  std::string text;
  text.append("\n\n");
  text.append(kHeaderLine);
  text.append(kOpeningRule);
  for (const TextureTally& tally : rows) {
    // Written in pieces, so that a million names do not make one huge text.
    if (text.size() >= kWritePiece) {
      write_stream(out, text);
      text.clear();
    }
    const std::string_view name = name_text(tally.name.data());
    text.append(name);
    // A name of 64 bytes (a field without a NUL) fills the column exactly.
    if (name.size() < kNameColumnWidth) text.append(kNameColumnWidth - name.size(), ' ');
    text.append(" | ");
    append_number(&text, tally.uses);
    text.push_back('\n');
  }
  text.append(kClosingRule);
  text.append("Total of ");
  append_number(&text, static_cast<std::int64_t>(rows.size()));
  text.append(" textures used in ");
  append_number(&text, face_count);
  text.append(" faces\n");
  write_stream(out, text);
}

}  // namespace skarnel
