/*
 * Turns journals and pointers into text records and reads them back. The format functions write a
 * header line, keyed lines in a fixed order and a closing end line. The parse functions hand the
 * bytes to Lines, which gives one line at a time, and each line goes to Words, which gives one
 * field at a time. Both are cursors that only move forward, so the order of calls in the readers
 * is the order of the format, and a field must change in writer and reader together. read_record
 * fetches the bytes from a descriptor and leaves judging them to the parsers.
 */
#include "map/journal.h"

#include <array>
#include <charconv>
#include <limits>
#include <system_error>

#include "files/file_io.h"

namespace skarnel {
namespace {

constexpr std::string_view kJournalHeader = "skarnel journal 1";
constexpr std::string_view kPointerHeader = "skarnel pointer 1";
constexpr std::string_view kEnd = "end";
constexpr std::string_view kHexDigits = "0123456789ABCDEF";
constexpr std::int64_t kNanosecondsPerSecond = 1000000000;
constexpr std::size_t kReadChunk = std::size_t{64} << 10U;
constexpr unsigned kNibbleBits = 4;
constexpr unsigned kNibbleMask = 0xFU;

// A path is one line: the characters that would end it, and the escape
// itself, are written as '%' and two hex digits.
std::string escaped(std::string_view path) {
  // For example, "a%b" becomes "a%25b", since '%' is byte 0x25. Spaces stay as they are, which is
  // why a path has to be the last field of its line.
  std::string out;
  out.reserve(path.size());
  for (const char c : path) {
    if (c == '%' || c == '\n' || c == '\r') {
      const auto byte = static_cast<unsigned char>(c);
      out.push_back('%');
      out.push_back(kHexDigits[byte >> kNibbleBits]);
      out.push_back(kHexDigits[byte & kNibbleMask]);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// A digit's place in kHexDigits is its value, so 'A' gives 10. Lower-case digits are refused, as
// escaped() writes only capitals.
std::optional<unsigned> hex_value(char c) {
  const std::size_t at = kHexDigits.find(c);
  if (at == std::string_view::npos) return std::nullopt;
  return static_cast<unsigned>(at);
}

std::optional<std::string> unescaped(std::string_view text) {
  // The limit counts the escaped text, where an escaped character takes three bytes. An empty path
  // is refused too.
  if (text.empty() || text.size() > kMaxJournalPath) return std::nullopt;
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // The '%' and both digits must fit in what is left: a text ending in "%2" leaves 2 bytes and
    // is refused.
    if (text.size() - i < 3) return std::nullopt;
    const auto high = hex_value(text[i + 1]);
    const auto low = hex_value(text[i + 2]);
    if (!high || !low) return std::nullopt;
    // "%0A" gives high 0 and low 10, so the byte is 10, a newline.
    const unsigned byte = (*high << kNibbleBits) | *low;
    // Only what escaped() makes: every other byte stands for itself.
    if (byte != '%' && byte != '\n' && byte != '\r') return std::nullopt;
    out.push_back(static_cast<char>(byte));
    // Skips the two digits; the loop's own step passes the '%'.
    i += 2;
  }
  return out;
}

// Writes five numbers with single spaces between them and none at either end, so callers add the
// separators. read_version expects the same order.
void append_version(std::string* out, const Version& v) {
  *out += std::to_string(v.id.device) + ' ' + std::to_string(v.id.inode) + ' ' +
          std::to_string(v.size) + ' ' + std::to_string(v.modified.seconds) + ' ' +
          std::to_string(v.modified.nanoseconds);
}

// The lines of a record, each read once, in order.
class Lines {
 public:
  // Holds a view, not a copy: the bytes must outlive this object and every line taken from it.
  explicit Lines(std::string_view bytes) : rest_(bytes) {}

  std::optional<std::string_view> next() {
    // A line counts only with its newline, so a last line that was cut short is not returned.
    const std::size_t end = rest_.find('\n');
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view line = rest_.substr(0, end);
    rest_.remove_prefix(end + 1);
    return line;
  }
  bool at_end() const { return rest_.empty(); }

 private:
  std::string_view rest_;
};

// The words of one line, the last of which may be a path with spaces.
class Words {
 public:
  explicit Words(std::string_view line) : rest_(line) {}

  std::optional<std::string_view> word() {
    if (rest_.empty()) return std::nullopt;
    // Without a further space, end is npos and the rest of the line is the word.
    const std::size_t end = rest_.find(' ');
    const std::string_view found = rest_.substr(0, end);
    rest_.remove_prefix(end == std::string_view::npos ? rest_.size() : end + 1);
    // Two spaces in a row, or one at the start, give an empty word, which is refused.
    if (found.empty()) return std::nullopt;
    return found;
  }
  template <typename Number>
  std::optional<Number> number() {
    const auto text = word();
    if (!text) return std::nullopt;
    Number value{};
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
    // The number must fill the whole word and fit its type: "12x" stops before the 'x' and is
    // refused.
    if (error != std::errc() || end != text->data() + text->size()) return std::nullopt;
    return value;
  }
  std::optional<std::string> path() {
    // Takes all that is left, spaces included, so no field can be read after it.
    const std::string_view text = rest_;
    rest_ = {};
    return unescaped(text);
  }
  bool done() const { return rest_.empty(); }

 private:
  std::string_view rest_;
};

std::optional<Version> read_version(Words* words) {
  Version v;
  const auto device = words->number<std::uint64_t>();
  const auto inode = words->number<std::uint64_t>();
  const auto size = words->number<std::uint64_t>();
  const auto seconds = words->number<std::int64_t>();
  const auto nanoseconds = words->number<std::int64_t>();
  // Seconds may be negative, but nanoseconds must lie from 0 to 999999999.
  if (!device || !inode || !size || !seconds || !nanoseconds || *nanoseconds < 0 ||
      *nanoseconds >= kNanosecondsPerSecond) {
    return std::nullopt;
  }
  v.id = {*device, *inode};
  v.size = *size;
  v.modified = {*seconds, *nanoseconds};
  return v;
}

// A line "<key> <rest>": the rest's words, where the key is the one expected.
std::optional<Words> keyed(Lines* lines, std::string_view key) {
  // The line is used up even when its key turns out wrong, so callers can't try another key on it.
  const auto line = lines->next();
  if (!line) return std::nullopt;
  Words words(*line);
  if (words.word() != key) return std::nullopt;
  return words;
}

std::optional<std::string> path_line(Lines* lines, std::string_view key) {
  auto words = keyed(lines, key);
  if (!words) return std::nullopt;
  return words->path();
}

// Starts after the "map" line and reads the six lines every map has. The optional "kept" line is
// left to parse_journal, which learns what follows only by taking the next line.
std::optional<JournalMap> read_map(Lines* lines) {
  JournalMap map;
  auto target = path_line(lines, "target");
  auto backup = path_line(lines, "backup");
  if (!target || !backup) return std::nullopt;
  map.target = std::move(*target);
  map.backup = std::move(*backup);
  auto mode = keyed(lines, "mode");
  if (!mode) return std::nullopt;
  const auto kind = mode->word();
  const auto highest = mode->number<std::uint64_t>();
  if (!kind || !highest || !mode->done() || (*kind != "simple" && *kind != "numbered")) {
    return std::nullopt;
  }
  map.numbered = *kind == "numbered";
  map.highest = *highest;
  auto fresh = keyed(lines, "new");
  if (!fresh) return std::nullopt;
  // The version comes first because path() would swallow its numbers.
  const auto new_map = read_version(&*fresh);
  auto new_path = fresh->path();
  auto previous_words = keyed(lines, "previous");
  if (!new_map || !new_path || !previous_words) return std::nullopt;
  const auto previous = read_version(&*previous_words);
  const auto changed_seconds = previous_words->number<std::int64_t>();
  const auto changed_nanoseconds = previous_words->number<std::int64_t>();
  // This line holds seven numbers and no path, so nothing may remain after them.
  if (!previous || !changed_seconds || !changed_nanoseconds || *changed_nanoseconds < 0 ||
      *changed_nanoseconds >= kNanosecondsPerSecond || !previous_words->done()) {
    return std::nullopt;
  }
  map.previous_changed = {*changed_seconds, *changed_nanoseconds};
  map.new_map = *new_map;
  map.new_path = std::move(*new_path);
  map.previous = *previous;
  auto copy_words = keyed(lines, "copy");
  if (!copy_words) return std::nullopt;
  const auto copy = read_version(&*copy_words);
  auto copy_path = copy_words->path();
  if (!copy || !copy_path) return std::nullopt;
  map.copy = *copy;
  map.copy_path = std::move(*copy_path);
  return map;
}

}  // namespace

Version version_of(const FileInfo& info) { return {info.id(), info.size, info.modified}; }

std::string format_journal(const Journal& journal) {
  std::string out(kJournalHeader);
  out += "\nrun " + escaped(journal.run) + '\n';
  for (const std::string& pointer : journal.pointers) out += "pointer " + escaped(pointer) + '\n';
  for (const JournalMap& map : journal.maps) {
    out += "map\ntarget " + escaped(map.target) + "\nbackup " + escaped(map.backup) + "\nmode ";
    out += map.numbered ? "numbered " : "simple ";
    out += std::to_string(map.highest) + "\nnew ";
    append_version(&out, map.new_map);
    out += ' ' + escaped(map.new_path) + "\nprevious ";
    append_version(&out, map.previous);
    out += ' ' + std::to_string(map.previous_changed.seconds) + ' ' +
           std::to_string(map.previous_changed.nanoseconds);
    out += "\ncopy ";
    append_version(&out, map.copy);
    out += ' ' + escaped(map.copy_path) + '\n';
    // The line is left out when there is no kept path, because an empty path could not be read
    // back.
    if (!map.kept_path.empty()) {
      out += "kept ";
      append_version(&out, map.old_backup);
      out += map.old_moved ? " 1 " : " 0 ";
      out += escaped(map.kept_path) + '\n';
    }
  }
  out += kEnd;
  out += '\n';
  return out;
}

std::optional<Journal> parse_journal(std::string_view bytes) {
  if (bytes.size() > kMaxJournalBytes) return std::nullopt;
  Lines lines(bytes);
  if (lines.next() != kJournalHeader) return std::nullopt;
  Journal journal;
  auto run = path_line(&lines, "run");
  if (!run) return std::nullopt;
  journal.run = std::move(*run);
  for (;;) {
    const auto line = lines.next();
    // Running out of lines before the end line means the record is incomplete, even if it was cut
    // exactly between two lines.
    if (!line) return std::nullopt;
    if (*line == kEnd) break;
    Words words(*line);
    const auto key = words.word();
    // Pointers are accepted only before the first map, the order format_journal writes.
    if (key == "pointer" && journal.maps.empty()) {
      // Checked before adding, so 65536 pointers are accepted and one more is refused.
      if (journal.pointers.size() == kMaxJournalMaps) return std::nullopt;
      auto pointer = words.path();
      if (!pointer) return std::nullopt;
      journal.pointers.push_back(std::move(*pointer));
    } else if (key == "map" && words.done()) {
      if (journal.maps.size() == kMaxJournalMaps) return std::nullopt;
      auto map = read_map(&lines);
      if (!map) return std::nullopt;
      journal.maps.push_back(std::move(*map));
    } else if (key == "kept" && !journal.maps.empty() && journal.maps.back().kept_path.empty()) {
      JournalMap& map = journal.maps.back();
      const auto old_backup = read_version(&words);
      const auto moved = words.number<unsigned>();
      auto kept = words.path();
      if (!old_backup || !moved || *moved > 1 || !kept) return std::nullopt;
      map.old_backup = *old_backup;
      map.old_moved = *moved == 1;
      map.kept_path = std::move(*kept);
    } else {
      return std::nullopt;
    }
  }
  // Nothing may follow the end line, and a journal without maps is refused.
  if (!lines.at_end() || journal.maps.empty()) return std::nullopt;
  return journal;
}

std::string format_pointer(const std::string& journal_path) {
  std::string out(kPointerHeader);
  out += "\njournal " + escaped(journal_path) + '\n';
  out += kEnd;
  out += '\n';
  return out;
}

std::optional<std::string> parse_pointer(std::string_view bytes) {
  if (bytes.size() > kMaxJournalBytes) return std::nullopt;
  Lines lines(bytes);
  if (lines.next() != kPointerHeader) return std::nullopt;
  auto journal = path_line(&lines, "journal");
  if (!journal || lines.next() != kEnd || !lines.at_end()) return std::nullopt;
  return journal;
}

bool read_record(FileSystem& fs, int fd, std::string* bytes) {
  bytes->clear();
  std::array<std::uint8_t, kReadChunk> buffer{};
  for (;;) {
    const std::int64_t count = read_up_to(fs, fd, buffer.data(), buffer.size());
    if (count < 0) return false;
    const auto size = static_cast<std::size_t>(count);
    // Checked before appending, so the string never grows past the limit. On failure it may still
    // hold the earlier chunks.
    if (bytes->size() + size > kMaxJournalBytes) return false;
    bytes->append(reinterpret_cast<const char*>(buffer.data()), size);
    // A short count is taken as the end of the file, so read_up_to must fill the buffer while data
    // remains. A file of exactly 128 KiB takes three reads, the last giving 0.
    if (size < buffer.size()) return true;
  }
}

}  // namespace skarnel
