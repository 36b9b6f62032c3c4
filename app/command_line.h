// The command line: options, then the map path, then texture names taken two
// by two as renaming pairs. With "--maps", every argument after the options
// is a map path and there are no pairs on the command line.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/file_system.h"
#include "map/write_back.h"
#include "textures/name_match.h"
#include "textures/report_formats.h"
#include "textures/swap_list.h"

namespace skarnel {

struct RunOptions {
  bool list_only = false;                        // "-l": report instead of replace
  bool dry_run = false;                          // "--dry-run": rename in memory, write nothing
  bool verbose = false;                          // "--verbose": print the change summary
  BackupMode backup_mode = BackupMode::kSimple;  // "--backup=numbered|simple"
  std::optional<std::string> swap_file_path;     // "-f <path>", the last one given
  OutputFormat format = OutputFormat::kTable;    // "--format=tsv|json|swap", the last one given
  bool format_given = false;                     // any "--format..." argument, good or not
  PairMatch pair_match = PairMatch::kWholeName;  // "--prefix"
  NameCase name_case = NameCase::kExact;         // "--ignore-case"
  std::vector<std::string> texture_sources;      // every "--textures=DIR", in order
  std::string map_path;                          // empty with "--maps"
  bool many_maps = false;                        // "--maps"
  std::vector<std::string> map_paths;            // with "--maps": at least one
  SwapList command_line_list;                    // always empty in the report job and with "--maps"
};

enum class ParseStatus {
  kOk,                     // go on; `messages` may still hold the odd-count warning
  kUsageError,             // `messages` holds the usage text
  kNameTooLong,            // `messages` names the texture name that does not fit
  kOptionAfterMap,         // `messages` names the long option found after the map path
  kUnknownOptionAfterMap,  // `messages` names the word after the map path that looks like one
  kMapAfterMap,            // `messages` names the map found among the texture names
  kEmptyPrefixFrom,        // `messages` says that "--prefix" was given an empty `from`
  kHelp,                   // "--help": nothing after it was read
  kVersion,                // "--version": nothing after it was read
};

// Parses argv[1..argc-1] into `*options`. Everything meant for standard
// error is appended to `*messages`, in order; nothing is printed here.
// With `fs`, a word after the map path that names a regular file ending in
// ".bsp" (any case) stops the run: a run meant for several maps without
// "--maps". Without it no file is looked at.
ParseStatus parse_command_line(int argc, const char* const* argv, RunOptions* options,
                               std::string* messages, FileSystem* fs = nullptr);

// Every option of the command line as the table names it ("-l", "--format"),
// in the table's order: what the help, the completion and the manual list.
std::vector<std::string_view> option_names();

// "-f -" names standard input.
inline constexpr std::string_view kStandardInputName = "-";

// The path to open for the swap file given as `swap_file_path`: the same
// path, except for standard input, which is opened by the system's own name
// for it, so that a pipe and a redirected file both work.
std::string swap_file_open_path(const std::string& swap_file_path);

}  // namespace skarnel
