// Every fixed text the tool writes on the console, in one place: the banner,
// the usage text and the messages, with the kinds of failure they name.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace skarnel {

inline constexpr std::string_view kBanner =
    "Skarnel\nBy: Mardok\n---------------------------------------\n";

inline constexpr std::string_view kUsageText =
    "Usage skarnel [options] <Q3 BSP File> [<from texture> <to texture>]...\n"
    "   Options:\n"
    "     -l               List textures only\n"
    "     -f <Swap File>]  Swap file. Each line is a white space seperated pair of\n"
    "                      texture names:\n"
    "                      <from texture> <to textture>\n";

// Follows the usage text in the output of --help.
inline constexpr std::string_view kLongOptionsText =
    "     --dry-run          Show what a run would rename; write nothing\n"
    "     --verbose          Show what each pair renamed, once the map is written\n"
    "     --backup=simple    Replace the old backup (the default)\n"
    "     --backup=numbered  Keep each old backup as <backup>.~N~\n"
    "     --format=tsv       Write only the rows of the report or the summary, as TSV\n"
    "     --format=json      Write only the rows and totals, as JSON\n"
    "     --format=swap      With -l, write each name as a swap file line\n"
    "     --prefix           Rename names that begin with <from>: <to> and the rest\n"
    "     --ignore-case      Match names whatever their ASCII case\n"
    "     --textures=DIR     With -l, list the names with no file under DIR\n"
    "     --help             Show this text\n"
    "     --version          Show the version\n";

// Written when memory runs out, so it needs none of its own.
inline constexpr std::string_view kOutOfMemoryText = "Error: Out of memory\n";

enum class Message {
  kOddCount,              // subject: the texture name left without a partner
  kNameTooLong,           // subject: the texture name
  kCannotOpen,            // subject: the map path
  kCannotRead,            // subject: the map path
  kNotAMap,               // subject: the map path
  kWrongVersion,          // subject: the map path
  kDamaged,               // subject: the map path
  kOutOfMemory,           // no subject
  kCannotWriteOutput,     // no subject
  kSwapFileMissing,       // subject: the "-f" path
  kOwnBackupName,         // subject: the map path
  kCannotWrite,           // subject: the map path
  kCannotMakeBackup,      // subject: the backup name
  kChanged,               // subject: the map path
  kTexturesCannotOpen,    // subject: the --textures path
  kTexturesCannotList,    // subject: the folder under it
  kTexturesNotAnArchive,  // subject: the --textures path
  kTexturesNoArchives,    // subject: the --textures path
};

// The whole line, newline included.
std::string message_text(Message message, std::string_view subject = {});

// "skarnel <version>\n"
std::string version_text();

// The report's last line with --textures: "N of M textures have no file
// under DIR\n", the sources joined by " or ".
std::string missing_textures_line(std::int64_t missing, std::int64_t names,
                                  const std::vector<std::string>& sources);

}  // namespace skarnel
