// Material scripts (scripts/*.shader in a texture set): a block
// `name { ... }` for each material, whose inner blocks name the images it
// draws. A name that a script defines needs no image of its own.
//
// The tokens: white space (every byte up to ' ', NUL included) separates
// them; `{` and `}` stand alone wherever they are; `//` where a token could
// begin comments out the rest of the line, and `/*` up to the next `*/`;
// every other run of bytes is a name. Blocks nest to any depth. Inside a
// material's inner blocks, `map` and `clampmap` name the image that follows
// on their line, `animmap` a frequency and then the images on the rest of
// its line (the keywords in any ASCII case); an image that begins with `$`
// or `*` is one the engine makes, not a file.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace skarnel {

struct Material {
  std::string name;
  std::vector<std::string> images;  // in script order, each once
  bool operator==(const Material&) const = default;
};

enum class ScriptFault {
  kUnclosedComment,   // a `/*` with no `*/` after it
  kUnclosedBlock,     // the script ends inside a block
  kStrayClose,        // a `}` outside every block
  kNameWithoutBlock,  // a name at the top that no `{` follows
  kBlockWithoutName,  // a `{` at the top that no name comes before
};

struct ScriptFaultAt {
  ScriptFault fault;
  std::size_t line;  // from 1, where the fault was found
  bool operator==(const ScriptFaultAt&) const = default;
};

struct MaterialScript {
  // The materials whose blocks closed before a fault, in script order.
  std::vector<Material> materials;
  std::optional<ScriptFaultAt> fault;
};

MaterialScript read_material_script(std::string_view text);

}  // namespace skarnel
