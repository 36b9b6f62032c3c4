// The journal and the pointer as bytes: what is written reads back the
// same, and anything that was not written whole by the run reads as no
// record at all, since the next run's recovery renames files by it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "map/journal.h"

namespace skarnel {
namespace {

// Builds the record the tests below share. The first map fills the fields for a numbered backup
// and a kept older one; the second leaves those at their defaults, so it is written as "mode
// simple 0", with "0 0" for the change time and no "kept" line. The broken-record cases search for
// text from these values, so a change here must be carried over there.
Journal two_maps() {
  Journal journal;
  journal.run = "aB3xYz";
  journal.pointers = {"/w/two/.skarnel-0123456789abcdef-aB3xYz.pointer"};
  JournalMap first;
  first.target = "/w/one/m.bsp";
  first.backup = "/w/one/m.bak";
  first.numbered = true;
  first.highest = 7;
  first.new_path = "/w/one/.skarnel-0123456789abcdef-aB3xYz.new";
  first.new_map = {{2049, 12}, 5000, {1700000000, 5}};
  // Covers two edges of a time: seconds before the epoch, and 999999999, the most nanoseconds a
  // second can hold.
  first.previous = {{2049, 11}, 4800, {-3, 999999999}};
  // Ends the "previous" line as "1700000001 7". The "copy" line has no such pair, though its other
  // numbers are the same.
  first.previous_changed = {1700000001, 7};
  first.copy_path = "/w/one/.skarnel-0123456789abcdef-aB3xYz.copy";
  first.copy = first.previous;
  first.kept_path = "/w/one/.skarnel-0123456789abcdef-aB3xYz.keep";
  first.old_backup = {{2049, 10}, 4000, {1, 0}};
  first.old_moved = true;
  JournalMap second;
  // Paths with the characters a line cannot hold, and the escape itself.
  second.target = "/w/two/100% a\nb\r.bsp";
  second.backup = "/w/two/100% a\nb\r.bak";
  // A literal percent sign followed by 0A, not a line feed. It has to be written as "%250A", or it
  // would read back as a line break.
  second.new_path = "/w/two/%0A";
  second.new_map = {{1, 2}, 3, {4, 5}};
  second.previous = {{1, 3}, 3, {4, 5}};
  second.copy_path = "/w/two/c";
  second.copy = {{1, 4}, 3, {4, 5}};
  journal.maps = {first, second};
  return journal;
}

TEST(Journal, ReadsBackWhatWasWritten) {
  const Journal journal = two_maps();
  const std::string bytes = format_journal(journal);
  EXPECT_EQ(parse_journal(bytes), journal);
  EXPECT_EQ(parse_pointer(format_pointer("/w/one/.j")), "/w/one/.j");
  // One layout, byte for byte: another version of the tool reads it too.
  const std::string expected =
      "skarnel journal 1\n"
      "run aB3xYz\n"
      "pointer /w/two/.skarnel-0123456789abcdef-aB3xYz.pointer\n"
      "map\n"
      "target /w/one/m.bsp\n"
      "backup /w/one/m.bak\n"
      "mode numbered 7\n"
      "new 2049 12 5000 1700000000 5 /w/one/.skarnel-0123456789abcdef-aB3xYz.new\n"
      "previous 2049 11 4800 -3 999999999 1700000001 7\n"
      "copy 2049 11 4800 -3 999999999 /w/one/.skarnel-0123456789abcdef-aB3xYz.copy\n"
      "kept 2049 10 4000 1 0 1 /w/one/.skarnel-0123456789abcdef-aB3xYz.keep\n"
      "map\n"
      "target /w/two/100%25 a%0Ab%0D.bsp\n"
      "backup /w/two/100%25 a%0Ab%0D.bak\n"
      "mode simple 0\n"
      "new 1 2 3 4 5 /w/two/%250A\n"
      "previous 1 3 3 4 5 0 0\n"
      "copy 1 4 3 4 5 /w/two/c\n"
      "end\n";
  // A round trip alone would still pass if writer and reader changed together, so the text itself
  // is pinned too.
  EXPECT_EQ(bytes, expected);
  EXPECT_EQ(format_pointer("/w/one/.j"), "skarnel pointer 1\njournal /w/one/.j\nend\n");
}

TEST(Journal, AnythingNotWrittenWholeIsNoRecord) {
  const std::string whole = format_journal(two_maps());
  // Every cut short, the last line's end included.
  for (std::size_t size = 0; size < whole.size(); ++size) {
    SCOPED_TRACE(size);
    // Size 0 is the empty record, and the longest cut lacks just the final line feed after "end".
    EXPECT_EQ(parse_journal(whole.substr(0, size)), std::nullopt);
  }
  struct Case {
    const char* what;
    std::string from;
    std::string to;
  };
  // Each edit is made at the first place its text occurs, so some carry extra context: the " /w"
  // after "-3 999999999" picks the "copy" line over "previous". 18446744073709551616 is 2^64, one
  // more than 64 bits hold. "%41" would decode to "A", which the writer leaves plain.
  const std::vector<Case> cases = {
      {"another header", "skarnel journal 1", "skarnel journal 2"},
      {"bytes after the end", "end\n", "end\nend\n"},
      {"a number too large", "2049 12 5000", "2049 18446744073709551616 5000"},
      {"a negative size", "4800 -3", "-4800 -3"},
      {"nanoseconds past a second", "-3 999999999 /w", "-3 1000000000 /w"},
      {"a change time missing", " 1700000001 7\n", " 1700000001\n"},
      {"a word that is no number", "mode numbered 7", "mode numbered seven"},
      {"another mode", "mode simple", "mode plain"},
      {"a field missing", "previous 1 3 3 4 5 0 0\n", ""},
      {"a path missing", " /w/two/c\n", "\n"},
      {"an escape no writer makes", "%0A", "%41"},
      {"an escape cut short", "%0D.bsp", "%0"},
      {"lower-case hex", "%0A", "%0a"},
      {"moved that is no flag", " 1 0 1 /w", " 1 0 2 /w"},
      {"a pointer after a map", "end\n", "pointer /x\nend\n"},
      {"two spaces", "mode numbered 7", "mode  numbered 7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes = whole;
    const std::size_t at = bytes.find(c.from);
    // Stops the test if the layout no longer contains the text, since a case that changed nothing
    // would prove nothing.
    ASSERT_NE(at, std::string::npos);
    bytes.replace(at, c.from.size(), c.to);
    EXPECT_EQ(parse_journal(bytes), std::nullopt) << bytes;
  }
  EXPECT_EQ(parse_journal("skarnel journal 1\nrun aB3xYz\nend\n"), std::nullopt) << "no map";
  EXPECT_EQ(parse_pointer("skarnel pointer 1\njournal /j\n"), std::nullopt);
  // Complete in its lines, but the journal path is empty.
  EXPECT_EQ(parse_pointer("skarnel pointer 1\njournal \nend\n"), std::nullopt);
  EXPECT_EQ(parse_pointer(format_journal(two_maps())), std::nullopt);
}

TEST(Journal, ARecordPastItsBoundIsNotRead) {
  std::string bytes = format_journal(two_maps());
  // The added line alone is longer than the bound, however short the rest of the record is.
  bytes.insert(bytes.find("map\n"), std::string(kMaxJournalBytes, 'x') + "\n");
  EXPECT_EQ(parse_journal(bytes), std::nullopt);
  Journal journal = two_maps();
  // One character past the longest path; "p" needs no escape, so the written length is the same.
  journal.maps.front().target = std::string(kMaxJournalPath + 1, 'p');
  EXPECT_EQ(parse_journal(format_journal(journal)), std::nullopt);
}

}  // namespace
}  // namespace skarnel
