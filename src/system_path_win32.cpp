// How a file's name is handed to the system on Windows: its long form
// against the current directory.
#include <windows.h>

#include <filesystem>
#include <string>

#include "system_path.h"

std::filesystem::path::string_type SystemPath(
    const std::filesystem::path& path) {
  std::wstring current(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        GetCurrentDirectoryW(static_cast<DWORD>(current.size()), &current[0]);
    if (length < current.size()) {
      current.resize(length);
      break;
    }
    current.resize(length);  // the size it needs, its end included
  }
  return WindowsLongForm(path.native(), current);
}
