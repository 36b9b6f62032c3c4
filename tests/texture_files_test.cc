/*
 * Adds folders and zip archives as sources to a TextureFileSet and checks which names it then has
 * a file for. One layout, kFiles, and one table of answers, kLookups, serve both kinds of source
 * through check_lookups, so a folder and an archive with the same files must answer alike in both
 * case modes. The remaining tests cover links, several sources in one set, and the error and path
 * that add_source returns on failure.
 */
#include "textures/texture_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#if defined(SKARNEL_TEST_HAVE_LIBZIP)
#include <zip.h>
#endif

#include "files/path.h"
#include "tests/test_util.h"

namespace skarnel {
namespace {

using testing::write_file;

// The extension a file's path loses before it is compared with a name.
TEST(TextureFiles, WithoutExtension) {
  // Only the last dot of the last path part starts an extension, and not when it leads that part:
  // "a.b.jpg" gives "a.b", while "dir.v2/a" and "dir/.tga" stay whole.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a.tga", "a"},           {"textures/base_wall/a.tga", "textures/base_wall/a"},
      {"a.b.jpg", "a.b"},       {"a", "a"},
      {".hidden", ".hidden"},   {"dir.v2/a", "dir.v2/a"},
      {"dir/.tga", "dir/.tga"}, {"a.", "a"},
  };
  for (const auto& [path, stem] : cases) EXPECT_EQ(without_extension(path), stem) << path;
}

// The layout every source in these tests holds.
const std::vector<std::string> kFiles = {"textures/base_wall/a.tga", "textures/base_wall/B.jpg",
                                         "textures/sky", "textures/two.dots.png", "env/.hidden"};

struct LookupCase {
  const char* name;
  bool exact;        // has a file when case counts
  bool ignore_case;  // has a file with --ignore-case
};

// Names match from the source's root, so "base_wall/a" finds nothing. One extension is dropped,
// not two: "two.dots.png" answers to "two.dots" but not to "two".
const std::vector<LookupCase> kLookups = {
    {"textures/base_wall/a", true, true},
    {"textures/base_wall/a.tga", true, true},
    {"textures/base_wall/A", false, true},
    {"TEXTURES/BASE_WALL/b", false, true},
    {"textures/base_wall/B", true, true},
    {"textures/base_wall", false, false},  // a folder is no file
    {"textures/sky", true, true},
    {"textures/two.dots", true, true},
    {"textures/two", false, false},
    {"env/.hidden", true, true},
    {"env/", false, false},
    {"base_wall/a", false, false},
    {"", false, false},
};

// The case mode is fixed when a set is made, so each mode gets a new set. A failed ASSERT leaves
// this helper only, and the calling test goes on.
void check_lookups(const std::string& source) {
  for (const NameCase name_case : {NameCase::kExact, NameCase::kIgnoreCase}) {
    TextureFileSet set(name_case);
    ASSERT_EQ(set.add_source(real_file_system(), source), std::nullopt);
    for (const LookupCase& c : kLookups) {
      SCOPED_TRACE(c.name);
      EXPECT_EQ(set.has_file(c.name), name_case == NameCase::kExact ? c.exact : c.ignore_case);
    }
  }
}

TEST(TextureFiles, AFolderWalkedWhole) {
  testing::ScopedTempDir dir;
  for (const std::string& file : kFiles) {
    std::filesystem::create_directories(std::filesystem::path("game/" + file).parent_path());
    write_file("game/" + file, "x");
  }
  std::filesystem::create_directories("game/textures/empty");
  // Three spellings of one folder: neither a trailing slash nor an absolute path may end up in the
  // names.
  check_lookups("game");
  check_lookups("game/");
  check_lookups(dir.path() + "/game");
}

#if !defined(_WIN32)
TEST(TextureFiles, LinksAreFollowedAndEachFolderEnteredOnce) {
  testing::ScopedTempDir dir;
  std::filesystem::create_directories("game/textures");
  std::filesystem::create_directories("elsewhere");
  write_file("elsewhere/far.tga", "x");
  // A link's target is resolved from the folder that holds the link, so two ".." lead from
  // game/textures to the working folder.
  std::filesystem::create_directory_symlink("../../elsewhere", "game/textures/linked");
  // This leads back to "game", so a walk that did not remember the folders it entered would go
  // round through textures/up/textures/up.
  std::filesystem::create_directory_symlink("..", "game/textures/up");  // a loop
  std::filesystem::create_symlink("../../elsewhere/far.tga", "game/textures/near.tga");
  std::filesystem::create_symlink("nothing.tga", "game/textures/dangling.tga");
  TextureFileSet set(NameCase::kExact);
  ASSERT_EQ(set.add_source(real_file_system(), "game"), std::nullopt);
  EXPECT_TRUE(set.has_file("textures/linked/far"));
  EXPECT_TRUE(set.has_file("textures/near"));
  EXPECT_FALSE(set.has_file("textures/dangling"));
  // "game" was entered as the root, so near.tga is listed by its direct path and not again through
  // the loop.
  EXPECT_FALSE(set.has_file("textures/up/textures/near"));
}
#endif

TEST(TextureFiles, SourcesAddUpAndFailuresNameTheirPath) {
  testing::ScopedTempDir dir;
  std::filesystem::create_directories("one/textures");
  std::filesystem::create_directories("two/textures");
  write_file("one/textures/a.tga", "x");
  write_file("two/textures/b.tga", "x");
  write_file("plain.txt", "not an archive");
  // An archive's first bytes, whatever follows: a build without libzip
  // knows it for an archive it cannot read.
  write_file("archive.pk3", std::string("PK\x03\x04", 4) + "and no more");
  TextureFileSet set(NameCase::kExact);
  ASSERT_EQ(set.add_source(real_file_system(), "one"), std::nullopt);
  ASSERT_EQ(set.add_source(real_file_system(), "two"), std::nullopt);
  EXPECT_TRUE(set.has_file("textures/a"));
  EXPECT_TRUE(set.has_file("textures/b"));

  const auto missing = set.add_source(real_file_system(), "three");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->error, TextureSourceError::kCannotOpen);
  EXPECT_EQ(missing->path, "three");
  const auto plain = set.add_source(real_file_system(), "plain.txt");
  ASSERT_TRUE(plain);
  // Text without an archive's first bytes gets this error in a build with or without libzip.
  EXPECT_EQ(plain->error, TextureSourceError::kNotAnArchive);
  EXPECT_EQ(plain->path, "plain.txt");
  const auto archive = set.add_source(real_file_system(), "archive.pk3");
  ASSERT_TRUE(archive);
  EXPECT_EQ(archive->error, archives_supported() ? TextureSourceError::kNotAnArchive
                                                 : TextureSourceError::kNoArchiveSupport);
  EXPECT_EQ(archive->path, "archive.pk3");
}

#if defined(SKARNEL_TEST_HAVE_LIBZIP)
void write_zip(const std::string& path, const std::vector<std::string>& files,
               const std::vector<std::string>& folders) {
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(archive, nullptr);
  for (const std::string& folder : folders) ASSERT_GE(zip_dir_add(archive, folder.c_str(), 0), 0);
  for (const std::string& file : files) {
    // The last 0 tells libzip not to free the buffer. It reads the byte only in zip_close, so the
    // buffer must live until then, as a string literal does.
    zip_source_t* source = zip_source_buffer(archive, "x", 1, 0);
    ASSERT_NE(source, nullptr);
    // On success the archive owns the source, so it is not freed here.
    ASSERT_GE(zip_file_add(archive, file.c_str(), source, ZIP_FL_ENC_UTF_8), 0);
  }
  ASSERT_EQ(zip_close(archive), 0);
}

TEST(TextureFiles, AnArchiveListedThroughLibzip) {
  testing::ScopedTempDir dir;
  // The folder entries must not count as files: "textures/base_wall" has to stay without one.
  write_zip("pak0.pk3", kFiles, {"textures/", "textures/base_wall/"});
  check_lookups("pak0.pk3");
  write_zip("cut.zip", kFiles, {});
  const std::string whole = testing::read_file("cut.zip");
  // A zip's directory ends with a record at the end of the file, so the first half alone cannot be
  // listed.
  write_file("cut.zip", whole.substr(0, whole.size() / 2));
  TextureFileSet set(NameCase::kExact);
  const auto cut = set.add_source(real_file_system(), "cut.zip");
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->error, TextureSourceError::kNotAnArchive);
}
#else
TEST(TextureFiles, AnArchiveListedThroughLibzip) {
  // The test keeps its name in both builds, so a run without libzip shows it as skipped.
  GTEST_SKIP() << "built without libzip: archives are refused, which "
                  "SourcesAddUpAndFailuresNameTheirPath checks";
}
#endif

}  // namespace
}  // namespace skarnel
