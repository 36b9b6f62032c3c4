#include "map/run_files.h"

#include <array>
#include <chrono>
#include <random>

namespace skarnel {
namespace {

constexpr std::string_view kPrefix = ".skarnel-";
constexpr std::string_view kHexDigits = "0123456789abcdef";
constexpr std::string_view kIdChars =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

struct RoleSuffix {
  RunFileRole role;
  std::string_view suffix;
};
constexpr std::array<RoleSuffix, 7> kRoleSuffixes = {{
    {RunFileRole::kNewMap, ".new"},
    {RunFileRole::kBackupCopy, ".copy"},
    {RunFileRole::kOldBackup, ".old"},
    {RunFileRole::kKeptBackup, ".keep"},
    {RunFileRole::kJournal, ".journal"},
    {RunFileRole::kPointer, ".pointer"},
    {RunFileRole::kDraft, ".draft"},
}};

constexpr std::uint64_t kHashStart = 0xCBF29CE484222325ULL;  // FNV-1a, 64 bits
constexpr std::uint64_t kHashPrime = 0x100000001B3ULL;

void hash_bytes(std::uint64_t* hash, std::string_view bytes) {
  for (const char c : bytes) {
    *hash = (*hash ^ static_cast<std::uint8_t>(c)) * kHashPrime;
  }
  // A separator, so that ("ab", "c") and ("a", "bc") differ.
  *hash = (*hash ^ 0xFFU) * kHashPrime;
}

// Takes the low byte first whatever the machine's byte order. Eight bytes are hashed for every
// number, so no separator is needed.
void hash_number(std::uint64_t* hash, std::uint64_t number) {
  constexpr unsigned kByteBits = 8;
  for (unsigned shift = 0; shift < 64; shift += kByteBits) {
    *hash = (*hash ^ ((number >> shift) & 0xFFU)) * kHashPrime;
  }
}

bool all_of(std::string_view text, std::string_view allowed) {
  for (const char c : text) {
    if (allowed.find(c) == std::string_view::npos) return false;
  }
  return true;
}

}  // namespace

std::string run_file_name(std::string_view tag, std::string_view run, RunFileRole role) {
  std::string name(kPrefix);
  name.append(tag);
  name.push_back('-');
  name.append(run);
  for (const RoleSuffix& entry : kRoleSuffixes) {
    if (entry.role == role) name.append(entry.suffix);
  }
  return name;
}

std::optional<RunFileName> parse_run_file_name(std::string_view name) {
  if (name.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  name.remove_prefix(kPrefix.size());
  // The size is tested first to keep the index in range: 16 + 1 + 6 = 23 characters at least. A
  // name of exactly 23 passes here with an empty suffix, which matches no role below.
  if (name.size() < kRunTagLength + 1 + kRunIdLength || name[kRunTagLength] != '-') {
    return std::nullopt;
  }
  RunFileName parsed;
  parsed.tag = std::string(name.substr(0, kRunTagLength));
  parsed.run = std::string(name.substr(kRunTagLength + 1, kRunIdLength));
  if (!all_of(parsed.tag, kHexDigits) || !all_of(parsed.run, kIdChars)) return std::nullopt;
  const std::string_view suffix = name.substr(kRunTagLength + 1 + kRunIdLength);
  for (const RoleSuffix& entry : kRoleSuffixes) {
    if (entry.suffix == suffix) {
      parsed.role = entry.role;
      return parsed;
    }
  }
  return std::nullopt;
}

// The order of the hashed parts belongs to the name format. With another order, files of an
// earlier dead run would look like another map's, of which recovery removes only the new map.
std::string run_tag(const FileInfo& map_folder, std::string_view map_name,
                    const FileInfo& backup_folder, std::string_view backup_name) {
  std::uint64_t hash = kHashStart;
  hash_number(&hash, map_folder.device);
  hash_number(&hash, map_folder.inode);
  hash_bytes(&hash, map_name);
  hash_number(&hash, backup_folder.device);
  hash_number(&hash, backup_folder.inode);
  hash_bytes(&hash, backup_name);
  std::string tag(kRunTagLength, '0');
  // Filled from the last digit back, four bits at a time: 16 digits hold all 64 bits, leading
  // zeros included.
  for (std::size_t i = kRunTagLength; i > 0; --i) {
    tag[i - 1] = kHexDigits[hash & 0xFU];
    hash >>= 4U;
  }
  return tag;
}

std::string new_run_id() {
  // Names only need to differ from what is in the folder (a clash is tried
  // again), so the clock and a counter started at random will do.
  static std::uint64_t counter = std::random_device{}();
  std::uint64_t state =
      static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
      (++counter * 0x9E3779B97F4A7C15ULL);
  std::string id;
  // The state is mixed again before each character, so that a small step of the clock alters the
  // whole name.
  for (std::size_t i = 0; i < kRunIdLength; ++i) {
    state ^= state >> 33U;
    state *= 0xFF51AFD7ED558CCDULL;
    state ^= state >> 29U;
    id.push_back(kIdChars[static_cast<std::size_t>(state % kIdChars.size())]);
  }
  return id;
}

}  // namespace skarnel
