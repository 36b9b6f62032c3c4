#include "textures/change_summary.h"

#include <vector>

namespace skarnel {
namespace {

void append_faces(std::string* text, std::int64_t count) {
  text->append(std::to_string(count));
  text->append(count == 1 ? " face" : " faces");
}

bool keeps_name(const SwapPair& pair) {
  return name_text(pair.from.data()) == name_text(pair.to.data());
}

}  // namespace

std::string format_change_summary(const std::array<PairSource, 3>& sources, const PairIndex& index,
                                  std::int64_t renamed, std::uint64_t face_count, bool dry_run) {
  // The place of every pair, by its number across the lists.
  std::vector<std::string> places;
  std::vector<const SwapPair*> pairs;
  for (const PairSource& source : sources) {
    for (std::int32_t i = 0; i < source.list->count; ++i) {
      const auto at = static_cast<std::size_t>(i);
      const std::string number = std::to_string(source.list->places[at]);
      places.push_back(source.file.empty() ? "argument " + number : source.file + ":" + number);
      pairs.push_back(&source.list->pairs[at]);
    }
  }
  std::string text;
  // A pair that gives faces the name they have changes none of them, so its
  // faces are left out of the total.
  std::int64_t total = renamed;
  for (std::size_t pair = 0; pair < pairs.size(); ++pair) {
    text.append(places[pair]);
    text.append(": '");
    text.append(name_text(pairs[pair]->from.data()));
    text.append("' -> '");
    text.append(name_text(pairs[pair]->to.data()));
    text.append("': ");
    const std::int32_t shadowed_by = index.shadowed_by()[pair];
    const std::int64_t count = index.renamed_by_pair()[pair];
    if (shadowed_by >= 0) {
      text.append("shadowed by ");
      text.append(places[static_cast<std::size_t>(shadowed_by)]);
    } else if (count == 0) {
      text.append("matched no face");
    } else if (keeps_name(*pairs[pair])) {
      text.append("left ");
      append_faces(&text, count);
      text.append(count == 1 ? " as it was" : " as they were");
      total -= count;
    } else {
      text.append("renamed ");
      append_faces(&text, count);
    }
    text.push_back('\n');
  }
  text.append(dry_run ? "Dry run: would rename " : "Renamed ");
  text.append(std::to_string(total));
  text.append(" of ");
  text.append(std::to_string(face_count));
  text.append(face_count == 1 ? " face" : " faces");
  text.append(dry_run ? "; nothing was written\n" : "\n");
  return text;
}

}  // namespace skarnel
