#include "app/command_line.h"

#include <array>
#include <cstddef>
#include <string_view>

#include "app/messages.h"

namespace skarnel {
namespace {

// How an option's argument is written.
enum class OptionForm {
  kFlag,          // exactly the option's name
  kNextArgument,  // the name; the next argument is its value, whatever it holds
  kJoinedValue,   // the name, '=' and a value in the same argument
};

// What the rest of the command line is once the option is taken.
enum class OptionEnd {
  kGoOn,
  kHelp,     // nothing after "--help" is read
  kVersion,  // nor after "--version"
};

struct Option {
  std::string_view name;
  OptionForm form;
  OptionEnd end;
  // Records the option and its value; false when the value is none it takes.
  bool (*take)(std::string_view value, RunOptions* options);
};

bool take_nothing(std::string_view /*value*/, RunOptions* /*options*/) { return true; }

bool take_format(std::string_view value, RunOptions* options) {
  if (value == "tsv") {
    options->format = OutputFormat::kTsv;
  } else if (value == "json") {
    options->format = OutputFormat::kJson;
  } else if (value == "swap") {
    options->format = OutputFormat::kSwap;
  } else {
    return false;
  }
  return true;
}

bool take_textures(std::string_view value, RunOptions* options) {
  if (value.empty()) return false;
  options->texture_sources.emplace_back(value);
  return true;
}

bool take_backup(std::string_view value, RunOptions* options) {
  if (value == "numbered") {
    options->backup_mode = BackupMode::kNumbered;
  } else if (value == "simple") {
    options->backup_mode = BackupMode::kSimple;
  } else {
    return false;
  }
  return true;
}

// Every option, compared byte for byte, case included. Any other argument
// in option position that begins with '-' is a usage error: "--", a lone
// "-", "-lf", "--list" and "--dry-run=yes" among them.
constexpr std::array kOptions = {
    Option{"-l", OptionForm::kFlag, OptionEnd::kGoOn,
           [](std::string_view, RunOptions* options) {
             options->list_only = true;
             return true;
           }},
    Option{"-f", OptionForm::kNextArgument, OptionEnd::kGoOn,
           [](std::string_view value, RunOptions* options) {
             options->swap_file_path = std::string(value);
             return true;
           }},
    Option{"--dry-run", OptionForm::kFlag, OptionEnd::kGoOn,
           [](std::string_view, RunOptions* options) {
             options->dry_run = true;
             return true;
           }},
    Option{"--verbose", OptionForm::kFlag, OptionEnd::kGoOn,
           [](std::string_view, RunOptions* options) {
             options->verbose = true;
             return true;
           }},
    Option{"--backup", OptionForm::kJoinedValue, OptionEnd::kGoOn, take_backup},
    Option{"--format", OptionForm::kJoinedValue, OptionEnd::kGoOn, take_format},
    Option{"--prefix", OptionForm::kFlag, OptionEnd::kGoOn,
           [](std::string_view, RunOptions* options) {
             options->pair_match = PairMatch::kPrefix;
             return true;
           }},
    Option{"--ignore-case", OptionForm::kFlag, OptionEnd::kGoOn,
           [](std::string_view, RunOptions* options) {
             options->name_case = NameCase::kIgnoreCase;
             return true;
           }},
    Option{"--textures", OptionForm::kJoinedValue, OptionEnd::kGoOn, take_textures},
    Option{"--maps", OptionForm::kFlag, OptionEnd::kGoOn,
           [](std::string_view, RunOptions* options) {
             options->many_maps = true;
             return true;
           }},
    Option{"--help", OptionForm::kFlag, OptionEnd::kHelp, take_nothing},
    Option{"--version", OptionForm::kFlag, OptionEnd::kVersion, take_nothing},
};

const Option* find_option(std::string_view arg) {
  for (const Option& option : kOptions) {
    if (option.form == OptionForm::kJoinedValue) {
      if (arg.size() > option.name.size() && arg.substr(0, option.name.size()) == option.name &&
          arg[option.name.size()] == '=') {
        return &option;
      }
    } else if (arg == option.name) {
      return &option;
    }
  }
  return nullptr;
}

// A long option typed after the map path would otherwise become a texture
// name and the run would go on without it: a write where a dry run was
// meant, or a run that renames nothing and still replaces the backup. No
// texture is named like one. A short option stays a name there, as it
// always was.
bool looks_like_long_option(std::string_view arg) {
  constexpr std::array<std::string_view, 7> kExact = {
      "--dry-run", "--verbose", "--help", "--version", "--maps", "--prefix", "--ignore-case"};
  constexpr std::array<std::string_view, 3> kWithValue = {"--backup", "--format", "--textures"};
  for (const std::string_view name : kExact) {
    if (arg == name) return true;
  }
  for (const std::string_view name : kWithValue) {
    if (arg.substr(0, name.size()) == name) return true;
  }
  return false;
}

}  // namespace

ParseStatus parse_command_line(int argc, const char* const* argv, RunOptions* options,
                               std::string* messages) {
  int index = 1;
  // Options stand before the map path; every argument there that begins with
  // '-' is an option, and only the known ones are taken.
  while (index < argc && argv[index][0] == '-') {
    const Option* option = find_option(argv[index]);
    if (option == nullptr) {
      messages->append(message_text(ParseStatus::kUsageError, {}));
      return ParseStatus::kUsageError;
    }
    std::string_view value;
    if (option->form == OptionForm::kNextArgument) {
      ++index;
      if (index < argc) value = argv[index];
    } else if (option->form == OptionForm::kJoinedValue) {
      value = std::string_view(argv[index]).substr(option->name.size() + 1);
    }
    // A value-taking option given as the last argument leaves nothing to
    // take: there is then no map path either, a usage error below.
    if (index < argc && !option->take(value, options)) {
      messages->append(message_text(ParseStatus::kUsageError, {}));
      return ParseStatus::kUsageError;
    }
    if (option->end == OptionEnd::kHelp) return ParseStatus::kHelp;
    if (option->end == OptionEnd::kVersion) return ParseStatus::kVersion;
    ++index;
  }
  // The swap format and the check for texture files belong to the report.
  const bool report_only_option =
      options->format == OutputFormat::kSwap || !options->texture_sources.empty();
  if (index >= argc || (report_only_option && !options->list_only)) {
    messages->append(message_text(ParseStatus::kUsageError, {}));
    return ParseStatus::kUsageError;
  }
  if (!options->many_maps) options->map_path = argv[index];
  const int first_name = index + 1;
  for (int at = first_name; at < argc; ++at) {
    if (looks_like_long_option(argv[at])) {
      messages->append(message_text(ParseStatus::kOptionAfterMap, argv[at]));
      return ParseStatus::kOptionAfterMap;
    }
  }
  if (options->many_maps) {
    options->map_paths.assign(argv + index, argv + argc);
    return ParseStatus::kOk;
  }
  const int name_count = argc - first_name;
  if (name_count % 2 != 0) messages->append(odd_count_text(argv[argc - 1]));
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
        messages->append(message_text(ParseStatus::kNameTooLong, text));
        return ParseStatus::kNameTooLong;
      }
    }
  }
  return ParseStatus::kOk;
}

std::string swap_file_open_path(const std::string& swap_file_path) {
  if (swap_file_path != kStandardInputName) return swap_file_path;
  // The Windows file system opens standard input by this name too; there
  // "CONIN$" would be the console even when standard input is a pipe.
  return "/dev/stdin";
}

}  // namespace skarnel
