/*
 * Builds the report of a swap run as one string: the lines of swap files that gave no pair, a line
 * per pair, then the total. The pair lines are formatted before the closing sentence because
 * formatting them also computes the total it quotes. Pairs are numbered straight through all the
 * lists, and that number selects the counts, the places and the index's answers alike, so the
 * lists must be the ones, in the same order, that the index was built from.
 */
#include "textures/change_summary.h"

#include <vector>

namespace skarnel {
namespace {

void append_faces(std::string* text, std::int64_t count) {
  text->append(std::to_string(count));
  text->append(count == 1 ? " face" : " faces");
}

}  // namespace

std::string format_pair_place(const std::string& file, std::int64_t number) {
  return file.empty() ? "argument " + std::to_string(number) : file + ":" + std::to_string(number);
}

std::string format_pair_lines(const PairLists& lists, const PairIndex& index,
                              const std::vector<std::int64_t>& renamed_by_pair,
                              std::int64_t* changed) {
  // Only one count per pair is known here, so for a pair that keeps names its faces are handed
  // over as kept, and the longer overload prints them as left instead of renamed. Other pairs stay
  // at 0 kept.
  std::vector<std::int64_t> kept_by_pair(renamed_by_pair.size(), 0);
  for (std::size_t pair = 0; pair < kept_by_pair.size(); ++pair) {
    if (index.keeps_names(pair)) kept_by_pair[pair] = renamed_by_pair[pair];
  }
  return format_pair_lines(lists, index, renamed_by_pair, kept_by_pair, changed);
}

std::string format_pair_lines(const PairLists& lists, const PairIndex& index,
                              const std::vector<std::int64_t>& renamed_by_pair,
                              const std::vector<std::int64_t>& kept_by_pair,
                              std::int64_t* changed) {
  // The place of every pair, by its number across the lists.
  std::vector<std::string> places;
  // Points into the caller's lists, which are only read here. Both vectors grow in step, so one
  // number finds a pair and its place: after a first list of 2 pairs, the second list starts at
  // number 2.
  std::vector<const SwapPair*> pairs;
  for (const PairList& list : lists) {
    for (std::size_t at = 0; at < list.list->pairs.size(); ++at) {
      places.push_back(format_pair_place(list.file, list.list->places[at]));
      pairs.push_back(&list.list->pairs[at]);
    }
  }
  std::string text;
  // A pair that gives faces the name they have changes none of them, so its
  // faces are left out of the total.
  *changed = 0;
  for (std::size_t pair = 0; pair < pairs.size(); ++pair) {
    text.append(places[pair]);
    text.append(": '");
    text.append(name_text(pairs[pair]->from.data()));
    text.append("' -> '");
    text.append(name_text(pairs[pair]->to.data()));
    text.append("': ");
    // Negative when no pair shadows this one, otherwise the number of the pair that does. Its
    // place can be looked up at once because all places were gathered before this loop. A shadowed
    // pair shows no counts and adds nothing to the total.
    const std::int64_t shadowed_by = index.shadowed_by()[pair];
    // With case, a pair onto itself counts the faces it matched; they are
    // all left as they were.
    const std::int64_t renamed = index.keeps_names(pair) ? 0 : renamed_by_pair[pair];
    const std::int64_t kept = kept_by_pair[pair];
    if (shadowed_by >= 0) {
      text.append("shadowed by ");
      text.append(places[static_cast<std::size_t>(shadowed_by)]);
    } else if (renamed == 0 && kept == 0) {
      text.append("matched no face");
    } else {
      if (renamed > 0) {
        text.append("renamed ");
        append_faces(&text, renamed);
        *changed += renamed;
      }
      if (renamed > 0 && kept > 0) text.append(", ");
      if (kept > 0) {
        text.append("left ");
        append_faces(&text, kept);
        text.append(kept == 1 ? " as it was" : " as they were");
      }
    }
    text.push_back('\n');
  }
  return text;
}

std::string format_lines_without_pair(const PairLists& lists) {
  std::string text;
  for (const PairList& list : lists) {
    for (const LineRun& run : list.list->lines_without_pair) {
      // Both ends belong to the run: 4 to 6 gives three lines, for 4, 5 and 6.
      for (std::int64_t line = run.first; line <= run.last; ++line) {
        text.append(format_pair_place(list.file, line));
        text.append(": gives no pair\n");
      }
    }
  }
  return text;
}

std::string format_change_summary(const PairLists& lists, const PairIndex& index,
                                  std::uint64_t face_count, bool dry_run) {
  std::int64_t total = 0;
  std::string text = format_lines_without_pair(lists);
  text += format_pair_lines(lists, index, index.renamed_by_pair(), index.kept_by_pair(), &total);
  text.append(dry_run ? "Dry run: would rename " : "Renamed ");
  text.append(std::to_string(total));
  text.append(" of ");
  text.append(std::to_string(face_count));
  text.append(face_count == 1 ? " face" : " faces");
  text.append(dry_run ? "; nothing was written\n" : "\n");
  return text;
}

std::string format_many_maps_total(std::int64_t renamed, std::uint64_t face_count,
                                   std::size_t map_count, bool dry_run) {
  std::string text(dry_run ? "Dry run: would rename " : "Renamed ");
  text.append(std::to_string(renamed));
  text.append(" of ");
  text.append(std::to_string(face_count));
  text.append(face_count == 1 ? " face in " : " faces in ");
  text.append(std::to_string(map_count));
  text.append(map_count == 1 ? " map" : " maps");
  text.append(dry_run ? "; nothing was written\n" : "\n");
  return text;
}

}  // namespace skarnel
