// The folder lock, what both platforms do alike: try, say once that
// another run holds it, try again until it is free or the wait is over.
#include "folder_lock.h"

#include <cstdint>
#include <thread>

#include "system_error.h"
#include "windows_constants.h"

namespace {

// How often a waiting run looks again.
constexpr std::chrono::milliseconds kRetry{20};

}  // namespace

FolderLock::Outcome FolderLock::Take(std::chrono::milliseconds give_up_after,
                                     const std::function<void()>& waiting,
                                     std::string* why) {
  Release();
  const auto deadline = std::chrono::steady_clock::now() + give_up_after;
  bool told = false;
  for (;;) {
    bool held = false;
    if (TryTaking(&held, why)) {
      return Outcome::kTaken;
    }
    if (!held) {
      Release();
      return Outcome::kNoLocks;
    }
    if (!told) {
      told = true;
      waiting();
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      Release();
      return Outcome::kTimedOut;
    }
    std::this_thread::sleep_for(kRetry);
  }
}

void FolderLock::Release() { handle_.Reset(); }

LockRefusal ReadLockRefusal(const LockLook& look) {
  const bool there = look.attributes != kInvalidFileAttributes;
  if (look.create_error == kErrorFileExists ||
      look.create_error == kErrorAlreadyExists) {
    if (there && (look.attributes & kFileAttributeDirectory) != 0) {
      return LockRefusal::kDirectory;
    }
    if (there && (look.attributes & kFileAttributeReadOnly) != 0) {
      return LockRefusal::kReadOnly;  // no run makes one
    }
    if (HeldOpenByAnother(look.read_error)) {
      return LockRefusal::kHeldByAnother;  // runs share its reading
    }
    const auto gone = [](std::uint32_t error) {
      return error == kErrorFileNotFound || error == kErrorPathNotFound;
    };
    if (gone(look.read_error) || gone(look.delete_error) ||
        (look.read_error == kErrorAccessDenied &&
         look.attributes_error == kErrorAccessDenied)) {
      return LockRefusal::kHeld;  // gone, or going away: try again
    }
    if (look.read_error == kErrorAccessDenied) {
      return LockRefusal::kBeingMade;  // going away, or not ours to read
    }
    if (look.read_error != 0) {
      return LockRefusal::kOther;
    }
    const bool marked = look.content == kLockFileMark;
    if (!marked && !look.content.empty()) {
      return LockRefusal::kNotOurs;
    }
    if (HeldOpenByAnother(look.delete_error)) {
      return marked ? LockRefusal::kHeld : LockRefusal::kBeingMade;
    }
    if (look.delete_error == kErrorAccessDenied) {
      return LockRefusal::kBeingMade;  // going away, or not ours to remove
    }
    if (look.delete_error != 0) {
      return LockRefusal::kOther;
    }
    return marked ? LockRefusal::kOwnLeftover : LockRefusal::kNotOurs;
  }
  if (look.create_error == kErrorSharingViolation) {
    return LockRefusal::kHeld;
  }
  if (look.create_error != kErrorAccessDenied) {
    return LockRefusal::kOther;
  }
  if (!there) {
    return look.attributes_error == kErrorAccessDenied ? LockRefusal::kHeld
                                                       : LockRefusal::kOther;
  }
  if ((look.attributes & kFileAttributeDirectory) != 0) {
    return LockRefusal::kDirectory;
  }
  if ((look.attributes & kFileAttributeReadOnly) != 0) {
    return LockRefusal::kReadOnly;
  }
  return LockRefusal::kOther;
}
