/*
 * Checks how texture names from a map are matched against the files of folders and zip archives,
 * and how material scripts among those files define further names. Most tests lay out a small tree
 * in a scoped working folder, hand it to a TextureFileSet through add_source and then query the
 * set; others run the tool and compare its exit status, output and error text. The scoped folder
 * has to come first in a test, since the relative paths written after it land there. Expectations
 * branch on the platform and on whether the build can read archives, so one test may assert
 * different results in different builds.
 */
#include "textures/texture_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#if defined(SKARNEL_TEST_HAVE_LIBZIP)
#include <zip.h>
#endif

#include "files/forwarding_file_system.h"
#include "files/path.h"
#include "tests/map_fixture.h"
#include "tests/test_util.h"
#include "tests/texture_helpers.h"

namespace skarnel {
namespace {

using testing::write_file;

// The extension a file's path loses before it is compared with a name.
TEST(TextureFiles, WithoutExtension) {
  // Only a dot inside the last path component counts, and only the last one there: a.b.jpg keeps
  // a.b, and dir.v2/a is unchanged. A component that starts with its only dot keeps it, so .hidden
  // never becomes an empty name. A bare trailing dot is an empty extension and goes too.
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

// One name to look up with its two expected answers; which answer applies depends on the
// comparison in force for the source.
struct LookupCase {
  const char* name;
  bool exact;        // has a file when case counts
  bool ignore_case;  // has a file with --ignore-case
};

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

// A folder's names compare as its system compares them (case-blind on
// Windows), an archive's as the run says.
enum class SourceKind { kFolder, kArchive };

// Runs the whole table against one source twice, with a fresh set for each name case. The ASSERT
// inside leaves only this helper when it fails, so a caller goes on with its next source.
void check_lookups(const std::string& source, SourceKind kind) {
  for (const NameCase name_case : {NameCase::kExact, NameCase::kIgnoreCase}) {
    TextureFileSet set(name_case);
    // add_source answers with nothing on success and with a description of the failure otherwise,
    // hence the comparison with nullopt.
    ASSERT_EQ(set.add_source(real_file_system(), source), std::nullopt);
    // On Windows a folder asked for exact names is still compared without case, so both passes
    // then expect the ignore_case column. For an archive the asked case is used as it is.
    const NameCase compared = kind == SourceKind::kFolder ? folder_name_case(name_case) : name_case;
    for (const LookupCase& c : kLookups) {
      SCOPED_TRACE(c.name);
      EXPECT_EQ(set.has_file(c.name), compared == NameCase::kExact ? c.exact : c.ignore_case);
    }
  }
}

TEST(TextureFiles, AFolderWalkedWhole) {
  testing::ScopedTempDir dir;
  for (const std::string& file : kFiles) {
    // The parents must exist before the file is written. Note that textures/sky is a file without
    // extension beside the folder textures/base_wall.
    std::filesystem::create_directories(std::filesystem::path("game/" + file).parent_path());
    write_file("game/" + file, "x");
  }
  // A folder with nothing in it must neither stop the walk nor count as a file.
  std::filesystem::create_directories("game/textures/empty");
  // The same tree by a relative path, with a trailing slash and by an absolute path: the stored
  // names must come out the same, without any of the source's own path in them.
  check_lookups("game", SourceKind::kFolder);
  check_lookups("game/", SourceKind::kFolder);
  check_lookups(dir.path() + "/game", SourceKind::kFolder);
}

#if !defined(_WIN32)
TEST(TextureFiles, LinksAreFollowedAndALinkUpTheTreeIsNot) {
  testing::ScopedTempDir dir;
  std::filesystem::create_directories("game/textures");
  std::filesystem::create_directories("elsewhere");
  write_file("elsewhere/far.tga", "x");
  // A link's target is resolved from the folder that holds the link, so ../../elsewhere climbs out
  // of game/textures and reaches the elsewhere made above.
  std::filesystem::create_directory_symlink("../../elsewhere", "game/textures/linked");
  std::filesystem::create_directory_symlink("..", "game/textures/up");  // a loop
  std::filesystem::create_symlink("../../elsewhere/far.tga", "game/textures/near.tga");
  // A link that leads nowhere must be passed over: the source is still expected to load, only
  // without this name.
  std::filesystem::create_symlink("nothing.tga", "game/textures/dangling.tga");
  TextureFileSet set(NameCase::kExact);
  ASSERT_EQ(set.add_source(real_file_system(), "game"), std::nullopt);
  EXPECT_TRUE(set.has_file("textures/linked/far"));
  EXPECT_TRUE(set.has_file("textures/near"));
  EXPECT_FALSE(set.has_file("textures/dangling"));
  // near.tga would be reachable under this longer name if the walk had gone through up back into
  // game.
  EXPECT_FALSE(set.has_file("textures/up/textures/near"));
}
#endif

#if !defined(_WIN32)
// Links to one folder under several names: each name is a path of its
// own, whichever the folder lists first. Only a link to a folder on the
// way down is cut, since it would never end.
TEST(TextureFiles, EveryPathToAFolderCounts) {
  testing::ScopedTempDir dir;
  std::filesystem::create_directories("shared/deeper");
  std::filesystem::create_directories("mod");
  write_file("shared/a.tga", "x");
  write_file("shared/deeper/b.tga", "x");
  // All three names lead to the same folder, so a walk that skipped folders it had seen before
  // would find a.tga under just one of them.
  for (const char* link : {"mod/textures", "mod/aaa", "mod/zzz"}) {
    std::filesystem::create_directory_symlink("../shared", link);
  }
  std::filesystem::create_directory_symlink("../mod", "shared/back");      // up to the top
  std::filesystem::create_directory_symlink("..", "shared/deeper/again");  // up one
  std::filesystem::create_directories("real/textures/sub");
  write_file("real/textures/sub/c.tga", "x");
  // Here the link and the real folder sit side by side in one source, so c.tga must be found both
  // as textures/sub/c and as old/sub/c.
  std::filesystem::create_directory_symlink("textures", "real/old");

  TextureFileSet set(NameCase::kExact);
  ASSERT_EQ(set.add_source(real_file_system(), "mod"), std::nullopt);
  ASSERT_EQ(set.add_source(real_file_system(), "real"), std::nullopt);
  for (const char* name : {"textures/a", "aaa/a", "zzz/a", "textures/deeper/b", "zzz/deeper/b",
                           "textures/sub/c", "old/sub/c"}) {
    EXPECT_TRUE(set.has_file(name)) << name;
  }
  // The first name passes through back into mod, the root being walked, and the second through
  // again into shared, already entered as aaa; both are cut there. The third is the link itself,
  // which leads to a folder and so is no file.
  for (const char* name : {"textures/back/aaa/a", "aaa/deeper/again/a", "aaa/back"}) {
    EXPECT_FALSE(set.has_file(name)) << name;
  }
}
#endif

// Refuses to list one folder, as a folder without read permission would
// (which root could still read).
class ListingRefused final : public ForwardingFileSystem {
 public:
  ListingRefused(FileSystem& inner, std::string folder)
      : ForwardingFileSystem(inner), folder_(std::move(folder)) {}
  // The folder is compared as text, so the refusal works only for the exact spelling the walk
  // passes, such as game/textures. Other folders go on to the wrapped file system.
  FileError list_folder(const std::string& folder, std::vector<std::string>* names) override {
    if (folder == folder_) return FileError::kFailed;
    return ForwardingFileSystem::list_folder(folder, names);
  }

 private:
  std::string folder_;
};

TEST(TextureFiles, EmptyAndUnreadableSources) {
  testing::ScopedTempDir dir;
  write_file("empty.pk3", "");
  write_file("none.pk3", testing::zip_bytes({}));  // the end record alone: an archive
  std::filesystem::create_directories("game/textures");
  write_file("game/textures/a.tga", "x");
  write_file("m.bsp", testing::as_string(testing::build_map({"textures/a"})));

  TextureFileSet set(NameCase::kExact);
  // A file of no bytes is neither a folder nor an archive, unlike none.pk3, which is a valid
  // archive without entries.
  const auto empty = set.add_source(real_file_system(), "empty.pk3");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->error, TextureSourceError::kNotAnArchive);
  EXPECT_EQ(empty->path, "empty.pk3");
  const auto none = set.add_source(real_file_system(), "none.pk3");
  // A build without archive support must still recognise the lone end record as an archive, and so
  // say that support is lacking and not that the file is no archive.
  if (archives_supported()) {
    EXPECT_EQ(none, std::nullopt);
  } else {
    ASSERT_TRUE(none);
    EXPECT_EQ(none->error, TextureSourceError::kNoArchiveSupport);
  }
  // Neither the refused file nor the archive without entries may have added a name.
  EXPECT_EQ(set.size(), 0U);

  // Refusing the source's own folder means it cannot be opened; refusing one below it means that
  // folder cannot be listed. The failure names the refused folder, so the second case reports
  // game/textures and not game.
  struct Refusal {
    std::string folder;
    TextureSourceError error;
    std::string message;
  };
  const std::vector<Refusal> refusals = {
      {"game", TextureSourceError::kCannotOpen,
       "Error: Cannot open texture folder or archive game\n"},
      {"game/textures", TextureSourceError::kCannotListFolder,
       "Error: Cannot read folder game/textures\n"},
  };
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.folder);
    ListingRefused fs(real_file_system(), refusal.folder);
    TextureFileSet refused(NameCase::kExact);
    const auto failure = refused.add_source(fs, "game");
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->error, refusal.error);
    EXPECT_EQ(failure->path, refusal.folder);
    // The run stays in this process because the refusing file system is an object here, which a
    // separately started tool could not be given.
    const testing::ToolResult result =
        testing::run_in_process({"-l", "--textures=game", "m.bsp"}, fs);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, testing::kBannerText);
    EXPECT_EQ(result.err, refusal.message);
  }
  // The same kNotAnArchive failure as above, seen by a user: status 1, the banner alone on
  // standard output and the reason on standard error.
  const testing::ToolResult result = testing::run_tool({"-l", "--textures=empty.pk3", "m.bsp"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, testing::kBannerText);
  EXPECT_EQ(result.err, "Error: empty.pk3 is neither a folder nor a zip archive\n");
}

#if !defined(_WIN32)  // address-space limits
TEST(TextureFiles, RunningOutOfMemoryListingAnArchiveIsSaidSo) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit allows";
#else
  if (!archives_supported()) GTEST_SKIP() << "built without libzip: archives are refused";
  testing::ScopedTempDir dir;
  // libzip keeps a few hundred bytes for each entry: half a million of them
  // need far more than the 64 MiB the run may have.
  std::vector<std::pair<std::string, std::string>> entries;
  constexpr int kEntries = 500000;
  entries.reserve(kEntries);
  // The entries carry no bytes, so the cost lies in their number and not in their contents. The
  // names run from t/0 to t/499999, and t/1 is the one the map uses.
  for (int i = 0; i < kEntries; ++i) entries.push_back({"t/" + std::to_string(i), ""});
  write_file("big.pk3", testing::zip_bytes(entries));
  write_file("m.bsp", testing::as_string(testing::build_map({"t/1"})));
  testing::ToolRun run;
  run.args = {"-l", "--textures=big.pk3", "m.bsp"};
  // 64 shifted left by 20 bits is 67108864 bytes, or 64 MiB.
  run.address_space_limit = std::uint64_t{64} << 20U;
  const testing::ToolResult result = testing::run_tool(run);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, testing::kBannerText);
  EXPECT_EQ(result.err, "Error: Out of memory\n");
  // With the memory it needs the same archive is listed.
  const testing::ToolResult listed = testing::run_tool(run.args);
  // This run takes only the arguments, not the limit. The map's single texture is in the archive,
  // so nothing is missing and the status is 0.
  EXPECT_EQ(listed.status, 0) << listed.err;
#endif
}
#endif

// The report's pieces, written out here.
std::string report_row(const std::string& name, int count) {
  // Pads the name to 64 columns: textures/base/lost has 18 characters and gets 46 spaces. The name
  // must not be longer than 64, since the subtraction is unsigned and would wrap round to a huge
  // count.
  return name + std::string(64 - name.size(), ' ') + " | " + std::to_string(count) + "\n";
}
// The title's 12 characters and 52 spaces make the same 64 columns as a row, so the dividers line
// up.
const std::string kReportHeader =
    "\n\nTexture Name" + std::string(52, ' ') + " | Times Used\n" + std::string(78, '-') + "\n";
const std::string kReportClosingRule = std::string(45, '-') + "\n";

// A texture set whose names come from scripts: caulk and glow have no
// image of their own, glow names one image that has a file under another
// extension and one that has none; plain has an image; a broken script's
// material and a name no one defines have nothing.
const std::vector<std::pair<std::string, std::string>> kScriptedSet = {
    {"scripts/common.shader",
     "// the tools' materials\ntextures/common/caulk\n{\n\tsurfaceparm nodraw\n}\n"
     "textures/base/glow\n{\n\t{\n\t\tmap textures/base/glow.tga\n\t}\n"
     "\t{\n\t\tanimMap 2 textures/base/ring1.tga textures/base/ring2.tga\n\t}\n}\n"},
    {"scripts/broken.shader", "textures/base/lost\n{\n\t{\n"},
    {"scripts/notes.txt", "textures/base/note\n{\n}\n"},
    {"scripts/old/older.shader", "textures/base/older\n{\n}\n"},
    {"textures/base/glow.jpg", "x"},
    {"textures/base/ring2.tga", "x"},
    {"textures/base/plain.tga", "x"},
};
// The first three names have a definition or a file. The other three must stay missing: lost is in
// the broken script, note in a file that is not a .shader, and older in a folder below scripts.
const std::vector<std::string> kScriptedMap = {"textures/common/caulk", "textures/base/glow",
                                               "textures/base/plain",   "textures/base/lost",
                                               "textures/base/note",    "textures/base/older"};

// Takes the same list of names and bytes as zip_bytes, so a test can build a folder and an archive
// with equal contents and expect equal answers.
void write_tree(const std::string& folder,
                const std::vector<std::pair<std::string, std::string>>& files) {
  for (const auto& [path, bytes] : files) {
    const std::filesystem::path full = std::filesystem::path(folder) / path;
    std::filesystem::create_directories(full.parent_path());
    write_file(full.string(), bytes);
  }
}

TEST(TextureFiles, MaterialScriptsDefineNames) {
  testing::ScopedTempDir dir;
  write_tree("base", kScriptedSet);
  write_file("pak0.pk3", testing::zip_bytes(kScriptedSet));
  std::vector<std::string> sources = {"base"};
  if (archives_supported()) sources.push_back("pak0.pk3");
  for (const std::string& source : sources) {
    SCOPED_TRACE(source);
    TextureFileSet set(NameCase::kExact);
    ASSERT_EQ(set.add_source(real_file_system(), source), std::nullopt);
    for (const char* name :
         {"textures/common/caulk", "textures/base/glow", "textures/base/plain"}) {
      // caulk has no image file at all, so only its definition in common.shader can make this
      // true.
      EXPECT_TRUE(set.has_file(name)) << name;
    }
    for (const char* name : {"textures/base/lost", "textures/base/note", "textures/base/older"}) {
      EXPECT_FALSE(set.has_file(name)) << name;
    }
    // A folder's script names compare as the folder's files do.
    const bool case_blind =
        source == "base" && folder_name_case(NameCase::kExact) == NameCase::kIgnoreCase;
    EXPECT_EQ(set.has_file("textures/common/CAULK"), case_blind);
    // Of glow's images, glow.tga is served by glow.jpg and ring2.tga exists, which leaves
    // ring1.tga. The 2 after animMap is not taken for an image.
    EXPECT_EQ(set.images_without_file("textures/base/glow"),
              std::vector<std::string>{"textures/base/ring1.tga"});
    // plain has a file but no material script, so there are no named images to miss.
    EXPECT_EQ(set.images_without_file("textures/base/plain"), std::vector<std::string>{});
    ASSERT_EQ(set.scripts_left_out().size(), 1U);
    EXPECT_EQ(set.scripts_left_out()[0].path, source + "/scripts/broken.shader");
    EXPECT_EQ(set.scripts_left_out()[0].fault, (ScriptFaultAt{ScriptFault::kUnclosedBlock, 4}));
  }
}

TEST(TextureFiles, TheFirstDefinitionStandsAndScriptsMayBeAnyCase) {
  testing::ScopedTempDir dir;
  // Both scripts define m, and a.shader's definition must stand although b.SHADER is written
  // first.
  write_tree("one",
             {{"scripts/b.SHADER", "m { { map b1 } }"}, {"scripts/a.shader", "m { { map a1 } }"}});
  write_tree("two", {{"scripts/a.shader", "m { { map two1 } } n { }"}});
  // One byte over the limit and nothing but spaces, so only its size can be the reason it is left
  // out.
  write_tree("big", {{"scripts/big.shader", std::string(kMaxScriptBytes + 1, ' ')}});
  TextureFileSet set(NameCase::kExact);
  for (const char* source : {"one", "two", "big/"}) {
    ASSERT_EQ(set.add_source(real_file_system(), source), std::nullopt);
  }
  // The m of source two comes too late to replace a1, yet its n, which no earlier source defines,
  // is still taken.
  EXPECT_EQ(set.images_without_file("m"), std::vector<std::string>{"a1"});
  EXPECT_TRUE(set.has_file("n"));
  ASSERT_EQ(set.scripts_left_out().size(), 1U);
  // The source was given as big/ with its slash; the reported path must not double it.
  EXPECT_EQ(set.scripts_left_out()[0].path, "big/scripts/big.shader");
  // No fault is given, because the size and not the text kept this script out.
  EXPECT_EQ(set.scripts_left_out()[0].fault, std::nullopt);
  for (const char* path : {"scripts/a.shader", "SCRIPTS/x.Shader"}) {
    EXPECT_TRUE(is_material_script(path)) << path;
  }
  // A script needs a name before its extension, must lie directly in scripts, and scripts must be
  // at the source's root; .shader also has to be the last extension.
  for (const char* path : {"scripts/.shader", "scripts/a/b.shader", "a/scripts/b.shader",
                           "scripts/a.shader.txt", "scriptsa.shader"}) {
    EXPECT_FALSE(is_material_script(path)) << path;
  }
}

TEST(TextureFiles, ScriptsFromOutsideWithAndWithoutVerbose) {
  testing::ScopedTempDir dir;
  write_tree("base", kScriptedSet);
  write_file("pak0.pk3", testing::zip_bytes(kScriptedSet));
  write_file("m.bsp", testing::as_string(testing::build_map(kScriptedMap)));
  std::vector<std::string> sources = {"base"};
  if (archives_supported()) sources.push_back("pak0.pk3");
  for (const std::string& source : sources) {
    SCOPED_TRACE(source);
    std::string warning = "Warning: ";
    warning.append(source).append(
        "/scripts/broken.shader:4: a block is never closed; its materials count as missing\n");
    // A missing image is only remarked on: glow itself has a file and a definition, so it is not
    // among the three textures counted as missing.
    const std::string image = "textures/base/glow: image textures/base/ring1.tga has no file\n";
    std::string table = testing::kBannerText + kReportHeader;
    for (const char* name : {"textures/base/lost", "textures/base/note", "textures/base/older"}) {
      table += report_row(name, 1);
    }
    table.append(kReportClosingRule).append("3 of 6 textures have no file under ");
    table.append(source).append("\n");
    const std::string tsv =
        "1\ttextures/base/lost\n1\ttextures/base/note\n1\ttextures/base/older\n";
    struct Case {
      std::vector<std::string> options;
      std::string out;
      std::string err;
    };
    // The warning goes to standard error in each case, verbose or not. The image line follows the
    // table on standard output, but with tsv it moves to standard error, so that the output holds
    // nothing but rows.
    const std::vector<Case> cases = {
        {{}, table, warning},
        {{"--verbose"}, table + image, warning},
        {{"--verbose", "--format=tsv"}, tsv, warning + image},
        {{"--format=tsv"}, tsv, warning},
    };
    for (const Case& c : cases) {
      std::vector<std::string> args = c.options;
      args.insert(args.end(), {"-l", "--textures=" + source, "m.bsp"});
      SCOPED_TRACE(args.front());
      const testing::ToolResult result = testing::run_tool(args);
      // Status 3 tells that textures are missing, as opposed to 1 for a source that fails; a
      // script left out changes neither.
      EXPECT_EQ(result.status, 3);
      EXPECT_EQ(result.out, c.out);
      EXPECT_EQ(result.err, c.err);
    }
  }
}

// Windows opens a file whatever the case of its name, and so the tool
// compares names with a folder's files there; an archive's names keep
// their case unless --ignore-case, on every system.
TEST(TextureFiles, FoldersCompareAsTheirSystemDoes) {
  EXPECT_EQ(folder_name_case(NameCase::kIgnoreCase), NameCase::kIgnoreCase);
#if defined(_WIN32)
  EXPECT_EQ(folder_name_case(NameCase::kExact), NameCase::kIgnoreCase);
#else
  EXPECT_EQ(folder_name_case(NameCase::kExact), NameCase::kExact);
#endif
  testing::ScopedTempDir dir;
  const std::vector<std::pair<std::string, std::string>> files = {
      {"Textures/Base_Floor/ClangDark.TGA", "x"}, {"Scripts/Sky.Shader", "Textures/Sky/Night { }"}};
  write_tree("game", files);
  write_file("pak0.pk3", testing::zip_bytes(files));
  // The folder's comparison is given apart from the run's, so the Windows behaviour can be checked
  // on any system.
  struct Case {
    NameCase name_case;
    NameCase folder_case;
    bool folder_found;
    bool archive_found;
  };
  const std::vector<Case> cases = {
      {NameCase::kExact, NameCase::kExact, false, false},
      {NameCase::kExact, NameCase::kIgnoreCase, true, false},  // Windows
      {NameCase::kIgnoreCase, NameCase::kIgnoreCase, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.folder_case) * 2 + static_cast<int>(c.name_case));
    TextureFileSet folder(c.name_case, c.folder_case);
    ASSERT_EQ(folder.add_source(real_file_system(), "game"), std::nullopt);
    EXPECT_TRUE(folder.has_file("Textures/Base_Floor/ClangDark"));
    EXPECT_EQ(folder.has_file("textures/base_floor/clangdark"), c.folder_found);
    // This name comes from Scripts/Sky.Shader, so it shows both that a script is recognised in any
    // case and that the names it defines compare as file names do.
    EXPECT_EQ(folder.has_file("textures/sky/night"), c.folder_found);
    if (!archives_supported()) continue;
    // The archive's set is given the folder's case too and must take no notice of it: in the
    // second case the folder finds the lower-case name and the archive does not.
    TextureFileSet archive(c.name_case, c.folder_case);
    ASSERT_EQ(archive.add_source(real_file_system(), "pak0.pk3"), std::nullopt);
    EXPECT_TRUE(archive.has_file("Textures/Base_Floor/ClangDark.TGA"));
    EXPECT_EQ(archive.has_file("textures/base_floor/clangdark"), c.archive_found);
    EXPECT_EQ(archive.has_file("textures/sky/night"), c.archive_found);
  }

  write_file("m.bsp", testing::as_string(testing::build_map({"textures/base_floor/clangdark"})));
  // The tool is started without a case option, so the system's own rule decides and the expected
  // results differ by platform.
  const testing::ToolResult result = testing::run_tool({"-l", "--textures=game", "m.bsp"});
  const std::string report = testing::kBannerText + kReportHeader;
#if defined(_WIN32)
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, report + kReportClosingRule + "0 of 1 textures have no file under game\n");
#else
  EXPECT_EQ(result.status, 3);
  EXPECT_EQ(result.out, report + report_row("textures/base_floor/clangdark", 1) +
                            kReportClosingRule + "1 of 1 textures have no file under game\n");
#endif
  EXPECT_EQ(result.err, "");
}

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

  // Sources that fail come after two that loaded; each failure must name the path it was given and
  // its own reason.
  const auto missing = set.add_source(real_file_system(), "three");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->error, TextureSourceError::kCannotOpen);
  EXPECT_EQ(missing->path, "three");
  const auto plain = set.add_source(real_file_system(), "plain.txt");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->error, TextureSourceError::kNotAnArchive);
  EXPECT_EQ(plain->path, "plain.txt");
  // For libzip the opening bytes are not enough: without the directory at an archive's end it
  // cannot be opened, so the answer is kNotAnArchive.
  const auto archive = set.add_source(real_file_system(), "archive.pk3");
  ASSERT_TRUE(archive);
  EXPECT_EQ(archive->error, archives_supported() ? TextureSourceError::kNotAnArchive
                                                 : TextureSourceError::kNoArchiveSupport);
  EXPECT_EQ(archive->path, "archive.pk3");
}

#if defined(SKARNEL_TEST_HAVE_LIBZIP)
// Writes through libzip itself, each file holding the single byte x. Names in folders must end in
// a slash here to match how zip marks a folder entry.
void write_zip(const std::string& path, const std::vector<std::string>& files,
               const std::vector<std::string>& folders) {
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(archive, nullptr);
  for (const std::string& folder : folders) ASSERT_GE(zip_dir_add(archive, folder.c_str(), 0), 0);
  for (const std::string& file : files) {
    // The last argument tells libzip not to free the buffer. It is read when the archive is
    // closed, so it must live until then, which a string literal does.
    zip_source_t* source = zip_source_buffer(archive, "x", 1, 0);
    ASSERT_NE(source, nullptr);
    ASSERT_GE(zip_file_add(archive, file.c_str(), source, ZIP_FL_ENC_UTF_8), 0);
  }
  // Closing is what writes the archive to disk; a test must not read the path before this.
  ASSERT_EQ(zip_close(archive), 0);
}

TEST(TextureFiles, AnArchiveListedThroughLibzip) {
  testing::ScopedTempDir dir;
  // These entries stand for folders, so looking up textures/base_wall must still find no file.
  write_zip("pak0.pk3", kFiles, {"textures/", "textures/base_wall/"});
  check_lookups("pak0.pk3", SourceKind::kArchive);
  write_zip("cut.zip", kFiles, {});
  const std::string whole = testing::read_file("cut.zip");
  // A zip's directory is at its end, so the first half alone holds entry data that libzip has no
  // way to list.
  write_file("cut.zip", whole.substr(0, whole.size() / 2));
  TextureFileSet set(NameCase::kExact);
  const auto cut = set.add_source(real_file_system(), "cut.zip");
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->error, TextureSourceError::kNotAnArchive);
}
#else
// Keeps the test's name in builds without libzip, so that it shows as skipped instead of vanishing
// from the results.
TEST(TextureFiles, AnArchiveListedThroughLibzip) {
  GTEST_SKIP() << "built without libzip: archives are refused, which "
                  "SourcesAddUpAndFailuresNameTheirPath checks";
}
#endif

}  // namespace
}  // namespace skarnel
