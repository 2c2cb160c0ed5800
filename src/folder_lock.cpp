// The folder lock, what both platforms do alike: try, say once that
// another run holds it, try again until it is free or the wait is over.
#include "folder_lock.h"

#include <thread>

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
