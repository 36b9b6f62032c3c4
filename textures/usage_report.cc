#include "textures/usage_report.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string>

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

void UsageTally::add_name(const std::uint8_t* padded, std::uint64_t hash, std::uint32_t uses) {
  SeenName& seen = names_.emplace_back();
  std::memcpy(seen.name.data(), padded, kNameFieldSize);
  index_.insert(hash, static_cast<std::uint32_t>(names_.size() - 1), uses);
}

void UsageTally::add_faces(const std::uint8_t* records, std::size_t count) {
  const auto name_of = [this](std::uint32_t row) { return names_[row].name.data(); };
  walk_faces(
      records, count, index_, [this](std::uint32_t row) { __builtin_prefetch(&names_[row]); },
      [&](const std::uint8_t* /*field*/, const std::uint8_t* padded, std::uint64_t hash) {
        if (NameSlot* slot = index_.find(padded, hash, name_of)) {
          ++slot->count;
        } else {
          add_name(padded, hash, 1);
        }
      });
}

void UsageTally::merge(const UsageTally& other) {
  const auto name_of = [this](std::uint32_t row) { return names_[row].name.data(); };
  other.index_.for_each_slot([&](const NameSlot& theirs) {
    const std::uint8_t* name = other.names_[theirs.entry()].name.data();
    if (NameSlot* slot = index_.find(name, theirs.hash, name_of)) {
      slot->count += theirs.count;
    } else {
      add_name(name, theirs.hash, theirs.count);
    }
  });
}

namespace {

struct SortKey {
  std::uint64_t first;
  std::uint64_t second;
  std::uint32_t row;
};

// Sorts `keys` by the sixteen bytes of their names from `at`, then each run
// that ties there by the next sixteen, and so on to the end of the field.
// The fields are zero after their names and zero is the smallest byte, so
// this is the order of compare_names. Names at random addresses are read
// once per round, to make the keys, and never inside the sort.
template <typename NameOf>
void sort_from(SortKey* begin, SortKey* end, std::size_t at, NameOf name_of) {
  for (SortKey* key = begin; key != end; ++key) {
    key->first = prefix_at(name_of(key->row), at);
    key->second = prefix_at(name_of(key->row), at + kPrefixBytes);
  }
  std::sort(begin, end, [](const SortKey& a, const SortKey& b) {
    return a.first != b.first ? a.first < b.first : a.second < b.second;
  });
  const std::size_t next = at + 2 * kPrefixBytes;
  if (next >= kNameFieldSize) return;  // distinct fields differ before here
  for (SortKey* run = begin; run != end;) {
    SortKey* run_end = run + 1;
    while (run_end != end && run_end->first == run->first && run_end->second == run->second) {
      ++run_end;
    }
    if (run_end - run > 1) sort_from(run, run_end, next, name_of);
    run = run_end;
  }
}

}  // namespace

TallyRows UsageTally::sorted_rows() const {
  // Most names share a prefix (a texture folder); the sort starts after it.
  std::size_t shared = kNameFieldSize;
  for (const SeenName& seen : names_) {
    std::size_t same = 0;
    while (same < shared && seen.name[same] == names_.front().name[same]) ++same;
    shared = same;
  }
  std::vector<std::uint32_t> uses(names_.size());
  index_.for_each_slot([&uses](const NameSlot& slot) { uses[slot.entry()] = slot.count; });
  std::vector<SortKey> keys(names_.size());
  for (std::size_t row = 0; row < names_.size(); ++row) {
    keys[row].row = static_cast<std::uint32_t>(row);
  }
  const auto name_of = [this](std::uint32_t row) -> const TextureName& { return names_[row].name; };
  sort_from(keys.data(), keys.data() + keys.size(), shared, name_of);
  // The names are read in sorted order, a few rows ahead of the copy.
  constexpr std::size_t kAhead = 8;
  TallyRows rows(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i + kAhead < keys.size()) __builtin_prefetch(&names_[keys[i + kAhead].row]);
    rows[i].name = names_[keys[i].row].name;
    rows[i].uses = static_cast<std::int32_t>(uses[keys[i].row]);
  }
  return rows;
}

void print_texture_table(std::FILE* out, const TallyRows& rows, std::string_view last_line) {
  std::string text;
  text.append("\n\n");
  text.append(kHeaderLine);
  text.append(kOpeningRule);
  for (const TextureTally& tally : rows) {
    // Written in pieces, so that a million names do not make one huge text.
    if (text.size() >= kWritePiece) {
      (void)std::fwrite(text.data(), 1, text.size(), out);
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
  text.append(last_line);
  (void)std::fwrite(text.data(), 1, text.size(), out);
}

void print_texture_usage_report(std::FILE* out, const TallyRows& rows, std::int64_t face_count) {
  std::string total = "Total of ";
  append_number(&total, static_cast<std::int64_t>(rows.size()));
  total.append(" textures used in ");
  append_number(&total, face_count);
  total.append(" faces\n");
  print_texture_table(out, rows, total);
}

}  // namespace skarnel
