/*
 * Writes map files that are good, cut short or altered in a few bytes, loads each one, and
 * compares the result, the exact error text and the face count. The files come from the map
 * fixture, whose overrides let a directory entry disagree with the file's real contents. A table
 * drives most checks and runs once for each access mode, so both modes must give the same answers.
 * Two smaller tests cover where the face pointer lands and which kinds of path are refused.
 */
#include "map/map_image.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <cstring>

#include "map/bsp_format.h"
#include "tests/map_fixture.h"
#include "tests/test_util.h"

namespace skarnel {
namespace {

using testing::Bytes;
using testing::MapFixture;

MapFixture three_faces() {
  MapFixture fixture;
  fixture.faces = {testing::name_field("a"), testing::name_field("b"), testing::name_field("c")};
  return fixture;
}

// Takes the map by value, so the caller's copy stays unpatched. The patch must fit inside the map,
// as nothing here extends it.
Bytes with_bytes(Bytes map, std::size_t at, std::initializer_list<std::uint8_t> bytes) {
  std::copy(bytes.begin(), bytes.end(), map.begin() + static_cast<std::ptrdiff_t>(at));
  return map;
}

Bytes prefix(const Bytes& map, std::size_t size) {
  return {map.begin(), map.begin() + static_cast<std::ptrdiff_t>(size)};
}

// The error text also decides the expected outcome: an empty one means the load must succeed. The
// face count is compared only then.
struct LoadCase {
  const char* what;
  Bytes file;
  std::string error;  // "%s" stands for the map path; empty: loads
  std::int32_t face_count;
};

// The resize drops faces from the end or pads with "x". With three faces and no extra bytes the
// file is as long as the good map, which lets load_cases use that size as the end of these files.
Bytes fixture_with(std::uint32_t extra, std::optional<std::uint32_t> offset,
                   std::optional<std::uint32_t> length, std::size_t faces = 3) {
  MapFixture fixture = three_faces();
  fixture.faces.resize(faces, testing::name_field("x"));
  fixture.extra_face_lump_bytes = extra;
  fixture.face_offset = offset;
  fixture.face_length = length;
  return testing::build_map(fixture);
}

std::vector<LoadCase> load_cases() {
  const Bytes good = testing::build_map(three_faces());
  const std::string invalid = "Error: %s is not a valid map\n";
  const std::string version = "Error: %s is wrong version\n";
  const std::string damaged = "Error: %s is truncated or damaged\n";
  const auto offset = static_cast<std::uint32_t>(testing::face_record_offset(0));
  const auto size = static_cast<std::uint32_t>(good.size());
  // A face record takes 164 bytes and only whole ones count: length 163 gives 0 faces, 165 gives
  // 1, and 2 * 164 + 2 = 330 gives 2. A record at size - 164 ends exactly at the end and loads; at
  // size - 163 it would end one byte past it. The short files show the order of the checks: under
  // 8 bytes the map is invalid, at 8 the version is judged first, and only then the missing
  // directory counts as damage.
  return {
      {"three faces", good, "", 3},
      {"lump length 0", fixture_with(0, std::nullopt, 0), "", 0},
      {"no faces at all", fixture_with(0, std::nullopt, std::nullopt, 0), "", 0},
      {"lump length 163", fixture_with(0, std::nullopt, 163), "", 0},
      {"lump length 165", fixture_with(0, std::nullopt, 165), "", 1},
      {"lump length 330", fixture_with(2, std::nullopt, std::nullopt, 2), "", 2},
      {"records end exactly at the end of the file", fixture_with(0, size - 164, 164), "", 1},
      {"offset at the end, no records", fixture_with(0, size, 100), "", 0},
      {"lower-case magic", with_bytes(good, 0, {'i', 'b', 's', 'p'}), invalid, 0},
      {"IBSQ", with_bytes(good, 0, {'I', 'B', 'S', 'Q'}), invalid, 0},
      {"bad magic and bad version", with_bytes(good, 0, {'X', 'B', 'S', 'P', 46}), invalid, 0},
      {"version 46", with_bytes(good, 4, {46, 0, 0, 0}), version, 0},
      {"version 2C 00 00 01", with_bytes(good, 4, {0x2C, 0, 0, 1}), version, 0},
      {"version 00 00 00 2C", with_bytes(good, 4, {0, 0, 0, 0x2C}), version, 0},
      {"empty file", {}, invalid, 0},
      {"3 bytes", prefix(good, 3), invalid, 0},
      {"magic only", prefix(good, 4), invalid, 0},
      {"7 bytes", prefix(good, 7), invalid, 0},
      {"8 bytes, a wrong version", with_bytes(prefix(good, 8), 4, {45}), version, 0},
      {"8 bytes", prefix(good, 8), damaged, 0},
      {"111 bytes", prefix(good, 111), damaged, 0},
      {"lump overruns the file", fixture_with(0, std::nullopt, size), damaged, 0},
      {"offset past the end, no records", fixture_with(0, size + 1, 0), damaged, 0},
      {"offset past the end with a record", fixture_with(0, size - 163, 164), damaged, 0},
      {"huge offset and length", fixture_with(0, 0xFFFFFFFFU, 0xFFFFFFFFU), damaged, 0},
      {"record straddles the end", fixture_with(0, offset, 164 * 1000), damaged, 0},
  };
}

// Replaces the first "%s" only; a text without one, such as the empty error, comes back unchanged.
std::string expand(const std::string& text, const std::string& path) {
  const std::size_t at = text.find("%s");
  if (at == std::string::npos) return text;
  return text.substr(0, at) + path + text.substr(at + 2);
}

TEST(LoadMapImage, ChecksMagicVersionAndBounds) {
  testing::ScopedTempDir dir;
  for (const MapAccess access : {MapAccess::kPrivateCopy, MapAccess::kReadOnly}) {
    for (const LoadCase& c : load_cases()) {
      SCOPED_TRACE(c.what);
      SCOPED_TRACE(access == MapAccess::kReadOnly ? "read-only" : "copy");
      testing::write_file("m.bsp", c.file);
      // A new image and error string for each case keep one result from passing as the next.
      MapImage image;
      std::string err;
      const bool loaded = load_map_image("m.bsp", &image, &err, access);
      EXPECT_EQ(err, expand(c.error, "m.bsp"));
      EXPECT_EQ(loaded, c.error.empty());
      if (!loaded) continue;
      EXPECT_EQ(image.size, c.file.size());
      EXPECT_EQ(image.face_count, c.face_count);
      EXPECT_EQ(0, std::memcmp(image.bytes.get(), c.file.data(), c.file.size()));
    }
  }
}

TEST(LoadMapImage, FacesPointAtTheFirstRecord) {
  testing::ScopedTempDir dir;
  testing::write_file("m.bsp", testing::build_map(three_faces()));
  MapImage image;
  std::string err;
  ASSERT_TRUE(load_map_image("m.bsp", &image, &err));
  EXPECT_EQ(image.faces, image.bytes.get() + testing::face_record_offset(0));
  // One record further on is the second face, whose name starts with 'b'.
  EXPECT_EQ(image.faces[kFaceRecordSize], 'b');
}

TEST(LoadMapImage, RefusesWhatIsNotARegularFile) {
  testing::ScopedTempDir dir;
  ASSERT_EQ(mkdir("folder.bsp", 0755), 0);
  // Nothing opens this pipe for writing, so an ordinary blocking open for reading would hang the
  // test.
  ASSERT_EQ(mkfifo("pipe.bsp", 0644), 0);  // must not block the open
  // A missing path, a folder, a pipe and a device must all give the same message.
  for (const char* path : {"missing.bsp", "folder.bsp", "pipe.bsp", "/dev/null"}) {
    SCOPED_TRACE(path);
    MapImage image;
    std::string err;
    EXPECT_FALSE(load_map_image(path, &image, &err));
    EXPECT_EQ(err, std::string("Error: Cannot open file ") + path + "\n");
  }
}

}  // namespace
}  // namespace skarnel
