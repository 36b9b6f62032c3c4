/*
 * Builds the backup names of a map and reads the number back out of a numbered one. The parser
 * takes apart what numbered_backup_path puts together, so the marks ".~" and "~" must stay the
 * same in both.
 */
#include "map/backup_path.h"

#include <limits>

#include "files/path.h"

namespace skarnel {

std::string backup_path_for(std::string_view map_path) {
  std::string backup(without_extension(map_path));
  backup.append(".bak");
  return backup;
}

std::string numbered_backup_path(std::string_view backup, std::uint64_t number) {
  std::string path(backup);
  path.append(".~");
  path.append(std::to_string(number));
  path.append("~");
  return path;
}

std::optional<std::uint64_t> numbered_backup_number(std::string_view backup_name,
                                                    std::string_view name) {
  constexpr std::string_view kOpen = ".~";
  constexpr std::string_view kClose = "~";
  // Requires at least one digit: for "a.bak" the name needs 9 characters, so "a.bak.~~" with 8 is
  // refused.
  if (name.size() <= backup_name.size() + kOpen.size() + kClose.size() ||
      name.substr(0, backup_name.size()) != backup_name) {
    return std::nullopt;
  }
  std::string_view digits = name.substr(backup_name.size());
  if (digits.substr(0, kOpen.size()) != kOpen || digits.substr(digits.size() - 1) != kClose) {
    return std::nullopt;
  }
  digits = digits.substr(kOpen.size(), digits.size() - kOpen.size() - kClose.size());
  constexpr std::uint64_t kLargest = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t number = 0;
  // After 1844674407370955161, a digit 5 gives exactly the largest value and a 6 is clamped to it.
  // The loop still runs on after clamping, so a later non-digit refuses the name.
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // A number beyond 64 bits counts as the largest: no higher one can be
    // made, and a lower one is never used again.
    number = number > (kLargest - digit) / 10 ? kLargest : number * 10 + digit;
  }
  return number;
}

}  // namespace skarnel
