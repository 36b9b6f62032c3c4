// Every fixed text the tool writes on the console, in one place: the banner,
// the usage and help texts, the version, and the one table that turns each
// kind of failure into its message.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_line.h"
#include "map/map_archive.h"
#include "map/map_file.h"
#include "map/map_set.h"
#include "map/write_back.h"
#include "textures/swap_list.h"
#include "textures/texture_files.h"
#include "textures/usage_report.h"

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

// Follows the usage text in the output of --help; the descriptions start in
// the usage text's column.
inline constexpr std::string_view kLongOptionsText =
    "     --dry-run        Show what a run would rename; write nothing\n"
    "     --verbose        Show what each pair renamed, once the map is written\n"
    "     --backup=simple  Replace the old backup (the default)\n"
    "     --backup=numbered\n"
    "                      Keep each old backup as <backup>.~N~\n"
    "     --maps           Take every argument after the options as a map path\n"
    "     --format=tsv     Write only the rows of the report or summary, as TSV\n"
    "     --format=json    Write only the rows and the totals, as JSON\n"
    "     --format=swap    With -l, write each name as a swap file line\n"
    "     --prefix         Rename names that begin with <from>: <to> and the rest\n"
    "     --ignore-case    Match names whatever their ASCII case\n"
    "     --textures=DIR   With -l, list the names with no file under DIR\n"
    "     --help           Show this text\n"
    "     --version        Show the version\n"
    "   Options come before the map path. After it every argument is a texture\n"
    "   name, -l and -f too, but a long option there stops the run.\n"
    "   \"-f -\" reads the swap file from standard input.\n";

// Written when memory runs out, so it needs none of its own.
inline constexpr std::string_view kOutOfMemoryText = "Error: Out of memory\n";

// The failures the run driver finds itself.
enum class Message {
  kOutOfMemory,        // no subject
  kCannotWriteOutput,  // no subject
  kSwapFileMissing,    // subject: the "-f" path
  kGivenTwice,         // subject: the later of two map paths naming one file
  // What the recovery of a run that died left did (--verbose), or would do
  // (--dry-run).
  kRecoveredRemoved,   // subject: the hidden name removed
  kRecoveredRestored,  // subject: the backup name given back its version
  kWouldRemove,        // subject: the hidden name
  kWouldRestore,       // subject: the backup name
  kArchiveNotRenamed,  // subject: a --maps path that is a zip archive, in a replace run
};

// A version that a dead run kept aside, no longer in place, kept by the
// recovery under a numbered backup name (--verbose), or to be (--dry-run).
std::string kept_aside_text(std::string_view path, std::string_view numbered, bool dry_run);

// Each message is the whole line, newline included.
std::string message_text(Message message, std::string_view subject = {});
std::string message_text(MapError error, std::string_view map_path);
// `path` is the map path, or the backup name for kCannotMakeBackup.
std::string message_text(WriteBackError error, std::string_view path);
// What a stream of the map that did not reach its end says.
std::string message_text(StreamResult result, std::string_view map_path);
// What a parse that stops the run says: the usage text for a usage error,
// the message naming `subject` otherwise; nothing for the other statuses.
std::string message_text(ParseStatus status, std::string_view subject);
// `path` is the --textures source, or the folder under it that failed.
std::string message_text(TextureSourceError error, std::string_view path);
// A warning line for each material script --textures left out, in the
// order they were read; "" when none was.
std::string scripts_left_out_text(const TextureFileSet& files);
// --verbose with --textures: a line for each image that a material of the
// report's names names and that has no file, by the rows' order.
std::string missing_images_text(const TextureFileSet& files, const TallyRows& rows);
// `path` is the archive under --maps; a corrupt one and a build without
// libzip are told as --textures tells them.
std::string message_text(ArchiveError error, std::string_view path);
// The name of a map inside an archive: "mod.pk3:maps/dm1.bsp".
std::string archive_map_name(std::string_view archive_path, std::string_view entry);
// What stops a run whose swap file was not read whole (a read that failed,
// UTF-16 that does not convert); empty when every list was.
std::string swap_read_failure_text(const PairLists& lists);
// "--format=swap" or "--textures" without "-l": the reason, then the
// usage text.
std::string needs_list_text(std::string_view option);
// A new name that does not fit its field; under "--maps" `map_path` names
// the map that holds the face, and is empty otherwise.
std::string name_too_long_text(std::string_view name, std::string_view map_path);
// The warning for an odd number of texture names, the usage text included;
// `name` is the one left without a partner.
std::string odd_count_text(std::string_view name);

// Two maps of one run whose backups would be one file.
std::string shared_backup_text(std::string_view first_map, std::string_view second_map,
                               std::string_view backup);
// A map of a run that is the backup of another map of it.
std::string backup_of_text(std::string_view map, std::string_view other_map);

// Why a set of maps was refused (--maps).
std::string message_text(const MapSetRefusal& refusal);

// The report's last line with --textures: "N of M textures have no file
// under DIR\n", the sources joined by " or ".
std::string missing_textures_line(std::int64_t missing, std::int64_t names,
                                  const std::vector<std::string>& sources);

// --version: the program and its version, the copyright and the licence.
std::string version_text();

}  // namespace skarnel
