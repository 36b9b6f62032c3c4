/*
 * Checks the exact text that two writers produce, one for texture tallies and one for the outcome
 * of each rename pair, as tab-separated lines, JSON or swap-file lines. A test gives the writer a
 * callback that appends each piece to a string, adds rows, calls `finish` with the totals and only
 * then compares the string, as the output is complete only after `finish`. The pair summary first
 * needs a `PairIndex` that has been applied to some faces. The last test sends swap lines back
 * through the swap-file reader.
 */
#include "textures/report_formats.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/map_fixture.h"
#include "tests/texture_helpers.h"
#include "textures/swap_file.h"

namespace skarnel {
namespace {

// Keeps the order given, which is the order the expected texts list the rows in.
TallyRows rows_of(const std::vector<std::pair<TextureName, std::int32_t>>& names) {
  TallyRows rows;
  for (const auto& [name, uses] : names) rows.push_back({name, uses});
  return rows;
}

struct ReportFormatCase {
  const char* what;
  OutputFormat format;
  MapColumn column;
  // Handed to `finish` as they are, not added up from the rows. The order is textures, faces,
  // maps, missing, so {9, 30, 2, 6} prints as 9 textures, 30 faces, 2 maps and 6 missing even
  // though only six rows are written. With {} in the last place the JSON has no missing key.
  ReportTotals totals;
  std::string text;
};

TEST(ReportFormats, ReportRowsAndTotalsInEachFormat) {
  using testing::name_field;
  // Each name strains one rule: the empty name, a semicolon that would start a comment in a swap
  // file, a space, a tab that would split a column, a byte that is not valid UTF-8, and a field
  // with no terminator. The uses 1 to 6 sum to the 21 faces in most totals.
  const TallyRows rows = rows_of({{name_field(""), 1},
                                  {name_field(";semi"), 2},
                                  {name_field("a b"), 3},
                                  {name_field("tab\there"), 4},
                                  {name_field("wall\xE9"), 5},
                                  {testing::unterminated_field('z'), 6}});
  // A name with no terminator is read to the end of its 64-byte field, one byte more than a swap
  // file can take.
  const std::string z64(64, 'z');
  // The same byte 0xE9 comes out three ways: as the escape \xe9 in the tab-separated text, as the
  // replacement character plus a `name_hex` of all the raw bytes in JSON, and unchanged in a swap
  // line. The swap line for ;semi starts with a space so that the semicolon is not the first
  // character, which would make the line a comment.
  const std::vector<ReportFormatCase> cases = {
      {"tsv",
       OutputFormat::kTsv,
       MapColumn::kNone,
       {6, 21, 0, {}},
       "1\t\n2\t;semi\n3\ta b\n4\ttab\\there\n5\twall\\xe9\n6\t" + z64 + "\n"},
      {"tsv with maps",
       OutputFormat::kTsv,
       MapColumn::kPath,
       {6, 21, 2, {}},
       "m\\tx.bsp\t1\t\nm\\tx.bsp\t2\t;semi\nm\\tx.bsp\t3\ta b\nm\\tx.bsp\t4\ttab\\there\n"
       "m\\tx.bsp\t5\twall\\xe9\nm\\tx.bsp\t6\t" +
           z64 + "\n"},
      {"json",
       OutputFormat::kJson,
       MapColumn::kNone,
       {6, 21, 0, {}},
       "{\"textures\":[\n"
       "{\"name\":\"\",\"faces\":1},\n"
       "{\"name\":\";semi\",\"faces\":2},\n"
       "{\"name\":\"a b\",\"faces\":3},\n"
       "{\"name\":\"tab\\u0009here\",\"faces\":4},\n"
       "{\"name\":\"wall\xEF\xBF\xBD\",\"name_hex\":\"77616c6ce9\",\"faces\":5},\n"
       "{\"name\":\"" +
           z64 +
           "\",\"faces\":6}\n"
           "],\n\"total\":{\"textures\":6,\"faces\":21}}\n"},
      {"json with maps and missing",
       OutputFormat::kJson,
       MapColumn::kPath,
       {9, 30, 2, 6},
       "{\"textures\":[\n"
       "{\"map\":\"m\\u0009x.bsp\",\"name\":\"\",\"faces\":1},\n"
       "{\"map\":\"m\\u0009x.bsp\",\"name\":\";semi\",\"faces\":2},\n"
       "{\"map\":\"m\\u0009x.bsp\",\"name\":\"a b\",\"faces\":3},\n"
       "{\"map\":\"m\\u0009x.bsp\",\"name\":\"tab\\u0009here\",\"faces\":4},\n"
       "{\"map\":\"m\\u0009x.bsp\",\"name\":\"wall\xEF\xBF\xBD\",\"name_hex\":\"77616c6ce9\","
       "\"faces\":5},\n"
       "{\"map\":\"m\\u0009x.bsp\",\"name\":\"" +
           z64 +
           "\",\"faces\":6}\n"
           "],\n\"total\":{\"maps\":2,\"textures\":9,\"faces\":30,\"missing\":6}}\n"},
      {"swap",
       OutputFormat::kSwap,
       MapColumn::kNone,
       {6, 21, 0, {}},
       "; cannot stand in a swap file, the name is empty\n"
       " ;semi ;semi\n"
       "; cannot stand in a swap file, the name holds white space: a b\n"
       "; cannot stand in a swap file, the name holds white space: tab\\there\n"
       "wall\xE9 wall\xE9\n"
       "; cannot stand in a swap file, the name is longer than 63 bytes: " +
           z64 + "\n"},
  };
  for (const ReportFormatCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::string text;
    // The callback holds a reference to `text`, so the string is declared before the writer and
    // outlives it. Each piece is copied at once into the string.
    ReportDataWriter writer(c.format, c.column,
                            [&text](std::string_view piece) { text.append(piece); });
    // The map path is passed in every case, but only shows up where the column is `kPath`. Its tab
    // checks that paths are escaped like names.
    for (const TextureTally& row : rows) writer.add_row("m\tx.bsp", row);
    writer.finish(c.totals);
    EXPECT_EQ(text, c.text);
  }
}

// Without rows the line formats give no text at all, while JSON must still be a complete object,
// with an empty array and zero totals.
TEST(ReportFormats, NoRows) {
  const std::vector<std::pair<OutputFormat, std::string>> cases = {
      {OutputFormat::kTsv, ""},
      {OutputFormat::kSwap, ""},
      {OutputFormat::kJson, "{\"textures\":[],\n\"total\":{\"textures\":0,\"faces\":0}}\n"},
  };
  for (const auto& [format, expected] : cases) {
    std::string text;
    ReportDataWriter writer(format, MapColumn::kNone,
                            [&text](std::string_view piece) { text.append(piece); });
    writer.finish({});
    EXPECT_EQ(text, expected);
  }
}

// More than one piece shows that the writer passes text on along the way instead of saving it all
// for one call, and the total size shows that nothing is lost or doubled where pieces meet.
TEST(ReportFormats, ManyRowsArriveInPiecesAndWhole) {
  std::string text;
  int pieces = 0;
  ReportDataWriter writer(OutputFormat::kTsv, MapColumn::kNone, [&](std::string_view piece) {
    text.append(piece);
    ++pieces;
  });
  const TextureTally row{testing::name_field(std::string(60, 'n')), 7};
  for (int i = 0; i < 10000; ++i) writer.add_row("", row);
  writer.finish({});
  EXPECT_GT(pieces, 1);
  // A row is the digit 7, a tab, 60 letters and a newline, 63 bytes in all, so 10000 rows come to
  // 630000.
  EXPECT_EQ(text.size(), 10000U * 63);
}

struct SummaryFormatCase {
  const char* what;
  OutputFormat format;
  MapColumn column;
  // In the order renamed, faces, maps, dry run. Only the JSON texts show them; the tab-separated
  // ones hold nothing but rows.
  SummaryTotals totals;
  std::string text;
};

TEST(ReportFormats, SummaryRowsInEachOutcomeAndFormat) {
  SwapList command_line;
  SwapList file;
  // Grows `pairs` and `places` together so that entry i of both belongs to the same pair. A failed
  // `ASSERT_TRUE` leaves only this lambda, not the test, and it compiles here because the lambda
  // returns nothing.
  const auto add = [](SwapList* list, const char* from, const char* to, std::int32_t place) {
    SwapPair& pair = list->pairs.emplace_back();
    ASSERT_TRUE(store_name(&pair.from, from));
    ASSERT_TRUE(store_name(&pair.to, to));
    list->places.push_back(place);
  };
  // One pair for each outcome: wall to brick is renamed, sky to sky is unchanged, the second wall
  // is shadowed by the first, and the name ending in 0xE9 fits no face and is unmatched.
  add(&command_line, "wall", "brick", 2);
  add(&command_line, "sky", "sky", 4);
  add(&file, "wall", "stone", 3);
  add(&file, "gone\xE9", "x\ty", 5);
  const SwapList empty;
  // The name of a list decides how a place is written: place 2 of the unnamed list reads as
  // argument 2, place 3 of the named one as s:w.txt:3. The third list is empty, so its name
  // appears nowhere in the output.
  const PairLists lists = {PairList{&command_line, ""}, PairList{&file, "s:w.txt"},
                           PairList{&empty, "skarnel.map"}};
  PairIndex index(lists);
  std::vector<std::uint8_t> lump;
  // Two walls give the first pair its 2 faces and one sky the second pair its 1. No pair names
  // floor, so it counts only towards the 4 faces of the total.
  for (const char* name : {"wall", "sky", "wall", "floor"}) {
    const TextureName field = testing::name_field(name);
    lump.insert(lump.end(), field.begin(), field.end());
    lump.insert(lump.end(), kFaceRestSize, 0);
  }
  const std::int64_t renamed = index.apply(lump.data(), 4);
  // Has to follow `apply`, because the outcomes and face counts come from what the index counted
  // there.
  const std::vector<SummaryRow> rows = summary_rows(lists, index);
  const std::vector<SummaryFormatCase> cases = {
      {"tsv",
       OutputFormat::kTsv,
       MapColumn::kNone,
       {renamed, 4, 0, false},
       "argument 2\twall\tbrick\trenamed\t2\n"
       "argument 4\tsky\tsky\tunchanged\t1\n"
       "s:w.txt:3\twall\tstone\tshadowed\t0\n"
       "s:w.txt:5\tgone\\xe9\tx\\ty\tunmatched\t0\n"},
      {"tsv with maps",
       OutputFormat::kTsv,
       MapColumn::kPath,
       {renamed, 4, 1, true},
       "m.bsp\targument 2\twall\tbrick\trenamed\t2\n"
       "m.bsp\targument 4\tsky\tsky\tunchanged\t1\n"
       "m.bsp\ts:w.txt:3\twall\tstone\tshadowed\t0\n"
       "m.bsp\ts:w.txt:5\tgone\\xe9\tx\\ty\tunmatched\t0\n"},
      {"json",
       OutputFormat::kJson,
       MapColumn::kNone,
       {2, 4, 0, true},
       "{\"changes\":[\n"
       "{\"place\":\"argument 2\",\"from\":\"wall\",\"to\":\"brick\",\"outcome\":\"renamed\","
       "\"faces\":2},\n"
       "{\"place\":\"argument 4\",\"from\":\"sky\",\"to\":\"sky\",\"outcome\":\"unchanged\","
       "\"faces\":1},\n"
       "{\"place\":\"s:w.txt:3\",\"from\":\"wall\",\"to\":\"stone\",\"outcome\":\"shadowed\","
       "\"shadowed_by\":\"argument 2\",\"faces\":0},\n"
       "{\"place\":\"s:w.txt:5\",\"from\":\"gone\xEF\xBF\xBD\",\"from_hex\":\"676f6e65e9\","
       "\"to\":\"x\\u0009y\",\"outcome\":\"unmatched\",\"faces\":0}\n"
       "],\n\"total\":{\"renamed\":2,\"faces\":4,\"dry_run\":true}}\n"},
      {"json with maps",
       OutputFormat::kJson,
       MapColumn::kPath,
       {2, 4, 1, false},
       "{\"changes\":[\n"
       "{\"map\":\"m.bsp\",\"place\":\"argument 2\",\"from\":\"wall\",\"to\":\"brick\","
       "\"outcome\":\"renamed\",\"faces\":2},\n"
       "{\"map\":\"m.bsp\",\"place\":\"argument 4\",\"from\":\"sky\",\"to\":\"sky\","
       "\"outcome\":\"unchanged\",\"faces\":1},\n"
       "{\"map\":\"m.bsp\",\"place\":\"s:w.txt:3\",\"from\":\"wall\",\"to\":\"stone\","
       "\"outcome\":\"shadowed\",\"shadowed_by\":\"argument 2\",\"faces\":0},\n"
       "{\"map\":\"m.bsp\",\"place\":\"s:w.txt:5\",\"from\":\"gone\xEF\xBF\xBD\","
       "\"from_hex\":\"676f6e65e9\",\"to\":\"x\\u0009y\",\"outcome\":\"unmatched\","
       "\"faces\":0}\n"
       "],\n\"total\":{\"maps\":1,\"renamed\":2,\"faces\":4,\"dry_run\":false}}\n"},
  };
  for (const SummaryFormatCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::string text;
    SummaryDataWriter writer(c.format, c.column,
                             [&text](std::string_view piece) { text.append(piece); });
    writer.add_rows("m.bsp", rows);
    writer.finish(c.totals);
    EXPECT_EQ(text, c.text);
  }
}

// The writer and the reader agree on white space, byte by byte: a name the
// writer gives as a line comes back from it as the pair of the name onto
// itself, and every other name is a comment.
TEST(ReportFormats, EverySwapLineReadsBackAsItsNameOrAsAComment) {
  // Starts at 1 because a zero byte would end the name after its first letter.
  for (int byte = 1; byte < 256; ++byte) {
    // The byte sits between two letters, so a semicolon is tried inside a name, where it must not
    // start a comment, and white space is tried where it would split the name in two.
    const std::string name = std::string("a") + static_cast<char>(byte) + "b";
    SCOPED_TRACE(byte);
    std::string text;
    ReportDataWriter writer(OutputFormat::kSwap, MapColumn::kNone,
                            [&text](std::string_view piece) { text.append(piece); });
    writer.add_row({}, TextureTally{testing::name_field(name), 1});
    writer.finish({});
    SwapList list;
    testing::parse_swap_text(text, &list);
    // The name begins with a letter, so a leading semicolon can only mean that the writer chose a
    // comment. For byte 9, a tab, the reader must then find no pair and must count the byte as
    // white space itself.
    if (text.front() == ';') {
      EXPECT_TRUE(list.pairs.empty());
      EXPECT_TRUE(is_swap_file_space(static_cast<char>(byte)));
      continue;
    }
    // The other direction: a byte the writer lets through must not be a separator to the reader,
    // or the line would split in the wrong place.
    EXPECT_FALSE(is_swap_file_space(static_cast<char>(byte)));
    // Stops the test if the count is wrong, since the next lines index the first pair.
    ASSERT_EQ(list.pairs.size(), 1U) << text;
    EXPECT_EQ(name_text(list.pairs[0].from.data()), name);
    EXPECT_EQ(name_text(list.pairs[0].to.data()), name);
  }
}

}  // namespace
}  // namespace skarnel
