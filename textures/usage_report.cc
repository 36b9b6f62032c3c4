#include "textures/usage_report.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstring>
#include <string>

#include "console/console_stream.h"
#include "map/bsp_format.h"
#include "textures/threads.h"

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
// Fewer rows than this per thread are sorted on one.
constexpr std::size_t kRowsPerSortThread = 16384;
constexpr std::size_t kSortSample = 1024;
// Fewer names than this (under 200 KiB with their index slots, which a
// core's second-level cache holds) are counted without looking ahead
// where the faces come in runs.
constexpr std::size_t kCachedNames = 2048;

std::uint64_t byte_swapped(std::uint64_t value) {
#if defined(__GNUC__)
  return __builtin_bswap64(value);
#else
  std::uint64_t swapped = 0;
  for (std::size_t b = 0; b < kPrefixBytes; ++b)
    swapped = swapped << 8U | ((value >> (8 * b)) & 0xFFU);
  return swapped;
#endif
}

void append_number(std::string* line, std::int64_t value) {
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  line->append(digits, result.ptr);
}

// Eight bytes of a name from `at` as one number whose order is theirs (the
// first byte the highest), zeros past the field's end: one load and a byte
// swap where the eight bytes lie inside the field.
std::uint64_t prefix_at(const TextureName& name, std::size_t at) {
  std::array<std::uint8_t, kPrefixBytes> bytes{};
  if (at + kPrefixBytes <= kNameFieldSize) {
    std::memcpy(bytes.data(), name.data() + at, kPrefixBytes);
  } else if (at < kNameFieldSize) {
    std::memcpy(bytes.data(), name.data() + at, kNameFieldSize - at);
  }
  std::uint64_t prefix = 0;
  std::memcpy(&prefix, bytes.data(), kPrefixBytes);
  if constexpr (std::endian::native == std::endian::little) prefix = byte_swapped(prefix);
  return prefix;
}

}  // namespace

NameSlot* UsageTally::add_name(const std::uint8_t* padded, std::uint64_t hash, std::uint32_t uses) {
  SeenName& seen = names_.emplace_back();
  std::memcpy(seen.name.data(), padded, kNameFieldSize);
  NameSlot* slot = index_.insert(hash, static_cast<std::uint32_t>(names_.size() - 1), uses);
  if (!merged_.empty()) merged_.push_back(0);
  return slot;
}

void UsageTally::add_faces(const std::uint8_t* records, std::size_t count) {
  TextureName scratch;
  const auto name_of = [this](std::uint32_t row) { return names_[row].name.data(); };
  // The slot of the last face looked up; a face with the same field as the
  // one before adds to it. Every insert returns the slot it filled, so the
  // pointer is never one that an insert moved.
  NameSlot* last = nullptr;
  const auto visit = [&](const std::uint8_t* field, std::uint64_t hash) {
    const FieldMatch match = match_field(index_, field, hash, name_of, &scratch);
    if (match.slot != nullptr) {
      last = match.slot;
      ++last->count;
    } else {
      last = add_name(match.field, match.hash, 1);
    }
  };
  // Faces that repeat the one before them, counted to choose the next
  // chunk's walk.
  std::size_t repeats = 0;
  if (names_.size() >= kCachedNames || !in_runs_) {
    walk_face_runs(
        records, count, index_, [this](std::uint32_t row) { __builtin_prefetch(&names_[row]); },
        visit,
        [&] {
          ++last->count;
          ++repeats;
        });
  } else {
    // With a table this small and faces in runs, most faces cost one
    // compare with the face before, and asking for slots and names ahead
    // costs more than it saves: each face is looked up as it comes. (In
    // random order, asking ahead pays even here.)
    const std::uint8_t* previous = nullptr;
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint8_t* field = records + i * kFaceRecordSize + kFaceNameOffset;
      if (previous != nullptr && fields_equal(field, previous)) {
        ++last->count;
        ++repeats;
      } else {
        visit(field, hash_field(field));
      }
      previous = field;
    }
  }
  in_runs_ = 2 * repeats >= count;
}

void UsageTally::merge(const UsageTally& other) {
  const auto name_of = [this](std::uint32_t row) { return names_[row].name.data(); };
  // Each of the other's names costs a lookup here, whose places in memory
  // (its own name and count, the slot here, the name it points at) are
  // asked for ahead, as the face walk does: kMergeAhead slots ahead the
  // other's name and count and the slot here, half as far ahead the name
  // that slot holds.
  constexpr std::size_t kMergeAhead = 64;
  merged_.resize(names_.size());
  const std::size_t slots = other.index_.slot_count();
  for (std::size_t at = 0; at < slots; ++at) {
    if (at + kMergeAhead < slots) {
      const NameSlot& ahead = other.index_.slot_at(at + kMergeAhead);
      if (ahead.entry_plus_one != 0) {
        __builtin_prefetch(&other.names_[ahead.entry()]);
        if (!other.merged_.empty()) __builtin_prefetch(&other.merged_[ahead.entry()]);
        index_.prefetch_slot(ahead.hash);
      }
    }
    if (at + kMergeAhead / 2 < slots) {
      const NameSlot& near = other.index_.slot_at(at + kMergeAhead / 2);
      std::uint32_t entry = 0;
      if (near.entry_plus_one != 0 && index_.likely_entry(near.hash, &entry)) {
        __builtin_prefetch(&names_[entry]);
      }
    }
    const NameSlot& theirs = other.index_.slot_at(at);
    if (theirs.entry_plus_one == 0) continue;
    const std::uint8_t* name = other.names_[theirs.entry()].name.data();
    const std::uint64_t uses = theirs.count + other.merged_count(theirs.entry());
    if (NameSlot* slot = index_.find(name, theirs.hash, name_of)) {
      merged_[slot->entry()] += uses;
    } else {
      add_name(name, theirs.hash, 0);
      merged_.resize(names_.size());  // a first name: merged_ was empty
      merged_.back() = uses;
    }
  }
}

namespace {

struct SortKey {
  std::uint64_t first;
  std::uint64_t second;
  std::uint32_t row;
};

constexpr std::size_t kKeyBytes = 2 * kPrefixBytes;
constexpr std::size_t kByteValues = 256;
// Fewer keys than this are sorted by comparing them whole.
constexpr std::ptrdiff_t kRadixSmallest = 64;

bool key_less(const SortKey& a, const SortKey& b) {
  return a.first != b.first ? a.first < b.first : a.second < b.second;
}

// Byte `at` (0 to 15) of a key's sixteen, the first the highest.
std::size_t key_byte(const SortKey& key, std::size_t at) {
  const std::uint64_t half = at < kPrefixBytes ? key.first : key.second;
  return static_cast<std::size_t>((half >> (8 * (kPrefixBytes - 1 - at % kPrefixBytes))) & 0xFFU);
}

// The first of the sixteen bytes, from `at` on, in which the keys are not
// all alike; kKeyBytes where they are alike in all.
std::size_t first_unlike_byte(const SortKey* begin, const SortKey* end, std::size_t at) {
  std::uint64_t first = 0;
  std::uint64_t second = 0;
  for (const SortKey* key = begin; key != end; ++key) {
    first |= key->first ^ begin->first;
    second |= key->second ^ begin->second;
  }
  const std::size_t unlike =
      first != 0    ? static_cast<std::size_t>(std::countl_zero(first)) / 8
      : second != 0 ? kPrefixBytes + static_cast<std::size_t>(std::countl_zero(second)) / 8
                    : kKeyBytes;
  return std::max(unlike, at);
}

// Sorts keys by their sixteen bytes, in place, one byte at a time from
// `at` on (a radix sort from the highest byte): the keys are put in 256
// buckets by the first byte in which they are not all alike, then each
// bucket is sorted by its next bytes in the same way. A bucket of a few
// keys is sorted by whole compares. Keys that are equal in all sixteen
// bytes end in any order; the caller sorts those by the names' next bytes.
void radix_sort_keys(SortKey* begin, SortKey* end, std::size_t at) {
  if (end - begin < 2) return;
  if (end - begin < kRadixSmallest) {
    std::sort(begin, end, key_less);
    return;
  }
  at = first_unlike_byte(begin, end, at);
  if (at == kKeyBytes) return;
  std::array<std::size_t, kByteValues> counts{};
  // The buckets from `lowest` to `highest` are the only ones used.
  std::size_t lowest = kByteValues - 1;
  std::size_t highest = 0;
  for (const SortKey* key = begin; key != end; ++key) {
    const std::size_t value = key_byte(*key, at);
    ++counts[value];
    lowest = std::min(lowest, value);
    highest = std::max(highest, value);
  }
  // heads[v] is the next place to fill in bucket v, ends[v] its end.
  std::array<std::size_t, kByteValues> heads{};
  std::array<std::size_t, kByteValues> ends{};
  std::size_t start = 0;
  for (std::size_t value = lowest; value <= highest; ++value) {
    heads[value] = start;
    start += counts[value];
    ends[value] = start;
  }
  // Each key taken out of a place goes to its bucket, and the key it
  // displaces next, until one belongs where the first was taken.
  for (std::size_t value = lowest; value <= highest; ++value) {
    while (heads[value] < ends[value]) {
      SortKey key = begin[heads[value]];
      for (std::size_t its = key_byte(key, at); its != value; its = key_byte(key, at)) {
        std::swap(key, begin[heads[its]++]);
      }
      begin[heads[value]++] = key;
    }
  }
  start = 0;
  for (std::size_t value = lowest; value <= highest; ++value) {
    radix_sort_keys(begin + start, begin + start + counts[value], at + 1);
    start += counts[value];
  }
}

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
  radix_sort_keys(begin, end, 0);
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

TallyRows UsageTally::sorted_rows(unsigned threads) const {
  // Most names share a prefix (a texture folder); the sort starts after it.
  std::size_t shared = kNameFieldSize;
  for (const SeenName& seen : names_) {
    shared = std::min(shared, bytes_alike(seen.name.data(), names_.front().name.data()));
  }
  std::vector<std::uint64_t> uses(names_.size());
  index_.for_each_slot(
      [&](const NameSlot& slot) { uses[slot.entry()] = slot.count + merged_count(slot.entry()); });
  const auto name_of = [this](std::uint32_t row) -> const TextureName& { return names_[row].name; };

  // With several threads the rows are split by their first eight bytes
  // after the prefix into ranges of about equal size, split at values drawn
  // from a sample; every range is sorted on a thread of its own, and the
  // ranges follow one another in order.
  if (names_.size() < kRowsPerSortThread * 2) threads = 1;
  std::vector<std::uint64_t> splits;
  if (threads > 1) {
    const std::size_t step = names_.size() / kSortSample;
    std::vector<std::uint64_t> sample;
    for (std::size_t at = 0; at < kSortSample; ++at) {
      sample.push_back(prefix_at(name_of(static_cast<std::uint32_t>(at * step)), shared));
    }
    std::sort(sample.begin(), sample.end());
    for (unsigned part = 1; part < threads; ++part) {
      splits.push_back(sample[part * kSortSample / threads]);
    }
  }
  // A range holds the rows whose first key is at most its split; equal keys
  // fall in one range.
  const auto range_of = [&splits](std::uint64_t first) {
    return static_cast<std::size_t>(std::lower_bound(splits.begin(), splits.end(), first) -
                                    splits.begin());
  };
  // Counted two places on, so that one pass of sums makes starts[r + 1] the
  // start of range r, and the scatter below moves it to the start of r + 1.
  std::vector<std::size_t> starts(splits.size() + 3, 0);
  std::vector<std::uint64_t> firsts(names_.size());
  for (std::size_t row = 0; row < names_.size(); ++row) {
    firsts[row] = prefix_at(names_[row].name, shared);
    ++starts[range_of(firsts[row]) + 2];
  }
  for (std::size_t part = 2; part < starts.size(); ++part) starts[part] += starts[part - 1];
  std::vector<SortKey> keys(names_.size());
  for (std::size_t row = 0; row < names_.size(); ++row) {
    keys[starts[range_of(firsts[row]) + 1]++] = {firsts[row], 0, static_cast<std::uint32_t>(row)};
  }
  // starts[part] is now where range `part` begins.
  TallyRows rows(keys.size());
  const auto sort_range = [&](std::size_t part) {
    SortKey* begin = keys.data() + starts[part];
    SortKey* end = keys.data() + starts[part + 1];
    sort_from(begin, end, shared, name_of);
    // The names are read in sorted order, a few rows ahead of the copy.
    constexpr std::size_t kAhead = 8;
    for (std::size_t i = starts[part]; i < starts[part + 1]; ++i) {
      if (i + kAhead < starts[part + 1]) __builtin_prefetch(&names_[keys[i + kAhead].row]);
      rows[i].name = names_[keys[i].row].name;
      rows[i].uses = static_cast<std::int64_t>(uses[keys[i].row]);
    }
  };
  run_on_threads(splits.size() + 1, sort_range);
  return rows;
}

void print_texture_table(std::FILE* out, const TallyRows& rows, std::string_view last_line) {
  std::string text;
  text.append("\n\n");
  text.append(kHeaderLine);
  text.append(kOpeningRule);
  // Rows are written in pieces, so that a million names do not make one
  // huge text. Each is made in place in a piece's room: the name column
  // filled with spaces first (a name of 64 bytes, a field without a NUL,
  // fills it exactly), then the name over them, the rule and the count.
  constexpr std::string_view kRule = " | ";
  constexpr std::size_t kCountDigits = 20;  // an int64_t
  constexpr std::size_t kRowMost = kNameColumnWidth + kRule.size() + kCountDigits + 1;
  std::size_t used = text.size();
  text.resize(kWritePiece + kRowMost);
  for (const TextureTally& tally : rows) {
    if (used >= kWritePiece) {
      write_stream(out, std::string_view(text.data(), used));
      used = 0;
    }
    char* row = text.data() + used;
    std::memset(row, ' ', kNameColumnWidth);
    const std::string_view name = name_text(tally.name.data());
    std::memcpy(row, name.data(), name.size());
    char* at = row + kNameColumnWidth;
    std::memcpy(at, kRule.data(), kRule.size());
    at = std::to_chars(at + kRule.size(), row + kRowMost, tally.uses).ptr;
    *at++ = '\n';
    used = static_cast<std::size_t>(at - text.data());
  }
  text.resize(used);
  text.append(kClosingRule);
  text.append(last_line);
  write_stream(out, text);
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
