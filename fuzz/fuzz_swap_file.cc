// Arbitrary bytes as a swap file. Every stored name must end with a NUL inside its field, and no
// more pairs than line reads may be stored. The same bytes are also read after a UTF-16 mark, so
// that every unit sequence, lone surrogates among them, reaches the conversion; and text that is
// UTF-8 must give the same list read as it is, after a UTF-8 mark, and as UTF-16 of either byte
// order.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "map/bsp_format.h"
#include "textures/name_escape.h"
#include "textures/swap_file.h"

namespace {

skarnel::SwapList read_list(std::string_view bytes) {
  std::size_t offset = 0;
  const skarnel::ByteSource source = [&](std::uint8_t* buffer, std::size_t room) {
    const std::size_t piece = std::min(bytes.size() - offset, room);
    if (piece > 0) std::memcpy(buffer, bytes.data() + offset, piece);
    offset += piece;
    return piece;
  };
  skarnel::SwapList list;
  skarnel::read_swap_pairs(source, bytes.size(), &list);
  return list;
}

void check_list(const skarnel::SwapList& list, std::string_view text) {
  if (list.places.size() != list.pairs.size()) std::abort();
  if (list.failure != skarnel::SwapReadFailure::kNone &&
      (!list.pairs.empty() || !list.lines_without_pair.empty())) {
    std::abort();
  }
  // A UTF-16 unit gives at most 3 bytes of UTF-8, so a line read holds at
  // least a third as many units.
  const std::size_t line_reads =
      3 * (text.size() / skarnel::kMaxLineRead + 1) +
      static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
  if (list.pairs.size() > line_reads) std::abort();
  std::int64_t last_place = 0;
  for (std::size_t i = 0; i < list.pairs.size(); ++i) {
    const skarnel::SwapPair& pair = list.pairs[i];
    if (skarnel::name_length(pair.from.data()) > skarnel::kMaxNameLength ||
        skarnel::name_length(pair.to.data()) > skarnel::kMaxNameLength ||
        skarnel::name_length(pair.from.data()) == 0 || skarnel::name_length(pair.to.data()) == 0) {
      std::abort();
    }
    if (list.places[i] < last_place || list.places[i] < 1) std::abort();
    last_place = list.places[i];
  }
  std::int64_t last_line = 0;
  for (const skarnel::LineRun& run : list.lines_without_pair) {
    if (run.first <= last_line || run.last < run.first) std::abort();
    last_line = run.last;
  }
}

bool same_lists(const skarnel::SwapList& a, const skarnel::SwapList& b) {
  if (a.pairs.size() != b.pairs.size() || a.places != b.places || a.failure != b.failure ||
      a.lines_without_pair.size() != b.lines_without_pair.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.pairs.size(); ++i) {
    if (a.pairs[i].from != b.pairs[i].from || a.pairs[i].to != b.pairs[i].to) return false;
  }
  for (std::size_t i = 0; i < a.lines_without_pair.size(); ++i) {
    if (a.lines_without_pair[i].first != b.lines_without_pair[i].first ||
        a.lines_without_pair[i].last != b.lines_without_pair[i].last) {
      return false;
    }
  }
  return true;
}

// Well-formed UTF-8 as UTF-16 of one byte order, after its mark.
std::string to_utf16(std::string_view text, bool little) {
  std::string out = little ? "\xFF\xFE" : "\xFE\xFF";
  const auto put = [&out, little](std::uint32_t unit) {
    const auto low = static_cast<char>(unit & 0xFFU);
    const auto high = static_cast<char>(unit >> 8U);
    out += little ? std::string{low, high} : std::string{high, low};
  };
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = skarnel::utf8_sequence_length(text, at);
    const auto lead = static_cast<std::uint8_t>(text[at]);
    std::uint32_t code = length == 1 ? lead : lead & (0xFFU >> (length + 1));
    for (std::size_t k = 1; k < length; ++k) {
      code = (code << 6U) | (static_cast<std::uint8_t>(text[at + k]) & 0x3FU);
    }
    if (code >= 0x10000U) {
      put(0xD800U + ((code - 0x10000U) >> 10U));
      put(0xDC00U + ((code - 0x10000U) & 0x3FFU));
    } else {
      put(code);
    }
    at += length;
  }
  return out;
}

bool begins_with_a_mark(std::string_view text) {
  return text.substr(0, 3) == "\xEF\xBB\xBF" || text.substr(0, 2) == "\xFF\xFE" ||
         text.substr(0, 2) == "\xFE\xFF";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const skarnel::SwapList plain = read_list(text);
  check_list(plain, text);
  if (plain.failure != skarnel::SwapReadFailure::kNone && !begins_with_a_mark(text)) std::abort();

  // The bytes as UTF-16 units of either order.
  for (const char* mark : {"\xFF\xFE", "\xFE\xFF"}) {
    const std::string marked = std::string(mark) + std::string(text);
    check_list(read_list(marked), marked);
  }
  if (begins_with_a_mark(text)) return 0;
  const std::string with_mark = "\xEF\xBB\xBF" + std::string(text);
  if (!same_lists(read_list(with_mark), plain)) std::abort();
  if (!skarnel::is_valid_utf8(text)) return 0;
  for (const bool little : {true, false}) {
    if (!same_lists(read_list(to_utf16(text, little)), plain)) std::abort();
  }
  return 0;
}
