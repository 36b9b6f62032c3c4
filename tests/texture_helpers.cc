/*
 * Gives tests in-memory forms of the tally, the swap run, the name order and the swap-file parser,
 * and builds zip archives as strings. The first group only adapts arguments: raw records with a
 * signed count go to UsageTally or PairIndex, and text reaches the parser through a callback that
 * hands it out in pieces. zip_bytes grows two strings side by side, local headers with contents
 * and directory entries, then joins them and appends the end records. The functions share no
 * state.
 */
#include "tests/texture_helpers.h"

#include <cstring>

#include "textures/replace.h"
#include "textures/swap_file.h"

namespace skarnel::testing {

TallyRows tally_texture_usage(const std::uint8_t* records, std::int32_t face_count) {
  UsageTally tally;
  // A negative count becomes 0 before the cast; cast as it stands, -1 would turn into the largest
  // size_t.
  tally.add_faces(records, static_cast<std::size_t>(face_count > 0 ? face_count : 0));
  return tally.sorted_rows();
}

std::int64_t apply_swaps(std::uint8_t* records, std::int32_t face_count,
                         const SwapList& command_line_list, const SwapList& swap_file_list,
                         const SwapList& default_swap_file_list) {
  if (face_count <= 0) return 0;
  PairIndex index(PairLists{PairList{&command_line_list, ""}, PairList{&swap_file_list, "f"},
                            PairList{&default_swap_file_list, "d"}});
  return index.apply(records, static_cast<std::size_t>(face_count));
}

int compare_tallies(const TextureTally& a, const TextureTally& b) {
  return compare_names(a.name.data(), b.name.data());
}

void parse_swap_text(std::string_view text, SwapList* list) {
  std::size_t offset = 0;
  const ByteSource source = [&](std::uint8_t* buffer, std::size_t size) {
    // The smaller of what is left and what was asked for, so neither the text nor the buffer is
    // overrun. With 5 bytes left and room for 4, successive calls give 4, 1 and then 0.
    const std::size_t piece = text.size() - offset < size ? text.size() - offset : size;
    std::memcpy(buffer, text.data() + offset, piece);
    offset += piece;
    return piece;
  };
  read_swap_pairs(source, text.size(), list);
}

namespace {

// Writes the low byte first: 0x04034B50 in 4 bytes gives 50 4B 03 04. Bits above the given width
// are dropped without notice, so the value must fit.
void put_le(std::string* out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) {
    out->push_back(static_cast<char>(value & 0xFFU));
    value >>= 8U;
  }
}

std::uint32_t crc32_of(std::string_view bytes) {
  std::uint32_t crc = 0xFFFFFFFFU;
  for (const char c : bytes) {
    crc ^= static_cast<std::uint8_t>(c);
    // The subtraction turns the low bit into a mask: 1 gives all ones and applies the polynomial,
    // 0 leaves only the shift.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1U) ^ (0xEDB88320U & (0U - (crc & 1U)));
  }
  return ~crc;
}

// The fields of the zip format that these archives use.
constexpr std::uint32_t kLocalHeader = 0x04034B50;
constexpr std::uint32_t kCentralHeader = 0x02014B50;
constexpr std::uint32_t kEndRecord = 0x06054B50;
constexpr std::uint32_t kZip64EndRecord = 0x06064B50;
constexpr std::uint32_t kZip64Locator = 0x07064B50;
constexpr std::uint16_t kVersion = 20;       // 2.0: folders, stored entries
constexpr std::uint16_t kZip64Version = 45;  // 4.5: Zip64
constexpr std::uint16_t kDosDate = 0x21;     // 1980-01-01
// Counts what follows the size field itself: 2 + 2 + 4 + 4 + 8 + 8 + 8 + 8 = 44.
constexpr std::uint64_t kZip64RecordSize = 44;
constexpr std::uint64_t kMaxEndRecordEntries = 0xFFFF;

}  // namespace

std::string zip_bytes(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string local;
  std::string central;
  for (const auto& entry : entries) {
    const std::string& path = entry.first;
    const std::string& bytes = entry.second;
    // Taken before the local header is appended, so that the directory entry points at the
    // header's first byte.
    const std::uint64_t offset = local.size();
    const std::uint32_t crc = crc32_of(bytes);
    const auto common = [&](std::string* out) {
      put_le(out, 0, 2);  // flags
      put_le(out, 0, 2);  // stored
      put_le(out, 0, 2);  // time
      put_le(out, kDosDate, 2);
      put_le(out, crc, 4);
      put_le(out, bytes.size(), 4);
      put_le(out, bytes.size(), 4);
      put_le(out, path.size(), 2);
      put_le(out, 0, 2);  // no extra field
    };
    put_le(&local, kLocalHeader, 4);
    put_le(&local, kVersion, 2);
    common(&local);
    local += path;
    local += bytes;
    put_le(&central, kCentralHeader, 4);
    put_le(&central, kVersion, 2);  // made by
    put_le(&central, kVersion, 2);  // needed
    common(&central);
    put_le(&central, 0, 2);                               // no comment
    put_le(&central, 0, 2);                               // disk
    put_le(&central, 0, 2);                               // internal attributes
    put_le(&central, path.ends_with('/') ? 0x10 : 0, 4);  // a folder's DOS attribute
    put_le(&central, offset, 4);
    central += path;
  }
  // With the local part in front, local.size() is also the offset of the central directory, which
  // the end records store.
  std::string zip = local + central;
  const bool zip64 = entries.size() > kMaxEndRecordEntries;
  if (zip64) {
    // The locator needs the start of the Zip64 record, so the position is kept before the
    // signature goes in.
    const std::uint64_t record_at = zip.size();
    put_le(&zip, kZip64EndRecord, 4);
    put_le(&zip, kZip64RecordSize, 8);
    put_le(&zip, kZip64Version, 2);
    put_le(&zip, kZip64Version, 2);
    put_le(&zip, 0, 4);
    put_le(&zip, 0, 4);
    put_le(&zip, entries.size(), 8);
    put_le(&zip, entries.size(), 8);
    put_le(&zip, central.size(), 8);
    put_le(&zip, local.size(), 8);
    put_le(&zip, kZip64Locator, 4);
    put_le(&zip, 0, 4);
    put_le(&zip, record_at, 8);
    put_le(&zip, 1, 4);
  }
  // The end record has 2 bytes for the count. 70,000 entries would be cut to 4,464, so 65,535 is
  // written instead and the Zip64 record holds the true number.
  const std::uint64_t count = zip64 ? kMaxEndRecordEntries : entries.size();
  put_le(&zip, kEndRecord, 4);
  put_le(&zip, 0, 2);
  put_le(&zip, 0, 2);
  put_le(&zip, count, 2);
  put_le(&zip, count, 2);
  put_le(&zip, central.size(), 4);
  put_le(&zip, local.size(), 4);
  put_le(&zip, 0, 2);  // no comment
  return zip;
}

}  // namespace skarnel::testing
