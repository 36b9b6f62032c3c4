/*
 * Orders and views names by the length name_length finds, and stores new ones zero-filled to the
 * end of the field.
 */
#include "textures/texture_name.h"

#include <cstring>

namespace skarnel {

int compare_names(const std::uint8_t* a, const std::uint8_t* b) {
  const std::size_t length_a = name_length(a);
  const std::size_t length_b = name_length(b);
  const std::size_t common = length_a < length_b ? length_a : length_b;
  const int order = std::memcmp(a, b, common);  // memcmp compares unsigned bytes
  if (order != 0) return order < 0 ? -1 : 1;
  if (length_a == length_b) return 0;
  return length_a < length_b ? -1 : 1;
}

bool store_name(TextureName* name, std::string_view text) {
  if (text.size() > kMaxNameLength) return false;
  name->fill(0);
  if (!text.empty()) std::memcpy(name->data(), text.data(), text.size());
  return true;
}

// The view points into `field` and lasts only as long as it; a full 64-byte name has no NUL after
// it.
std::string_view name_text(const std::uint8_t* field) {
  return {reinterpret_cast<const char*>(field), name_length(field)};
}

}  // namespace skarnel
