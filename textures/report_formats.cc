/*
 * Turns per-map texture tallies and the results of renaming pairs into text for scripts, and hands
 * that text to a caller's sink in pieces. Both writers work alike: the constructor puts any JSON
 * opening into a buffer, each added row extends it, a buffer of 64 KiB or more goes to the sink,
 * and finish() closes the JSON and sends the rest. So finish() must come once, after the last row.
 * Rows for the change summary are built beforehand from the pair lists and the lookup index, then
 * passed to the summary writer.
 */
#include "textures/report_formats.h"

#include <utility>

#include "map/bsp_format.h"
#include "textures/name_escape.h"
#include "textures/swap_file.h"

namespace skarnel {
namespace {

constexpr std::size_t kWritePiece = std::size_t{64} << 10U;

// A swap-file line that gives the name back as both `from` and `to`, or a
// comment saying why the name cannot stand in a swap file.
void append_swap_line(std::string* text, std::string_view name) {
  // Stays empty while the name is usable; otherwise it holds the reason, and only the comment line
  // is written.
  std::string_view why;
  if (name.empty()) {
    why = "the name is empty";
  } else if (name.size() > kMaxNameLength) {
    why = "the name is longer than 63 bytes: ";
  } else {
    for (const char byte : name) {
      if (is_swap_file_space(byte)) why = "the name holds white space: ";
    }
  }
  if (!why.empty()) {
    text->append("; cannot stand in a swap file, ");
    text->append(why);
    // Escaped, because a raw line feed in the name would end the comment and leave its remainder
    // to be read as a pair.
    append_tsv_field(text, name);
    text->push_back('\n');
    return;
  }
  // A line's first byte ';' would make it a comment; white space before
  // the first name is skipped.
  if (name.front() == ';') text->push_back(' ');
  text->append(name);
  text->push_back(' ');
  text->append(name);
  text->push_back('\n');
}

void append_number(std::string* text, std::int64_t value) { text->append(std::to_string(value)); }

// The key goes in unescaped, so it must be plain text that needs no JSON escaping.
void append_json_number(std::string* text, std::string_view key, std::int64_t value) {
  text->push_back('"');
  text->append(key);
  text->append("\":");
  append_number(text, value);
}

}  // namespace

ReportDataWriter::ReportDataWriter(OutputFormat format, MapColumn column, TextSink sink)
    : format_(format), column_(column), sink_(std::move(sink)) {
  if (format_ == OutputFormat::kJson) text_.append("{\"textures\":[");
}

void ReportDataWriter::flush_if_full() {
  // Checked only after a whole row, so a piece ends at a row's end and may run past 64 KiB by part
  // of a row. The sink sees the buffer itself, which is cleared next: it must use or copy the
  // bytes before it returns.
  if (text_.size() < kWritePiece) return;
  sink_(text_);
  text_.clear();
}

void ReportDataWriter::add_row(std::string_view map, const TextureTally& row) {
  const std::string_view name = name_text(row.name.data());
  switch (format_) {
    case OutputFormat::kTable:
      break;
    case OutputFormat::kTsv:
      if (column_ == MapColumn::kPath) {
        append_tsv_field(&text_, map);
        text_.push_back('\t');
      }
      append_number(&text_, row.uses);
      text_.push_back('\t');
      append_tsv_field(&text_, name);
      text_.push_back('\n');
      break;
    case OutputFormat::kJson:
      // The comma goes before each row but the first, since no row knows whether another follows.
      text_.append(first_row_ ? "\n{" : ",\n{");
      if (column_ == MapColumn::kPath) {
        append_json_member(&text_, "map", map);
        text_.push_back(',');
      }
      append_json_member(&text_, "name", name);
      text_.push_back(',');
      append_json_number(&text_, "faces", row.uses);
      text_.push_back('}');
      break;
    case OutputFormat::kSwap:
      append_swap_line(&text_, name);
      break;
  }
  first_row_ = false;
  flush_if_full();
}

void ReportDataWriter::finish(const ReportTotals& totals) {
  if (format_ == OutputFormat::kJson) {
    // Without rows the array closes on its opening line, as "[]"; otherwise the bracket gets a
    // line of its own.
    text_.append(first_row_ ? "],\n\"total\":{" : "\n],\n\"total\":{");
    if (column_ == MapColumn::kPath) {
      append_json_number(&text_, "maps", totals.maps);
      text_.push_back(',');
    }
    append_json_number(&text_, "textures", totals.textures);
    text_.push_back(',');
    append_json_number(&text_, "faces", totals.faces);
    // A count of zero is still written; the member is left out only when no count was set.
    if (totals.missing) {
      text_.push_back(',');
      append_json_number(&text_, "missing", *totals.missing);
    }
    text_.append("}}\n");
  }
  // A TSV or swap report without rows never calls the sink.
  if (!text_.empty()) sink_(text_);
  text_.clear();
}

std::string_view outcome_word(PairOutcome outcome) {
  switch (outcome) {
    case PairOutcome::kRenamed:
      return "renamed";
    case PairOutcome::kUnchanged:
      return "unchanged";
    case PairOutcome::kUnmatched:
      return "unmatched";
    case PairOutcome::kShadowed:
      return "shadowed";
  }
  // Reached only by a value that is none of the enumerators.
  return "unmatched";
}

std::vector<SummaryRow> summary_rows(const PairLists& lists, const PairIndex& index) {
  return summary_rows(lists, index, index.renamed_by_pair(), index.kept_by_pair());
}

std::vector<SummaryRow> summary_rows(const PairLists& lists, const PairIndex& index,
                                     const std::vector<std::int64_t>& renamed_by_pair,
                                     const std::vector<std::int64_t>& kept_by_pair) {
  std::vector<SummaryRow> rows = summary_rows(lists, index, renamed_by_pair);
  // Pairs beyond the end of `kept_by_pair` keep the outcome they have.
  for (std::size_t pair = 0; pair < rows.size() && pair < kept_by_pair.size(); ++pair) {
    SummaryRow& row = rows[pair];
    // With 0 faces renamed and 5 kept, the row becomes unchanged with 5 faces. With 2 renamed and
    // 3 kept it stays renamed with 2, and a shadowed row is left alone too.
    if (row.outcome == PairOutcome::kUnmatched && kept_by_pair[pair] > 0) {
      row.outcome = PairOutcome::kUnchanged;
      row.faces = kept_by_pair[pair];
    }
  }
  return rows;
}

std::int64_t changed_faces(const std::vector<SummaryRow>& rows) {
  std::int64_t changed = 0;
  for (const SummaryRow& row : rows) {
    if (row.outcome == PairOutcome::kRenamed) changed += row.faces;
  }
  return changed;
}

// The lists are laid end to end, so a row's position is the pair's number in the index: with lists
// of 2, 0 and 3 pairs, the third list's first pair is number 2. Each list pointer must be set, and
// `renamed_by_pair` needs an entry for every pair.
std::vector<SummaryRow> summary_rows(const PairLists& lists, const PairIndex& index,
                                     const std::vector<std::int64_t>& renamed_by_pair) {
  std::vector<SummaryRow> rows;
  for (const PairList& list : lists) {
    for (std::size_t at = 0; at < list.list->pairs.size(); ++at) {
      SummaryRow& row = rows.emplace_back();
      row.place = format_pair_place(list.file, list.list->places[at]);
      // Points into the caller's list, which must outlive the rows and not grow meanwhile.
      row.pair = &list.list->pairs[at];
    }
  }
  for (std::size_t pair = 0; pair < rows.size(); ++pair) {
    SummaryRow& row = rows[pair];
    const std::int64_t shadowed_by = index.shadowed_by()[pair];
    row.faces = renamed_by_pair[pair];
    // A negative number means no pair shadows this one. This is tested before the face count, or a
    // shadowed pair with no faces would be reported as unmatched.
    if (shadowed_by >= 0) {
      row.outcome = PairOutcome::kShadowed;
      // Needs the first loop to have filled in the places of all rows.
      row.shadowed_by = rows[static_cast<std::size_t>(shadowed_by)].place;
    } else if (row.faces == 0) {
      row.outcome = PairOutcome::kUnmatched;
    } else if (index.keeps_names(pair)) {
      row.outcome = PairOutcome::kUnchanged;
    } else {
      row.outcome = PairOutcome::kRenamed;
    }
  }
  return rows;
}

SummaryDataWriter::SummaryDataWriter(OutputFormat format, MapColumn column, TextSink sink)
    : format_(format), column_(column), sink_(std::move(sink)) {
  if (format_ == OutputFormat::kJson) text_.append("{\"changes\":[");
}

// May be called once per map; the comma state carries over between calls, so the rows of all maps
// form one array.
void SummaryDataWriter::add_rows(std::string_view map, const std::vector<SummaryRow>& rows) {
  for (const SummaryRow& row : rows) {
    const std::string_view from = name_text(row.pair->from.data());
    const std::string_view to = name_text(row.pair->to.data());
    if (format_ == OutputFormat::kTsv) {
      if (column_ == MapColumn::kPath) {
        append_tsv_field(&text_, map);
        text_.push_back('\t');
      }
      append_tsv_field(&text_, row.place);
      text_.push_back('\t');
      append_tsv_field(&text_, from);
      text_.push_back('\t');
      append_tsv_field(&text_, to);
      text_.push_back('\t');
      text_.append(outcome_word(row.outcome));
      text_.push_back('\t');
      append_number(&text_, row.faces);
      text_.push_back('\n');
    } else if (format_ == OutputFormat::kJson) {
      text_.append(first_row_ ? "\n{" : ",\n{");
      if (column_ == MapColumn::kPath) {
        append_json_member(&text_, "map", map);
        text_.push_back(',');
      }
      append_json_member(&text_, "place", row.place);
      text_.push_back(',');
      append_json_member(&text_, "from", from);
      text_.push_back(',');
      append_json_member(&text_, "to", to);
      text_.append(",\"outcome\":\"");
      text_.append(outcome_word(row.outcome));
      text_.append("\",");
      // Only JSON names the shadowing pair; a TSV row has the same columns for every outcome.
      if (row.outcome == PairOutcome::kShadowed) {
        append_json_member(&text_, "shadowed_by", row.shadowed_by);
        text_.push_back(',');
      }
      append_json_number(&text_, "faces", row.faces);
      text_.push_back('}');
    }
    first_row_ = false;
    // Tested per row rather than per call, so a long list of pairs does not pile up in memory.
    if (text_.size() >= kWritePiece) {
      sink_(text_);
      text_.clear();
    }
  }
}

void SummaryDataWriter::finish(const SummaryTotals& totals) {
  if (format_ == OutputFormat::kJson) {
    text_.append(first_row_ ? "],\n\"total\":{" : "\n],\n\"total\":{");
    if (column_ == MapColumn::kPath) {
      append_json_number(&text_, "maps", totals.maps);
      text_.push_back(',');
    }
    append_json_number(&text_, "renamed", totals.renamed);
    text_.push_back(',');
    append_json_number(&text_, "faces", static_cast<std::int64_t>(totals.faces));
    // Always the last member, so its text also closes both the totals and the outer object.
    text_.append(totals.dry_run ? ",\"dry_run\":true}}\n" : ",\"dry_run\":false}}\n");
  }
  if (!text_.empty()) sink_(text_);
  text_.clear();
}

}  // namespace skarnel
