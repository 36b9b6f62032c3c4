// Arbitrary bytes as a name: the TSV field must hold no byte that ends a
// field or a row and must decode to the same bytes; the JSON member must be
// valid UTF-8 with no raw control byte. The bytes are also decoded as a TSV
// field, which must either be refused or give no more bytes than it holds.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tests/tsv_decode.h"
#include "textures/name_escape.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::string field;
  skarnel::append_tsv_field(&field, bytes);
  if (field.find_first_of(std::string_view("\t\n\r\0", 4)) != std::string::npos) std::abort();
  std::string back;
  if (!skarnel::testing::decode_tsv_field(field, &back) || back != bytes) std::abort();

  std::string json;
  skarnel::append_json_member(&json, "k", bytes);
  if (!skarnel::is_valid_utf8(json)) std::abort();
  for (const char byte : json) {
    if (static_cast<std::uint8_t>(byte) < 0x20) std::abort();
  }

  std::string decoded;
  if (skarnel::testing::decode_tsv_field(bytes, &decoded) && decoded.size() > bytes.size()) {
    std::abort();
  }
  return 0;
}
