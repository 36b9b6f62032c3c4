// Arbitrary bytes as a material script. Every name and image must be a
// whole token (no white space, no brace, never empty), images unique within
// their material and none the engine's own, no more materials than opening
// braces, a fault on a line the text has, and the same result once more.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unordered_set>

#include "textures/material_script.h"

namespace {

bool whole_token(std::string_view token) {
  return !token.empty() && std::none_of(token.begin(), token.end(), [](char byte) {
    return static_cast<std::uint8_t>(byte) <= ' ' || byte == '{' || byte == '}';
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const skarnel::MaterialScript script = skarnel::read_material_script(text);
  const auto opened = static_cast<std::size_t>(std::count(text.begin(), text.end(), '{'));
  if (script.materials.size() > opened) std::abort();
  for (const skarnel::Material& material : script.materials) {
    if (!whole_token(material.name)) std::abort();
    std::unordered_set<std::string> images;
    for (const std::string& image : material.images) {
      if (!whole_token(image) || image.front() == '$' || image.front() == '*') std::abort();
      if (!images.insert(image).second) std::abort();
    }
  }
  if (script.fault) {
    const auto lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
    if (script.fault->line < 1 || script.fault->line > lines) std::abort();
  }
  const skarnel::MaterialScript again = skarnel::read_material_script(text);
  if (again.materials != script.materials || again.fault != script.fault) std::abort();
  return 0;
}
