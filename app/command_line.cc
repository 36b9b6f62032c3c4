#include "app/command_line.h"

#include <array>
#include <cstddef>
#include <cstdint>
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

constexpr std::string_view kFormatName = "--format";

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
    Option{kFormatName, OptionForm::kJoinedValue, OptionEnd::kGoOn, take_format},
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

// The option the word names up to its first '=', whatever follows: a
// known option with a value it does not take is still that option.
const Option* option_named(std::string_view word) {
  const std::string_view name = word.substr(0, word.find('='));
  for (const Option& option : kOptions) {
    if (option.name == name) return &option;
  }
  return nullptr;
}

// A word after the map path that begins with "--" and a letter would
// otherwise become a texture name and the run would go on without it: a
// write where a dry run was meant, or a run that renames nothing and still
// replaces the backup. No texture is named like one. A short option stays
// a name there, as it always was.
bool looks_like_long_option(std::string_view word) {
  if (word.size() < 3 || word.substr(0, 2) != "--") return false;
  const char letter = word[2];
  return (letter >= 'a' && letter <= 'z') || (letter >= 'A' && letter <= 'Z');
}

bool ends_in_bsp(std::string_view word) {
  constexpr std::string_view kMapExtension = ".bsp";
  if (word.size() < kMapExtension.size()) return false;
  const std::string_view end = word.substr(word.size() - kMapExtension.size());
  for (std::size_t at = 0; at < end.size(); ++at) {
    if (fold_ascii(static_cast<std::uint8_t>(end[at])) !=
        static_cast<std::uint8_t>(kMapExtension[at])) {
      return false;
    }
  }
  return true;
}

// A map among the names is a run meant for several maps without "--maps":
// it would rename the first map alone, by pairs made of map paths.
bool names_a_map(FileSystem* fs, const std::string& word) {
  if (fs == nullptr || !ends_in_bsp(word)) return false;
  FileInfo info;
  return fs->stat_path(word, &info) == FileError::kNone && info.type == FileInfo::Type::kRegular;
}

// Why the words after the map path stop the run, if one does: the first
// that looks like a long option or names a map.
ParseStatus check_words_after_map(int first, int argc, const char* const* argv, bool many_maps,
                                  FileSystem* fs, std::string* messages) {
  for (int at = first; at < argc; ++at) {
    const std::string_view word = argv[at];
    if (looks_like_long_option(word)) {
      const ParseStatus status = option_named(word) != nullptr
                                     ? ParseStatus::kOptionAfterMap
                                     : ParseStatus::kUnknownOptionAfterMap;
      messages->append(message_text(status, word));
      return status;
    }
    if (!many_maps && names_a_map(fs, argv[at])) {
      messages->append(message_text(ParseStatus::kMapAfterMap, word));
      return ParseStatus::kMapAfterMap;
    }
  }
  return ParseStatus::kOk;
}

}  // namespace

std::vector<std::string_view> option_names() {
  std::vector<std::string_view> names;
  for (const Option& option : kOptions) names.push_back(option.name);
  return names;
}

ParseStatus parse_command_line(int argc, const char* const* argv, RunOptions* options,
                               std::string* messages, FileSystem* fs) {
  // Standard output holds data alone once a --format is asked for, even a
  // bad one and even after a usage error: the whole option position counts.
  for (int at = 1; at < argc && argv[at][0] == '-'; ++at) {
    const std::string_view arg = argv[at];
    if (arg.substr(0, kFormatName.size()) == kFormatName) options->format_given = true;
    if (arg == "-f") ++at;
  }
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
  if (!options->list_only) {
    const std::string_view needs_list = options->format == OutputFormat::kSwap ? "--format=swap"
                                        : !options->texture_sources.empty()    ? "--textures"
                                                                               : "";
    if (!needs_list.empty()) {
      messages->append(needs_list_text(needs_list));
      return ParseStatus::kUsageError;
    }
  }
  if (index >= argc) {
    messages->append(message_text(ParseStatus::kUsageError, {}));
    return ParseStatus::kUsageError;
  }
  if (!options->many_maps) options->map_path = argv[index];
  const int first_name = index + 1;
  if (const ParseStatus stop =
          check_words_after_map(first_name, argc, argv, options->many_maps, fs, messages);
      stop != ParseStatus::kOk) {
    return stop;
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
    // An empty `from` begins every name: it would rename every face.
    if (options->pair_match == PairMatch::kPrefix && name_length(list.pairs[at].from.data()) == 0) {
      list = SwapList{};
      messages->append(message_text(ParseStatus::kEmptyPrefixFrom, {}));
      return ParseStatus::kEmptyPrefixFrom;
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
