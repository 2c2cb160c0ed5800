// The folder lock on Windows: a hidden file made new, holding the mark,
// opened sharing its reading alone, that goes with its handle.
#include <windows.h>

#include <cstdint>
#include <string>

#include "folder_lock.h"
#include "system_error.h"
#include "system_path.h"

namespace {

// Looks at the file `name` that was there when it was to be made new, as
// ReadLockRefusal needs it.
void LookAtLockFile(const std::wstring& name, LockLook* look) {
  look->attributes = GetFileAttributesW(name.c_str());
  look->attributes_error =
      look->attributes == INVALID_FILE_ATTRIBUTES ? GetLastError() : 0;
  const DWORD every_sharing =
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  const HANDLE file =
      CreateFileW(name.c_str(), GENERIC_READ, every_sharing, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    look->read_error = GetLastError();
    return;
  }
  char bytes[kLockFileMark.size()];
  DWORD read = 0;
  if (ReadFile(file, bytes, sizeof bytes, &read, nullptr) == 0) {
    look->read_error = GetLastError();
  }
  look->content.assign(bytes, read);
  CloseHandle(file);
  const HANDLE deletable =
      CreateFileW(name.c_str(), DELETE, every_sharing, nullptr, OPEN_EXISTING,
                  FILE_ATTRIBUTE_NORMAL, nullptr);
  look->delete_error = deletable == INVALID_HANDLE_VALUE ? GetLastError() : 0;
  if (deletable != INVALID_HANDLE_VALUE) {
    CloseHandle(deletable);
  }
}

// How long an empty tarvelin.lock that is held is taken for one another
// run is making: it writes the mark as soon as it has made the file.
constexpr int kBeingMadeLooks = 100;
constexpr DWORD kBeingMadeWaitMilliseconds = 10;

}  // namespace

bool FolderLock::TryTaking(bool* held, std::string* why) {
  // By its long name, as every file is opened on Windows.
  const std::wstring name = SystemPath(L"tarvelin.lock");
  // A leftover of ours is removed once, and the lock tried again; an empty
  // one being made is looked at again for a while.
  int leftovers_removed = 0;
  for (int looks = 0; leftovers_removed < 2; ++looks) {
    // Made new, never over a file that is there. Held sharing its reading
    // alone: no second run can make it until the first handle closes, and
    // then the file goes (also when the process is ended from outside); a
    // run that finds it can read the mark.
    const HANDLE file =
        CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                    FILE_SHARE_READ, nullptr, CREATE_NEW,
                    FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      handle_.Reset(reinterpret_cast<std::intptr_t>(file));
      DWORD written = 0;
      // Where the mark cannot be written, the lock holds all the same: an
      // empty lock that is held is one being made.
      WriteFile(file, kLockFileMark.data(),
                static_cast<DWORD>(kLockFileMark.size()), &written, nullptr);
      return true;
    }
    LockLook look;
    look.create_error = GetLastError();
    if (look.create_error == ERROR_FILE_EXISTS ||
        look.create_error == ERROR_ALREADY_EXISTS) {
      LookAtLockFile(name, &look);
    } else {
      look.attributes = GetFileAttributesW(name.c_str());
      look.attributes_error =
          look.attributes == INVALID_FILE_ATTRIBUTES ? GetLastError() : 0;
    }
    switch (ReadLockRefusal(look)) {
      case LockRefusal::kHeld:
        *held = true;
        return false;
      case LockRefusal::kOwnLeftover:
        DeleteFileW(name.c_str());
        ++leftovers_removed;
        continue;
      case LockRefusal::kDirectory:
        *why = "tarvelin.lock is a directory";
        break;
      case LockRefusal::kReadOnly:
        *why = "tarvelin.lock is read-only";
        break;
      case LockRefusal::kNotOurs:
        *why = "tarvelin.lock is a file tarvelin did not make";
        break;
      case LockRefusal::kBeingMade:
        if (looks < kBeingMadeLooks) {
          Sleep(kBeingMadeWaitMilliseconds);
          continue;
        }
        // So for too long: not a run's. Held, or refused in the system's
        // words.
        if (!HeldOpenByAnother(look.delete_error) &&
            (look.read_error != 0 || look.delete_error != 0)) {
          *why = SystemErrorMessage(look.read_error != 0 ? look.read_error
                                                         : look.delete_error);
          break;
        }
        [[fallthrough]];
      case LockRefusal::kHeldByAnother:
        *why = "tarvelin.lock is open in another program";
        break;
      case LockRefusal::kOther:
        *why = SystemErrorMessage(look.read_error != 0     ? look.read_error
                                  : look.delete_error != 0 ? look.delete_error
                                                           : look.create_error);
        break;
    }
    *held = false;
    return false;
  }
  // Still there after its removal: someone else's to judge.
  *held = false;
  *why = "tarvelin.lock cannot be removed";
  return false;
}
