#pragma once

// One run at a time in a folder: an exclusive lock for the current
// directory, taken after the dialogue and held until the run's clean-up is
// done. The system releases it when the process ends, however it ends, and
// no lock file stays behind: on POSIX the directory itself is locked; on
// Windows the lock is a hidden file tarvelin.lock in it, opened without
// sharing and deleted by the system when its handle closes.

#include <chrono>
#include <functional>
#include <string>

#include "files.h"

// How long a run waits for another one working in the same folder.
inline constexpr std::chrono::milliseconds kFolderLockWait{60000};

class FolderLock {
 public:
  enum class Outcome {
    kTaken,     // ours until Release or destruction
    kNoLocks,   // none to be had here (a file system without locks)
    kTimedOut,  // another run held it all the time we waited
  };

  FolderLock() = default;
  ~FolderLock() { Release(); }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  // Takes the lock of the current directory. Where another process holds
  // it, calls `waiting` once and tries again until it is free or
  // `give_up_after` has passed. kNoLocks comes with the reason in `why`.
  Outcome Take(std::chrono::milliseconds give_up_after,
               const std::function<void()>& waiting, std::string* why);
  void Release();

 private:
  // Tries once, one way for each platform: true where the lock is ours now;
  // false with `held` where another process holds it, or without and with
  // the system's words in `why` where there are no locks here. May leave
  // `handle_` open for the next try (POSIX: the directory to lock).
  bool TryTaking(bool* held, std::string* why);

  FileHandle handle_;  // the locked directory; on Windows the lock file
};
