// The bash completion script, run in bash: its candidates for typed command
// lines, texture names that hold shell syntax offered as they are and never
// run, and what readline inserts when TAB is pressed in an interactive shell.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/map_fixture.h"
#include "tests/test_util.h"

namespace skarnel {
namespace {

using testing::build_map;
using testing::read_file;
using testing::write_file;

bool have_bash() {
  // NOLINTNEXTLINE(cert-env33-c): the test runs a shell on purpose
  return std::system("command -v bash >/dev/null") == 0;
}

std::string shell_quoted(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted.push_back(c);
    }
  }
  return quoted + "'";
}

struct Completion {
  std::vector<std::string> candidates;  // as readline gets them, sorted
  std::vector<std::string> read_back;   // each as the shell reads it, sorted
  bool no_space = false;                // "compopt -o nospace" was asked for
};

std::vector<std::string> split_at_nul(const std::string& bytes) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t end = bytes.find('\0'); end != std::string::npos;
       start = end + 1, end = bytes.find('\0', start)) {
    parts.push_back(bytes.substr(start, end - start));
  }
  std::sort(parts.begin(), parts.end());
  return parts;
}

// Runs the completion function in bash, in the folder work/, for the typed
// line `line` with the cursor at its end, in a UTF-8 locale, where bash
// counts COMP_POINT in characters. The line reaches bash byte for byte
// through a file; the candidates come back separated by NUL bytes,
// and so does each candidate as the shell reads it back when it stands
// after the quote `open` that readline then closes.
Completion complete(const std::string& line, const std::string& open = "") {
  write_file("line.txt", line);
  const std::string quote = open == "\"" ? "\\\"" : open;  // inside the script's "..."
  const std::string script =
      "export LC_ALL=C.UTF-8 HOME=\"$PWD/home\"\n"
      "source " +
      shell_quoted(SKARNEL_SOURCE_DIR "/completions/skarnel") +
      "\n"
      "compopt() { printf '%s\\n' \"$*\" >> ../compopt.txt; }\n"
      "IFS= read -r -d '' COMP_LINE < ../line.txt\n"
      "COMP_POINT=${#COMP_LINE}\n"
      "_skarnel\n"
      "for c in \"${COMPREPLY[@]}\"; do\n"
      "  printf '%s\\0' \"$c\" >> ../reply.txt\n"
      "  eval \"printf '%s\\\\0' " +
      quote + "$c" + quote +
      "\" >> ../read_back.txt\n"
      "done\n";
  write_file("script.sh", script);
  write_file("compopt.txt", std::string());
  write_file("reply.txt", std::string());
  write_file("read_back.txt", std::string());
  // NOLINTNEXTLINE(cert-env33-c): the test runs a shell on purpose
  EXPECT_EQ(std::system("cd work && bash ../script.sh"), 0);
  Completion result;
  result.candidates = split_at_nul(read_file("reply.txt"));
  result.read_back = split_at_nul(read_file("read_back.txt"));
  result.no_space = read_file("compopt.txt").find("-o nospace") != std::string::npos;
  return result;
}

// Test folder layout: the helper files in the test's folder, the files a
// user would complete in work/, and a home folder work/home/.
void make_work_folder() {
  std::filesystem::create_directories("work/maps");
  std::filesystem::create_directories("work/my maps");
  std::filesystem::create_directories("work/home/maps");
  write_file("work/maps/arena.bsp",
             build_map({"textures/wall", "textures/floor", "sky", "textures/wall", "base:wall=2",
                        "textures/caf\xc3\xa9"}));
  write_file("work/my maps/b.bsp", build_map({"b1", "b2"}));
  write_file("work/home/maps/c.bsp", build_map({"c1"}));
  write_file("work/notes.txt", std::string("x"));
  // Maps whose extension is in capitals, as Windows tools write them.
  std::filesystem::create_directories("work/caps");
  write_file("work/caps/DM2.BSP", build_map({"d1"}));
  write_file("work/caps/e.Bsp", build_map({"e1"}));
  write_file("work/caps/notes.TXT", std::string("x"));
  // Archives, whose maps --maps reads.
  write_file("work/caps/mod.pk3", std::string("PK"));
  write_file("work/caps/Game.ZIP", std::string("PK"));
}

struct CompletionCase {
  std::string line;
  std::vector<std::string> candidates;
  bool no_space;  // a folder is offered: the next word is not begun
};

TEST(BashCompletion, CompletesOptionsFilesMapsAndTheMapsTextureNames) {
  if (!have_bash()) GTEST_SKIP() << "no bash";
  testing::ScopedTempDir dir;
  make_work_folder();
  const std::string tool = shell_quoted(testing::tool_path());
  const std::vector<std::string> arena = {"base\\:wall\\=2", "sky", "textures/caf\xc3\xa9",
                                          "textures/floor", "textures/wall"};
  const std::vector<CompletionCase> cases = {
      {"skarnel --b", {"--backup=numbered", "--backup=simple"}, false},
      // Readline keeps what stands before '=' and completes after it.
      {"skarnel --backup=", {"numbered", "simple"}, false},
      {"skarnel --backup=n", {"numbered"}, false},
      {"skarnel --backup=numbered --v", {"--verbose", "--version"}, false},
      {"skarnel --backup=numbered -l ma", {"maps/"}, true},
      {"skarnel -l --v", {"--verbose", "--version"}, false},
      {"skarnel -f n", {"notes.txt"}, false},
      {"skarnel -f ", {"caps/", "home/", "maps/", "my\\ maps/", "notes.txt"}, true},
      {"skarnel -l my", {"my\\ maps/"}, true},
      {"skarnel my\\ maps/", {"my\\ maps/b.bsp"}, false},
      {"skarnel \"my maps/", {"my maps/b.bsp"}, false},
      {"skarnel maps/", {"maps/arena.bsp"}, false},
      {"skarnel caps/", {"caps/DM2.BSP", "caps/e.Bsp"}, false},
      {"skarnel -l --maps caps/DM2.BSP caps/",
       {"caps/DM2.BSP", "caps/Game.ZIP", "caps/e.Bsp", "caps/mod.pk3"},
       false},
      {tool + " caps/DM2.BSP ", {"d1"}, false},
      {tool + " -f notes.txt maps/arena.bsp textures/",
       {"textures/caf\xc3\xa9", "textures/floor", "textures/wall"},
       false},
      {tool + " maps/arena.bsp textures/caf\xc3\xa9 ", arena, false},
      {tool + " maps/arena.bsp textures/caf", {"textures/caf\xc3\xa9"}, false},
      {tool + " maps/arena.bsp textures/wall ", arena, false},
      {tool + " --backup=numbered maps/arena.bsp ", arena, false},
      {tool + " maps/arena.bsp \"textures/w", {"textures/wall"}, false},
      {tool + " maps/arena.bsp textures/\"w", {"wall"}, false},
      {tool + " maps/arena.bsp base:", {"wall\\=2"}, false},
      {tool + " \"my maps/b.bsp\" ", {"b1", "b2"}, false},
      {tool + " my\\ maps/b.bsp b", {"b1", "b2"}, false},
      {tool + " 'my maps'/b.bsp b1 ", {"b1", "b2"}, false},
      {tool + " ~/maps/c.bsp ", {"c1"}, false},
      {tool + " missing.bsp ", {}, false},
      // After "--maps" every word past the options is one more map.
      {"skarnel --m", {"--maps"}, false},
      {"skarnel -l --maps maps/", {"maps/arena.bsp"}, false},
      {tool + " --maps maps/arena.bsp maps/", {"maps/arena.bsp"}, false},
      {tool + " --maps -f notes.txt maps/arena.bsp m", {"maps/", "my\\ maps/"}, true},
      {"skarnel --fo", {"--format=json", "--format=swap", "--format=tsv"}, false},
      {"skarnel --format=", {"json", "swap", "tsv"}, false},
      {"skarnel --format=t", {"tsv"}, false},
      {"skarnel --i", {"--ignore-case"}, false},
      {"skarnel --p", {"--prefix"}, false},
      {"skarnel --t", {"--textures="}, true},
      {"skarnel -l --textures=m", {"maps/", "my\\ maps/"}, true},
      {"skarnel -l --textures=work", {}, false},
  };
  for (const CompletionCase& c : cases) {
    SCOPED_TRACE(c.line);
    const Completion result = complete(c.line);
    EXPECT_EQ(result.candidates, c.candidates);
    EXPECT_EQ(result.no_space, c.no_space);
  }
}

// Names with shell syntax, quotes, blanks and every control byte bash can
// hold in a word. A line feed cannot be told from the report's row ends, so
// a name holding one is left out.
std::vector<std::string> hostile_names() {
  std::vector<std::string> names = {
      "$(touch pwned)", "`touch pwned2`", "*",         "?",         "[ab]",
      "$HOME",          "${PATH}",        "a\"b",      "it's",      "two words",
      "back\\slash",    "semi;colon",     "pipe|amp&", "~tilde",    "!bang",
      "<in>out",        "#hash",          "{a,b}",     "tab\there", "equals=colon:",
  };
  for (int byte = 1; byte < 0x20; ++byte) {
    if (byte != '\n' && byte != '\t') {
      names.push_back("ctl" + std::string(1, static_cast<char>(byte)) + "x");
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(BashCompletion, OffersHostileNamesAsTheyAreAndNeverRunsThem) {
  if (!have_bash()) GTEST_SKIP() << "no bash";
  testing::ScopedTempDir dir;
  make_work_folder();
  std::vector<std::string> names = hostile_names();
  std::vector<std::string> in_map = names;
  in_map.push_back("line\nfeed");
  write_file("work/h.bsp", build_map(in_map));
  // Files a glob of "*" or "?" would find.
  write_file("work/a", std::string());
  write_file("work/b.bsp", std::string());
  const std::string tool = shell_quoted(testing::tool_path());

  struct HostileCase {
    std::string typed;  // after the map path
    std::string open;   // the quote left open
    std::vector<std::string> read_back;
  };
  const std::vector<HostileCase> cases = {
      {"", "", names},
      {"wall brick ", "", names},
      {"\\$", "", {"$(touch pwned)", "$HOME", "${PATH}"}},
      {"\"$", "\"", {"$(touch pwned)", "$HOME", "${PATH}"}},
      {"'$", "'", {"$(touch pwned)", "$HOME", "${PATH}"}},
      {"\"\\`", "\"", {"`touch pwned2`"}},
      {"'it", "'", {"it's"}},
      {"\"a", "\"", {"a\"b"}},
      {"'two ", "'", {"two words"}},
      {"\\*", "", {"*"}},
      {"ctl\x01", "", {"ctl\x01x"}},
  };
  for (const HostileCase& c : cases) {
    SCOPED_TRACE(c.typed);
    const Completion result = complete(tool + " h.bsp " + c.typed, c.open);
    EXPECT_EQ(result.read_back, c.read_back);
    EXPECT_EQ(result.candidates.size(), c.read_back.size());
  }
  EXPECT_FALSE(testing::file_exists("work/pwned"));
  EXPECT_FALSE(testing::file_exists("work/pwned2"));
  EXPECT_FALSE(testing::file_exists("pwned"));
}

// An interactive bash on a pseudo-terminal: `input` is typed, and whatever
// the shell writes is read and dropped, until it exits.
void type_into_bash(const std::string& input) {
  int terminal = -1;
  const pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
  ASSERT_GE(child, 0);
  if (child == 0) {
    (void)setenv("TERM", "dumb", 1);
    (void)setenv("INPUTRC", "/dev/null", 1);
    (void)setenv("PS1", "$ ", 1);
    (void)unsetenv("PROMPT_COMMAND");
    execlp("bash", "bash", "--norc", "--noprofile", "-i", static_cast<char*>(nullptr));
    _exit(127);
  }
  std::size_t written = 0;
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::seconds(120);  // a watchdog only: a hang fails, slowness never
  for (;;) {
    pollfd poll_fd{terminal, static_cast<short>(POLLIN | (written < input.size() ? POLLOUT : 0)),
                   0};
    if (std::chrono::steady_clock::now() > deadline) {
      (void)kill(child, SIGKILL);
      ADD_FAILURE() << "bash did not finish";
      break;
    }
    if (poll(&poll_fd, 1, 100) < 0) break;
    if ((poll_fd.revents & POLLIN) != 0) {
      char buffer[4096];
      if (read(terminal, buffer, sizeof buffer) <= 0) break;
    } else if ((poll_fd.revents & (POLLHUP | POLLERR)) != 0) {
      break;
    }
    // One byte at a time, as a user types, so that readline sees each key.
    if ((poll_fd.revents & POLLOUT) != 0 && written < input.size()) {
      if (write(terminal, input.data() + written, 1) == 1) ++written;
    }
  }
  (void)close(terminal);
  int status = 0;
  (void)waitpid(child, &status, 0);
}

TEST(BashCompletion, TabInsertsEachNameSoThatTheCommandGetsItWhole) {
  if (!have_bash()) GTEST_SKIP() << "no bash";
  testing::ScopedTempDir dir;
  std::filesystem::create_directories("bin");
  // Each name begins with a letter of its own, typed before the TAB.
  const std::vector<std::string> names = {
      "A$(touch pwned)", "B`touch pwned2`", "C*",     "D?",        "E$HOME",          "F\"b", "G's",
      "H two words",     "I\x01x",          "J\x1fy", "K\x1b[0m!", "Lequals=colon:w",
  };
  write_file("h.bsp", build_map(names));
  write_file("a.bsp", std::string());
  // "skarnel" on the PATH: the report comes from the real tool, any other
  // run writes its arguments, one per line, to args.txt.
  write_file("bin/skarnel",
             "#!/bin/sh\n"
             "if [ \"$1\" = -l ]; then exec " +
                 shell_quoted(testing::tool_path()) +
                 " \"$@\"; fi\n"
                 "printf '%s\\n' \"$@\" >> args.txt\n");
  std::filesystem::permissions("bin/skarnel", std::filesystem::perms::owner_all);
  std::string input = "PATH=\"$PWD/bin:$PATH\"; source " +
                      shell_quoted(SKARNEL_SOURCE_DIR "/completions/skarnel") + "\n";
  for (const std::string& name : names) input += "skarnel h.bsp " + name.substr(0, 1) + "\t\n";
  input += "exit\n";
  type_into_bash(input);
  std::string expected;
  for (const std::string& name : names) expected += "h.bsp\n" + name + "\n";
  EXPECT_EQ(read_file("args.txt"), expected);
  EXPECT_FALSE(testing::file_exists("pwned"));
  EXPECT_FALSE(testing::file_exists("pwned2"));
}

}  // namespace
}  // namespace skarnel
#endif
