// The report and the change summary as data for scripts (--format): TSV,
// JSON, or, for the report, the lines of a swap file. Names and paths are
// escaped as textures/name_escape.h describes. These compose text only;
// the caller's sink writes it.
//
//   tsv report:   <faces> TAB <name>                      one row per name
//   tsv summary:  <place> TAB <from> TAB <to> TAB <outcome> TAB <faces>
//   (with --maps each row begins with the map path and a TAB)
//   json report:  {"textures":[{"name":...,"faces":N},...],
//                  "total":{"textures":N,"faces":N}}
//   json summary: {"changes":[{"place":...,"from":...,"to":...,
//                  "outcome":...,"faces":N},...],
//                  "total":{"renamed":N,"faces":N,"dry_run":false}}
//   swap:         <name> <name>    or a comment line saying why it cannot
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "textures/change_summary.h"
#include "textures/replace.h"
#include "textures/usage_report.h"

namespace skarnel {

enum class OutputFormat {
  kTable,  // the console report and summary
  kTsv,
  kJson,
  kSwap,  // the report only
};

// Whether the rows begin with the map they come from (--maps).
enum class MapColumn { kNone, kPath };

// Takes each next piece of the text, in order.
using TextSink = std::function<void(std::string_view)>;

struct ReportTotals {
  std::int64_t textures = 0;  // distinct names of the whole report
  std::int64_t faces = 0;     // faces of every map
  std::int64_t maps = 0;      // written only with MapColumn::kPath
  // With --textures: the rows given are the names that have no file, and
  // this many of `textures` have none.
  std::optional<std::int64_t> missing;
};

// Writes the rows of the report in kTsv, kJson or kSwap as they are added,
// in pieces of about 64 KiB, and the end with finish().
class ReportDataWriter {
 public:
  ReportDataWriter(OutputFormat format, MapColumn column, TextSink sink);
  // `map` is used only with MapColumn::kPath.
  void add_row(std::string_view map, const TextureTally& row);
  void finish(const ReportTotals& totals);

 private:
  void flush_if_full();
  OutputFormat format_;
  MapColumn column_;
  TextSink sink_;
  std::string text_;
  bool first_row_ = true;
};

enum class PairOutcome {
  kRenamed,    // gave its `to` to `faces` faces
  kUnchanged,  // its `from` equals its `to`: `faces` faces kept their name
  kUnmatched,  // matched no face
  kShadowed,   // an earlier pair takes every face it would match
};

struct SummaryRow {
  std::string place;  // "argument N" or "<file>:<line>"
  const SwapPair* pair = nullptr;
  PairOutcome outcome = PairOutcome::kUnmatched;
  std::int64_t faces = 0;
  std::string shadowed_by;  // the earlier pair's place, for kShadowed
};

// What each pair of `index` did, in the order of the lookup; `lists` as
// `index` was built from them. `renamed_by_pair` is the faces each pair
// took (one map's share, say), the index's own counts without it.
std::vector<SummaryRow> summary_rows(const PairLists& lists, const PairIndex& index);
std::vector<SummaryRow> summary_rows(const PairLists& lists, const PairIndex& index,
                                     const std::vector<std::int64_t>& renamed_by_pair);
// The same with `kept_by_pair` faces that each pair matched and left as they
// were (a pair without case onto its own name): a pair that renamed none of
// its faces and left some is unchanged, not unmatched.
std::vector<SummaryRow> summary_rows(const PairLists& lists, const PairIndex& index,
                                     const std::vector<std::int64_t>& renamed_by_pair,
                                     const std::vector<std::int64_t>& kept_by_pair);

// The faces whose name the rows changed: those of kRenamed.
std::int64_t changed_faces(const std::vector<SummaryRow>& rows);

struct SummaryTotals {
  std::int64_t renamed = 0;
  std::uint64_t faces = 0;
  std::int64_t maps = 0;  // written only with MapColumn::kPath
  bool dry_run = false;
};

// The change summary in kTsv or kJson, as rows are added; `map` is used
// only with MapColumn::kPath.
class SummaryDataWriter {
 public:
  SummaryDataWriter(OutputFormat format, MapColumn column, TextSink sink);
  void add_rows(std::string_view map, const std::vector<SummaryRow>& rows);
  void finish(const SummaryTotals& totals);

 private:
  OutputFormat format_;
  MapColumn column_;
  TextSink sink_;
  std::string text_;
  bool first_row_ = true;
};

// The word for an outcome in the data formats.
std::string_view outcome_word(PairOutcome outcome);

}  // namespace skarnel
