/*
 * Reads a material script in one pass and collects each top-level block's name with the images its
 * inner blocks refer to. The tokenizer hands out names and braces with their line numbers, and the
 * reader keeps a nesting depth, a name waiting for its block and what the next name on the line
 * should be. The first fault ends the reading, but materials already closed stay in the result.
 * Token names are views into the script text, copied only when a material stores them.
 */
#include "textures/material_script.h"

#include <cstdint>
#include <unordered_set>
#include <utility>

#include "textures/name_match.h"

namespace skarnel {
namespace {

struct Token {
  enum class Kind { kName, kOpen, kClose, kEnd, kUnclosedComment };
  Kind kind = Kind::kEnd;
  std::string_view text;  // a name's bytes
  std::size_t line = 1;
};

class Tokens {
 public:
  explicit Tokens(std::string_view text) : text_(text) {}

  Token next() {
    for (;;) {
      skip_white_space();
      if (at_ >= text_.size()) return {Token::Kind::kEnd, {}, line_};
      const std::string_view rest = text_.substr(at_);
      if (rest.starts_with("//")) {
        const std::size_t end = text_.find('\n', at_);
        // Stops on the newline itself, not after it, so that skipping white space counts the line.
        at_ = end == std::string_view::npos ? text_.size() : end;
        continue;
      }
      if (rest.starts_with("/*")) {
        const std::size_t opened_on = line_;
        const std::size_t end = text_.find("*/", at_ + 2);
        const std::size_t stop = end == std::string_view::npos ? text_.size() : end + 2;
        for (; at_ < stop; ++at_) {
          if (text_[at_] == '\n') ++line_;
        }
        if (end == std::string_view::npos) return {Token::Kind::kUnclosedComment, {}, opened_on};
        continue;
      }
      if (text_[at_] == '{' || text_[at_] == '}') {
        const Token::Kind kind = text_[at_] == '{' ? Token::Kind::kOpen : Token::Kind::kClose;
        ++at_;
        return {kind, {}, line_};
      }
      // Comment marks are looked for only where a token begins, so `a//b` is a single name.
      const std::size_t start = at_;
      while (at_ < text_.size() && !separates(text_[at_])) ++at_;
      return {Token::Kind::kName, text_.substr(start, at_ - start), line_};
    }
  }

 private:
  // The cast matters where char is signed: a byte such as 0xE9 would be negative there and pass
  // for white space.
  static bool white(char byte) { return static_cast<std::uint8_t>(byte) <= ' '; }
  static bool separates(char byte) { return white(byte) || byte == '{' || byte == '}'; }

  void skip_white_space() {
    for (; at_ < text_.size() && white(text_[at_]); ++at_) {
      if (text_[at_] == '\n') ++line_;
    }
  }

  std::string_view text_;
  std::size_t at_ = 0;
  std::size_t line_ = 1;
};

// Only `name` is folded, so `keyword` must be given in the folded form already.
bool is_keyword(std::string_view name, std::string_view keyword) {
  return matched_form(name, NameCase::kIgnoreCase) == keyword;
}

// What the names after an image keyword are, while they stay on its line.
enum class Expect { kNothing, kImage, kFrequency, kImages };

// The material a top-level block defines, while it is read.
class MaterialBlock {
 public:
  explicit MaterialBlock(std::string_view name) { material_.name = std::string(name); }

  void add_image(std::string_view image) {
    // $lightmap, $whiteimage, *white: images the engine makes itself.
    if (image.starts_with('$') || image.starts_with('*')) return;
    // The set decides whether an image is new, while the vector keeps the order of first use: a,
    // b, a is stored as a, b.
    if (seen_.emplace(image).second) material_.images.emplace_back(image);
  }
  Material take() { return std::move(material_); }

 private:
  Material material_;
  std::unordered_set<std::string> seen_;
};

}  // namespace

MaterialScript read_material_script(std::string_view text) {
  MaterialScript script;
  Tokens tokens(text);
  Token name;  // a top-level name waiting for its block, when there is one
  bool named = false;
  std::optional<MaterialBlock> block;
  std::size_t depth = 0;
  Expect expect = Expect::kNothing;
  std::size_t keyword_line = 0;
  const auto stop = [&script](ScriptFault fault, std::size_t line) {
    script.fault = ScriptFaultAt{fault, line};
  };
  for (;;) {
    const Token token = tokens.next();
    // An expectation ends at a brace, at the end or on another line. A block comment that spans
    // lines also moves the next name off the keyword's line, so that name is not taken as an
    // image.
    if (token.kind != Token::Kind::kName || token.line != keyword_line) expect = Expect::kNothing;
    switch (token.kind) {
      case Token::Kind::kUnclosedComment:
        stop(ScriptFault::kUnclosedComment, token.line);
        return script;
      case Token::Kind::kEnd:
        if (depth > 0) stop(ScriptFault::kUnclosedBlock, token.line);
        if (depth == 0 && named) stop(ScriptFault::kNameWithoutBlock, name.line);
        return script;
      case Token::Kind::kOpen:
        if (depth == 0) {
          if (!named) {
            stop(ScriptFault::kBlockWithoutName, token.line);
            return script;
          }
          block.emplace(name.text);
          named = false;
        }
        ++depth;
        break;
      case Token::Kind::kClose:
        if (depth == 0) {
          stop(ScriptFault::kStrayClose, token.line);
          return script;
        }
        // `block` holds a value exactly while the depth is above 0, which is why it can be used
        // below without a check. Inner blocks only change the depth, and their images go to the
        // same material.
        if (--depth == 0) {
          script.materials.push_back(block->take());
          block.reset();
        }
        break;
      case Token::Kind::kName:
        if (depth == 0) {
          if (named) {
            stop(ScriptFault::kNameWithoutBlock, name.line);
            return script;
          }
          name = token;
          named = true;
        } else if (expect == Expect::kImage) {
          // Expectations are tested before keywords, so in `map map` the second word is the image.
          block->add_image(token.text);
          expect = Expect::kNothing;
        } else if (expect == Expect::kFrequency) {
          // The frequency is passed over, not stored: `animmap 8 a b` adds a and b.
          expect = Expect::kImages;
        } else if (expect == Expect::kImages) {
          block->add_image(token.text);
        } else if (depth >= 2) {
          // The keywords of a stage, the material's inner block.
          keyword_line = token.line;
          if (is_keyword(token.text, "map") || is_keyword(token.text, "clampmap")) {
            expect = Expect::kImage;
          } else if (is_keyword(token.text, "animmap")) {
            expect = Expect::kFrequency;
          }
        }
        break;
    }
  }
}

}  // namespace skarnel
