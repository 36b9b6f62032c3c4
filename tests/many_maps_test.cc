// Runs over many maps ("--maps") in this process: the command line, the
// refusals made before anything is read, the combined report and the
// summary of a dry run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/count_faces.h"
#include "app/map_items.h"
#include "app/progress.h"
#include "files/file_system.h"
#include "files/forwarding_file_system.h"
#include "map/bsp_format.h"
#include "map/map_set.h"
#include "tests/faulty_file_system.h"
#include "tests/map_fixture.h"
#include "tests/test_util.h"
#include "textures/usage_report.h"

namespace skarnel {
namespace {

using testing::as_string;
using testing::build_map;
using testing::kBannerText;
using testing::usage_text;
using testing::write_file;

// Checks runs over many maps at two levels: direct calls to the parser, the lock order, the
// tallies and the map set, and whole runs through run_in_process, whose output, error text and
// exit status are compared word for word. Tests with several cases walk a table and name the case
// in the trace. Those that touch map files work in a temporary folder of their own and use
// relative paths. FaultyFileSystem is told to fail nothing here; it serves for its log, which
// shows what a run opened and closed. Snapshots of the folder taken before and after a run show
// that refusals and dry runs write nothing.
struct MapsParseCase {
  std::vector<std::string> args;  // after argv[0]
  ParseStatus status;
  // True as soon as the parser has met "--maps" as an option, even when the run is then refused:
  // "--maps" alone is a usage error with this set.
  bool many_maps;
  bool list_only;
  const char* swap_file_path;  // nullptr: absent
  // Filled only for a run that parses with "--maps"; a refused command line must leave the list
  // empty, even when map paths came before the offending option.
  std::vector<std::string> map_paths;
  // The path of a run without "--maps". It must stay "" with "--maps", so that a path is never
  // held in both places.
  const char* map_path;
};

// Options end at the first map path. After it a short option is one more path, so "--maps a.bsp -l
// -f" gives three maps, while a long one such as "--dry-run" is refused. A case with
// kOptionAfterMap must have the offending option as its last argument, because the expected
// message is built from args.back().
TEST(ParseCommandLine, MapsTakesEveryArgumentAfterTheOptionsAsAMapPath) {
  using S = ParseStatus;
  // clang-format off
  const std::vector<MapsParseCase> cases = {
      {{"--maps", "a.bsp", "b.bsp"}, S::kOk, true, false, nullptr, {"a.bsp", "b.bsp"}, ""},
      {{"--maps", "a.bsp"}, S::kOk, true, false, nullptr, {"a.bsp"}, ""},
      {{"-l", "--maps", "a.bsp", "x", "y"}, S::kOk, true, true, nullptr, {"a.bsp", "x", "y"}, ""},
      {{"--maps", "-l", "a.bsp"}, S::kOk, true, true, nullptr, {"a.bsp"}, ""},
      {{"--maps", "a.bsp", "-l", "-f"}, S::kOk, true, false, nullptr, {"a.bsp", "-l", "-f"}, ""},
      {{"-f", "s.txt", "--maps", "--dry-run", "a.bsp"}, S::kOk, true, false, "s.txt", {"a.bsp"}, ""},
      {{"--maps", "--maps", "a.bsp"}, S::kOk, true, false, nullptr, {"a.bsp"}, ""},
      // A long option after the first map path stops the run, as without --maps.
      {{"--maps", "a.bsp", "b.bsp", "--dry-run"}, S::kOptionAfterMap, true, false, nullptr, {}, ""},
      // "-f" takes the next argument whatever it holds.
      {{"-f", "--maps", "a.bsp", "x", "y"}, S::kOk, false, false, "--maps", {}, "a.bsp"},
      // Without it, "--maps" after the map path stops the run like any long option.
      {{"a.bsp", "b.bsp", "--maps"}, S::kOptionAfterMap, false, false, nullptr, {}, "a.bsp"},
      {{"--maps"}, S::kUsageError, true, false, nullptr, {}, ""},
      {{"-l", "--maps"}, S::kUsageError, true, true, nullptr, {}, ""},
      {{"--maps", "-f", "s.txt"}, S::kUsageError, true, false, "s.txt", {}, ""},
      {{"--maps=a.bsp"}, S::kUsageError, false, false, nullptr, {}, ""},
      {{"--map", "a.bsp"}, S::kUsageError, false, false, nullptr, {}, ""},
  };
  // clang-format on
  for (const MapsParseCase& c : cases) {
    // The brackets show where each argument begins and ends, so an argument with a space or an
    // empty one can be told apart in a failure.
    std::string described = "skarnel";
    for (const std::string& arg : c.args) described += " [" + arg + "]";
    SCOPED_TRACE(described);
    // The pointers lead into the strings of the case, which outlive the call. The list has no null
    // pointer at its end: the parser is given the count, which includes the program's name.
    std::vector<const char*> argv{"skarnel"};
    for (const std::string& arg : c.args) argv.push_back(arg.c_str());
    RunOptions options;
    std::string messages;
    EXPECT_EQ(parse_command_line(static_cast<int>(argv.size()), argv.data(), &options, &messages),
              c.status);
    const std::string expected_messages =
        c.status == S::kUsageError ? usage_text()
        : c.status == S::kOptionAfterMap
            ? "Error: " + c.args.back() + " must come before the map path\n"
            : "";
    EXPECT_EQ(messages, expected_messages);
    EXPECT_EQ(options.many_maps, c.many_maps);
    EXPECT_EQ(options.list_only, c.list_only);
    EXPECT_EQ(options.swap_file_path.has_value(), c.swap_file_path != nullptr);
    // The second condition keeps a failed has_value() check above from turning into a read of an
    // empty optional.
    if (c.swap_file_path != nullptr && options.swap_file_path) {
      EXPECT_EQ(*options.swap_file_path, c.swap_file_path);
    }
    EXPECT_EQ(options.map_paths, c.map_paths);
    EXPECT_EQ(options.map_path, c.map_path);
    // With "--maps", the arguments that a run over one map could take as an old and a new name are
    // paths: "--maps a.bsp x y" must yield no pair.
    if (c.many_maps) {
      EXPECT_TRUE(options.command_line_list.pairs.empty());
    }
  }
}

// Symbolic links made with std::filesystem, and "a.BSP" a name of its own:
// what a POSIX file system has and a Windows one does not.
#if !defined(_WIN32)
bool opened_anything(const std::vector<std::string>& log) {
  // The plain log holds the names of calls without their paths, hence the exact comparison. Calls
  // that only look at a path do not count as reading: finding a map given twice through a link
  // needs them.
  for (const std::string& call : log) {
    if (call == "open_read" || call == "read_at" || call == "read") return true;
  }
  return false;
}

struct RefusalCase {
  const char* what;
  std::vector<std::string> args;
  std::string err;  // "" for a run that is not refused
};

// The refusals compare the files that paths lead to, not their spelling, and the message names the
// later spelling: for link.bsp, b.bsp, a.bsp it is a.bsp that is given twice. Maps given twice are
// looked for before shared backups, so a.bsp, a.x, a.bsp is told as the former.
TEST(ManyMaps, MapsGivenTwiceOrSharingABackupAreRefusedBeforeAnythingIsRead) {
  testing::ScopedTempDir dir;
  const std::string map = as_string(build_map({"wall", "floor"}));
  std::filesystem::create_directory("sub");
  // No a.x, a.BSP or x.bsp is made. A case that may share a backup name therefore ends at "Cannot
  // open file a.x", which shows that it got past the refusals; a case refused earlier never finds
  // out that its map is missing.
  for (const char* name : {"a.bsp", "b.bsp", "sub/a.bsp", "sub/c.bsp"}) write_file(name, map);
  const std::string twice_a = "Error: a.bsp is given twice\n";
  std::vector<RefusalCase> cases = {
      {"one path twice", {"-l", "--maps", "a.bsp", "b.bsp", "a.bsp"}, twice_a},
      {"one path twice, dry run", {"--dry-run", "--maps", "a.bsp", "a.bsp"}, twice_a},
      {"another spelling", {"-l", "--maps", "a.bsp", "./a.bsp"}, "Error: ./a.bsp is given twice\n"},
      {"another folder spelling",
       {"-l", "--maps", "sub/c.bsp", "sub/../sub/c.bsp"},
       "Error: sub/../sub/c.bsp is given twice\n"},
      {"missing maps, one path twice",
       {"-l", "--maps", "x.bsp", "x.bsp"},
       "Error: x.bsp is given twice\n"},
      {"backups in one folder",
       {"--dry-run", "--maps", "a.bsp", "b.bsp", "a.x"},
       "Error: a.bsp and a.x share the backup name a.bak\n"},
      {"backups in one folder spelt two ways",
       {"--dry-run", "--maps", "sub/a.bsp", "./sub/a.x"},
       "Error: sub/a.bsp and ./sub/a.x share the backup name sub/a.bak\n"},
      {"given twice is found first", {"--dry-run", "--maps", "a.bsp", "a.x", "a.bsp"}, twice_a},
      // Each numbered version keeps its own number; a report makes no backup.
      {"numbered backups may share",
       {"--dry-run", "--backup=numbered", "--maps", "a.bsp", "a.x"},
       "Error: Cannot open file a.x\n"},
      {"a report makes no backup",
       {"-l", "--maps", "a.bsp", "a.x"},
       "Error: Cannot open file a.x\n"},
      {"a replace, one path twice",
       {"--maps", "a.bsp", "b.bsp", "./a.bsp"},
       "Error: ./a.bsp is given twice\n"},
      {"a replace, backups shared",
       {"-f", "none.txt", "--maps", "b.bsp", "a.bsp", "a.x"},
       "Error: a.bsp and a.x share the backup name a.bak\n"},
      {"a numbered replace, backups shared",
       {"--backup=numbered", "--maps", "a.bsp", "a.x"},
       "Error: Cannot open file a.x\n"},
      {"different folders", {"-l", "--maps", "a.bsp", "sub/a.bsp"}, ""},
  };
#if !defined(_WIN32)
  // Links, and names that differ in case only, where the file system tells
  // them apart.
  std::filesystem::create_symlink("a.bsp", "link.bsp");
  // Both names lead to one file and neither is a link to the other, so resolving paths would not
  // reveal the pair; the files themselves have to be compared.
  std::filesystem::create_hard_link("b.bsp", "hard.bsp");
  std::filesystem::create_symlink("sub", "alias");
  const std::vector<RefusalCase> linked = {
      {"a symbolic link", {"-l", "--maps", "link.bsp", "b.bsp", "a.bsp"}, twice_a},
      {"a hard link", {"-l", "--maps", "b.bsp", "hard.bsp"}, "Error: hard.bsp is given twice\n"},
      {"through a linked folder",
       {"--dry-run", "--maps", "sub/c.bsp", "alias/c.bsp"},
       "Error: alias/c.bsp is given twice\n"},
      {"backups in one folder reached through a link",
       {"--dry-run", "--maps", "sub/a.bsp", "alias/a.x"},
       "Error: sub/a.bsp and alias/a.x share the backup name sub/a.bak\n"},
      {"names that differ in case",
       {"--dry-run", "--maps", "a.bsp", "a.BSP"},
       "Error: a.bsp and a.BSP share the backup name a.bak\n"},
  };
  cases.insert(cases.end(), linked.begin(), linked.end());
#endif
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.what);
    const auto before = testing::snapshot_folder();
    testing::FaultyFileSystem fs;
    const testing::ToolResult result = testing::run_in_process(c.args, fs);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.status, c.err.empty() ? 0 : 1);
    // Cases that end at "Cannot open" have passed the refusals and may have opened a.bsp by then,
    // so the log is checked only for the refusals proper: banner written, no file opened or read.
    if (result.err.find("Cannot open") == std::string::npos && !c.err.empty()) {
      EXPECT_EQ(result.out, kBannerText);
      EXPECT_FALSE(opened_anything(fs.log()));
    }
    EXPECT_EQ(testing::snapshot_folder(), before);
  }
}
#endif

// Two runs that lock shared maps in one common order cannot each hold a map that the other waits
// for. That needs an order which depends neither on the arguments nor on anything a replace
// changes, since one run may replace a map while another is about to lock it.
TEST(LockOrder, IsTheSameWhateverOrderTheMapsAreGivenInAndOutlivesAReplace) {
  testing::ScopedTempDir dir;
  std::filesystem::create_directory("sub");
  for (const char* name : {"a.bsp", "b.bsp", "c.bsp", "sub/d.bsp"}) {
    write_file(name, build_map({"wall"}));
  }
  const std::vector<std::string> given = {"c.bsp", "missing/x.bsp", "sub/d.bsp", "a.bsp", "b.bsp"};
  const std::vector<std::string> reversed(given.rbegin(), given.rend());
  const auto files_in_order = [](const std::vector<std::string>& paths) {
    std::vector<std::string> files;
    // lock_order gives indexes into the list it was handed, and these differ between the given
    // list and the reversed one; turned back into paths, the two orders can be compared.
    for (const std::size_t i : lock_order(real_file_system(), paths)) files.push_back(paths[i]);
    return files;
  };
  const std::vector<std::string> order = files_in_order(given);
  EXPECT_EQ(order, files_in_order(reversed));
  // A path with no file behind it still gets a place, after the maps that exist, so the result has
  // one index for each path given.
  EXPECT_EQ(order.back(), "missing/x.bsp");
  // A map replaced by a run keeps its place, though its file is new.
  write_file("new.tmp", build_map({"brick"}));
  // The rename puts another file under the old name, as the last step of a replace does. An order
  // taken from the identity of the map files themselves could change here.
  std::filesystem::rename("new.tmp", "b.bsp");
  write_file("new.tmp", build_map({"brick"}));
  std::filesystem::rename("new.tmp", "a.bsp");
  EXPECT_EQ(files_in_order(reversed), order);
#if !defined(_WIN32)
  // A link has the place of the file it names.
  std::filesystem::create_symlink("sub/d.bsp", "link.bsp");
  const std::vector<std::string> linked = {"link.bsp", "a.bsp"};
  const std::vector<std::string> direct = {"sub/d.bsp", "a.bsp"};
  // The indexes can be compared directly, because link.bsp and sub/d.bsp both stand at index 0 of
  // their lists.
  EXPECT_EQ(lock_order(real_file_system(), linked), lock_order(real_file_system(), direct));
#endif
}

// The rows of a report as name and count, and its total of faces.
struct ParsedReport {
  std::map<std::string, long> uses;
  // Stays -1 when the text has no total line, so a report cut short cannot pass for one of zero
  // faces.
  long faces = -1;
};

// Reads the rows between the line of 78 dashes and the line of 45. A row is a name padded to 64
// characters, then " | ", so its count starts at 64 + 3 = 67. The heading comes before the first
// dashes and is passed over.
ParsedReport parse_report(const std::string& text) {
  ParsedReport report;
  std::istringstream lines(text);
  std::string line;
  bool rows = false;
  while (std::getline(lines, line)) {
    if (line == std::string(78, '-')) {
      rows = true;
    } else if (line == std::string(45, '-')) {
      rows = false;
    } else if (rows) {
      std::string name = line.substr(0, 64);
      // For a face with an empty name the field is all spaces: find_last_not_of gives npos, npos +
      // 1 wraps to 0, and the whole field is erased, leaving "" as the name.
      name.erase(name.find_last_not_of(' ') + 1);
      report.uses[name] = std::stol(line.substr(67));
    } else if (line.rfind("Total of ", 0) == 0) {
      // The 9 is the length of " used in ". std::stol stops at the space after the number, so "
      // faces" does no harm.
      report.faces = std::stol(line.substr(line.find(" used in ") + 9));
    }
  }
  return report;
}

struct MapSet {
  const char* what;
  std::vector<std::vector<std::string>> maps;  // the face names of each map
  // Counted by hand, apart from the tool: 4 + 3 + 5 + 0 = 12 for the small maps, 60000 + 90000 =
  // 150000 for the large.
  long faces;
};

// Steps through the numbers below `names` by sevens, starting at `first`. With 900 and 350 it
// meets all 900 numbers; with 700 and 0 it meets the multiples of 7 alone, 100 names. Those 100
// occur in the other large map too, so the combined report has to add up rows from both.
std::vector<std::string> many_faces(std::size_t count, std::size_t names, std::size_t first) {
  std::vector<std::string> faces;
  for (std::size_t i = 0; i < count; ++i) {
    faces.push_back("textures/set/" + std::to_string((first + i * 7) % names));
  }
  return faces;
}

TEST(ManyMaps, TheReportSumsTheSingleMapReports) {
  testing::ScopedTempDir dir;
  // Large maps are counted on several threads where the machine has cores,
  // on the machine's own file system: the failing double is not made for
  // threads.
  const std::vector<MapSet> sets = {
      {"small maps",
       {{"wall", "floor", "wall", "sky"},
        {"floor", "Wall", "textures/trim"},
        {"sky", "wall", "", "textures/trim", "wall"},
        {}},
       12},
      {"large maps", {many_faces(60000, 700, 0), many_faces(90000, 900, 350)}, 150000},
  };
  for (const MapSet& set : sets) {
    SCOPED_TRACE(set.what);
    std::vector<std::string> maps;
    for (std::size_t i = 0; i < set.maps.size(); ++i) {
      maps.push_back("m" + std::to_string(i) + ".bsp");
      write_file(maps.back(), build_map(set.maps[i]));
    }
    // Summed here by hand from the reports of single runs.
    std::map<std::string, long> uses;
    long faces = 0;
    for (const std::string& path : maps) {
      const testing::ToolResult single = testing::run_in_process({"-l", path}, real_file_system());
      ASSERT_EQ(single.status, 0) << single.err;
      const ParsedReport report = parse_report(single.out);
      for (const auto& [name, count] : report.uses) uses[name] += count;
      faces += report.faces;
    }
    // Guards the expectation itself: a single report that was misread would otherwise give a wrong
    // sum to compare with.
    ASSERT_EQ(faces, set.faces);
    std::string expected = std::string(kBannerText) +
                           "\n\nTexture Name                                                     "
                           "| Times Used\n" +
                           std::string(78, '-') + "\n";
    // The map walks its names in byte order, so the report must list them that way too, with
    // "Wall" ahead of "floor". The padding needs names of at most 64 characters, which holds since
    // they were cut from a column of that width.
    for (const auto& [name, count] : uses) {
      expected += name + std::string(64 - name.size(), ' ') + " | " + std::to_string(count) + "\n";
    }
    expected += std::string(45, '-') + "\nTotal of " + std::to_string(uses.size()) +
                " textures used in " + std::to_string(faces) + " faces\n";

    std::vector<std::string> args = {"-l", "--maps"};
    args.insert(args.end(), maps.begin(), maps.end());
    const testing::ToolResult result = testing::run_in_process(args, real_file_system());
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    // EXPECT_EQ would print both reports on a failure, hundreds of rows for the large maps.
    EXPECT_TRUE(result.out == expected) << "the combined report differs from the sum";
  }
}

// A report or a dry run over many maps holds one map open at a time: each
// is closed once it is read through, before the next is opened, so that a
// run over more maps than the process may have files open goes through,
// and a replace of a map read earlier waits for no later one.
TEST(ManyMaps, EachMapIsClosedOnceReadThroughBeforeTheNextIsOpened) {
  testing::ScopedTempDir dir;
  const std::vector<std::string> maps = {"a.bsp", "b.bsp", "c.bsp"};
  for (const std::string& map : maps) write_file(map, build_map({"wall", "floor"}));
  write_file("s.txt", std::string("wall brick\n"));
  const std::vector<std::vector<std::string>> runs = {
      {"-l", "--maps", "a.bsp", "b.bsp", "c.bsp"},
      {"--dry-run", "-f", "s.txt", "--maps", "a.bsp", "b.bsp", "c.bsp"},
  };
  for (const std::vector<std::string>& args : runs) {
    SCOPED_TRACE(args[0]);
    testing::FaultyFileSystem fs;
    const testing::ToolResult result = testing::run_in_process(args, fs);
    ASSERT_EQ(result.status, 0) << result.err;
    int open = 0;
    int most = 0;
    int opened = 0;
    for (const std::string& call : fs.detailed_log()) {
      for (const std::string& map : maps) {
        // Whole entries are compared, so opening the swap file does not count. `open` is the
        // number of maps open at this point of the log and `most` its peak; a run that opened
        // b.bsp before closing a.bsp would bring the peak to 2.
        if (call == "open_read " + map) {
          ++opened;
          most = std::max(most, ++open);
        } else if (call == "close " + map) {
          --open;
        }
      }
    }
    EXPECT_GE(opened, 6);  // checked, then read through
    EXPECT_EQ(most, 1);
    EXPECT_EQ(open, 0);
  }
}

struct FailingMapCase {
  const char* what;
  std::string second_map;  // the bytes of b.bsp; empty: no such file
  std::string err;
};

TEST(ManyMaps, TheFirstMapThatASingleRunWouldRefuseEndsTheReport) {
  testing::ScopedTempDir dir;
  write_file("a.bsp", build_map({"wall"}));
  // The last map is bad as well. An error that names b.bsp therefore shows that the run stopped at
  // the first bad map in the order given.
  write_file("c.bsp", std::string("not a map at all"));
  testing::MapFixture damaged;
  damaged.faces = {testing::name_field("wall")};
  // The file holds one face record, but its header claims 1000 of 164 bytes each, far past the end
  // of the file.
  damaged.face_length = 1000 * 164;
  testing::MapFixture old_version;
  old_version.version = 46;
  const std::vector<FailingMapCase> cases = {
      {"missing", "", "Error: Cannot open file b.bsp\n"},
      {"no map", "IBSQ and more bytes", "Error: b.bsp is not a valid map\n"},
      {"wrong version", as_string(build_map(old_version)), "Error: b.bsp is wrong version\n"},
      {"damaged", as_string(build_map(damaged)), "Error: b.bsp is truncated or damaged\n"},
  };
  for (const FailingMapCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears away the map of the case before, so that the case with no bytes really has no b.bsp.
    // Removing a file that is not there is no error.
    std::filesystem::remove("b.bsp");
    if (!c.second_map.empty()) write_file("b.bsp", c.second_map);
    for (const bool report : {true, false}) {
      testing::FaultyFileSystem fs;
      const testing::ToolResult result = testing::run_in_process(
          {report ? "-l" : "--dry-run", "--maps", "a.bsp", "b.bsp", "c.bsp"}, fs);
      EXPECT_EQ(result.status, 1);
      // The banner alone: a.bsp is a good map, yet nothing about it may be printed once a later
      // map is refused.
      EXPECT_EQ(result.out, kBannerText);
      EXPECT_EQ(result.err, c.err);
    }
  }
}

TEST(ManyMaps, ADryRunSaysWhatEachPairDidInEachMap) {
  testing::ScopedTempDir dir;
  write_file("a.bsp", build_map({"wall", "floor", "wall", "sky"}));
  write_file("b.bsp", build_map({"floor", "door"}));
  write_file("c.bsp", build_map(std::vector<std::string>{}));
  write_file("s.txt", std::string("wall brick\nfloor tile\n;c\nwall stone\nlava water\n"));
  // Read without being named on the command line, and after s.txt, whose pairs win: 'floor' ->
  // 'grass' is shadowed by s.txt:2.
  write_file("skarnel.map", std::string("sky night\ndoor gate\nfloor grass\n"));
  const auto before = testing::snapshot_folder();
  testing::FaultyFileSystem fs;
  const testing::ToolResult result = testing::run_in_process(
      {"--dry-run", "-f", "s.txt", "--maps", "a.bsp", "b.bsp", "c.bsp"}, fs);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, std::string(kBannerText) +
                            "a.bsp\n"
                            "s.txt:1: 'wall' -> 'brick': renamed 2 faces\n"
                            "s.txt:2: 'floor' -> 'tile': renamed 1 face\n"
                            "s.txt:4: 'wall' -> 'stone': shadowed by s.txt:1\n"
                            "s.txt:5: 'lava' -> 'water': matched no face\n"
                            "skarnel.map:1: 'sky' -> 'night': renamed 1 face\n"
                            "skarnel.map:2: 'door' -> 'gate': matched no face\n"
                            "skarnel.map:3: 'floor' -> 'grass': shadowed by s.txt:2\n"
                            "b.bsp\n"
                            "s.txt:1: 'wall' -> 'brick': matched no face\n"
                            "s.txt:2: 'floor' -> 'tile': renamed 1 face\n"
                            "s.txt:4: 'wall' -> 'stone': shadowed by s.txt:1\n"
                            "s.txt:5: 'lava' -> 'water': matched no face\n"
                            "skarnel.map:1: 'sky' -> 'night': matched no face\n"
                            "skarnel.map:2: 'door' -> 'gate': renamed 1 face\n"
                            "skarnel.map:3: 'floor' -> 'grass': shadowed by s.txt:2\n"
                            "c.bsp\n"
                            "s.txt:1: 'wall' -> 'brick': matched no face\n"
                            "s.txt:2: 'floor' -> 'tile': matched no face\n"
                            "s.txt:4: 'wall' -> 'stone': shadowed by s.txt:1\n"
                            "s.txt:5: 'lava' -> 'water': matched no face\n"
                            "skarnel.map:1: 'sky' -> 'night': matched no face\n"
                            "skarnel.map:2: 'door' -> 'gate': matched no face\n"
                            "skarnel.map:3: 'floor' -> 'grass': shadowed by s.txt:2\n"
                            "Dry run: would rename 6 of 6 faces in 3 maps; nothing was written\n");
  EXPECT_EQ(testing::snapshot_folder(), before);

  // Without s.txt nothing shadows 'floor' -> 'grass', so the same pair now renames a face. The
  // summary must also say "1 map", not "1 maps".
  const testing::ToolResult one = testing::run_in_process({"--dry-run", "--maps", "b.bsp"}, fs);
  EXPECT_EQ(one.out, std::string(kBannerText) +
                         "b.bsp\n"
                         "skarnel.map:1: 'sky' -> 'night': matched no face\n"
                         "skarnel.map:2: 'door' -> 'gate': renamed 1 face\n"
                         "skarnel.map:3: 'floor' -> 'grass': renamed 1 face\n"
                         "Dry run: would rename 2 of 2 faces in 1 map; nothing was written\n");
}

TEST(ManyMaps, AMissingSwapFileIsToldOnceTheMapsAreFoundAndBeforeAnyIsRead) {
  testing::ScopedTempDir dir;
  write_file("a.bsp", build_map({"wall"}));
  for (const bool dry_run : {true, false}) {
    SCOPED_TRACE(dry_run ? "dry run" : "replace");
    const auto before = testing::snapshot_folder();
    // x.bsp comes last so that pop_back can take it away. With it, both a map and the swap file
    // are missing and the map must be the one told; without it, the swap file's turn comes.
    std::vector<std::string> args = {"-f", "none.txt", "--maps", "a.bsp", "x.bsp"};
    // Put in front because a long option after the first map path is refused.
    if (dry_run) args.insert(args.begin(), "--dry-run");
    testing::FaultyFileSystem fs;
    const testing::ToolResult missing_map = testing::run_in_process(args, fs);
    EXPECT_EQ(missing_map.status, 1);
    EXPECT_EQ(missing_map.err, "Error: Cannot open file x.bsp\n");
    args.pop_back();
    const testing::ToolResult result = testing::run_in_process(args, fs);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, kBannerText);
    EXPECT_EQ(result.err, "Error: Failed to open file none.txt\n");
    EXPECT_EQ(testing::snapshot_folder(), before);
  }
}

// A run over many maps counts more faces than a 32-bit number holds: each
// map's tally is merged into the run's, and the sums stay whole.
TEST(ManyMapsCounts, TheReportSumsMoreThanTwoToTheThirtyTwoFacesOfAName) {
  constexpr std::size_t kFaces = 50000;
  // Each merge adds 25000 faces of either name, and 25000 * 180000 = 4,500,000,000, above the
  // 4,294,967,295 that 32 bits hold. Merging one small tally again and again stands in for map
  // files of about 1.5 TB.
  constexpr std::uint64_t kMerges = 180000;  // 4.5e9 faces of each name
  std::vector<std::uint8_t> records(kFaces * kFaceRecordSize, 0);
  for (std::size_t i = 0; i < kFaces; ++i) {
    const TextureName name = testing::name_field(i % 2 == 0 ? "wall" : "floor");
    // The name goes at the start of its record; the rest of the record stays zero.
    std::copy(name.begin(), name.end(),
              records.begin() + static_cast<std::ptrdiff_t>(i * kFaceRecordSize));
  }
  UsageTally one_map;
  one_map.add_faces(records.data(), kFaces);
  UsageTally run;
  for (std::uint64_t i = 0; i < kMerges; ++i) run.merge(one_map);
  const TallyRows rows = run.sorted_rows();
  ASSERT_EQ(rows.size(), 2U);
  EXPECT_EQ(rows[0].uses, 4500000000LL);
  EXPECT_EQ(rows[1].uses, 4500000000LL);
  std::FILE* out = testing::temporary_stream();
  ASSERT_NE(out, nullptr);
  print_texture_usage_report(out, rows, 9000000000LL);
  // A stream that was just written must be repositioned before it is read.
  std::rewind(out);
  std::string text(4096, '\0');
  text.resize(std::fread(text.data(), 1, text.size(), out));
  (void)std::fclose(out);
  EXPECT_NE(
      text.find("floor                                                            | 4500000000\n"
                "wall                                                             | 4500000000\n"
                "---------------------------------------------\n"
                "Total of 2 textures used in 9000000000 faces\n"),
      std::string::npos)
      << text;
}

// Counts the bytes read at offsets, as the progress line counts them.
class CountedReads final : public ForwardingFileSystem {
 public:
  CountedReads() : ForwardingFileSystem(real_file_system()) {}
  FileError read_at(int fd, void* buffer, std::size_t size, std::uint64_t offset,
                    std::size_t* count) override {
    // Adds up the bytes that really arrived, not the size asked for, and nothing for a failed
    // read. Sequential reads through read() are left out.
    const FileError error = ForwardingFileSystem::read_at(fd, buffer, size, offset, count);
    if (error == FileError::kNone) bytes += *count;
    return error;
  }
  std::uint64_t bytes = 0;
};

// The total the progress line is given is what the job then reads: a map
// closed after its check (a map set) reads its 112-byte header again when
// it is opened anew, a map kept open (one map) reads its 164-byte face
// records alone.
TEST(MapItems, TheBytesToReadAreWhatReadingEachMapThroughReads) {
  testing::ScopedTempDir dir;
  write_file("a.bsp", build_map({"wall", "floor", "wall"}));
  write_file("b.bsp", build_map(std::vector<std::string>{}));
  write_file("c.bsp", build_map({"sky", "sky", "trim", "wall", "", "floor", "sky"}));
  struct Case {
    const char* what;
    std::vector<std::string> paths;
    bool keep_open;
    std::uint64_t bytes;
  };
  // Face records cost 3 * 164 = 492 bytes for a.bsp and (3 + 0 + 7) * 164 = 1640 for all three
  // maps. Opening again adds 112 for each map: 492 + 112 = 604 and 1640 + 336 = 1976. The empty
  // b.bsp still costs its header.
  const std::vector<Case> cases = {
      {"one map kept open", {"a.bsp"}, true, 492},                            // 3 faces
      {"one map opened again", {"a.bsp"}, false, 604},                        // and a header
      {"three maps kept open", {"a.bsp", "b.bsp", "c.bsp"}, true, 1640},      // 10 faces
      {"three maps opened again", {"a.bsp", "b.bsp", "c.bsp"}, false, 1976},  // and 3 headers
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CountedReads fs;
    Progress progress(nullptr);
    std::FILE* out = testing::temporary_stream();
    std::FILE* err = testing::temporary_stream();
    ASSERT_NE(out, nullptr);
    ASSERT_NE(err, nullptr);
    {
      // The console is given both streams, so the block ends it and the maps before the streams
      // are closed.
      Console console(out, err, progress);
      MapItems maps;
      ASSERT_FALSE(maps.gather(fs, c.paths, std::vector<bool>(c.paths.size(), false),
                               MapLock::kShared, c.keep_open, console));
      EXPECT_EQ(maps.read_bytes(), c.bytes);
      // gather has already read from the maps to check them. Those reads are no part of the job
      // that read_bytes() foretells, so the count starts afresh here.
      fs.bytes = 0;
      for (std::size_t i = 0; i < maps.size(); ++i) {
        ASSERT_FALSE(maps.open(i, fs, MapLock::kShared, console));
        UsageTally tally;
        EXPECT_EQ(tally_map(fs, maps[i].opened->map, 1, &tally), StreamResult::kDone);
        // Each map is let go before the next is opened, as in a run over a set; the total must
        // come out the same whether or not the maps were kept open until now.
        maps.release(i);
      }
      EXPECT_EQ(fs.bytes, c.bytes);
    }
    (void)std::fclose(out);
    (void)std::fclose(err);
  }
}

}  // namespace
}  // namespace skarnel
