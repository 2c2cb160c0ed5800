// The folder lock on Windows: a hidden file, opened without sharing, that
// goes with its handle.
#include <windows.h>

#include <cstdint>
#include <string>

#include "folder_lock.h"
#include "system_error.h"
#include "system_path.h"
#include "windows_rules.h"

bool FolderLock::TryTaking(bool* held, std::string* why) {
  // By its long name, as every file is opened on Windows.
  const std::wstring name = SystemPath(L"tarvelin.lock");
  // Opened without sharing: a second opener is refused until the first
  // handle closes, and then the file goes (also when the process is ended
  // from outside).
  const HANDLE file = CreateFileW(
      name.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr,
      OPEN_ALWAYS, FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    handle_.Reset(reinterpret_cast<std::intptr_t>(file));
    return true;
  }
  const DWORD error = GetLastError();
  const DWORD attributes = GetFileAttributesW(name.c_str());
  const DWORD attributes_error =
      attributes == INVALID_FILE_ATTRIBUTES ? GetLastError() : 0;
  switch (ReadLockRefusal(error, attributes, attributes_error)) {
    case LockRefusal::kHeld:
      *held = true;
      return false;
    case LockRefusal::kDirectory:
      *why = "tarvelin.lock is a directory";
      break;
    case LockRefusal::kReadOnly:
      *why = "tarvelin.lock is read-only";
      break;
    case LockRefusal::kOther:
      *why = SystemErrorMessage(error);
      break;
  }
  *held = false;
  return false;
}
