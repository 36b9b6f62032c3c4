#include "console/console_stream.h"

#if defined(_WIN32)
#include <io.h>
#include <windows.h>

#include <atomic>
#include <string>

#include "console/console_text.h"
#endif

namespace skarnel {

#if defined(_WIN32)
namespace {

// Written in pieces: consoles of older systems refuse large writes.
constexpr std::size_t kConsolePiece = 8192;
constexpr char16_t kReplacement = 0xFFFD;
constexpr int kStreamsTracked = 3;  // standard input, output and error

// Whether a console write to the stream with this descriptor has failed.
std::atomic<bool> console_failed[kStreamsTracked];

std::atomic<bool>* failure_flag(std::FILE* stream) {
  const int fd = _fileno(stream);
  return fd >= 0 && fd < kStreamsTracked ? &console_failed[fd] : nullptr;
}

// The console of `stream`, or nullptr when the stream goes elsewhere.
HANDLE console_of(std::FILE* stream) {
  const int fd = _fileno(stream);
  if (fd < 0) return nullptr;
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  DWORD mode = 0;
  if (handle == INVALID_HANDLE_VALUE || GetConsoleMode(handle, &mode) == FALSE) return nullptr;
  return handle;
}

// A byte that is no UTF-8 as the console's code page shows it.
char16_t byte_in_console_code_page(unsigned char byte) {
  const UINT code_page = GetConsoleOutputCP();
  if (code_page == CP_UTF8) return kReplacement;
  const char narrow = static_cast<char>(byte);
  wchar_t shown = 0;
  if (MultiByteToWideChar(code_page, 0, &narrow, 1, &shown, 1) != 1) return kReplacement;
  return static_cast<char16_t>(shown);
}

bool write_console(HANDLE console, std::string_view text) {
  const std::u16string utf16 = console_text(text, byte_in_console_code_page);
  const std::wstring wide(utf16.begin(), utf16.end());
  std::wstring_view left = wide;
  while (!left.empty()) {
    std::size_t piece = left.size() < kConsolePiece ? left.size() : kConsolePiece;
    // A surrogate pair is never split between two writes.
    if (piece < left.size() && IS_HIGH_SURROGATE(left[piece - 1])) --piece;
    DWORD wrote = 0;
    if (WriteConsoleW(console, left.data(), static_cast<DWORD>(piece), &wrote, nullptr) == FALSE ||
        wrote == 0) {
      return false;
    }
    left.remove_prefix(wrote);
  }
  return true;
}

}  // namespace

void write_stream(std::FILE* stream, std::string_view text) {
  const HANDLE console = console_of(stream);
  if (console == nullptr) {
    (void)std::fwrite(text.data(), 1, text.size(), stream);
    return;
  }
  // Whatever the stream still holds goes first, so that the order stays.
  const bool flushed = std::fflush(stream) == 0;
  if (!write_console(console, text) || !flushed) {
    if (std::atomic<bool>* failed = failure_flag(stream)) failed->store(true);
  }
}

bool flush_stream(std::FILE* stream) {
  const std::atomic<bool>* failed = failure_flag(stream);
  const bool flushed = std::fflush(stream) == 0 && std::ferror(stream) == 0;
  return flushed && (failed == nullptr || !failed->load());
}
#else
void write_stream(std::FILE* stream, std::string_view text) {
  (void)std::fwrite(text.data(), 1, text.size(), stream);
}

bool flush_stream(std::FILE* stream) {
  return std::fflush(stream) == 0 && std::ferror(stream) == 0;
}
#endif

}  // namespace skarnel
