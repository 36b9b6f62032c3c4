#include "tests/test_util.h"

#include "app/run.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace skarnel::testing {
namespace {

std::string temp_root() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
}

std::string make_temp_dir(const std::string& parent) {
  std::string templ = (parent.empty() ? temp_root() : parent) + "/skarnel-test-XXXXXX";
  if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return templ;
}

std::vector<std::string> argument_strings(const std::string& argv0,
                                          const std::vector<std::string>& args) {
  std::vector<std::string> strings{argv0};
  strings.insert(strings.end(), args.begin(), args.end());
  return strings;
}

// execv's argument vector over `strings`, which must outlive it.
std::vector<char*> argument_vector(std::vector<std::string>* strings) {
  std::vector<char*> argv;
  for (std::string& s : *strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  return argv;
}

}  // namespace

ScopedTempDir::ScopedTempDir(const std::string& parent) {
  previous_ = std::filesystem::current_path().string();
  path_ = make_temp_dir(parent);
  std::filesystem::current_path(path_);
}

ScopedTempDir::~ScopedTempDir() {
  std::error_code ignored;
  std::filesystem::current_path(previous_, ignored);
  std::filesystem::remove_all(path_, ignored);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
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
  return std::filesystem::symlink_status(path, ignored).type() !=
         std::filesystem::file_type::not_found;
}

std::vector<std::string> list_folder(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> list_tree(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    names.push_back(entry.path().lexically_relative(folder).string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::map<std::string, std::string> snapshot_folder(const std::string& folder) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    const std::string name = entry.path().lexically_relative(folder).string();
    if (entry.is_symlink()) {
      entries[name] = "-> " + std::filesystem::read_symlink(entry.path()).string();
    } else if (entry.is_directory()) {
      entries[name] = "<folder>";
    } else {
      entries[name] = read_file(entry.path().string());
    }
  }
  return entries;
}

std::string tool_path() { return SKARNEL_BINARY; }

ToolResult run_tool(const ToolRun& run) {
  const std::string capture_dir = make_temp_dir("");
  const std::string out_path = capture_dir + "/stdout";
  const std::string err_path = capture_dir + "/stderr";

  std::vector<std::string> strings = argument_strings(run.argv0, run.args);
  std::vector<char*> argv = argument_vector(&strings);
  const std::string binary = tool_path();
  const std::string stdout_target = run.stdout_path.empty() ? out_path : run.stdout_path;

  const pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    const int in = open("/dev/null", O_RDONLY);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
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
      const rlimit limit{run.file_size_limit, run.file_size_limit};
      (void)setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (run.address_space_limit != 0) {
      const rlimit limit{run.address_space_limit, run.address_space_limit};
      (void)setrlimit(RLIMIT_AS, &limit);
    }
    // A pending alarm survives exec: a tool that blocks is ended by it.
    if (run.timeout_seconds != 0) alarm(run.timeout_seconds);
    (void)execv(binary.c_str(), argv.data());
    _exit(127);
  }
  int wait_status = 0;
  while (waitpid(child, &wait_status, 0) < 0 && errno == EINTR) {
  }
  ToolResult result;
  if (WIFEXITED(wait_status)) result.status = WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) result.status = 128 + WTERMSIG(wait_status);
  if (run.stdout_path.empty() && !run.close_stdout) result.out = read_file(out_path);
  result.err = read_file(err_path);
  std::error_code ignored;
  std::filesystem::remove_all(capture_dir, ignored);
  return result;
}

ToolResult run_tool(const std::vector<std::string>& args) {
  ToolRun run;
  run.args = args;
  return run_tool(run);
}

ToolResult run_in_process(const std::vector<std::string>& args, FileSystem& fs,
                          const std::string& argv0) {
  std::vector<std::string> strings = argument_strings(argv0, args);
  std::vector<char*> argv = argument_vector(&strings);
  char* out_bytes = nullptr;
  std::size_t out_size = 0;
  char* err_bytes = nullptr;
  std::size_t err_size = 0;
  std::FILE* out = open_memstream(&out_bytes, &out_size);
  std::FILE* err = open_memstream(&err_bytes, &err_size);
  ToolResult result;
  result.status = run_skarnel(static_cast<int>(strings.size()), argv.data(), out, err, fs);
  (void)std::fclose(out);
  (void)std::fclose(err);
  result.out.assign(out_bytes, out_size);
  result.err.assign(err_bytes, err_size);
  std::free(out_bytes);
  std::free(err_bytes);
  return result;
}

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

}  // namespace skarnel::testing
