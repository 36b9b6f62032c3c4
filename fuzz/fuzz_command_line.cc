// Arbitrary argument vectors (the input split at NUL bytes) through the
// command-line walk. Paired names must fit their fields, and a usage error
// must print the usage text, after at most one line saying why.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_line.h"
#include "app/messages.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> args{"skarnel"};
  std::string current;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.push_back(current);
      current.clear();
    } else {
      current.push_back(static_cast<char>(data[i]));
    }
  }
  if (size != 0) args.push_back(current);
  std::vector<const char*> argv;
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  argv.push_back(nullptr);

  skarnel::RunOptions options;
  std::string messages;
  const skarnel::ParseStatus status =
      skarnel::parse_command_line(static_cast<int>(args.size()), argv.data(), &options, &messages);
  // A usage error ends with the usage text; only a reason may stand before it.
  const std::string_view usage = skarnel::kUsageText;
  if (status == skarnel::ParseStatus::kUsageError &&
      (messages.size() < usage.size() || messages.substr(messages.size() - usage.size()) != usage ||
       (messages.size() > usage.size() && messages.rfind("Error: ", 0) != 0))) {
    std::abort();
  }
  const skarnel::SwapList& list = options.command_line_list;
  if (status != skarnel::ParseStatus::kOk && !list.pairs.empty()) std::abort();
  if (list.places.size() != list.pairs.size()) std::abort();
  if (options.list_only && !list.pairs.empty()) std::abort();
  for (const skarnel::SwapPair& pair : list.pairs) {
    if (skarnel::name_length(pair.from.data()) > skarnel::kMaxNameLength ||
        skarnel::name_length(pair.to.data()) > skarnel::kMaxNameLength) {
      std::abort();
    }
  }
  return 0;
}
