#include "app/command_line.h"

#include <cstddef>

namespace skarnel {

ParseStatus parse_command_line(int argc, const char* const* argv, RunOptions* options,
                               std::string* messages) {
  int index = 1;
  // Options stand before the map path; every argument there that begins with
  // '-' is an option, and only whole "-l" and "-f" are known.
  while (index < argc && argv[index][0] == '-') {
    const std::string_view arg = argv[index];
    if (arg == "-l") {
      options->list_only = true;
    } else if (arg == "-f") {
      if (index + 1 < argc) options->swap_file_path = argv[index + 1];
      ++index;
    } else {
      messages->append(kUsageText);
      return ParseStatus::kUsageError;
    }
    ++index;
  }
  if (index >= argc) {
    messages->append(kUsageText);
    return ParseStatus::kUsageError;
  }
  options->map_path = argv[index];

  const int first_name = index + 1;
  const int name_count = argc - first_name;
  if (name_count % 2 != 0) {
    messages->append("Error: <from texture> '");
    messages->append(argv[argc - 1]);
    messages->append("' missing <to texture>\n");
    messages->append(kUsageText);
  }
  const int pair_count = name_count / 2;
  if (options->list_only || pair_count == 0) return ParseStatus::kOk;

  SwapList& list = options->command_line_list;
  list.pairs.resize(static_cast<std::size_t>(pair_count));
  for (int j = 0; j < pair_count; ++j) {
    SwapPair& pair = list.pairs[static_cast<std::size_t>(j)];
    for (int side = 0; side < 2; ++side) {
      const char* text = argv[first_name + 2 * j + side];
      if (!store_name(side == 0 ? &pair.from : &pair.to, text)) {
        list = SwapList{};
        messages->append("Error: texture name '");
        messages->append(text);
        messages->append("' is longer than 63 characters\n");
        return ParseStatus::kNameTooLong;
      }
    }
  }
  list.count = pair_count;
  return ParseStatus::kOk;
}

}  // namespace skarnel
