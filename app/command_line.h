// The command line: options, then the map path, then texture names taken two
// by two as renaming pairs.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "textures/swap_list.h"

namespace skarnel {

inline constexpr std::string_view kUsageText =
    "Usage skarnel [options] <Q3 BSP File> [<from texture> <to texture>]...\n"
    "   Options:\n"
    "     -l               List textures only\n"
    "     -f <Swap File>]  Swap file. Each line is a white space seperated pair of\n"
    "                      texture names:\n"
    "                      <from texture> <to textture>\n";

struct RunOptions {
  bool list_only = false;                     // "-l": report instead of replace
  std::optional<std::string> swap_file_path;  // "-f <path>", the last one given
  std::string map_path;
  SwapList command_line_list;  // always empty in the report job
};

enum class ParseStatus {
  kOk,           // go on; `messages` may still hold the odd-count warning
  kUsageError,   // `messages` holds the usage text
  kNameTooLong,  // `messages` names the texture name that does not fit
};

// Parses argv[1..argc-1] into `*options`. Everything meant for standard
// error is appended to `*messages`, in order; nothing is printed here.
ParseStatus parse_command_line(int argc, const char* const* argv, RunOptions* options,
                               std::string* messages);

}  // namespace skarnel
