// A helper of the Windows tests: holds a file open the way other programs
// hold maps (a viewer, a compiler, the tool's own report piped into a slow
// reader), with the sharing named by its first argument, until its
// standard input ends. Writes "held\n" once the file is open, or
// "refused <error>\n" when it cannot be opened, then waits.
//   hold_file read|read-write|read-write-delete|none <path>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <cwchar>

namespace {

struct SharingName {
  const wchar_t* name;
  DWORD sharing;
};

constexpr SharingName kSharings[] = {
    {L"read", FILE_SHARE_READ},
    {L"read-write", FILE_SHARE_READ | FILE_SHARE_WRITE},
    {L"read-write-delete", FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE},
    {L"none", 0},
};

void say(const char* text) {
  DWORD wrote = 0;
  (void)WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, static_cast<DWORD>(std::strlen(text)),
                  &wrote, nullptr);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    say("usage: hold_file read|read-write|read-write-delete|none <path>\n");
    return 2;
  }
  const SharingName* chosen = nullptr;
  for (const SharingName& sharing : kSharings) {
    if (std::wcscmp(sharing.name, argv[1]) == 0) chosen = &sharing;
  }
  if (chosen == nullptr) {
    say("unknown sharing\n");
    return 2;
  }
  const HANDLE held = CreateFileW(argv[2], GENERIC_READ, chosen->sharing, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (held == INVALID_HANDLE_VALUE) {
    char text[32];
    (void)std::snprintf(text, sizeof text, "refused %lu\n", GetLastError());
    say(text);
  } else {
    say("held\n");
  }
  // Until the test closes the other end of standard input.
  char rest[64];
  DWORD got = 0;
  while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), rest, sizeof rest, &got, nullptr) && got > 0) {
  }
  if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
  return 0;
}
