// The file-system seam on Windows. Descriptors are indexes into a table of
// handles; paths are UTF-8 inside the tool and UTF-16 towards the system.
// What Windows lacks is answered the way the write-back expects: no
// unnamed files (it falls back to named ones), no owners or extended
// attributes to carry over, and no symbolic links to follow (the system
// follows them when a file is opened).
#if defined(_WIN32)

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <cstring>
#include <cwchar>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "files/file_system.h"
#include "files/path.h"
#include "files/run_signals.h"

namespace skarnel {
namespace {

// Seconds between 1601-01-01, where FILETIME counts from, and 1970-01-01.
constexpr std::int64_t kEpochDifference = 11644473600LL;
constexpr std::int64_t kTicksPerSecond = 10000000LL;  // FILETIME counts 100 ns

std::wstring wide(const std::string& text) {
  if (text.empty()) return {};
  const int size =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring result(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), size);
  return result;
}

std::string narrow(std::wstring_view text) {
  if (text.empty()) return {};
  const int length = static_cast<int>(text.size());
  const int size =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
  std::string result(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), length, result.data(), size, nullptr, nullptr);
  return result;
}

// Where a run reads its standard input, as on Linux.
constexpr const char* kStandardInputPath = "/dev/stdin";

// The kind of failure a Windows error code is, for calls that give it no
// meaning of their own. A full disk, a name that is a file where a folder
// is needed and a refusal of access are failures like any other.
FileError kind_of(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
      return FileError::kNotFound;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return FileError::kExists;
    // Another program has the file open without sharing what this asks.
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return FileError::kInUse;
    default:
      return FileError::kFailed;
  }
}

// The failure of the call that has just failed.
FileError last_error() { return kind_of(GetLastError()); }

// A call that succeeded, or the failure it left.
FileError checked(BOOL done) { return done != FALSE ? FileError::kNone : last_error(); }

// As kind_of(), for a call that sets something a file system may keep no
// such thing of (FAT keeps no access lists): such a file system answers
// that it cannot do it.
FileError kind_of_setting(DWORD error) {
  if (error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED) {
    return FileError::kUnsupported;
  }
  return kind_of(error);
}

FileTime file_time(const FILETIME& time) {
  const std::int64_t ticks = static_cast<std::int64_t>(
      (static_cast<std::uint64_t>(time.dwHighDateTime) << 32U) | time.dwLowDateTime);
  return {ticks / kTicksPerSecond - kEpochDifference, (ticks % kTicksPerSecond) * 100};
}

FileTime file_time(const LARGE_INTEGER& time) {
  FILETIME parts;
  parts.dwLowDateTime = static_cast<DWORD>(time.QuadPart & 0xFFFFFFFFLL);
  parts.dwHighDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(time.QuadPart) >> 32U);
  return file_time(parts);
}

FILETIME to_filetime(const FileTime& time) {
  const std::uint64_t ticks = static_cast<std::uint64_t>(
      (time.seconds + kEpochDifference) * kTicksPerSecond + time.nanoseconds / 100);
  FILETIME result;
  result.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFFULL);
  result.dwHighDateTime = static_cast<DWORD>(ticks >> 32U);
  return result;
}

// How often, and how far apart, a refusal because a file is in use for a
// moment is tried again.
constexpr int kBusyAttempts = 100;
constexpr DWORD kBusyPauseMilliseconds = 20;

constexpr DWORD kRunFileAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY;
// The flags a file's owner sets with "attrib +h +s", which a file that
// takes its place takes from it.
constexpr DWORD kOwnersFlags = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
// What a run file arriving at a name has of these flags: what the file it
// stands in for had, and no more.
constexpr DWORD kKeptFlags = kRunFileAttributes | FILE_ATTRIBUTE_SYSTEM;
constexpr std::uint32_t kReadOnlyPermissions = 0444;
constexpr std::uint32_t kWritablePermissions = 0666;
constexpr std::uint32_t kWriteBits = 0222;

// Whether the last name in `path` begins with '.'.
bool dot_name(const std::wstring& path) {
  const std::size_t slash = path.find_last_of(L"\\/");
  const std::size_t start = slash == std::wstring::npos ? 0 : slash + 1;
  return start < path.size() && path[start] == L'.';
}

// Sets or clears `bits` of the attributes of the file at `path`; returns
// the attributes it had, or INVALID_FILE_ATTRIBUTES when there is none.
DWORD change_attributes(const std::wstring& path, DWORD set, DWORD clear) {
  const DWORD had = GetFileAttributesW(path.c_str());
  if (had == INVALID_FILE_ATTRIBUTES) return had;
  const DWORD now = (had | set) & ~clear;
  if (now != had) (void)SetFileAttributesW(path.c_str(), now == 0 ? FILE_ATTRIBUTE_NORMAL : now);
  return had;
}

void restore_attributes(const std::wstring& path, DWORD had) {
  if (had != INVALID_FILE_ATTRIBUTES) (void)SetFileAttributesW(path.c_str(), had);
}

// What a run does with the lock's mutex: wait for it and release it.
constexpr DWORD kMutexUse = SYNCHRONIZE | MUTEX_MODIFY_STATE;

// The lock's mutex for the file `about` describes, named by its volume and
// file index. It is made in the namespace all sessions share, so that runs
// from a service, from another remote-desktop user or from an elevated
// prompt exclude each other on one map, and any user may wait for it and
// release it: a user who can open the map can name it anyway. Where the
// shared namespace is refused, the session's own is used.
HANDLE lock_mutex(const BY_HANDLE_FILE_INFORMATION& about) {
  static const PSECURITY_DESCRIPTOR descriptor = [] {
    PSECURITY_DESCRIPTOR made = nullptr;
    // Everyone ("WD") may synchronise with it and release it (0x00100001).
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;;0x00100001;;;WD)",
                                                              SDDL_REVISION_1, &made, nullptr)) {
      return PSECURITY_DESCRIPTOR{nullptr};
    }
    return made;
  }();
  static_assert(kMutexUse == 0x00100001);
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  for (const wchar_t* space : {L"Global", L"Local"}) {
    wchar_t name[64];
    swprintf(name, 64, L"%ls\\skarnel-%08lx-%08lx%08lx", space, about.dwVolumeSerialNumber,
             about.nFileIndexHigh, about.nFileIndexLow);
    // Opened, where another run made it, for no more than the run does.
    const HANDLE mutex =
        CreateMutexExW(descriptor != nullptr ? &attributes : nullptr, name, 0, kMutexUse);
    if (mutex != nullptr) return mutex;
  }
  return nullptr;
}

// How long a lock that ends its wait on a stop request waits between looks.
constexpr DWORD kLockRetryMilliseconds = 10;

class WindowsFileSystem final : public FileSystem {
 public:
  FileError open_read(const std::string& path, OpenWait /*wait*/, int* fd) override {
    *fd = -1;
    // Standard input has the name it has on Linux, whatever it is: a pipe,
    // a file or the console.
    if (path == kStandardInputPath) {
      HANDLE copy = INVALID_HANDLE_VALUE;
      if (!DuplicateHandle(GetCurrentProcess(), GetStdHandle(STD_INPUT_HANDLE), GetCurrentProcess(),
                           &copy, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
        return last_error();
      }
      return add(copy, L"", fd);
    }
    // Backup semantics let a folder be opened, so that it can be told from
    // a file; deleting and renaming stay possible for other programs.
    // "CONIN$" is the console, whatever standard input is.
    // A file that another run is renaming is refused for a moment: such
    // refusals are tried again for a while, as renames are.
    const std::wstring name = wide(path);
    for (int attempt = 1;; ++attempt) {
      const HANDLE opened = CreateFileW(
          name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
          nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
      if (opened != INVALID_HANDLE_VALUE || GetLastError() != ERROR_SHARING_VIOLATION ||
          attempt == kBusyAttempts) {
        return add(opened, name, fd);
      }
      Sleep(kBusyPauseMilliseconds);
    }
  }
  FileError open_unnamed(const std::string& /*folder*/, int* fd) override {
    *fd = -1;
    return FileError::kUnsupported;
  }
  FileError open_new(const std::string& path, int* fd) override {
    const std::wstring name = wide(path);
    // Hidden and temporary while the run works: a killed run leaves nothing
    // that Explorer shows, and the next run repairs what it left.
    const HANDLE handle = CreateFileW(
        name.c_str(), GENERIC_READ | GENERIC_WRITE | WRITE_DAC, FILE_SHARE_READ | FILE_SHARE_DELETE,
        nullptr, CREATE_NEW, dot_name(name) ? kRunFileAttributes : FILE_ATTRIBUTE_NORMAL, nullptr);
    const FileError opened = add(handle, name, fd);
    if (opened == FileError::kNone) slot(*fd)->made_here = true;
    return opened;
  }
  FileError duplicate(int fd, int* copy) override {
    *copy = -1;
    Slot* original = slot(fd);
    if (original == nullptr) return FileError::kFailed;
    HANDLE duplicated = INVALID_HANDLE_VALUE;
    if (!DuplicateHandle(GetCurrentProcess(), original->file, GetCurrentProcess(), &duplicated, 0,
                         FALSE, DUPLICATE_SAME_ACCESS)) {
      return last_error();
    }
    const bool made_here = original->made_here;
    const std::wstring path = original->path;
    const FileError added = add(duplicated, path, copy);
    if (added == FileError::kNone) slot(*copy)->made_here = made_here;
    return added;
  }
  FileError give_name(int /*fd*/, const std::string& /*path*/) override {
    return FileError::kUnsupported;
  }

  FileError read(int fd, void* buffer, std::size_t size, std::size_t* count) override {
    *count = 0;
    Slot* reading = slot(fd);
    if (reading == nullptr) return FileError::kFailed;
    if (reading->on_disk) {
      const FileError result = read_at(fd, buffer, size, reading->position, count);
      reading->position += *count;
      return result;
    }
    DWORD mode = 0;
    if (GetConsoleMode(reading->file, &mode)) return read_console(reading, buffer, size, count);
    DWORD got = 0;
    if (!ReadFile(reading->file, buffer, clamp(size), &got, nullptr)) {
      // The writer of a pipe has gone: that is its end.
      const DWORD error = GetLastError();
      return error == ERROR_BROKEN_PIPE ? FileError::kNone : kind_of(error);
    }
    *count = got;
    return FileError::kNone;
  }
  FileError read_at(int fd, void* buffer, std::size_t size, std::uint64_t offset,
                    std::size_t* count) override {
    *count = 0;
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFULL);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32U);
    DWORD got = 0;
    if (!ReadFile(handle(fd), buffer, clamp(size), &got, &at)) {
      const DWORD error = GetLastError();
      return error == ERROR_HANDLE_EOF ? FileError::kNone : kind_of(error);
    }
    *count = got;
    return FileError::kNone;
  }
  FileError write(int fd, const void* buffer, std::size_t size, std::size_t* count) override {
    *count = 0;
    DWORD wrote = 0;
    if (!WriteFile(handle(fd), buffer, clamp(size), &wrote, nullptr)) return last_error();
    *count = wrote;
    return FileError::kNone;
  }
  // No copy inside the system here: the caller reads and writes.
  FileError copy_range(int /*from_fd*/, std::uint64_t /*from_offset*/, int /*to_fd*/,
                       std::size_t /*size*/, std::size_t* count) override {
    *count = 0;
    return FileError::kUnsupported;
  }
  void start_writeback(int /*fd*/, std::uint64_t /*offset*/, std::uint64_t /*size*/) override {}
  FileError sync(int fd) override { return checked(FlushFileBuffers(handle(fd))); }
  FileError close(int fd) override {
    Slot* closing = slot(fd);
    if (closing == nullptr) return FileError::kFailed;
    const FileError closed = closing->file == INVALID_HANDLE_VALUE
                                 ? FileError::kNone
                                 : checked(CloseHandle(closing->file));
    if (closing->lock != nullptr) {
      ReleaseMutex(closing->lock);
      CloseHandle(closing->lock);
    }
    *closing = Slot{};
    return closed;
  }
  // A run holds a mutex named after the file's identity (its volume and
  // file index) while it works on the file: Windows will not rename over a
  // file that anyone has open, so the lock cannot be on the file itself,
  // and a waiting run holds nothing open while it waits. The identity, not
  // the path, names the lock, so that every way of naming the file (case,
  // short names, "\\?\" paths, links, paths past 260 characters) meets the
  // same lock.
  FileError lock(int fd, LockMode mode) override {
    Slot* locking = slot(fd);
    if (locking == nullptr) return FileError::kFailed;
    // Readers do not lock here. A run holds the files it made by their open
    // handles, so a file is claimed by opening it again sharing nothing but
    // deletion: that fails while any other program has it open, and
    // whatever refuses it, the file cannot be claimed now.
    if (mode == LockMode::kShared) return FileError::kNone;
    if (mode == LockMode::kClaim) {
      if (locking->made_here) return FileError::kNone;
      CloseHandle(locking->file);
      locking->file = CreateFileW(locking->path.c_str(), GENERIC_READ, FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
      return locking->file != INVALID_HANDLE_VALUE ? FileError::kNone : FileError::kWouldWait;
    }
    for (;;) {
      BY_HANDLE_FILE_INFORMATION about;
      if (!GetFileInformationByHandle(locking->file, &about)) return last_error();
      CloseHandle(locking->file);
      locking->file = INVALID_HANDLE_VALUE;
      const HANDLE mutex = lock_mutex(about);
      if (mutex == nullptr) return last_error();
      // A stop request ends a wait that may end it: the mutex is waited for
      // a moment at a time, and the request looked for in between.
      const DWORD step = mode == LockMode::kExclusiveUntilStop ? kLockRetryMilliseconds : INFINITE;
      DWORD waited = WaitForSingleObject(mutex, step);
      while (waited == WAIT_TIMEOUT && !machine_signals().stop_requested())
        waited = WaitForSingleObject(mutex, step);
      if (waited == WAIT_TIMEOUT) {
        CloseHandle(mutex);
        return FileError::kInterrupted;
      }
      if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
        const FileError failed = last_error();
        CloseHandle(mutex);
        return failed;
      }
      locking->file = CreateFileW(locking->path.c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
      BY_HANDLE_FILE_INFORMATION now;
      if (locking->file == INVALID_HANDLE_VALUE ||
          !GetFileInformationByHandle(locking->file, &now)) {
        const FileError failed = last_error();
        ReleaseMutex(mutex);
        CloseHandle(mutex);
        return failed;
      }
      if (now.dwVolumeSerialNumber == about.dwVolumeSerialNumber &&
          now.nFileIndexHigh == about.nFileIndexHigh && now.nFileIndexLow == about.nFileIndexLow) {
        locking->lock = mutex;
        locking->identity = identity_of(now);
        return FileError::kNone;
      }
      // Another run replaced the file while this one waited: the lock to
      // take is the new file's.
      ReleaseMutex(mutex);
      CloseHandle(mutex);
    }
  }
  FileError stat_fd(int fd, FileInfo* info) override { return stat_handle(handle(fd), info); }
  FileError stat_path(const std::string& path, FileInfo* info) override {
    const HANDLE opened = CreateFileW(wide(path).c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (opened == INVALID_HANDLE_VALUE) return last_error();
    const FileError result = stat_handle(opened, info);
    CloseHandle(opened);
    return result;
  }
  // A path whose file is finally named otherwise (through a symbolic link
  // or a junction, in it or in a folder above it) is a link, and the name
  // it leads to is its target: so the file it finally names is the one
  // replaced, and the link stays.
  FileError stat_link(const std::string& path, FileInfo* info) override {
    if (const FileError looked = stat_path(path, info); looked != FileError::kNone) return looked;
    std::wstring final_path;
    if (leads_elsewhere(wide(path), &final_path)) info->type = FileInfo::Type::kLink;
    return FileError::kNone;
  }
  // A path that leads nowhere else is no link, and has no target to read.
  FileError read_link(const std::string& path, std::string* target) override {
    std::wstring final_path;
    if (!leads_elsewhere(wide(path), &final_path)) return FileError::kFailed;
    *target = narrow(final_path);
    return FileError::kNone;
  }
  FileError list_folder(const std::string& folder, std::vector<std::string>* names) override {
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW(wide(path_in(folder, "*")).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
      // A drive's root folder holds no "." or "..": empty, it has nothing.
      const DWORD error = GetLastError();
      if (error != ERROR_FILE_NOT_FOUND) return kind_of(error);
      names->clear();
      return FileError::kNone;
    }
    names->clear();
    do {
      names->push_back(narrow(found.cFileName));
    } while (FindNextFileW(search, &found));
    // The end of the folder, or an error part-way, which is no listing.
    const DWORD ended = GetLastError();
    FindClose(search);
    return ended == ERROR_NO_MORE_FILES ? FileError::kNone : kind_of(ended);
  }

  // Windows files have no owner or group of this kind, and no extended
  // attributes; what they have is a security descriptor, whose access list
  // is carried over, and a read-only attribute, which stands for the
  // permission bits (0444 or 0666).
  FileError set_owner(int /*fd*/, std::uint32_t /*owner*/, std::uint32_t /*group*/) override {
    return FileError::kUnsupported;
  }
  FileError copy_attributes(int from_fd, int to_fd) override {
    PACL access = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD got = GetSecurityInfo(handle(from_fd), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                      nullptr, nullptr, &access, nullptr, &descriptor);
    if (got != ERROR_SUCCESS) return kind_of_setting(got);
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    (void)GetSecurityDescriptorControl(descriptor, &control, &revision);
    // An access list of its own stays its own; an inherited one is
    // inherited again from the folder.
    const SECURITY_INFORMATION what =
        DACL_SECURITY_INFORMATION |
        ((control & SE_DACL_PROTECTED) != 0 ? PROTECTED_DACL_SECURITY_INFORMATION
                                            : UNPROTECTED_DACL_SECURITY_INFORMATION);
    const DWORD set =
        SetSecurityInfo(handle(to_fd), SE_FILE_OBJECT, what, nullptr, nullptr, access, nullptr);
    LocalFree(descriptor);
    return set == ERROR_SUCCESS ? FileError::kNone : kind_of_setting(set);
  }
  FileError set_permissions(int fd, std::uint32_t permissions) override {
    FILE_BASIC_INFO basic;
    const HANDLE file = handle(fd);
    if (!GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic)) {
      return kind_of_setting(GetLastError());
    }
    const DWORD attributes =
        (permissions & kWriteBits) == 0
            ? basic.FileAttributes | FILE_ATTRIBUTE_READONLY
            : basic.FileAttributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
    if (attributes == basic.FileAttributes) return FileError::kNone;
    basic.FileAttributes = attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
    if (!SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic)) {
      return kind_of_setting(GetLastError());
    }
    return FileError::kNone;
  }
  FileError set_times(int fd, const FileTime& accessed, const FileTime& modified) override {
    const FILETIME access = to_filetime(accessed);
    const FILETIME write = to_filetime(modified);
    return checked(SetFileTime(handle(fd), nullptr, &access, &write));
  }

  // No second names on Windows: a program that writes a map in place (a
  // compiler, "copy /y") would change a backup that is a second name of it
  // too. The write-back copies instead, as it does where links are refused.
  FileError link(const std::string& /*from*/, const std::string& /*to*/) override {
    return FileError::kUnsupported;
  }
  // Renames as POSIX does: over a read-only file too, and over a file this
  // process has open, whose handles it closes first (Windows renames over
  // no open file); a lock held for such a file stays. A file this run made
  // stops being hidden and temporary when it takes a name that does not
  // begin with '.'.
  FileError rename(const std::string& from, const std::string& to) override {
    const std::wstring source = wide(from);
    const std::wstring target = wide(to);
    close_handles_of(target);
    const DWORD target_had = change_attributes(target, 0, FILE_ATTRIBUTE_READONLY);
    const FileError moved = move(source, target, MOVEFILE_REPLACE_EXISTING);
    if (moved != FileError::kNone) restore_attributes(target, target_had);
    return moved;
  }
  FileError rename_no_replace(const std::string& from, const std::string& to) override {
    return move(wide(from), wide(to), 0);
  }
  // Removes as POSIX does, a read-only file too.
  FileError remove(const std::string& path) override {
    const std::wstring name = wide(path);
    const DWORD had = change_attributes(name, 0, FILE_ATTRIBUTE_READONLY);
    if (DeleteFileW(name.c_str())) return FileError::kNone;
    const FileError failed = last_error();
    restore_attributes(name, had);
    return failed;
  }
  FileError sync_folder(const std::string& /*folder*/) override { return FileError::kNone; }
  FileError absolute_folder(const std::string& folder, std::string* absolute) override {
    const std::wstring name = wide(folder);
    const DWORD size = GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
    if (size == 0) return last_error();
    std::wstring full(size, L'\0');
    const DWORD written = GetFullPathNameW(name.c_str(), size, full.data(), nullptr);
    if (written == 0 || written >= size) return last_error();
    full.resize(written);
    *absolute = narrow(full);
    return FileError::kNone;
  }

 private:
  static DWORD clamp(std::size_t size) {
    constexpr std::size_t kLargest = std::size_t{1} << 30U;
    return static_cast<DWORD>(size < kLargest ? size : kLargest);
  }

  // An open file, the path it was opened by, and the lock held for it, if
  // any. A console keeps what was typed and not yet read.
  // "\\?\C:\maps" as "C:\maps", "\\?\UNC\server\share" as
  // "\\server\share"; any other path as it is.
  static std::wstring without_verbatim_prefix(const std::wstring& path) {
    const std::wstring verbatim = L"\\\\?\\";
    const std::wstring verbatim_share = L"\\\\?\\UNC\\";
    if (path.rfind(verbatim_share, 0) == 0) return L"\\\\" + path.substr(verbatim_share.size());
    if (path.rfind(verbatim, 0) == 0) return path.substr(verbatim.size());
    return path;
  }

  // Whether the file at `path` is finally named by another path, which it
  // gives as a "\\?\" path. A path that differs only in case is the same.
  static bool leads_elsewhere(const std::wstring& path, std::wstring* final_path) {
    const HANDLE opened = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (opened == INVALID_HANDLE_VALUE) return false;
    std::wstring name(MAX_PATH, L'\0');
    DWORD length =
        GetFinalPathNameByHandleW(opened, name.data(), static_cast<DWORD>(name.size()), 0);
    if (length >= name.size()) {
      name.resize(length + 1);
      length = GetFinalPathNameByHandleW(opened, name.data(), static_cast<DWORD>(name.size()), 0);
    }
    CloseHandle(opened);
    // Where the system cannot say (Wine past 260 characters), the path is
    // taken to name its file itself.
    if (length == 0 || length >= name.size()) return false;
    name.resize(length);
    const DWORD needed = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (needed == 0) return false;
    std::wstring full(needed, L'\0');
    const DWORD written = GetFullPathNameW(path.c_str(), needed, full.data(), nullptr);
    if (written == 0 || written >= needed) return false;
    full.resize(written);
    const std::wstring plain = without_verbatim_prefix(name);
    full = without_verbatim_prefix(full);
    for (wchar_t& c : full) {
      if (c == L'/') c = L'\\';
    }
    if (CompareStringOrdinal(plain.c_str(), static_cast<int>(plain.size()), full.c_str(),
                             static_cast<int>(full.size()), TRUE) == CSTR_EQUAL) {
      return false;
    }
    *final_path = name;
    return true;
  }

  // Which file a handle is open on. Taken when the handle is opened. Wine
  // sometimes reports no volume (0) for a handle, so a volume of 0 matches
  // any; at worst one more handle of this run's own is closed.
  struct FileIdentity {
    DWORD volume = 0;
    DWORD index_high = 0;
    DWORD index_low = 0;
    bool operator==(const FileIdentity& other) const {
      return index_high == other.index_high && index_low == other.index_low &&
             (volume == other.volume || volume == 0 || other.volume == 0);
    }
  };
  static FileIdentity identity_of(const BY_HANDLE_FILE_INFORMATION& about) {
    return {about.dwVolumeSerialNumber, about.nFileIndexHigh, about.nFileIndexLow};
  }

  struct Slot {
    bool used = false;
    FileIdentity identity;
    HANDLE file = INVALID_HANDLE_VALUE;
    HANDLE lock = nullptr;
    std::wstring path;
    std::string typed;           // UTF-8, not yet read
    wchar_t high_surrogate = 0;  // the first half of a pair, when a read cut it
    bool typing_ended = false;
    bool made_here = false;  // by open_new
    // Where read() goes on in a file on a disk. It is kept here, not in the
    // handle, because a read at an offset moves the handle's own position
    // on Windows, and must leave the sequential reads where they were.
    bool on_disk = false;
    std::uint64_t position = 0;
  };

  // What is typed on a console, as UTF-8: the console's own code page
  // would lose every character beyond it. Ctrl+Z ends the input, as it
  // ends input to the system's own commands.
  static FileError read_console(Slot* reading, void* buffer, std::size_t size, std::size_t* count) {
    constexpr DWORD kUnits = 4096;
    constexpr wchar_t kEndOfInput = 0x1A;  // Ctrl+Z
    while (reading->typed.empty() && !reading->typing_ended) {
      std::wstring text;
      if (reading->high_surrogate != 0) text.push_back(reading->high_surrogate);
      reading->high_surrogate = 0;
      wchar_t units[kUnits];
      DWORD got = 0;
      if (!ReadConsoleW(reading->file, units, kUnits, &got, nullptr)) return last_error();
      text.append(units, got);
      const std::size_t end = text.find(kEndOfInput);
      if (got == 0 || end != std::wstring::npos) {
        reading->typing_ended = true;
        if (end != std::wstring::npos) text.resize(end);
      } else if (IS_HIGH_SURROGATE(text.back())) {
        reading->high_surrogate = text.back();
        text.pop_back();
      }
      reading->typed = narrow(text);
    }
    const std::size_t given = size < reading->typed.size() ? size : reading->typed.size();
    std::memcpy(buffer, reading->typed.data(), given);
    reading->typed.erase(0, given);
    *count = given;
    return FileError::kNone;
  }

  // Gives an opened handle a descriptor; a handle that was not opened is
  // the failure of the call that opened it.
  FileError add(HANDLE opened, const std::wstring& path, int* fd) {
    *fd = -1;
    if (opened == INVALID_HANDLE_VALUE) return last_error();
    const std::lock_guard<std::mutex> guard(mutex_);
    auto added = std::make_unique<Slot>();
    added->used = true;
    added->file = opened;
    added->path = path;
    BY_HANDLE_FILE_INFORMATION about;
    added->on_disk = GetFileType(opened) == FILE_TYPE_DISK;
    if (added->on_disk && GetFileInformationByHandle(opened, &about)) {
      added->identity = identity_of(about);
    }
    // Standard input redirected from a file goes on from where it stands.
    LARGE_INTEGER at{};
    if (added->on_disk && SetFilePointerEx(opened, LARGE_INTEGER{}, &at, FILE_CURRENT) &&
        at.QuadPart > 0) {
      added->position = static_cast<std::uint64_t>(at.QuadPart);
    }
    for (std::size_t i = 0; i < slots_.size(); ++i) {
      if (!slots_[i]->used) {
        slots_[i] = std::move(added);
        *fd = static_cast<int>(i);
        return FileError::kNone;
      }
    }
    slots_.push_back(std::move(added));
    *fd = static_cast<int>(slots_.size() - 1);
    return FileError::kNone;
  }
  // Each slot lives on its own, so that what this hands out stays valid
  // however many files are opened after.
  Slot* slot(int fd) {
    const std::lock_guard<std::mutex> guard(mutex_);
    if (fd < 0 || static_cast<std::size_t>(fd) >= slots_.size()) return nullptr;
    Slot* found = slots_[static_cast<std::size_t>(fd)].get();
    return found->used ? found : nullptr;
  }
  // Closes every handle this process has open on the file at `path`, if
  // any, so that Windows lets it be renamed over; their locks stay.
  void close_handles_of(const std::wstring& path) {
    const HANDLE probe = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (probe == INVALID_HANDLE_VALUE) return;
    BY_HANDLE_FILE_INFORMATION named;
    const bool known = GetFileInformationByHandle(probe, &named) != FALSE;
    CloseHandle(probe);
    if (!known) return;
    const FileIdentity target = identity_of(named);
    const std::lock_guard<std::mutex> guard(mutex_);
    for (const std::unique_ptr<Slot>& open : slots_) {
      if (open->used && open->file != INVALID_HANDLE_VALUE && open->identity == target) {
        CloseHandle(open->file);
        open->file = INVALID_HANDLE_VALUE;
      }
    }
  }
  HANDLE handle(int fd) {
    Slot* found = slot(fd);
    return found != nullptr ? found->file : INVALID_HANDLE_VALUE;
  }

  // A descriptor that is not open has no handle, and fails.
  static FileError stat_handle(HANDLE opened, FileInfo* info) {
    *info = FileInfo{};
    if (opened == INVALID_HANDLE_VALUE) return FileError::kFailed;
    const DWORD kind = GetFileType(opened);
    if (kind != FILE_TYPE_DISK) {
      info->type = FileInfo::Type::kOther;  // a pipe or a device
      return FileError::kNone;
    }
    BY_HANDLE_FILE_INFORMATION about;
    if (!GetFileInformationByHandle(opened, &about)) return last_error();
    info->type = (about.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0
                     ? FileInfo::Type::kFolder
                     : FileInfo::Type::kRegular;
    info->device = about.dwVolumeSerialNumber;
    info->inode = (static_cast<std::uint64_t>(about.nFileIndexHigh) << 32U) | about.nFileIndexLow;
    info->size = (static_cast<std::uint64_t>(about.nFileSizeHigh) << 32U) | about.nFileSizeLow;
    info->links = about.nNumberOfLinks;
    info->permissions = (about.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0
                            ? kReadOnlyPermissions
                            : kWritablePermissions;
    info->accessed = file_time(about.ftLastAccessTime);
    info->modified = file_time(about.ftLastWriteTime);
    FILE_BASIC_INFO basic;
    info->changed = GetFileInformationByHandleEx(opened, FileBasicInfo, &basic, sizeof basic)
                        ? file_time(basic.ChangeTime)
                        : info->modified;
    return FileError::kNone;
  }

  // Moves a file, with `flags` for MoveFileExW. A file that some program
  // has open for a moment (a run starting on the same map, a virus
  // scanner, an indexer) cannot be moved until it is closed again: such
  // refusals are tried again for a while, and one that lasts is a file in
  // use.
  FileError move(const std::wstring& source, const std::wstring& target, DWORD flags) {
    const DWORD source_had = GetFileAttributesW(source.c_str());
    // What the file that the move replaces, if any, had.
    const DWORD target_had = GetFileAttributesW(target.c_str());
    for (int attempt = 1;; ++attempt) {
      if (MoveFileExW(source.c_str(), target.c_str(), flags | MOVEFILE_WRITE_THROUGH)) {
        attributes_after_move(source, target, source_had, target_had);
        return FileError::kNone;
      }
      const DWORD error = GetLastError();
      if ((error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) ||
          attempt == kBusyAttempts) {
        return error == ERROR_ACCESS_DENIED ? FileError::kInUse : kind_of(error);
      }
      Sleep(kBusyPauseMilliseconds);
    }
  }

  // A file that moved from `from` to `to` is hidden and temporary while its
  // name begins with '.' (as the run's own files do), and stops being so
  // when it takes another name. Set on the new name after the move: Wine
  // keeps a name that begins with '.' hidden whatever it is told. A file
  // this process moved aside (an old backup) gets back the flags it had
  // when it moves on, so that a backup its owner hid stays hidden. A file
  // the run made takes the hidden and system flags of the file it stands
  // in for: the one it replaces (a new map, the map it replaces), or the
  // one that had its name until this process moved it aside (a new backup,
  // the old backup).
  // The move is done by then, and nothing here may undo its report of
  // success: where there is no memory left to remember the flags in, the
  // file loses them as the run's own files do.
  void attributes_after_move(const std::wstring& from, const std::wstring& to, DWORD had,
                             DWORD replaced_had) noexcept {
    if (had == INVALID_FILE_ATTRIBUTES) return;
    const bool hidden_before = dot_name(from);
    const bool hidden_after = dot_name(to);
    const std::lock_guard<std::mutex> guard(moved_aside_mutex_);
    if (hidden_after && !hidden_before) {
      try {
        moved_aside_[to] = had & kRunFileAttributes;
        left_behind_[from] = had & kOwnersFlags;
      } catch (...) {
      }
      (void)change_attributes(to, kRunFileAttributes, 0);
    }
    if (!hidden_after && hidden_before) {
      const auto aside = moved_aside_.find(from);
      const auto behind = left_behind_.find(to);
      if (aside != moved_aside_.end()) {
        (void)change_attributes(to, aside->second, kRunFileAttributes & ~aside->second);
        moved_aside_.erase(aside);
      } else {
        DWORD taken = 0;
        if (replaced_had != INVALID_FILE_ATTRIBUTES) {
          taken = replaced_had & kOwnersFlags;
        } else if (behind != left_behind_.end()) {
          taken = behind->second;
        }
        (void)change_attributes(to, taken, kKeptFlags & ~taken);
      }
      if (behind != left_behind_.end()) left_behind_.erase(behind);
    }
  }

  std::mutex mutex_;
  std::vector<std::unique_ptr<Slot>> slots_;
  std::mutex moved_aside_mutex_;
  // The hidden and temporary flags each file moved to a run name had, by
  // that name.
  std::map<std::wstring, DWORD> moved_aside_;
  // The hidden and system flags of each file moved to a run name, by the
  // name it left, for the file the run puts there.
  std::map<std::wstring, DWORD> left_behind_;
};

}  // namespace

FileSystem& real_file_system() {
  static WindowsFileSystem file_system;
  return file_system;
}

}  // namespace skarnel

#endif  // _WIN32
