#pragma once

// One run at a time in a folder: an exclusive lock for the current
// directory, taken after the dialogue and held until the run's clean-up is
// done. The system releases it when the process ends, however it ends, and
// no lock file stays behind: on POSIX the directory itself is locked; on
// Windows the lock is a hidden file tarvelin.lock in it, opened without
// sharing and deleted by the system when its handle closes.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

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

// --- The Windows rules, decided on every platform ---

// What a run writes into the tarvelin.lock it makes, to tell it from a file
// of that name it did not make.
inline constexpr std::string_view kLockFileMark = "tarvelin folder lock\r\n";

// What the system answered when a run tried to make tarvelin.lock, and then
// looked at the file of that name that was there.
struct LockLook {
  // CreateFileW's error, creating the file new (CREATE_NEW): a run holds
  // its own open, sharing its reading alone, and the system deletes it
  // when that closes.
  std::uint32_t create_error = 0;
  // GetFileAttributesW on the name: its attributes, or kInvalidFileAttributes
  // and the error.
  std::uint32_t attributes = 0;
  std::uint32_t attributes_error = 0;
  // Where it was there: the error of opening it to read it (every sharing
  // allowed), or 0 and the first bytes it holds (as many as the mark).
  std::uint32_t read_error = 0;
  std::string content;
  // The error of opening it with DELETE access, every sharing allowed: a
  // sharing violation where a run (or another program) holds it without
  // sharing its deletion.
  std::uint32_t delete_error = 0;
};

// What the file tarvelin.lock that is there is to a run that wants the lock.
enum class LockRefusal {
  kHeld,           // another run holds it, or has just let it go: try again
  kBeingMade,      // held and empty (another run that has just made it and
                   // is about to write the mark, or another program's empty
                   // file), or refused (a run's going away, or a file not
                   // ours to read): looked at again, for a while
  kOwnLeftover,    // a lock of ours nobody holds (the system did not delete
                   // it, as after a power cut): removed, and tried again
  kDirectory,      // a directory of that name: no lock to be had here
  kReadOnly,       // a read-only file of that name: no lock to be had here
  kNotOurs,        // a file of that name no run made: no lock to be had
                   // here, and the file is left as it is
  kHeldByAnother,  // a file of that name another program (not a run) holds
                   // without sharing its reading: no lock to be had here
  kOther,          // the system's reason `create_error`: no lock to be had
};

// Tells from what `look` answered whether another run holds tarvelin.lock.
// A run's lock holds the mark (or nothing yet, while it is being made:
// kBeingMade) and is held without sharing its deletion; one that has just been
// closed is going away, where both the open and the look are refused
// (ERROR_ACCESS_DENIED). Anything else is no run's lock, and never a file
// to remove: a directory, a read-only file, a file holding anything but the
// mark, one another program holds without sharing its reading, and access
// denied to a name that is not there (a folder we may not write in).
LockRefusal ReadLockRefusal(const LockLook& look);
