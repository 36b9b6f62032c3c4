#include "app/command_line.h"

#include <cstddef>
#include <string_view>

#include "app/messages.h"

namespace skarnel {
namespace {

enum class OptionResult { kTaken, kUnknown, kHelp, kVersion };

constexpr std::string_view kTexturesOption = "--textures=";

// The long options. Only these exact texts count: "--", "--list" and any
// other text that begins with '-' stay usage errors.
OptionResult take_long_option(std::string_view arg, RunOptions* options) {
  if (arg == "--dry-run") {
    options->dry_run = true;
  } else if (arg == "--verbose") {
    options->verbose = true;
  } else if (arg == "--backup=numbered") {
    options->backup_mode = BackupMode::kNumbered;
  } else if (arg == "--backup=simple") {
    options->backup_mode = BackupMode::kSimple;
  } else if (arg == "--prefix") {
    options->pair_match = PairMatch::kPrefix;
  } else if (arg == "--ignore-case") {
    options->name_case = NameCase::kIgnoreCase;
  } else if (arg == "--format=tsv") {
    options->format = OutputFormat::kTsv;
  } else if (arg == "--format=json") {
    options->format = OutputFormat::kJson;
  } else if (arg == "--format=swap") {
    options->format = OutputFormat::kSwap;
  } else if (arg.substr(0, kTexturesOption.size()) == kTexturesOption &&
             arg.size() > kTexturesOption.size()) {
    options->texture_sources.emplace_back(arg.substr(kTexturesOption.size()));
  } else if (arg == "--help") {
    return OptionResult::kHelp;
  } else if (arg == "--version") {
    return OptionResult::kVersion;
  } else {
    return OptionResult::kUnknown;
  }
  return OptionResult::kTaken;
}

}  // namespace

ParseStatus parse_command_line(int argc, const char* const* argv, RunOptions* options,
                               std::string* messages) {
  int index = 1;
  // Options stand before the map path; every argument there that begins with
  // '-' is an option, and only the known ones are taken.
  while (index < argc && argv[index][0] == '-') {
    const std::string_view arg = argv[index];
    if (arg == "-l") {
      options->list_only = true;
    } else if (arg == "-f") {
      if (index + 1 < argc) options->swap_file_path = argv[index + 1];
      ++index;
    } else {
      switch (take_long_option(arg, options)) {
        case OptionResult::kTaken:
          break;
        case OptionResult::kHelp:
          return ParseStatus::kHelp;
        case OptionResult::kVersion:
          return ParseStatus::kVersion;
        case OptionResult::kUnknown:
          messages->append(kUsageText);
          return ParseStatus::kUsageError;
      }
    }
    ++index;
  }
  // The swap format and the check for texture files belong to the report.
  const bool report_only_option =
      options->format == OutputFormat::kSwap || !options->texture_sources.empty();
  if (index >= argc || (report_only_option && !options->list_only)) {
    messages->append(kUsageText);
    return ParseStatus::kUsageError;
  }
  options->map_path = argv[index];

  const int first_name = index + 1;
  const int name_count = argc - first_name;
  if (name_count % 2 != 0) {
    messages->append(message_text(Message::kOddCount, argv[argc - 1]));
    messages->append(kUsageText);
  }
  const int pair_count = name_count / 2;
  if (options->list_only || pair_count == 0) return ParseStatus::kOk;

  SwapList& list = options->command_line_list;
  list.pairs.resize(static_cast<std::size_t>(pair_count));
  list.places.resize(static_cast<std::size_t>(pair_count));
  for (int j = 0; j < pair_count; ++j) {
    const auto at = static_cast<std::size_t>(j);
    list.places[at] = first_name + 2 * j;
    for (int side = 0; side < 2; ++side) {
      const char* text = argv[first_name + 2 * j + side];
      if (!store_name(side == 0 ? &list.pairs[at].from : &list.pairs[at].to, text)) {
        list = SwapList{};
        messages->append(message_text(Message::kNameTooLong, text));
        return ParseStatus::kNameTooLong;
      }
    }
  }
  return ParseStatus::kOk;
}

}  // namespace skarnel
