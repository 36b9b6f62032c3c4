// The lock a replace run takes on Windows: a mutex named by the file's
// volume and index, in the namespace that every session shares, that any
// user may wait for, and in the session's own where the shared one is
// refused.
#include <gtest/gtest.h>
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <cwchar>
#include <string>
#include <thread>

#include "files/file_system.h"
#include "tests/test_util.h"

namespace skarnel {
namespace {

// The lock's name for the file at `path` in `space` ("Global" or "Local").
std::wstring lock_name(const wchar_t* path, const wchar_t* space) {
  const HANDLE file = CreateFileW(path, FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
  BY_HANDLE_FILE_INFORMATION about{};
  const BOOL known = GetFileInformationByHandle(file, &about);
  CloseHandle(file);
  if (!known) return {};
  wchar_t name[64];
  swprintf(name, 64, L"%ls\\skarnel-%08lx-%08lx%08lx", space, about.dwVolumeSerialNumber,
           about.nFileIndexHigh, about.nFileIndexLow);
  return name;
}

// Whether the mutex's access list lets everyone wait for it and release it.
bool everyone_may_use(HANDLE mutex) {
  PACL access = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(mutex, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &access,
                      nullptr, &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  PSID everyone = nullptr;
  SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
  bool found = false;
  if (access != nullptr &&
      AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone)) {
    for (DWORD i = 0; i < access->AceCount; ++i) {
      void* entry = nullptr;
      if (!GetAce(access, i, &entry)) continue;
      const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
      if (allowed->Header.AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
      const DWORD wanted = SYNCHRONIZE | MUTEX_MODIFY_STATE;
      if (EqualSid(const_cast<DWORD*>(&allowed->SidStart), everyone) &&
          (allowed->Mask & wanted) == wanted) {
        found = true;
      }
    }
    FreeSid(everyone);
  }
  LocalFree(descriptor);
  return found;
}

// What a wait on `mutex` that does not wait gives on another thread; a
// mutex it gets is released again.
DWORD wait_elsewhere(HANDLE mutex) {
  DWORD waited = WAIT_FAILED;
  std::thread other([&] {
    waited = WaitForSingleObject(mutex, 0);
    if (waited == WAIT_OBJECT_0) ReleaseMutex(mutex);
  });
  other.join();
  return waited;
}

TEST(WindowsLock, IsAMutexEverySessionSeesAndEveryUserMayWaitFor) {
  testing::ScopedTempDir dir;
  testing::write_file("m.bsp", std::string("x"));
  const std::wstring global = lock_name(L"m.bsp", L"Global");
  ASSERT_FALSE(global.empty());
  FileSystem& fs = real_file_system();
  int fd = -1;
  ASSERT_EQ(fs.open_read("m.bsp", OpenWait::kNonBlocking, &fd), FileError::kNone);
  ASSERT_EQ(OpenMutexW(SYNCHRONIZE, FALSE, global.c_str()), nullptr);
  ASSERT_EQ(fs.lock(fd, LockMode::kExclusive), FileError::kNone);
  const HANDLE seen = OpenMutexW(SYNCHRONIZE | READ_CONTROL, FALSE, global.c_str());
  ASSERT_NE(seen, nullptr) << GetLastError();
  EXPECT_TRUE(everyone_may_use(seen));
  // Held by the run: another waiter would wait. (A mutex is its owning
  // thread's again at once: the waiter is another thread.)
  EXPECT_EQ(wait_elsewhere(seen), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(fs.close(fd), FileError::kNone);
  // Released with the map's descriptor: the waiter gets it.
  EXPECT_EQ(wait_elsewhere(seen), static_cast<DWORD>(WAIT_OBJECT_0));
  CloseHandle(seen);
}

// Someone has the shared name, as another kind of object or as a mutex
// that lets nobody open it: the run locks in its session's namespace
// instead of failing.
TEST(WindowsLock, FallsBackToTheSessionWhereTheSharedNameIsRefused) {
  testing::ScopedTempDir dir;
  testing::write_file("m.bsp", std::string("x"));
  const std::wstring global = lock_name(L"m.bsp", L"Global");
  const std::wstring local = lock_name(L"m.bsp", L"Local");
  ASSERT_FALSE(global.empty());
  for (const bool event : {true, false}) {
    SCOPED_TRACE(event ? "an event of that name" : "a mutex that grants nothing to anyone");
    PSECURITY_DESCRIPTOR nobody = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:", SDDL_REVISION_1,
                                                                     &nobody, nullptr));
    SECURITY_ATTRIBUTES attributes{sizeof attributes, nobody, FALSE};
    const HANDLE squatter = event ? CreateEventW(nullptr, FALSE, FALSE, global.c_str())
                                  : CreateMutexW(&attributes, FALSE, global.c_str());
    LocalFree(nobody);
    ASSERT_NE(squatter, nullptr);
    if (const HANDLE opened = OpenMutexW(SYNCHRONIZE, FALSE, global.c_str()); opened != nullptr) {
      CloseHandle(opened);
      CloseHandle(squatter);
      // Wine keeps access lists on named objects but checks none of them.
      EXPECT_FALSE(event);
      continue;
    }
    FileSystem& fs = real_file_system();
    int fd = -1;
    ASSERT_EQ(fs.open_read("m.bsp", OpenWait::kNonBlocking, &fd), FileError::kNone);
    EXPECT_EQ(fs.lock(fd, LockMode::kExclusive), FileError::kNone);
    const HANDLE session = OpenMutexW(SYNCHRONIZE, FALSE, local.c_str());
    EXPECT_NE(session, nullptr);
    if (session != nullptr) {
      EXPECT_EQ(wait_elsewhere(session), static_cast<DWORD>(WAIT_TIMEOUT));
      CloseHandle(session);
    }
    EXPECT_EQ(fs.close(fd), FileError::kNone);
    CloseHandle(squatter);
  }
}

}  // namespace
}  // namespace skarnel
