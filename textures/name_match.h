// How a pair's `from` is matched against a face's name: whole or as the
// name's beginning (--prefix), and whether case counts (--ignore-case).
// Only the ASCII letters fold: A to Z match a to z, and every other byte
// matches only itself, so no locale and no UTF-8 rule takes part.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace skarnel {

enum class NameCase { kExact, kIgnoreCase };

enum class PairMatch {
  kWholeName,  // the face's name equals `from`; it becomes `to`
  kPrefix,     // the face's name begins with `from`; it becomes `to` and the rest
};

inline std::uint8_t fold_ascii(std::uint8_t byte) {
  return byte >= 'A' && byte <= 'Z' ? static_cast<std::uint8_t>(byte - 'A' + 'a') : byte;
}

// `text` as it is matched under `name_case`.
inline std::string matched_form(std::string_view text, NameCase name_case) {
  std::string form(text);
  if (name_case == NameCase::kIgnoreCase) {
    for (char& byte : form) byte = static_cast<char>(fold_ascii(static_cast<std::uint8_t>(byte)));
  }
  return form;
}

}  // namespace skarnel
