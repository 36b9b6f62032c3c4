#include "app/messages.h"

namespace skarnel {
namespace {

#if !defined(SKARNEL_VERSION)
#error "SKARNEL_VERSION comes from the project's version in CMakeLists.txt"
#endif

std::string line(std::string_view before, std::string_view subject, std::string_view after) {
  std::string text(before);
  text.append(subject);
  text.append(after);
  return text;
}

}  // namespace

std::string message_text(Message message, std::string_view subject) {
  switch (message) {
    case Message::kOddCount:
      return line("Error: <from texture> '", subject, "' missing <to texture>\n");
    case Message::kNameTooLong:
      return line("Error: texture name '", subject, "' is longer than 63 characters\n");
    case Message::kCannotOpen:
      return line("Error: Cannot open file ", subject, "\n");
    case Message::kCannotRead:
      return line("Error: Cannot read file ", subject, "\n");
    case Message::kNotAMap:
      return line("Error: ", subject, " is not a valid map\n");
    case Message::kWrongVersion:
      return line("Error: ", subject, " is wrong version\n");
    case Message::kDamaged:
      return line("Error: ", subject, " is truncated or damaged\n");
    case Message::kOutOfMemory:
      return std::string(kOutOfMemoryText);
    case Message::kCannotWriteOutput:
      return "Error: Cannot write to standard output\n";
    case Message::kSwapFileMissing:
      return line("Error: Failed to open file ", subject, "\n");
    case Message::kOwnBackupName:
      return line("Error: ", subject, " is its own backup name\n");
    case Message::kCannotWrite:
      return line("Error: Cannot write file ", subject, "\n");
    case Message::kCannotMakeBackup:
      return line("Error: Cannot make backup ", subject, "\n");
    case Message::kChanged:
      return line("Error: ", subject, " changed during the run\n");
    case Message::kTexturesCannotOpen:
      return line("Error: Cannot open texture folder or archive ", subject, "\n");
    case Message::kTexturesCannotList:
      return line("Error: Cannot read folder ", subject, "\n");
    case Message::kTexturesNotAnArchive:
      return line("Error: ", subject, " is neither a folder nor a zip archive\n");
    case Message::kTexturesNoArchives:
      return line("Error: ", subject,
                  " is an archive, and this skarnel was built without libzip\n");
  }
  return {};
}

std::string missing_textures_line(std::int64_t missing, std::int64_t names,
                                  const std::vector<std::string>& sources) {
  std::string text =
      std::to_string(missing) + " of " + std::to_string(names) + " textures have no file under ";
  for (std::size_t at = 0; at < sources.size(); ++at) {
    if (at > 0) text.append(" or ");
    text.append(sources[at]);
  }
  text.push_back('\n');
  return text;
}

std::string version_text() { return line("skarnel ", SKARNEL_VERSION, "\n"); }

}  // namespace skarnel
