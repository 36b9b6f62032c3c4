// Texture names as every part of the tool stores them: a text ended by a NUL
// inside a fixed 64-byte field. Bytes after the first NUL are no part of the
// name. A field with no NUL at all is read as a name of all 64 bytes; such a
// name can be counted and printed but never stored as a new name.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "map/bsp_format.h"

namespace skarnel {

using TextureName = std::array<std::uint8_t, kNameFieldSize>;

// Length of the name held in a 64-byte field: the position of its first NUL,
// or 64 when there is none. Never reads past the field.
std::size_t name_length(const std::uint8_t* field);

// Exact equality: same bytes up to and including the terminator.
bool names_equal(const std::uint8_t* a, const std::uint8_t* b);

// Unsigned byte order in which the terminator is the smallest byte, so a
// prefix sorts first. Returns exactly -1, 0 or +1.
int compare_names(const std::uint8_t* a, const std::uint8_t* b);

// Hash of the name's bytes (the terminator and what follows it take no part).
std::uint64_t name_hash(const std::uint8_t* field, std::size_t length);

// Stores text as a name: the field is zeroed, then the text is copied in.
// Returns false, leaving the field untouched, if the text does not fit with
// its terminator (more than 63 bytes).
bool store_name(TextureName* name, std::string_view text);

std::string_view name_text(const std::uint8_t* field);

}  // namespace skarnel
