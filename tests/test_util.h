// Shared helpers for the tests: a scoped working folder, whole-file I/O and
// a runner that starts the real binary as a user would.
#pragma once

#include <concepts>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "files/file_system.h"
#include "files/run_signals.h"

namespace skarnel::testing {

// Makes a fresh folder, enters it, and on destruction leaves and removes it.
class ScopedTempDir {
 public:
  explicit ScopedTempDir(const std::string& parent = "");
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;
  ~ScopedTempDir();
  const std::string& path() const { return path_; }

 private:
  std::string previous_;
  std::string path_;
};

// The tool's paths are UTF-8 text; this is one as the file system takes it,
// and back. Tests never convert paths through the narrow std::filesystem
// calls, which on Windows use the ANSI code page.
std::filesystem::path utf8_path(const std::string& path);
std::string utf8_string(const std::filesystem::path& path);
std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);
void write_file(const std::string& path, const std::vector<std::uint8_t>& bytes);
std::string as_string(const std::vector<std::uint8_t>& bytes);
bool file_exists(const std::string& path);
// Names in `folder`, sorted, without "." and "..".
std::vector<std::string> list_folder(const std::string& folder = ".");
// Every path below `folder`, relative to it, sorted.
std::vector<std::string> list_tree(const std::string& folder = ".");

// Every entry below `folder` by its path relative to it: a file's bytes,
// "<folder>" for a folder, "-> target" for a symbolic link.
using Snapshot = std::map<std::string, std::string>;
Snapshot snapshot_folder(const std::string& folder = ".");
// The snapshot with every file that holds one of `labels`' bytes shown by
// its label instead, so that a failing comparison reads well.
Snapshot labelled(Snapshot snapshot,
                  const std::vector<std::pair<std::string, std::string>>& labels);

// Empties the working folder and writes `files` (name, bytes) into it.
void reset_folder(const std::vector<std::pair<std::string, std::string>>& files);

// What the tests keep under a backup name before a run.
inline constexpr const char* kOlderBackup = "an older backup\n";

struct ToolRun {
  std::vector<std::string> args;  // after argv[0]
  std::string argv0 = "skarnel";
  std::string stdin_path;   // empty: the null device; otherwise opened for reading
  std::string stdout_path;  // empty: captured; otherwise opened for writing
  bool close_stdout = false;
  std::uint64_t file_size_limit = 0;      // RLIMIT_FSIZE in bytes; 0: none
  bool ignore_file_size_signal = false;   // start the tool with SIGXFSZ ignored
  std::uint64_t address_space_limit = 0;  // RLIMIT_AS in bytes; 0: none
  unsigned timeout_seconds = 120;         // a watchdog: the tool is killed by SIGALRM after this
  // Runs the tool as this user and group (POSIX, started as root); none: as is.
  std::optional<std::pair<std::uint32_t, std::uint32_t>> user_and_group;
};

struct ToolResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

// Why this machine cannot hold file names beyond ASCII, or "" when it can.
// Only Wine gives a reason: it keeps Windows names in the character set of
// the locale it runs in, and a C locale has none beyond ASCII. Windows and
// POSIX systems always take them.
std::string names_beyond_ascii_unsupported();

// The path of the built skarnel binary.
std::string tool_path();
ToolResult run_tool(const ToolRun& run);
ToolResult run_tool(const std::vector<std::string>& args);

// Starts one run of the tool for each argument list, all at once, output
// discarded, and returns their exit statuses once all have ended.
std::vector<int> run_tools_at_once(const std::vector<std::vector<std::string>>& arg_lists);

// A new stream on a file with no lasting name, open for writing and
// reading, as std::tmpfile gives but without its limits on Windows.
std::FILE* temporary_stream();

// Runs the tool's entry in this process, on `fs` and the machine's signals,
// with argv[0] `argv0`.
ToolResult run_in_process(const std::vector<std::string>& args, FileSystem& fs,
                          const std::string& argv0 = "skarnel");
// The same on `fs` and `signals`.
ToolResult run_in_process(const std::vector<std::string>& args, FileSystem& fs, RunSignals& signals,
                          const std::string& argv0 = "skarnel");
// On a file system that is the run's signals too (the failing one).
template <typename FileSystemAndSignals>
requires std::derived_from<FileSystemAndSignals, FileSystem> &&
    std::derived_from<FileSystemAndSignals, RunSignals>
        ToolResult run_in_process(const std::vector<std::string>& args, FileSystemAndSignals& both,
                                  const std::string& argv0 = "skarnel") {
  return run_in_process(args, static_cast<FileSystem&>(both), static_cast<RunSignals&>(both),
                        argv0);
}

#if defined(_WIN32)
// How another program that holds a file open for reading shares it.
enum class Sharing { kRead, kReadWrite, kReadWriteDelete, kNone };
const char* sharing_name(Sharing sharing);

// Another process, the hold_file helper, holding `path` open with `sharing`
// for as long as this object lives.
class HeldFile {
 public:
  HeldFile(const std::string& path, Sharing sharing);
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;
  ~HeldFile();
  // Whether the helper has the file open (it may be refused, as anyone is).
  bool held() const { return held_; }

 private:
  void* process_ = nullptr;
  void* input_ = nullptr;  // the helper holds on until this is closed
  bool held_ = false;
};

// Starts this program again with `args` after its name, in the working
// folder, its standard streams on the null device, and returns its exit
// code once it has ended.
int run_this_program(const std::vector<std::string>& args);
#endif

#if !defined(_WIN32)
// Why `user` and `group` cannot reach the folder `path` (a private folder
// on the way), or "" when they can. Run as root.
std::string unreachable_for(const std::string& path, std::uint32_t user, std::uint32_t group);

// Starts the tool without waiting; its output goes to /dev/null.
int start_tool(const std::vector<std::string>& args);
#endif

// The usage text as written out in tests/data/usage.txt, not as the code
// holds it. Read when first needed, not while the program starts.
const std::string& usage_text();

// The banner every run begins with, written out here and not taken from the
// code under test.
inline constexpr const char* kBannerText =
    "Skarnel\nBy: Mardok\n---------------------------------------\n";

}  // namespace skarnel::testing
