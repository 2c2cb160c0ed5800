// The staged script and the archive's name on Windows, by their long names,
// as every file of the run.
#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

#include "loadout.h"
#include "staging.h"
#include "system_error.h"
#include "system_path.h"

namespace fs = std::filesystem;

NameLeadsTo LookAtName(const fs::path& path) {
  const DWORD attributes = GetFileAttributesW(SystemPath(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    return NameLeadsTo::kUnknown;
  }
  return (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0
             ? NameLeadsTo::kNotAFile
             : NameLeadsTo::kFile;
}

bool CreateStagingDirectory(std::string* why) {
  if (CreateDirectoryW(SystemPath(kStagingDirectory).c_str(), nullptr) == 0) {
    const DWORD error = GetLastError();
    if (error != ERROR_ALREADY_EXISTS) {
      *why = std::string("cannot create ") + kStagingDirectory + ": " +
             SystemErrorMessage(error);
      return false;
    }
  }
  return true;
}

void TidyEarlierScript() {
  // Names that differ only in case name one file here. It is the one file in
  // maps that is ours, so it goes first (a rename that changes only the case
  // is no rename to Wine). The file cannot be written over while hidden or
  // system.
  const std::wstring script = SystemPath(kScriptPath);
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileW(script.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    return;
  }
  FindClose(search);
  const std::wstring on_disk = found.cFileName;
  const DWORD attributes = found.dwFileAttributes;
  const DWORD left_out = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
  const bool file = (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  if (file && on_disk != fs::path(kScriptName).wstring()) {
    DeleteFileW(SystemPath(fs::path(kStagingDirectory) / on_disk).c_str());
  } else if (file && (attributes & left_out) != 0) {
    const DWORD kept = attributes & ~left_out;
    SetFileAttributesW(script.c_str(),
                       kept != 0 ? kept : FILE_ATTRIBUTE_NORMAL);
  }
}

void RemoveStagedScript(std::vector<std::string>* notes) {
  if (DeleteFileW(SystemPath(kScriptPath).c_str()) == 0) {
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
      notes->push_back(std::string("cannot remove ") + kScriptPath + ": " +
                       SystemErrorMessage(error));
      return;
    }
  }
  // Only an empty `maps` goes: Windows refuses to remove one that holds
  // anything.
  const std::wstring maps = SystemPath(kStagingDirectory);
  const DWORD attributes = GetFileAttributesW(maps.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES ||
      (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
      RemoveDirectoryW(maps.c_str()) != 0) {
    return;
  }
  const DWORD error = GetLastError();
  if (error != ERROR_DIR_NOT_EMPTY && error != ERROR_FILE_NOT_FOUND &&
      error != ERROR_PATH_NOT_FOUND) {
    notes->push_back(std::string("cannot remove ") + kStagingDirectory + ": " +
                     SystemErrorMessage(error));
  }
}

void RemoveZipTemporaryFile(const std::string& /*name*/) {}
