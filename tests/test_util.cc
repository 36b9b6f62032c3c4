/*
 * Gives the tests temporary folders, whole-file reads and writes, folder listings, and runs of the
 * tool, either as a child process or inside the test program. Paths travel as UTF-8 strings and
 * become std::filesystem paths through utf8_path. A child run sends its output to files in a
 * capture folder of its own, waits for the end, reads the files back and removes the folder. An
 * in-process run passes temporary streams to run_skarnel instead. The process helpers exist twice,
 * for Windows and for POSIX, and report a run ended by its timeout with the same status. Failures
 * to prepare a run in the parent are mostly thrown as std::runtime_error.
 */
#include "tests/test_util.h"

#include "app/run.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string_view>

namespace skarnel::testing {
namespace {

#if defined(_WIN32)
// Beside the build, so that the absolute paths the build knows (of the tool
// and the test data) stay on the working folder's drive under Wine too.
std::string temp_root() {
  // The folder is made on the first call only; later calls return the stored text.
  static const std::string root = [] {
    const std::filesystem::path folder =
        std::filesystem::absolute(utf8_path(SKARNEL_BINARY).parent_path() / "test-tmp");
    std::filesystem::create_directories(folder);
    return utf8_string(folder);
  }();
  return root;
}

std::string make_temp_dir(const std::string& parent) {
  // Starting from the process id spreads the numbers of separate test processes, and the id is in
  // the name as well, so programs running side by side do not compete for one name.
  static unsigned counter = GetCurrentProcessId() * 7919U;
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const std::string path = (parent.empty() ? temp_root() : parent) + "/skarnel-test-" +
                             std::to_string(GetCurrentProcessId()) + "-" +
                             std::to_string(++counter);
    // create_directory returns false for a folder that is already there, such as one left by an
    // earlier run, and the loop then tries the next number. The caller thus gets a folder that
    // this call made.
    if (std::filesystem::create_directory(utf8_path(path))) return path;
  }
  throw std::runtime_error("cannot make a temporary folder");
}
#else
std::string temp_root() {
  const char* tmp = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset; otherwise the folders would land in the root of the file
  // system.
  return tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
}

std::string make_temp_dir(const std::string& parent) {
  std::string templ = (parent.empty() ? temp_root() : parent) + "/skarnel-test-XXXXXX";
  // mkdtemp writes the chosen name over the six X's, so it needs the string's own writable buffer.
  // It makes the folder with mode 0700, which run_tool has to widen when the tool runs as another
  // user.
  if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return templ;
}
#endif

std::vector<std::string> argument_strings(const std::string& argv0,
                                          const std::vector<std::string>& args) {
  // The program's name is argument 0, so the strings number one more than `args`.
  std::vector<std::string> strings{argv0};
  strings.insert(strings.end(), args.begin(), args.end());
  return strings;
}

// execv's argument vector over `strings`, which must outlive it.
std::vector<char*> argument_vector(std::vector<std::string>* strings) {
  // The pointers lead into the strings' own buffers: adding to `strings` or changing one of them
  // afterwards can leave them dangling. The null pointer at the end is what execv stops at.
  std::vector<char*> argv;
  for (std::string& s : *strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  return argv;
}

}  // namespace

// Makes the new folder the current one, for the whole process and not just this thread. The old
// folder is noted first because the destructor returns to it, so nested objects must end in
// reverse order.
ScopedTempDir::ScopedTempDir(const std::string& parent) {
  previous_ = utf8_string(std::filesystem::current_path());
  path_ = make_temp_dir(parent);
  std::filesystem::current_path(utf8_path(path_));
}

ScopedTempDir::~ScopedTempDir() {
  std::error_code ignored;
  // The process leaves the folder before removing it, since Windows does not remove a process's
  // current folder. Both calls take an error code, because an exception must not leave a
  // destructor.
  std::filesystem::current_path(utf8_path(previous_), ignored);
  std::filesystem::remove_all(utf8_path(path_), ignored);
}

// A path built from char8_t text is read as UTF-8 on every platform, while plain char text would
// go through the active code page on Windows.
std::filesystem::path utf8_path(const std::string& path) {
  return {std::u8string(path.begin(), path.end())};
}

std::string utf8_string(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return {text.begin(), text.end()};
}

namespace {

// A relative path with '/' between its names, as the tests compare them.
std::string generic_text(const std::filesystem::path& path) {
  const std::u8string text = path.generic_u8string();
  return {text.begin(), text.end()};
}

}  // namespace

std::string read_file(const std::string& path) {
  // Binary mode keeps each byte; text mode on Windows would turn CR LF into LF.
  std::ifstream in(utf8_path(path), std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(utf8_path(path), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A failed open already puts the stream in a failed state, in which write does nothing, so this
  // one check covers both the open and the write.
  if (!out) throw std::runtime_error("cannot write " + path);
}

void write_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  write_file(path, as_string(bytes));
}

std::string as_string(const std::vector<std::uint8_t>& bytes) {
  return {bytes.begin(), bytes.end()};
}

bool file_exists(const std::string& path) {
  std::error_code ignored;
  // symlink_status looks at the link itself, so a link whose target is gone still exists here. An
  // entry that cannot be examined also counts as existing, since its type is then something other
  // than not_found.
  return std::filesystem::symlink_status(utf8_path(path), ignored).type() !=
         std::filesystem::file_type::not_found;
}

std::vector<std::string> list_folder(const std::string& folder) {
  std::vector<std::string> names;
#if defined(_WIN32)
  // MinGW's directory_iterator cuts a path at 260 characters and lists
  // whatever folder is left, so Windows lists its folders itself.
  const std::wstring pattern = (utf8_path(folder) / "*").wstring();
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileW(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot list " + folder);
  // FindFirstFileW has already filled `found` with the first entry, so the body runs once before
  // the next one is asked for.
  do {
    const std::wstring_view name = found.cFileName;
    if (name != L"." && name != L"..") names.push_back(utf8_string(std::filesystem::path(name)));
  } while (FindNextFileW(search, &found));
  FindClose(search);
#else
  for (const auto& entry : std::filesystem::directory_iterator(utf8_path(folder))) {
    names.push_back(utf8_string(entry.path().filename()));
  }
#endif
  // The system lists entries in no promised order; sorting lets tests compare the result with a
  // fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> list_tree(const std::string& folder) {
  std::vector<std::string> names;
  const std::filesystem::path top = utf8_path(folder);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(top)) {
    // Names are relative to `folder`, so a file "b" in its subfolder "a" is listed as "a/b" on
    // Windows too.
    names.push_back(generic_text(entry.path().lexically_relative(top)));
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Maps each entry's relative name to its bytes, or to "<folder>" or "-> target" for what has no
// bytes of its own. Two snapshots are equal when names, kinds and contents agree; times and
// permissions are not recorded.
std::map<std::string, std::string> snapshot_folder(const std::string& folder) {
  std::map<std::string, std::string> entries;
  const std::filesystem::path top = utf8_path(folder);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(top)) {
    const std::string name = generic_text(entry.path().lexically_relative(top));
    // Links are tested first because is_directory follows them: a link to a folder would otherwise
    // be recorded as a folder. The iterator does not descend into such links by default.
    if (entry.is_symlink()) {
      entries[name] = "-> " + utf8_string(std::filesystem::read_symlink(entry.path()));
    } else if (entry.is_directory()) {
      entries[name] = "<folder>";
    } else {
      entries[name] = read_file(utf8_string(entry.path()));
    }
  }
  return entries;
}

// Replaces contents that equal a known byte string by its short label, which keeps a failed
// comparison readable. It works on its own copy of the snapshot, and contents without a match stay
// as they are.
Snapshot labelled(Snapshot snapshot,
                  const std::vector<std::pair<std::string, std::string>>& labels) {
  for (auto& [name, bytes] : snapshot) {
    for (const auto& [label_bytes, label] : labels) {
      if (bytes == label_bytes) {
        bytes = label;
        // The first match wins. Without the break, a label just stored could itself match a later
        // entry: with "x" to "A" and "A" to "B", the bytes "x" would end as "B".
        break;
      }
    }
  }
  return snapshot;
}

void reset_folder(const std::vector<std::pair<std::string, std::string>>& files) {
  // The listing is complete before the first removal, so no folder is changed while it is being
  // read. The names are relative and resolve in the current folder, normally that of a
  // ScopedTempDir.
  for (const std::string& name : list_folder()) std::filesystem::remove_all(utf8_path(name));
  for (const auto& [name, bytes] : files) write_file(name, bytes);
}

#if defined(_WIN32)
std::string names_beyond_ascii_unsupported() {
  // Returns a reason to skip, or an empty string when such names work. The probe runs once per
  // process and its answer is kept.
  static const std::string reason = []() -> std::string {
    const HMODULE system = GetModuleHandleW(L"ntdll.dll");
    // Only Wine's ntdll exports wine_get_version, so on Windows itself the answer is empty and no
    // probe folder is made.
    if (system == nullptr || GetProcAddress(system, "wine_get_version") == nullptr) return "";
    const std::filesystem::path probe = utf8_path(temp_root() + "/probe-\xC3\xA9");
    std::error_code failed;
    std::filesystem::create_directory(probe, failed);
    if (!failed) {
      std::filesystem::remove(probe, failed);
      return "";
    }
    return "Wine cannot name a file beyond ASCII in this locale (LANG=C?)";
  }();
  return reason;
}

std::string tool_path() {
  return utf8_string(std::filesystem::absolute(utf8_path(SKARNEL_BINARY)));
}

namespace {

std::wstring wide(const std::string& text) {
  // A length of -1 makes the call count the closing zero: "ab" gives 3, and the result holds 2
  // characters. A failed conversion gives 0 and so an empty string.
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  std::wstring result(static_cast<std::size_t>(size > 0 ? size - 1 : 0), L'\0');
  if (size > 1) MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, result.data(), size);
  return result;
}

// One argument quoted the way CommandLineToArgvW reads it back.
std::wstring quoted(const std::wstring& arg) {
  // The quotes are put around every argument, so that an empty one or one with spaces stays a
  // single argument.
  std::wstring text = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are special only before a quote, so a run is held back until the next character
    // is known. One backslash and then a quote becomes 2 * 1 + 1 = 3 backslashes and the quote;
    // before another character the run is copied unchanged.
    text.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    text.push_back(c);
  }
  text.append(2 * backslashes, L'\\');
  text.push_back(L'"');
  return text;
}

// Starts `binary` with `command` as its command line, handles inherited.
// Wine's loader now and then fails to start a program that starts at the
// next try; a program that never ran is started again, at most twice, and
// a program that started is never started twice.
bool start_process(const std::wstring& binary, const std::wstring& command, STARTUPINFOW* startup,
                   PROCESS_INFORMATION* process) {
  constexpr int kStarts = 3;
  for (int start = 1; start <= kStarts; ++start) {
    std::wstring line = command;  // CreateProcessW may write to it
    if (CreateProcessW(binary.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                       startup, process)) {
      return true;
    }
  }
  return false;
}

HANDLE inheritable(const std::string& path, DWORD access, DWORD disposition) {
  // The TRUE marks the handle as inheritable; without it the child could not use it as a standard
  // stream. The file stays open to other readers and writers while the handle is held.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return CreateFileW(wide(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                     disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

ToolResult run_tool(const ToolRun& run) {
  const std::string capture_dir = make_temp_dir("");
  const std::string out_path = capture_dir + "/stdout";
  const std::string err_path = capture_dir + "/stderr";
  std::wstring command = quoted(wide(run.argv0));
  for (const std::string& arg : run.args) command += L" " + quoted(wide(arg));
  // Without a file of its own the tool reads from NUL and meets the end of input at once, instead
  // of waiting on the test's console.
  const HANDLE in =
      inheritable(run.stdin_path.empty() ? "NUL" : run.stdin_path, GENERIC_READ, OPEN_EXISTING);
  const HANDLE out = inheritable(run.stdout_path.empty() ? out_path : run.stdout_path,
                                 GENERIC_WRITE, CREATE_ALWAYS);
  const HANDLE err = inheritable(err_path, GENERIC_WRITE, CREATE_ALWAYS);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = run.close_stdout ? nullptr : out;
  startup.hStdError = err;
  PROCESS_INFORMATION process{};
  const std::wstring binary = wide(tool_path());
  if (!start_process(binary, command, &startup, &process)) {
    throw std::runtime_error("CreateProcessW failed");
  }
  // A timeout of 0 means no limit. The wait is in milliseconds, so 5 seconds become 5000.
  const DWORD waited = WaitForSingleObject(
      process.hProcess, run.timeout_seconds != 0 ? run.timeout_seconds * 1000U : INFINITE);
  if (waited == WAIT_TIMEOUT) {
    TerminateProcess(process.hProcess, 128 + 14);  // as SIGALRM would end it
    // TerminateProcess returns before the process has ended; the second wait makes the exit code
    // final.
    WaitForSingleObject(process.hProcess, INFINITE);
  }
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  // These are closed before the files are read and the folder is removed, because an open handle
  // without delete sharing keeps Windows from removing its file.
  CloseHandle(in);
  CloseHandle(out);
  CloseHandle(err);
  ToolResult result;
  result.status = static_cast<int>(code);
  // `out` stays empty when the output went to the caller's own file or stdout was closed.
  if (run.stdout_path.empty() && !run.close_stdout) result.out = read_file(out_path);
  result.err = read_file(err_path);
  std::error_code ignored;
  std::filesystem::remove_all(utf8_path(capture_dir), ignored);
  return result;
}

const char* sharing_name(Sharing sharing) {
  switch (sharing) {
    case Sharing::kRead:
      return "read";
    case Sharing::kReadWrite:
      return "read-write";
    case Sharing::kReadWriteDelete:
      return "read-write-delete";
    case Sharing::kNone:
      return "none";
  }
  return "";
}

// Starts a helper process that opens the file with the given sharing, so that a test meets a file
// held by another process. The constructor returns once the helper has answered or ended.
HeldFile::HeldFile(const std::string& path, Sharing sharing) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE input_read = nullptr;
  HANDLE input_write = nullptr;
  HANDLE output_read = nullptr;
  HANDLE output_write = nullptr;
  // Both ends of each pipe start out inheritable. The parent's ends lose that below: a helper
  // holding the write end of its own input would never see that input close.
  if (!CreatePipe(&input_read, &input_write, &inherit, 0) ||
      !CreatePipe(&output_read, &output_write, &inherit, 0)) {
    throw std::runtime_error("CreatePipe failed");
  }
  // Only the helper's own ends go to it.
  SetHandleInformation(input_write, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(output_read, HANDLE_FLAG_INHERIT, 0);
  std::wstring command =
      quoted(L"hold_file") + L" " + quoted(wide(sharing_name(sharing))) + L" " + quoted(wide(path));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input_read;
  startup.hStdOutput = output_write;
  startup.hStdError = output_write;
  PROCESS_INFORMATION process{};
  const std::wstring helper = wide(SKARNEL_HOLD_FILE);
  const bool started = start_process(helper, command, &startup, &process);
  // The parent drops its copies of the helper's ends. While it held the write end of the output,
  // the read loop below would get no end of file from a helper that ended without a full line.
  CloseHandle(input_read);
  CloseHandle(output_write);
  if (!started) {
    CloseHandle(input_write);
    CloseHandle(output_read);
    throw std::runtime_error("cannot start hold_file");
  }
  CloseHandle(process.hThread);
  process_ = process.hProcess;
  input_ = input_write;
  // Its first line says whether it holds the file.
  std::string line;
  char c = 0;
  DWORD got = 0;
  while (ReadFile(output_read, &c, 1, &got, nullptr) && got == 1 && c != '\n') line.push_back(c);
  CloseHandle(output_read);
  // Any other answer, or none, leaves held_ false without throwing, so the test has to check it.
  held_ = line == "held";
}

HeldFile::~HeldFile() {
  // Closing the pipe gives the helper its end of input, which has to come before the endless wait:
  // a helper still waiting for input would not end. After the wait, the helper no longer has the
  // file open.
  CloseHandle(static_cast<HANDLE>(input_));
  WaitForSingleObject(static_cast<HANDLE>(process_), INFINITE);
  CloseHandle(static_cast<HANDLE>(process_));
}

int run_this_program(const std::vector<std::string>& args) {
  std::wstring self(MAX_PATH, L'\0');
  for (;;) {
    const DWORD size = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
    if (size == 0) throw std::runtime_error("GetModuleFileNameW failed");
    // When the path does not fit, the call returns the full buffer size, so only a smaller value
    // proves the path whole. Otherwise the buffer doubles, from 260 to 520 and on.
    if (size < self.size()) {
      self.resize(size);
      break;
    }
    self.resize(2 * self.size());
  }
  const std::wstring& program = self;
  std::wstring command = quoted(program);
  for (const std::string& arg : args) command += L" " + quoted(wide(arg));
  const HANDLE null = inheritable("NUL", GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = null;
  startup.hStdOutput = null;
  startup.hStdError = null;
  PROCESS_INFORMATION process{};
  const bool started = start_process(program, command, &startup, &process);
  // The child has its own inherited copy by now, and a failed start needs the handle no longer, so
  // it is closed before the check.
  CloseHandle(null);
  if (!started) throw std::runtime_error("CreateProcessW failed");
  CloseHandle(process.hThread);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  return static_cast<int>(code);
}

std::vector<int> run_tools_at_once(const std::vector<std::vector<std::string>>& arg_lists) {
  const HANDLE null = inheritable("NUL", GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING);
  const std::wstring binary = wide(tool_path());
  std::vector<HANDLE> processes;
  // Every process is started before the first wait, so that the runs can overlap.
  for (const std::vector<std::string>& args : arg_lists) {
    std::wstring command = quoted(L"skarnel");
    for (const std::string& arg : args) command += L" " + quoted(wide(arg));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = null;
    startup.hStdOutput = null;
    startup.hStdError = null;
    PROCESS_INFORMATION process{};
    if (!start_process(binary, command, &startup, &process)) {
      throw std::runtime_error("CreateProcessW failed");
    }
    CloseHandle(process.hThread);
    processes.push_back(process.hProcess);
  }
  std::vector<int> statuses;
  // Waiting in starting order keeps statuses[i] with arg_lists[i], whichever process ends first.
  for (const HANDLE process : processes) {
    WaitForSingleObject(process, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    CloseHandle(process);
    statuses.push_back(static_cast<int>(code));
  }
  CloseHandle(null);
  return statuses;
}
#else
std::string names_beyond_ascii_unsupported() { return ""; }

std::string unreachable_for(const std::string& path, std::uint32_t user, std::uint32_t group) {
  // The check runs in a child because a process that gives up its user cannot take it back, and
  // the test program must keep its own.
  const pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    // Groups go first and the user last, since after setuid the process may no longer change its
    // groups. Status 2, for a switch that failed, gives the caller the same message as a path out
    // of reach.
    if (setgroups(0, nullptr) != 0 || setgid(group) != 0 || setuid(user) != 0) _exit(2);
    _exit(access(path.c_str(), X_OK) == 0 ? 0 : 1);
  }
  int status = 0;
  // A signal handled in the parent interrupts waitpid with EINTR while the child is still
  // unreaped, so the wait is repeated.
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return "";
  return "user " + std::to_string(user) + " cannot reach " + path +
         " (a folder on the way there is private); set TMPDIR to a folder anyone can reach";
}

std::string tool_path() { return SKARNEL_BINARY; }

ToolResult run_tool(const ToolRun& run) {
  const std::string capture_dir = make_temp_dir("");
  const std::string out_path = capture_dir + "/stdout";
  const std::string err_path = capture_dir + "/stderr";

  // The argument strings and paths are built before the fork, and the child uses its copy of them
  // up to execv.
  std::vector<std::string> strings = argument_strings(run.argv0, run.args);
  std::vector<char*> argv = argument_vector(&strings);
  // Another user may not reach the build folder (a checkout in a home
  // folder of mode 0700): that user runs a copy in a folder anyone reaches.
  std::string binary = tool_path();
  if (run.user_and_group) {
    // mkdtemp's mode 0700 would keep the other user out of the folder that holds the copy.
    if (chmod(capture_dir.c_str(), 0755) != 0) throw std::runtime_error("chmod failed");
    const std::string copy = capture_dir + "/skarnel";
    std::filesystem::copy_file(binary, copy);
    std::filesystem::permissions(copy, std::filesystem::perms(0755));
    binary = copy;
  }
  const std::string stdout_target = run.stdout_path.empty() ? out_path : run.stdout_path;

  const pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    // The files are opened before the limits and the change of user below: the other user may not
    // create files in the capture folder, but can write through descriptors already open.
    const int in = open(run.stdin_path.empty() ? "/dev/null" : run.stdin_path.c_str(), O_RDONLY);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Failures in the child are told by status: 126 for a file, 125 for the change of user, 127
    // for execv. The child cannot throw to the test, as it is a separate process.
    if (in < 0 || err < 0) _exit(126);
    (void)dup2(in, 0);
    (void)dup2(err, 2);
    if (run.close_stdout) {
      (void)close(1);
    } else {
      const int out = open(stdout_target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (out < 0) _exit(126);
      (void)dup2(out, 1);
    }
    if (run.file_size_limit != 0) {
      // An ignored SIGXFSZ stays ignored across exec; left at its default,
      // the tool must keep it from killing it.
      (void)signal(SIGXFSZ, run.ignore_file_size_signal ? SIG_IGN : SIG_DFL);
      // Soft and hard limit are the same, so an unprivileged tool cannot raise its own limit
      // again.
      const rlimit limit{run.file_size_limit, run.file_size_limit};
      (void)setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (run.address_space_limit != 0) {
      const rlimit limit{run.address_space_limit, run.address_space_limit};
      (void)setrlimit(RLIMIT_AS, &limit);
    }
    if (run.user_and_group) {
      if (setgroups(0, nullptr) != 0 || setgid(run.user_and_group->second) != 0 ||
          setuid(run.user_and_group->first) != 0) {
        _exit(125);
      }
    }
    // A pending alarm survives exec: a tool that blocks is ended by it.
    if (run.timeout_seconds != 0) alarm(run.timeout_seconds);
    (void)execv(binary.c_str(), argv.data());
    // Reached only when execv fails. _exit skips the exit handlers and stream buffers copied from
    // the test program, which would otherwise run or be written twice.
    _exit(127);
  }
  int wait_status = 0;
  while (waitpid(child, &wait_status, 0) < 0 && errno == EINTR) {
  }
  ToolResult result;
  if (WIFEXITED(wait_status)) result.status = WEXITSTATUS(wait_status);
  // A death by signal is reported as a shell does, 128 plus the signal's number: SIGALRM, 14,
  // gives 142, the code the Windows version sets on a timeout.
  if (WIFSIGNALED(wait_status)) result.status = 128 + WTERMSIG(wait_status);
  if (run.stdout_path.empty() && !run.close_stdout) result.out = read_file(out_path);
  result.err = read_file(err_path);
  std::error_code ignored;
  std::filesystem::remove_all(utf8_path(capture_dir), ignored);
  return result;
}

#endif

ToolResult run_tool(const std::vector<std::string>& args) {
  ToolRun run;
  run.args = args;
  return run_tool(run);
}

std::FILE* temporary_stream() {
#if defined(_WIN32)
  // The C library's tmpfile makes its files in the root of the drive and
  // runs out of names after a few thousand in one process; these go to the
  // tests' own folder and are removed when closed ("D").
  static unsigned counter = 0;
  const std::string path = temp_root() + "/stream-" + std::to_string(GetCurrentProcessId()) + "-" +
                           std::to_string(++counter);
  return _wfopen(utf8_path(path).c_str(), L"w+bD");
#else
  return std::tmpfile();
#endif
}

// The whole of a stream written to a temporary file.
std::string contents(std::FILE* stream) {
  std::string text;
  (void)std::fflush(stream);
  // Reading starts at the beginning, after the flush has brought buffered output into the file.
  // The stream is closed at the end, so the caller must not use it again.
  std::rewind(stream);
  char buffer[4096];
  for (std::size_t got = 0; (got = std::fread(buffer, 1, sizeof buffer, stream)) > 0;) {
    text.append(buffer, got);
  }
  (void)std::fclose(stream);
  return text;
}

ToolResult run_in_process(const std::vector<std::string>& args, FileSystem& fs,
                          const std::string& argv0) {
  // This overload runs with the machine's own signals; the one below lets a test pass its own.
  return run_in_process(args, fs, machine_signals(), argv0);
}

ToolResult run_in_process(const std::vector<std::string>& args, FileSystem& fs, RunSignals& signals,
                          const std::string& argv0) {
  // `argv` points into `strings`, so both stay alive until run_skarnel has returned.
  std::vector<std::string> strings = argument_strings(argv0, args);
  std::vector<char*> argv = argument_vector(&strings);
  std::FILE* out = temporary_stream();
  std::FILE* err = temporary_stream();
  if (out == nullptr || err == nullptr) throw std::runtime_error("tmpfile failed");
  ToolResult result;
  // The tool's entry point runs in the test's own process, which is how a test's file system and
  // signals can take the place of the real ones. A crash here would end the test program too.
  result.status = run_skarnel(static_cast<int>(strings.size()), argv.data(), out, err, fs, signals);
  result.out = contents(out);
  result.err = contents(err);
  return result;
}

#if !defined(_WIN32)
// Returns the child's process id without waiting. The caller has to reap it with waitpid, as
// run_tools_at_once does.
int start_tool(const std::vector<std::string>& args) {
  std::vector<std::string> strings = argument_strings("skarnel", args);
  std::vector<char*> argv = argument_vector(&strings);
  const std::string binary = tool_path();
  const pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    const int null = open("/dev/null", O_RDWR);
    (void)dup2(null, 0);
    (void)dup2(null, 1);
    (void)dup2(null, 2);
    (void)execv(binary.c_str(), argv.data());
    _exit(127);
  }
  return child;
}

std::vector<int> run_tools_at_once(const std::vector<std::vector<std::string>>& arg_lists) {
  std::vector<int> children;
  // All children run before the first is waited for; the waits then follow the starting order, so
  // the statuses line up with `arg_lists`.
  for (const std::vector<std::string>& args : arg_lists) children.push_back(start_tool(args));
  std::vector<int> statuses;
  for (const int child : children) {
    int wait_status = 0;
    while (waitpid(child, &wait_status, 0) < 0 && errno == EINTR) {
    }
    statuses.push_back(WIFEXITED(wait_status) ? WEXITSTATUS(wait_status)
                                              : 128 + WTERMSIG(wait_status));
  }
  return statuses;
}
#endif

const std::string& usage_text() {
  // The file is read on the first call and kept for the life of the process, so the returned
  // reference stays valid.
  static const std::string text = read_file(SKARNEL_TEST_DATA "/usage.txt");
  return text;
}

}  // namespace skarnel::testing
