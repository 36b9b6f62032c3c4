/*
 * Runs script texts through read_material_script and compares both parts of each result: the
 * materials, in order, and the fault, if there is one. A table drives the small grammar cases, and
 * a separate test builds one very deep script. When materials differ, GoogleTest prints them
 * through PrintTo, which it finds by argument-dependent lookup, so that function stays outside the
 * unnamed namespace.
 */
#include "textures/material_script.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace skarnel {

// How a failed comparison shows a material.
void PrintTo(const Material& material, std::ostream* out) {
  *out << material.name << " {";
  for (const std::string& image : material.images) *out << " " << image;
  *out << " }";
}

namespace {

// A case with a fault still lists materials: the blocks closed before the fault are kept, and
// nothing after it is read.
struct ScriptCase {
  const char* what;
  std::string text;
  std::vector<Material> materials;
  std::optional<ScriptFaultAt> fault;
};

TEST(MaterialScript, NamesImagesAndFaults) {
  const std::vector<ScriptCase> cases = {
      {"a material with no stage",
       "textures/common/caulk\n{\n\tsurfaceparm nodraw\n}\n",
       {{"textures/common/caulk", {}}},
       std::nullopt},
      {"stages name images; $ and * are the engine's own",
       "textures/base/glow\n{\n  {\n    map $lightmap\n  }\n  {\n    map textures/base/glow.tga\n"
       "    blendFunc add\n  }\n  { clampmap textures/base/ring.tga }\n  { map *white }\n}\n",
       {{"textures/base/glow", {"textures/base/glow.tga", "textures/base/ring.tga"}}},
       std::nullopt},
      {"animmap: a frequency, then the images of its line",
       "fire\n{\n{\nAnimMap 10 f/1.tga f/2.tga f/1.tga\nrgbGen wave\n}\n}\n",
       {{"fire", {"f/1.tga", "f/2.tga"}}},
       std::nullopt},
      {"a keyword's image must be on its line", "a { { map\n b.tga } }", {{"a", {}}}, std::nullopt},
      {"keywords count only inside a stage",
       "a { map b.tga { MAP c.tga } }",
       {{"a", {"c.tga"}}},
       std::nullopt},
      {"braces stand alone, blocks nest deeper",
       "a{{{map x}}}b{}",
       {{"a", {"x"}}, {"b", {}}},
       std::nullopt},
      {"comments",
       "// a { comment\n/* and\n one } */ a { /* map\n x */ { map y // z\n } }\nb // c\n{}",
       {{"a", {"y"}}, {"b", {}}},
       std::nullopt},
      {"a comment begins where a token could: a//b is a name",
       "a//b { }",
       {{"a//b", {}}},
       std::nullopt},
      {"white space is every byte up to a space",
       std::string("a\0{\x01}\x7F", 6) + "{}",
       {{"a", {}}, {"\x7F", {}}},
       std::nullopt},
      {"empty", "", {}, std::nullopt},
      {"an unclosed comment",
       "a {}\n/* b {}\n",
       {{"a", {}}},
       ScriptFaultAt{ScriptFault::kUnclosedComment, 2}},
      {"an unclosed block",
       "a {}\nb {\n{\n}\n",
       {{"a", {}}},
       ScriptFaultAt{ScriptFault::kUnclosedBlock, 5}},
      {"a stray close", "a {}\n}\nb {}", {{"a", {}}}, ScriptFaultAt{ScriptFault::kStrayClose, 2}},
      {"a name with no block", "a\nb {}", {}, ScriptFaultAt{ScriptFault::kNameWithoutBlock, 1}},
      {"a name at the end",
       "a {}\n\nb\n",
       {{"a", {}}},
       ScriptFaultAt{ScriptFault::kNameWithoutBlock, 3}},
      {"a block with no name",
       "a {}\n{}",
       {{"a", {}}},
       ScriptFaultAt{ScriptFault::kBlockWithoutName, 2}},
  };
  for (const ScriptCase& c : cases) {
    SCOPED_TRACE(c.what);
    const MaterialScript script = read_material_script(c.text);
    EXPECT_EQ(script.materials, c.materials);
    EXPECT_EQ(script.fault, c.fault);
  }
}

TEST(MaterialScript, NestsDeeperThanAnyStackWould) {
  const std::size_t depth = 1000000;
  // The keyword sits inside a million open blocks, so a reader that recursed once for each brace
  // would need as many stack frames. The first brace opens the material and the rest nest within
  // it, so x still counts as its image.
  const std::string text = "deep " + std::string(depth, '{') + "map x" + std::string(depth, '}');
  const MaterialScript script = read_material_script(text);
  EXPECT_EQ(script.fault, std::nullopt);
  EXPECT_EQ(script.materials, (std::vector<Material>{{"deep", {"x"}}}));
}

}  // namespace
}  // namespace skarnel
