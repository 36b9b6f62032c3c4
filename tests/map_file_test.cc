// Opening a map: the header checks on whole files, the streamed read of the
// faces, and a map that changes while it is read.
#include "map/map_file.h"

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "map/bsp_format.h"
#include "tests/faulty_file_system.h"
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

Bytes with_bytes(Bytes map, std::size_t at, std::initializer_list<std::uint8_t> bytes) {
  std::copy(bytes.begin(), bytes.end(), map.begin() + static_cast<std::ptrdiff_t>(at));
  return map;
}

Bytes prefix(const Bytes& map, std::size_t size) {
  return {map.begin(), map.begin() + static_cast<std::ptrdiff_t>(size)};
}

struct LoadCase {
  const char* what;
  Bytes file;
  std::optional<MapError> error;
  std::uint32_t face_count;
};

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
  const auto invalid = MapError::kNotAMap;
  const auto version = MapError::kWrongVersion;
  const auto damaged = MapError::kDamaged;
  const auto offset = static_cast<std::uint32_t>(testing::face_record_offset(0));
  const auto size = static_cast<std::uint32_t>(good.size());
  return {
      {"three faces", good, std::nullopt, 3},
      {"lump length 0", fixture_with(0, std::nullopt, 0), std::nullopt, 0},
      {"no faces at all", fixture_with(0, std::nullopt, std::nullopt, 0), std::nullopt, 0},
      {"lump length 163", fixture_with(0, std::nullopt, 163), std::nullopt, 0},
      {"lump length 165", fixture_with(0, std::nullopt, 165), std::nullopt, 1},
      {"lump length 330", fixture_with(2, std::nullopt, std::nullopt, 2), std::nullopt, 2},
      {"records end at the end of the file", fixture_with(0, size - 164, 164), std::nullopt, 1},
      {"faces over the header", fixture_with(0, 0, 164), std::nullopt, 1},
      {"offset at the end, no records", fixture_with(0, size, 100), std::nullopt, 0},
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

// Grows a file to `size` bytes without writing them. Wine has been seen to
// refuse this now and then for 32-bit programs (EFBIG), which is no fault
// of the tool's.
bool make_sparse(const std::string& path, std::uint64_t size) {
  std::error_code error;
  std::filesystem::resize_file(path, size, error);
  return !error;
}

// Every face record the stream hands out, in order, and every byte it passes on.
struct Streamed {
  StreamResult result;
  Bytes records;
  Bytes bytes;
};

Streamed stream_all(FileSystem& fs, const MapFile& map, bool whole_file) {
  Streamed streamed{};
  const FaceVisitor visit = [&](std::uint8_t* records, std::size_t count) {
    streamed.records.insert(streamed.records.end(), records, records + count * kFaceRecordSize);
  };
  const ByteSink sink = [&](const std::uint8_t* bytes, std::size_t size) {
    streamed.bytes.insert(streamed.bytes.end(), bytes, bytes + size);
    return true;
  };
  streamed.result = stream_map(fs, map, visit, whole_file ? &sink : nullptr);
  return streamed;
}

TEST(OpenMap, ChecksMagicVersionAndBoundsThenStreamsTheFaces) {
  testing::ScopedTempDir dir;
  for (const MapLock lock : {MapLock::kShared, MapLock::kExclusive}) {
    for (const LoadCase& c : load_cases()) {
      SCOPED_TRACE(c.what);
      testing::write_file("m.bsp", c.file);
      MapFile map;
      const std::optional<MapError> error = open_map(real_file_system(), "m.bsp", lock, &map);
      EXPECT_EQ(error, c.error);
      if (error) {
        EXPECT_EQ(map.fd, -1);
        continue;
      }
      EXPECT_EQ(map.size(), c.file.size());
      EXPECT_EQ(map.faces.count, c.face_count);
      const Streamed streamed = stream_all(real_file_system(), map, true);
      EXPECT_EQ(streamed.result, StreamResult::kDone);
      EXPECT_EQ(streamed.bytes, c.file);
      const auto first = c.file.begin() + static_cast<std::ptrdiff_t>(map.faces.offset);
      EXPECT_EQ(streamed.records,
                Bytes(first, first + static_cast<std::ptrdiff_t>(c.face_count * kFaceRecordSize)));
      close_map(real_file_system(), &map);
    }
  }
}

TEST(OpenMap, StreamsLargeMapsInWholeRecords) {
  testing::ScopedTempDir dir;
  std::vector<std::string> names;
  for (std::size_t i = 0; i < 2 * kStreamRecords + 17; ++i) {
    names.push_back("n" + std::to_string(i));
  }
  const Bytes file = testing::build_map(names);
  testing::write_file("m.bsp", file);
  // Short reads on the way, as from a slow file system.
  testing::FaultyFileSystem fs;
  MapFile map;
  ASSERT_EQ(open_map(fs, "m.bsp", MapLock::kShared, &map), std::nullopt);
  std::size_t chunks = 0;
  std::size_t faces = 0;
  const FaceVisitor visit = [&](std::uint8_t* records, std::size_t count) {
    ++chunks;
    for (std::size_t i = 0; i < count; ++i, ++faces) {
      ASSERT_EQ(name_text(records + i * kFaceRecordSize), "n" + std::to_string(faces));
    }
  };
  EXPECT_EQ(stream_map(fs, map, visit, nullptr), StreamResult::kDone);
  EXPECT_EQ(faces, names.size());
  EXPECT_EQ(chunks, 3U);
  close_map(fs, &map);
}

TEST(OpenMap, RefusesWhatIsNotARegularFile) {
  testing::ScopedTempDir dir;
  ASSERT_TRUE(std::filesystem::create_directory("folder.bsp"));
#if defined(_WIN32)
  for (const char* path : {"missing.bsp", "folder.bsp", "NUL"}) {
#else
  ASSERT_EQ(mkfifo("pipe.bsp", 0644), 0);  // must not block the open
  for (const char* path : {"missing.bsp", "folder.bsp", "pipe.bsp", "/dev/null", "/dev/zero"}) {
#endif
    SCOPED_TRACE(path);
    MapFile map;
    EXPECT_EQ(open_map(real_file_system(), path, MapLock::kShared, &map), MapError::kCannotOpen);
  }
}

TEST(OpenMap, ReadsNoMoreThanTheHeaderOfWhatIsNoMap) {
  testing::ScopedTempDir dir;
  // A sparse file of 5 GiB: a run that read it whole would take that much.
  testing::write_file("big.bsp", std::string());
  if (!make_sparse("big.bsp", std::uint64_t{5} << 30U)) GTEST_SKIP() << "no sparse 5 GiB file here";
  testing::FaultyFileSystem fs;
  MapFile map;
  EXPECT_EQ(open_map(fs, "big.bsp", MapLock::kShared, &map), MapError::kNotAMap);
  std::size_t reads = 0;
  for (const std::string& call : fs.log()) reads += call == "read_at" ? 1 : 0;
  EXPECT_EQ(reads, 1U);
}

TEST(OpenMap, MapsOfMoreThanFourGibibytesAreRead) {
  testing::ScopedTempDir dir;
  // A sparse map of 5 GiB whose two faces lie as far out as the 32-bit
  // offset field can name, beyond what a 32-bit file offset reaches.
  const std::uint64_t size = std::uint64_t{5} << 30U;
  const std::uint64_t reachable = 0xFFFFFFFFULL - 2 * kFaceRecordSize;
  Bytes header = testing::build_map(MapFixture{});
  header.resize(kHeaderSize);
  write_le32(header.data() + kFaceLumpEntryOffset + kLumpOffsetField,
             static_cast<std::uint32_t>(reachable));
  write_le32(header.data() + kFaceLumpEntryOffset + kLumpLengthField, 2 * kFaceRecordSize);
  testing::write_file("big.bsp", header);
  if (!make_sparse("big.bsp", size)) GTEST_SKIP() << "no sparse 5 GiB file here";
  {
    std::fstream out("big.bsp", std::ios::in | std::ios::out | std::ios::binary);
    out.seekp(static_cast<std::streamoff>(reachable));
    out.write("far", 4);
    out.seekp(static_cast<std::streamoff>(reachable + kFaceRecordSize));
    out.write("away", 5);
  }
  MapFile map;
  ASSERT_EQ(open_map(real_file_system(), "big.bsp", MapLock::kShared, &map), std::nullopt);
  EXPECT_EQ(map.size(), size);
  EXPECT_EQ(map.faces.count, 2U);
  std::vector<std::string> names;
  const FaceVisitor visit = [&](std::uint8_t* records, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      names.emplace_back(name_text(records + i * kFaceRecordSize));
    }
  };
  EXPECT_EQ(stream_map(real_file_system(), map, visit, nullptr), StreamResult::kDone);
  EXPECT_EQ(names, (std::vector<std::string>{"far", "away"}));
  close_map(real_file_system(), &map);
}

TEST(OpenMap, AMapThatShrinksIsAReadErrorAndOneRewrittenWhileReadHasChanged) {
  testing::ScopedTempDir dir;
  std::vector<std::string> names(3 * kStreamRecords, "wall");
  const Bytes file = testing::build_map(names);
  for (const bool shrink : {true, false}) {
    SCOPED_TRACE(shrink ? "truncated" : "rewritten in place");
    testing::write_file("m.bsp", file);
    testing::FaultyFileSystem fs;
    MapFile map;
    ASSERT_EQ(open_map(fs, "m.bsp", MapLock::kShared, &map), std::nullopt);
    int reads = 0;
    fs.before_call = [&](int, const std::string& what) {
      if (what != "read_at" || ++reads != 10) return;
      if (shrink) {
        std::filesystem::resize_file("m.bsp", 1000);
      } else {
        // Same size, new bytes: only the times tell.
        {
          std::fstream out("m.bsp", std::ios::in | std::ios::out | std::ios::binary);
          out.seekp(200);
          out.put('x');
        }
        std::filesystem::last_write_time(
            "m.bsp", std::filesystem::last_write_time("m.bsp") + std::chrono::seconds(1));
      }
    };
    for (const bool whole : {false, true}) {
      EXPECT_EQ(stream_all(fs, map, whole).result,
                shrink ? StreamResult::kReadFailed : StreamResult::kChanged);
    }
    close_map(fs, &map);
  }
}

#if !defined(_WIN32)  // symbolic links
TEST(OpenMap, ExclusiveOpenFollowsLinksToTheFileTheyName) {
  testing::ScopedTempDir dir;
  ASSERT_TRUE(std::filesystem::create_directory("real"));
  ASSERT_TRUE(std::filesystem::create_directory("maps"));
  testing::write_file("real/arena.bsp", testing::build_map(three_faces()));
  ASSERT_EQ(symlink("../real/arena.bsp", "maps/arena.bsp"), 0);
  ASSERT_EQ(symlink("arena.bsp", "maps/again.bsp"), 0);
  MapFile map;
  ASSERT_EQ(open_map(real_file_system(), "maps/again.bsp", MapLock::kExclusive, &map),
            std::nullopt);
  EXPECT_EQ(map.path, "maps/again.bsp");
  EXPECT_EQ(map.target, "maps/../real/arena.bsp");
  close_map(real_file_system(), &map);
}
#endif

}  // namespace
}  // namespace skarnel
