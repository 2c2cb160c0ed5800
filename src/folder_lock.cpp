// The folder lock: flock on the directory itself on POSIX, a file that
// goes with its handle on Windows.
#include "folder_lock.h"

#include <cerrno>
#include <cstring>
#include <thread>

#include "system_error.h"
#include "system_path.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace {

// How often a waiting run looks again.
constexpr std::chrono::milliseconds kRetry{20};

}  // namespace

#ifdef _WIN32
FolderLock::Outcome FolderLock::Take(std::chrono::milliseconds give_up_after,
                                     const std::function<void()>& waiting,
                                     std::string* why) {
  Release();
  const auto deadline = std::chrono::steady_clock::now() + give_up_after;
  // By its long name, as every file is opened on Windows.
  const std::wstring name = SystemPath(L"tarvelin.lock");
  bool told = false;
  for (;;) {
    // Opened without sharing: a second opener is refused until the first
    // handle closes, and then the file goes (also when the process is
    // ended from outside).
    const HANDLE file =
        CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0,
                    nullptr, OPEN_ALWAYS,
                    FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      handle_ = reinterpret_cast<std::intptr_t>(file);
      return Outcome::kTaken;
    }
    const DWORD error = GetLastError();
    // Held: open without sharing, or just closed and about to go.
    bool held = error == ERROR_SHARING_VIOLATION;
    if (error == ERROR_ACCESS_DENIED) {
      const DWORD attributes = GetFileAttributesW(name.c_str());
      held = attributes != INVALID_FILE_ATTRIBUTES ||
             GetLastError() == ERROR_ACCESS_DENIED;
    }
    if (!held) {
      *why = SystemErrorMessage(error);
      return Outcome::kNoLocks;
    }
    if (!told) {
      told = true;
      waiting();
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return Outcome::kTimedOut;
    }
    std::this_thread::sleep_for(kRetry);
  }
}

void FolderLock::Release() {
  if (handle_ != -1) {
    CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = -1;
  }
}
#else
FolderLock::Outcome FolderLock::Take(std::chrono::milliseconds give_up_after,
                                     const std::function<void()>& waiting,
                                     std::string* why) {
  Release();
  const auto deadline = std::chrono::steady_clock::now() + give_up_after;
  // The directory itself is locked: no file is made for it. Not inherited
  // by zip, so a zip that outlives us does not hold it.
  const int directory = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory == -1) {
    *why = std::strerror(errno);
    return Outcome::kNoLocks;
  }
  bool told = false;
  for (;;) {
    if (flock(directory, LOCK_EX | LOCK_NB) == 0) {
      handle_ = directory;
      return Outcome::kTaken;
    }
    const int error = errno;
    if (error == EINTR) {
      continue;
    }
    if (error != EWOULDBLOCK) {
      close(directory);
      *why = std::strerror(error);
      return Outcome::kNoLocks;
    }
    if (!told) {
      told = true;
      waiting();
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      close(directory);
      return Outcome::kTimedOut;
    }
    std::this_thread::sleep_for(kRetry);
  }
}

void FolderLock::Release() {
  if (handle_ != -1) {
    close(static_cast<int>(handle_));
    handle_ = -1;
  }
}
#endif
