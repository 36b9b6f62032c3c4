// Reads a TSV field of the tool's output back into its bytes, as a script
// that reads --format=tsv would: the tests and the fuzzers check with it
// that every name comes back. The tool itself never reads TSV.
#pragma once

#include <string>
#include <string_view>

namespace skarnel::testing {

inline int hex_value(char digit) {
  if (digit >= '0' && digit <= '9') return digit - '0';
  if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
  if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
  return -1;
}

// Reverses append_tsv_field. Returns false, `*bytes` then unspecified, when
// `field` holds a backslash that starts none of the five escapes.
inline bool decode_tsv_field(std::string_view field, std::string* bytes) {
  bytes->clear();
  for (std::size_t at = 0; at < field.size(); ++at) {
    if (field[at] != '\\') {
      bytes->push_back(field[at]);
      continue;
    }
    if (++at == field.size()) return false;
    switch (field[at]) {
      case '\\':
        bytes->push_back('\\');
        break;
      case 't':
        bytes->push_back('\t');
        break;
      case 'n':
        bytes->push_back('\n');
        break;
      case 'r':
        bytes->push_back('\r');
        break;
      case 'x': {
        if (field.size() - at < 3) return false;  // 'x' and two digits
        const int high = hex_value(field[at + 1]);
        const int low = hex_value(field[at + 2]);
        if (high < 0 || low < 0) return false;
        bytes->push_back(static_cast<char>(high * 16 + low));
        at += 2;
        break;
      }
      default:
        return false;
    }
  }
  return true;
}

}  // namespace skarnel::testing
