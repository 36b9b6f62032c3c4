#include "textures/texture_name.h"

#include <cstring>

namespace skarnel {

std::size_t name_length(const std::uint8_t* field) {
  const void* nul = std::memchr(field, 0, kNameFieldSize);
  if (nul == nullptr) return kNameFieldSize;
  return static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - field);
}

bool names_equal(const std::uint8_t* a, const std::uint8_t* b) {
  const std::size_t length = name_length(a);
  return length == name_length(b) && std::memcmp(a, b, length) == 0;
}

int compare_names(const std::uint8_t* a, const std::uint8_t* b) {
  const std::size_t length_a = name_length(a);
  const std::size_t length_b = name_length(b);
  const std::size_t common = length_a < length_b ? length_a : length_b;
  const int order = std::memcmp(a, b, common);  // memcmp compares unsigned bytes
  if (order != 0) return order < 0 ? -1 : 1;
  if (length_a == length_b) return 0;
  return length_a < length_b ? -1 : 1;
}

std::uint64_t name_hash(const std::uint8_t* field, std::size_t length) {
  constexpr std::uint64_t kMultiplier = 0x9E3779B97F4A7C15ULL;
  constexpr std::size_t kWord = sizeof(std::uint64_t);
  std::uint64_t hash = length * kMultiplier;
  std::size_t offset = 0;
  for (; offset + kWord <= length; offset += kWord) {
    std::uint64_t word = 0;
    std::memcpy(&word, field + offset, kWord);
    hash = (hash ^ word) * kMultiplier;
    hash ^= hash >> 32U;
  }
  if (offset < length) {
    std::uint64_t word = 0;
    std::memcpy(&word, field + offset, length - offset);
    hash = (hash ^ word) * kMultiplier;
    hash ^= hash >> 32U;
  }
  hash *= kMultiplier;
  return hash ^ (hash >> 29U);
}

bool store_name(TextureName* name, std::string_view text) {
  if (text.size() > kMaxNameLength) return false;
  name->fill(0);
  if (!text.empty()) std::memcpy(name->data(), text.data(), text.size());
  return true;
}

std::string_view name_text(const std::uint8_t* field) {
  return {reinterpret_cast<const char*>(field), name_length(field)};
}

}  // namespace skarnel
