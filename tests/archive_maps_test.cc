// The maps inside a .pk3 under --maps: which entries are maps, the report
// and the dry run over them as over maps on disk, their names in every
// output, the archives that are refused, and that nothing is ever written.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#if defined(SKARNEL_TEST_HAVE_LIBZIP)
#include <zip.h>
#endif
#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#endif

#include "app/run.h"
#include "files/file_system.h"
#include "map/map_archive.h"
#include "tests/failure_sweep.h"
#include "tests/faulty_file_system.h"
#include "tests/map_fixture.h"
#include "tests/test_util.h"

namespace skarnel {
namespace {

using testing::as_string;
using testing::build_map;
using testing::kBannerText;
using testing::read_file;
using testing::write_file;

// The name is judged as it is spelled, without resolving it: "maps/../dm1.bsp" counts because it
// begins with maps/, and "/maps/dm1.bsp" does not because of its leading slash. Letter case is
// ignored at both ends of the name.
TEST(ArchiveMaps, AMapIsAnEntryUnderMapsEndingInBspInAnyCase) {
  struct Case {
    const char* name;
    bool map;
  };
  // "maps/.bsp" is the shortest name that can pass, five characters of prefix and four of suffix;
  // "maps.bsp" has one character fewer, so the two ends would have to overlap. "maps/dm1.bsp/"
  // ends in a slash, which makes it a folder entry.
  const std::vector<Case> cases = {
      {"maps/dm1.bsp", true},         {"MAPS/DM1.BSP", true},    {"Maps/dm1.Bsp", true},
      {"maps/sub/dm1.bsp", true},     {"maps/../dm1.bsp", true}, {"maps/.bsp", true},
      {"maps/dm1.bsp/", false},       {"/maps/dm1.bsp", false},  {"dm1.bsp", false},
      {"maps/dm1.bsp.txt", false},    {"maps/dm1.aas", false},   {"mapsdm1.bsp", false},
      {"textures/maps/a.bsp", false}, {"maps/", false},          {"maps.bsp", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_map_entry(c.name), c.map);
  }
}

// The names are chosen to mislead: a .bsp and a .map that are archives, and a .pk3 that is a map.
// A folder and a missing path must answer false as well, rather than fail.
TEST(ArchiveMaps, AnArchiveIsToldByItsFirstBytesNotByItsName) {
  testing::ScopedTempDir dir;
  // The text after the signature is a string of its own for a reason: inside one literal the 'a'
  // of "anything" would be taken as another hex digit of \x04.
  write_file("pak.bsp", std::string("PK\x03\x04", 4) + "anything");
  // A zip without entries is just its end record, 22 bytes: the four of this other signature and
  // 18 zeros. It has no local file header, so a test for PK\x03\x04 alone would miss it.
  write_file("empty.map", std::string("PK\x05\x06", 4) + std::string(18, '\0'));
  write_file("map.pk3", build_map({"wall"}));
  // Three bytes of a four-byte signature: a file that ends inside it is no archive.
  write_file("short.pk3", std::string("PK\x03", 3));
  write_file("nothing.pk3", std::string());
  std::filesystem::create_directory("folder.pk3");
  const std::vector<std::pair<const char*, bool>> cases = {
      {"pak.bsp", true},      {"empty.map", true},   {"map.pk3", false},     {"short.pk3", false},
      {"nothing.pk3", false}, {"folder.pk3", false}, {"missing.pk3", false},
  };
  for (const auto& [path, archive] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(is_zip_archive(real_file_system(), path), archive);
  }
}

#if defined(SKARNEL_TEST_HAVE_LIBZIP)

// One table line as the report prints it, the name padded to 64 columns: "wall" gets 60 spaces. A
// name longer than 64 would make the unsigned subtraction wrap round and the string constructor
// throw.
std::string row(const std::string& name, int count) {
  return name + std::string(64 - name.size(), ' ') + " | " + std::to_string(count) + "\n";
}
// "Texture Name" is 12 characters, so 52 spaces bring the bar to the same column as in row(). The
// rule of 78 dashes is one longer than the heading above it (64 + 13).
const std::string kHeader =
    "\n\nTexture Name" + std::string(52, ' ') + " | Times Used\n" + std::string(78, '-') + "\n";
const std::string kClosingRule = std::string(45, '-') + "\n";

// An aggregate, so that a list can leave out the last value: {"maps/", ""} is a deflated entry.
struct Entry {
  std::string name;
  std::string bytes;
  bool stored = false;  // else deflated
};

// Writes the archive with libzip, each entry stored or deflated as asked.
void write_zip(const std::string& path, const std::vector<Entry>& entries) {
  // The ASSERT macros below return from this function alone, which is why it returns void. A test
  // whose archive could not be written goes on, and fails later at what it expected of the file.
  int error = 0;
  // ZIP_TRUNCATE drops what an archive of that name held, so a test can write mod.pk3 or pak0.pk3
  // again with other entries and find none of the earlier ones left.
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(archive, nullptr);
  for (const Entry& entry : entries) {
    // The last argument, 0, leaves the buffer with the caller: libzip neither copies nor frees it
    // and reads it as late as zip_close(). The entries must therefore outlive that call, which
    // they do as the caller's argument.
    zip_source_t* source = zip_source_buffer(archive, entry.bytes.data(), entry.bytes.size(), 0);
    ASSERT_NE(source, nullptr);
    // Once this succeeds the archive owns the source. A name used twice fails here, since
    // ZIP_FL_OVERWRITE is not given.
    const zip_int64_t index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_RAW);
    ASSERT_GE(index, 0) << entry.name;
    ASSERT_EQ(zip_set_file_compression(archive, static_cast<zip_uint64_t>(index),
                                       entry.stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 9),
              0);
  }
  // Compression and writing happen here, not in the loop, so this result is the one that tells
  // whether the file exists and is whole.
  ASSERT_EQ(zip_close(archive), 0);
}

// Two maps whose faces deflate well and whose report is known.
const std::string kMapA = as_string(build_map({"wall", "floor", "wall", "textures/sky/night"}));
const std::string kMapB = as_string(build_map({"floor", "door", "wall", "floor"}));

// The common archive of the tests: one map stored and one deflated, so that both ways of reading
// run in every test that uses it, and two entries that are no maps and must not show up in a
// report.
void write_mod() {
  write_zip("mod.pk3", {{"maps/a.bsp", kMapA, true},
                        {"maps/b.bsp", kMapB, false},
                        {"textures/base/wall.tga", "image", false},
                        {"readme.txt", "My first mod\n", true}});
}

// The entries are written in another order than they are listed in. The listing compares bytes:
// capitals come before small letters, and the '.' of "maps/../up.bsp" before the 'a' of
// "maps/a.bsp". "/maps/root.bsp" is not under maps/ and is left out.
TEST(ArchiveMaps, AreListedInEntryOrderAndStreamedWhetherStoredOrDeflated) {
  testing::ScopedTempDir dir;
  write_zip("mod.pk3", {{"maps/b.bsp", kMapB, false},
                        {"readme.txt", "hello", true},
                        {"MAPS/Z.BSP", kMapA, true},
                        {"maps/a.bsp", kMapA, false},
                        {"maps/../up.bsp", kMapB, true},
                        {"/maps/root.bsp", kMapB, true}});
  MapArchive archive;
  ASSERT_EQ(archive.open(real_file_system(), "mod.pk3"), std::nullopt);
  std::vector<std::string> names;
  for (const ArchiveMap& map : archive.maps()) names.push_back(map.entry);
  EXPECT_EQ(names,
            (std::vector<std::string>{"MAPS/Z.BSP", "maps/../up.bsp", "maps/a.bsp", "maps/b.bsp"}));
  // In the order of the listing, not of the archive. The index into maps() is also what
  // check_map() and stream_map() take, so a mix-up between the two orders would show as the wrong
  // map's bytes.
  const std::vector<std::string> bytes = {kMapA, kMapB, kMapA, kMapB};
  for (std::size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    ASSERT_FALSE(archive.check_map(i).has_value());
    // The visitor sees exactly the face records of the map, in order.
    std::string seen;
    // The records may come in several batches. Appending them makes the comparison independent of
    // where the batches are cut, while a record lost, repeated or out of order still shows.
    const FaceVisitor visit = [&seen](std::uint8_t* records, std::size_t count) {
      seen.append(reinterpret_cast<const char*>(records), count * kFaceRecordSize);
    };
    ASSERT_FALSE(archive.stream_map(i, visit).has_value());
    // Both maps have four faces, so the expected bytes are the four records from the first one's
    // offset on.
    const std::size_t first = testing::face_record_offset(0);
    EXPECT_EQ(seen, bytes[i].substr(first, 4 * kFaceRecordSize));
  }
}

// One run of the tool and what it must give; both outputs are compared whole, so an extra line
// fails the case as a missing one does.
struct RunCase {
  const char* what;
  std::vector<std::string> args;
  int status;
  std::string out;
  std::string err;
};

// The cases of a list share one folder. Because each must leave it as it found it, their order
// does not matter, and EXPECT rather than ASSERT lets the later ones run after a failure.
void run_cases(const std::vector<RunCase>& cases) {
  for (const RunCase& c : cases) {
    SCOPED_TRACE(c.what);
    const auto before = testing::snapshot_folder();
    const testing::ToolResult result = testing::run_tool(c.args);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
    // Nothing is unpacked, renamed or written anywhere.
    EXPECT_EQ(testing::snapshot_folder(), before);
  }
}

// The sums over both maps. A has wall twice, floor and the sky once; B has floor twice, door and
// wall once. That gives floor 1 + 2 = 3 and wall 2 + 1 = 3, with 8 faces in total, in name order.
const std::string kModTable = kHeader + row("door", 1) + row("floor", 3) +
                              row("textures/sky/night", 1) + row("wall", 3) + kClosingRule +
                              "Total of 4 textures used in 8 faces\n";

TEST(ArchiveMapsEndToEnd, TheReportOfAPakIsThatOfItsMapsOnDisk) {
  testing::ScopedTempDir dir;
  write_mod();
  std::filesystem::create_directory("unpacked");
  write_file("unpacked/a.bsp", kMapA);
  write_file("unpacked/b.bsp", kMapB);
  // The run over the unpacked maps supplies the expected text for the pak. It is first held
  // against the table worked out by hand, so that two equally wrong reports cannot pass as equal.
  const testing::ToolResult on_disk =
      testing::run_tool({"-l", "--maps", "unpacked/a.bsp", "unpacked/b.bsp"});
  EXPECT_EQ(on_disk.out, kBannerText + kModTable);
  // In the second case map A counts twice, once from disk and once from the pak: wall 2 + 2 + 1 =
  // 5, floor 1 + 1 + 2 = 4, 12 faces. The same contents under two paths are not an archive given
  // twice.
  run_cases({
      {"the pak", {"-l", "--maps", "mod.pk3"}, 0, on_disk.out, ""},
      {"a map on disk and the pak",
       {"-l", "--maps", "unpacked/a.bsp", "mod.pk3"},
       0,
       kBannerText + kHeader + row("door", 1) + row("floor", 4) + row("textures/sky/night", 2) +
           row("wall", 5) + kClosingRule + "Total of 4 textures used in 12 faces\n",
       ""},
  });
  // The same bytes under a name that does not look like an archive's must give the same report.
  write_file("mod.txt", read_file("mod.pk3"));
  run_cases({{"whatever the archive's name", {"-l", "--maps", "mod.txt"}, 0, on_disk.out, ""}});
  // An archive given twice is refused before anything is opened, as a map is.
  run_cases({{"given twice",
              {"-l", "--maps", "mod.pk3", "./mod.pk3"},
              1,
              kBannerText,
              "Error: ./mod.pk3 is given twice\n"}});
  // Without --maps an archive is no map, as it always was.
  run_cases({{"without --maps",
              {"-l", "mod.pk3"},
              1,
              kBannerText,
              "Error: mod.pk3 is not a valid map\n"}});
}

// The run ends with status 3 while a texture is missing and with 0 once none is. The steps keep
// the mod and rewrite the game's pak, so that a change in the result comes from the pak alone.
TEST(ArchiveMapsEndToEnd, MissingTexturesAgainstTheModAndTheGamesPak) {
  testing::ScopedTempDir dir;
  write_mod();
  // The game's own pak has the floor; the sky is left out of both.
  write_zip("pak0.pk3", {{"textures/base/floor.jpg", "image"}, {"maps/q3dm1.bsp", kMapB}});
  // The texture names of the maps are textures/... paths.
  write_zip(
      "mod.pk3",
      {{"maps/a.bsp",
        as_string(build_map({"textures/base/wall", "textures/base/floor", "textures/sky/night"})),
        true},
       {"maps/b.bsp", as_string(build_map({"textures/base/floor"})), false},
       {"textures/base/wall.tga", "image"},
       {"readme.txt", "My first mod\n", true}});
  // Map names carry no extension, yet "textures/base/wall" is met by a .tga and the floor by a
  // .jpg. The floor is used once in each map, hence its count of 2 when the mod stands alone. In
  // the tsv output the row names the one map that uses the missing texture, and the status stays
  // 3.
  run_cases({
      {"the mod alone",
       {"-l", "--textures=mod.pk3", "--maps", "mod.pk3"},
       3,
       kBannerText + kHeader + row("textures/base/floor", 2) + row("textures/sky/night", 1) +
           kClosingRule + "2 of 3 textures have no file under mod.pk3\n",
       ""},
      {"the mod and the game",
       {"-l", "--textures=mod.pk3", "--textures=pak0.pk3", "--maps", "mod.pk3"},
       3,
       kBannerText + kHeader + row("textures/sky/night", 1) + kClosingRule +
           "1 of 3 textures have no file under mod.pk3 or pak0.pk3\n",
       ""},
      {"as tsv",
       {"--format=tsv", "-l", "--textures=mod.pk3", "--textures=pak0.pk3", "--maps", "mod.pk3"},
       3,
       "mod.pk3:maps/a.bsp\t1\ttextures/sky/night\n",
       ""},
  });
  // The sky has no image of its own: the game's material script defines it,
  // and names an image of its stage that the pak lacks.
  write_zip("pak0.pk3", {{"textures/base/floor.jpg", "image"},
                         {"scripts/sky.shader",
                          "// the night sky\ntextures/sky/night\n{\n  surfaceparm nolightmap\n"
                          "  {\n    map textures/sky/stars.tga\n  }\n}\n"}});
  // A definition in a script is enough for the name to count as found. The image that its stage
  // lacks is reported under --verbose and changes neither the count nor the status.
  run_cases({{"a name that a material script of the game's pak defines",
              {"-l", "--textures=mod.pk3", "--textures=pak0.pk3", "--maps", "mod.pk3"},
              0,
              kBannerText + kHeader + kClosingRule +
                  "0 of 3 textures have no file under mod.pk3 or pak0.pk3\n",
              ""},
             {"and with --verbose, the image its stage names that has no file",
              {"-l", "--verbose", "--textures=mod.pk3", "--textures=pak0.pk3", "--maps", "mod.pk3"},
              0,
              kBannerText + kHeader + kClosingRule +
                  "0 of 3 textures have no file under mod.pk3 or pak0.pk3\n"
                  "textures/sky/night: image textures/sky/stars.tga has no file\n",
              ""}});
  // Now the script is gone and an image takes its place, so the name must be found by its file.
  // The contents are a single letter: the entry's name decides, not its bytes.
  write_zip("pak0.pk3", {{"textures/base/floor.jpg", "image"}, {"textures/sky/night.tga", "i"}});
  run_cases({{"nothing missing",
              {"-l", "--textures=mod.pk3", "--textures=pak0.pk3", "--maps", "mod.pk3"},
              0,
              kBannerText + kHeader + kClosingRule +
                  "0 of 3 textures have no file under mod.pk3 or pak0.pk3\n",
              ""}});
}

TEST(ArchiveMapsEndToEnd, DataRowsAndTheDryRunNameEachMapInsideByArchiveAndEntry) {
  testing::ScopedTempDir dir;
  write_mod();
  write_file("c.bsp", as_string(build_map({"wall"})));
  write_file("s.txt", std::string("wall brick\nsky night\n"));
  // Replacing "textures/" in "textures/sky/night" leaves "sky/night", 9 characters, behind the 60
  // new ones: 69, past the limit of 63. The "wall" of c.bsp lacks the prefix, so the error can
  // come only from the map inside the pak.
  write_file("long.txt", "textures/ " + std::string(60, 'n') + "\n");
  // Maps keep the order of the command line, and the pak's maps take the pak's place in it. The
  // json total is 1 + 4 + 4 = 9 faces in 3 maps; the dry run renames 2 + 1 + 1 = 4 of them. With
  // --format the banner is left out, so that the output holds data alone.
  run_cases({
      {"tsv",
       {"--format=tsv", "-l", "--maps", "mod.pk3"},
       0,
       "mod.pk3:maps/a.bsp\t1\tfloor\n"
       "mod.pk3:maps/a.bsp\t1\ttextures/sky/night\n"
       "mod.pk3:maps/a.bsp\t2\twall\n"
       "mod.pk3:maps/b.bsp\t1\tdoor\n"
       "mod.pk3:maps/b.bsp\t2\tfloor\n"
       "mod.pk3:maps/b.bsp\t1\twall\n",
       ""},
      {"json",
       {"--format=json", "-l", "--maps", "c.bsp", "mod.pk3"},
       0,
       "{\"textures\":[\n"
       "{\"map\":\"c.bsp\",\"name\":\"wall\",\"faces\":1},\n"
       "{\"map\":\"mod.pk3:maps/a.bsp\",\"name\":\"floor\",\"faces\":1},\n"
       "{\"map\":\"mod.pk3:maps/a.bsp\",\"name\":\"textures/sky/night\",\"faces\":1},\n"
       "{\"map\":\"mod.pk3:maps/a.bsp\",\"name\":\"wall\",\"faces\":2},\n"
       "{\"map\":\"mod.pk3:maps/b.bsp\",\"name\":\"door\",\"faces\":1},\n"
       "{\"map\":\"mod.pk3:maps/b.bsp\",\"name\":\"floor\",\"faces\":2},\n"
       "{\"map\":\"mod.pk3:maps/b.bsp\",\"name\":\"wall\",\"faces\":1}\n"
       "],\n\"total\":{\"maps\":3,\"textures\":4,\"faces\":9}}\n",
       ""},
      {"a dry run",
       {"--dry-run", "-f", "s.txt", "--maps", "mod.pk3", "c.bsp"},
       0,
       std::string(kBannerText) +
           "mod.pk3:maps/a.bsp\n"
           "s.txt:1: 'wall' -> 'brick': renamed 2 faces\n"
           "s.txt:2: 'sky' -> 'night': matched no face\n"
           "mod.pk3:maps/b.bsp\n"
           "s.txt:1: 'wall' -> 'brick': renamed 1 face\n"
           "s.txt:2: 'sky' -> 'night': matched no face\n"
           "c.bsp\n"
           "s.txt:1: 'wall' -> 'brick': renamed 1 face\n"
           "s.txt:2: 'sky' -> 'night': matched no face\n"
           "Dry run: would rename 4 of 9 faces in 3 maps; nothing was written\n",
       ""},
      {"a dry run as tsv",
       {"--format=tsv", "--dry-run", "-f", "s.txt", "--maps", "mod.pk3"},
       0,
       "mod.pk3:maps/a.bsp\ts.txt:1\twall\tbrick\trenamed\t2\n"
       "mod.pk3:maps/a.bsp\ts.txt:2\tsky\tnight\tunmatched\t0\n"
       "mod.pk3:maps/b.bsp\ts.txt:1\twall\tbrick\trenamed\t1\n"
       "mod.pk3:maps/b.bsp\ts.txt:2\tsky\tnight\tunmatched\t0\n",
       ""},
      {"a prefix too long for a map inside",
       {"--dry-run", "--prefix", "-f", "long.txt", "--maps", "c.bsp", "mod.pk3"},
       1,
       kBannerText,
       "Error: texture name '" + std::string(60, 'n') +
           "sky/night' is longer than 63 characters in mod.pk3:maps/a.bsp\n"},
      {"a missing swap file",
       {"--dry-run", "-f", "none.txt", "--maps", "mod.pk3"},
       1,
       kBannerText,
       "Error: Failed to open file none.txt\n"},
  });
}

// The test's folder lies inside another one. Joined to it, "maps/../../escaped.bsp" and
// "../maps/up.bsp" would land in the outer folder, which a look at the inner one would not show.
// The first name begins with maps/ and is reported under its raw spelling; the other two are no
// maps.
TEST(ArchiveMapsEndToEnd, NamesWithDotDotOrALeadingSlashAreOnlyRead) {
  testing::ScopedTempDir outer;
  testing::ScopedTempDir dir(outer.path());
  write_zip("evil.pk3", {{"maps/../../escaped.bsp", kMapA, false},
                         {"/maps/root.bsp", kMapB, true},
                         {"../maps/up.bsp", kMapB, true}});
  // Taken after the archive is written, so that evil.pk3 itself is in both snapshots.
  const auto around = testing::snapshot_folder(outer.path());
  run_cases({{"only the entry under maps/",
              {"--format=tsv", "-l", "--maps", "evil.pk3"},
              0,
              "evil.pk3:maps/../../escaped.bsp\t1\tfloor\n"
              "evil.pk3:maps/../../escaped.bsp\t1\ttextures/sky/night\n"
              "evil.pk3:maps/../../escaped.bsp\t2\twall\n",
              ""},
             {"a dry run", {"--format=tsv", "--dry-run", "--maps", "evil.pk3"}, 0, "", ""}});
  EXPECT_EQ(testing::snapshot_folder(outer.path()), around) << "nothing was written beside it";
}

// A fault of a map is told as archive:entry, a fault of the archive as its path alone. Either way
// the run ends with status 1 and prints no row.
TEST(ArchiveMapsEndToEnd, BadArchivesAndBadMapsInsideAreToldByName) {
  testing::ScopedTempDir dir;
  write_mod();
  testing::MapFixture old_version;
  old_version.faces = {testing::name_field("wall")};
  old_version.version = 46;
  testing::MapFixture damaged;
  damaged.faces = {testing::name_field("wall")};
  // The map claims 164,000 bytes of faces while it holds a single one, so its length must be
  // checked against the size of the entry.
  damaged.face_length = 1000 * 164;
  write_zip("bad.pk3", {{"maps/a.bsp", kMapA, false},
                        {"maps/b.bsp", as_string(build_map(old_version)), false}});
  write_zip("damaged.pk3", {{"maps/a.bsp", as_string(build_map(damaged)), true}});
  write_zip("short.pk3", {{"maps/a.bsp", kMapA.substr(0, 60), false}});
  write_zip("notamap.pk3", {{"maps/a.bsp", "IBSQ and more bytes", true}});
  // Three near misses: a file of another kind, the folder entry itself, and a real map outside
  // maps/.
  write_zip("nomap.pk3", {{"textures/base/wall.tga", "image"}, {"maps/", ""}, {"a.bsp", kMapA}});
  // libzip writes no file for an archive of no entries: its end record alone.
  write_file("empty.pk3", std::string("PK\x05\x06", 4) + std::string(18, '\0'));
  const std::string whole = read_file("mod.pk3");
  // A zip keeps its directory at the end, so half a file has lost it. The signature at the start
  // is still there, and the file is therefore opened as an archive and not as a map.
  write_file("cut.pk3", whole.substr(0, whole.size() / 2));
  // A byte of the deflated map changed: its checksum no longer matches.
  write_zip("flipped.pk3", {{"maps/a.bsp", kMapA, true}});
  std::string flipped = read_file("flipped.pk3");
  // The entry is stored, so the map's bytes stand in the archive as they are and can be searched
  // for. The record of the second face begins with its name, "floor", which becomes "Xloor": still
  // a well-formed map of the same length, so the checksum alone gives the change away.
  const std::size_t at = flipped.find(kMapA.substr(testing::face_record_offset(1), 8));
  ASSERT_NE(at, std::string::npos);
  flipped[at] = 'X';
  write_file("flipped.pk3", flipped);
  write_file("c.bsp", kMapB);
  // Where a good map or pak comes first on the command line, the output still holds nothing of it:
  // the later fault is found before any report is printed.
  run_cases({
      {"wrong version inside",
       {"-l", "--maps", "bad.pk3"},
       1,
       kBannerText,
       "Error: bad.pk3:maps/b.bsp is wrong version\n"},
      {"in a dry run too",
       {"--dry-run", "--maps", "c.bsp", "bad.pk3"},
       1,
       kBannerText,
       "Error: bad.pk3:maps/b.bsp is wrong version\n"},
      {"damaged inside",
       {"-l", "--maps", "damaged.pk3"},
       1,
       kBannerText,
       "Error: damaged.pk3:maps/a.bsp is truncated or damaged\n"},
      {"too short for its header",
       {"-l", "--maps", "short.pk3"},
       1,
       kBannerText,
       "Error: short.pk3:maps/a.bsp is truncated or damaged\n"},
      {"no map inside",
       {"-l", "--maps", "notamap.pk3"},
       1,
       kBannerText,
       "Error: notamap.pk3:maps/a.bsp is not a valid map\n"},
      {"no entry under maps/",
       {"-l", "--maps", "c.bsp", "nomap.pk3"},
       1,
       kBannerText,
       "Error: nomap.pk3 holds no map\n"},
      {"an empty archive",
       {"-l", "--maps", "empty.pk3"},
       1,
       kBannerText,
       "Error: empty.pk3 holds no map\n"},
      {"a truncated archive",
       {"-l", "--maps", "mod.pk3", "cut.pk3"},
       1,
       kBannerText,
       "Error: cut.pk3 is neither a folder nor a zip archive\n"},
      {"data that fails its checksum",
       {"-l", "--maps", "flipped.pk3"},
       1,
       kBannerText,
       "Error: flipped.pk3 is neither a folder nor a zip archive\n"},
      {"a bad map ends the run before any is read through, with --format too",
       {"--format=json", "-l", "--maps", "mod.pk3", "bad.pk3"},
       1,
       "",
       "Error: bad.pk3:maps/b.bsp is wrong version\n"},
  });
}

// A replace cannot write into an archive, so it must stop before it touches the maps beside it.
// c.bsp would be renamed and c.bak replaced if the refusal came after the first map; the snapshots
// in run_cases() would show it. A missing swap file must not be reported instead, which proves
// that the refusal comes first.
TEST(ArchiveMapsEndToEnd, AReplaceOverAnArchiveIsRefusedBeforeAnythingIsRead) {
  testing::ScopedTempDir dir;
  write_mod();
  write_file("c.bsp", kMapB);
  write_file("s.txt", std::string("wall brick\n"));
  write_file("c.bak", std::string(testing::kOlderBackup));
  const std::string refusal = "Error: mod.pk3 is an archive; unpack it to rename its maps\n";
  run_cases({
      {"alone", {"-f", "s.txt", "--maps", "mod.pk3"}, 1, kBannerText, refusal},
      {"after a map", {"-f", "s.txt", "--maps", "c.bsp", "mod.pk3"}, 1, kBannerText, refusal},
      {"with --verbose and numbered backups",
       {"--verbose", "--backup=numbered", "-f", "s.txt", "--maps", "c.bsp", "mod.pk3"},
       1,
       kBannerText,
       refusal},
      {"with a missing swap file",
       {"-f", "none.txt", "--maps", "mod.pk3"},
       1,
       kBannerText,
       refusal},
      {"as json", {"--format=json", "-f", "s.txt", "--maps", "mod.pk3"}, 1, "", refusal},
  });
  // The swap file is never opened, nor any map.
  testing::FaultyFileSystem fs;
  // No fault is set here; the file system serves for its log of calls.
  const testing::ToolResult result =
      testing::run_in_process({"-f", "s.txt", "--maps", "c.bsp", "mod.pk3"}, fs);
  EXPECT_EQ(result.err, refusal);
  // A replace opens its maps with a lock, so a log without that word shows that c.bsp was never
  // opened for one. Calls on mod.pk3 are not ruled out, as it is known for an archive by its first
  // bytes.
  for (const std::string& call : fs.detailed_log()) {
    EXPECT_EQ(call.find("s.txt"), std::string::npos) << call;
    EXPECT_EQ(call.find("lock"), std::string::npos) << call;
  }
}

// Every call of a report over a pak fails in turn: the run then says what
// a failed read or open says of the archive, or succeeds as without it.
TEST(ArchiveMaps, EveryFailedCallOfAReportIsToldOrHarmless) {
  testing::ScopedTempDir dir;
  write_mod();
  // The complete list of what a failed call may make the run say; any other text fails the test.
  const std::set<std::string> messages = {
      "Error: Cannot open file mod.pk3\n", "Error: Cannot read file mod.pk3\n",
      // A failing look at the first bytes leaves the pak to be opened as a map.
      "Error: mod.pk3 is not a valid map\n"};
  // A report writes nothing: the folder is made once.
  testing::sweep_failing_calls(
      {"-l", "--maps", "mod.pk3"}, [] {},
      [](const testing::ToolResult& whole) {
        // The run without a failure comes first: had it gone wrong, the comparisons after it would
        // mean nothing.
        ASSERT_EQ(whole.status, 0) << whole.err;
        ASSERT_EQ(whole.out, kBannerText + kModTable);
      },
      [&](const testing::FailedCall& run) {
        const testing::ToolResult& result = run.result;
        // A run that ends with status 0 despite the failed call must print the full table. A
        // shorter report that claims success is the result this guards against.
        if (result.status == 0) {
          EXPECT_EQ(result.out, kBannerText + kModTable);
          EXPECT_EQ(result.err, "");
        } else {
          EXPECT_EQ(result.status, 1);
          EXPECT_EQ(messages.count(result.err), 1U) << result.err;
        }
        EXPECT_EQ(testing::snapshot_folder(), run.before);
      });
}

#if !defined(_WIN32)
// The progress line names the map inside as messages do. The run is made
// slow (its clock moves on) before its last read of the archive, which is
// one of the last map's.
TEST(ArchiveMaps, TheProgressLineNamesTheMapInside) {
  testing::ScopedTempDir dir;
  std::vector<std::string> names;
  for (int i = 0; i < 20000; ++i) names.push_back("textures/set/" + std::to_string(i % 300));
  const std::string map = as_string(build_map(names));
  write_zip("mod.pk3", {{"maps/a.bsp", map, true}, {"maps/b.bsp", map, true}});
  const std::vector<const char*> argv = {"skarnel", "-l", "--maps", "mod.pk3"};
  testing::FaultyFileSystem clean;
  // A first run without delay records the calls, so that the second can be slowed at a chosen one.
  // This relies on both runs making the same calls in the same order.
  ASSERT_EQ(testing::run_in_process({"-l", "--maps", "mod.pk3"}, clean).status, 0);
  const auto& log = clean.log();
  const auto last_read = std::find(log.rbegin(), log.rend(), "read_at");
  ASSERT_NE(last_read, log.rend());
  // The distance from the reverse end is the call's number counted from one: with ten calls and
  // the last read at index 7, it gives 8. The hook below compares it with the number it is handed.
  const int slow_call = static_cast<int>(log.rend() - last_read);

  // The error stream of the run is to be a real terminal: the run writes to one end of a
  // pseudo-terminal and the test reads the other. O_NOCTTY keeps it from becoming the controlling
  // terminal of the test, and grantpt() and unlockpt() must come before the other end is opened.
  const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  ASSERT_EQ(grantpt(terminal), 0);
  ASSERT_EQ(unlockpt(terminal), 0);
  std::FILE* err = fdopen(open(ptsname(terminal), O_RDWR | O_NOCTTY), "w");
  ASSERT_NE(err, nullptr);
  (void)fcntl(terminal, F_SETFL, O_NONBLOCK);
  // The run's clock moves 1.2 s ahead at that call: no real sleep.
  std::atomic<std::int64_t> nanoseconds{0};
  // Time stands still until the hook moves it, so how fast the machine is has no effect on what is
  // drawn.
  const RunClock clock = [&nanoseconds] {
    return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(nanoseconds.load()));
  };
  testing::FaultyFileSystem fs;
  fs.before_call = [slow_call, &nanoseconds](int call, const std::string&) {
    if (call == slow_call) nanoseconds += 1200000000;
  };
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(run_skarnel(static_cast<int>(argv.size()), argv.data(), out, err, fs, fs, clock), 0);
  (void)std::fclose(out);
  (void)std::fclose(err);
  std::string drawn;
  char buffer[4096];
  // The terminal does not block, so once everything is read the call returns an error or zero
  // instead of waiting, and the loop ends.
  for (ssize_t got = 0; (got = read(terminal, buffer, sizeof buffer)) > 0;) {
    drawn.append(buffer, static_cast<std::size_t>(got));
  }
  (void)close(terminal);
  // rfind() with position 0 tests for a prefix. The line must be the first thing drawn: nothing
  // may appear for map 1, during which the clock has not moved.
  EXPECT_EQ(drawn.rfind("\rmap 2 of 2: mod.pk3:maps/b.bsp, ", 0), 0U) << drawn;
}
#endif

#else

// An archive is recognised by its first bytes without libzip, so the user is told what this build
// lacks and not that the file is no valid map.
TEST(ArchiveMapsEndToEnd, ABuildWithoutLibzipRefusesAnArchiveAsTexturesDoes) {
  testing::ScopedTempDir dir;
  write_file("mod.pk3", std::string("PK\x03\x04", 4) + "and more");
  const testing::ToolResult result = testing::run_tool({"-l", "--maps", "mod.pk3"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, kBannerText);
  EXPECT_EQ(result.err,
            "Error: mod.pk3 is an archive, and this skarnel was built without libzip\n");
  // A replace is refused as in every build.
  const testing::ToolResult replace = testing::run_tool({"--maps", "mod.pk3"});
  // The refusal of a replace needs nothing from inside the archive, so it comes before the message
  // about libzip, and its text is the same as in a build that has it.
  EXPECT_EQ(replace.status, 1);
  EXPECT_EQ(replace.err, "Error: mod.pk3 is an archive; unpack it to rename its maps\n");
}

#endif

}  // namespace
}  // namespace skarnel
