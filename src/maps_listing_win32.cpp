// Listing `maps` and reading each entry's facts on Windows: FindFirstFileExW
// by long names, and the file opened by name (ReadHandleInformation).
#include <windows.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "files.h"
#include "files_win32.h"
#include "maps_listing.h"
#include "system_error.h"
#include "system_path.h"
#include "utf8.h"
#include "zip_format.h"
#include "zip_writer.h"

namespace fs = std::filesystem;

namespace {

std::int64_t UnixSeconds(const FILETIME& time) {
  const std::uint64_t ticks =
      (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) |
      time.dwLowDateTime;
  // 100 ns ticks since 1601-01-01; 11644473600 s from then to 1970.
  return static_cast<std::int64_t>(ticks / 10000000) - 11644473600LL;
}

// What a link listed at `path` leads to: its attributes, or
// INVALID_FILE_ATTRIBUTES where it leads nowhere (to nothing, or round in
// a loop of links). Other failures are reported.
bool ReadLinkTarget(const fs::path& path, std::uint32_t* attributes,
                    std::string* why) {
  BY_HANDLE_FILE_INFORMATION data{};
  DWORD error = 0;
  const bool known = ReadHandleInformation(path, FILE_FLAG_BACKUP_SEMANTICS,
                                           &data, nullptr, nullptr, &error);
  *attributes = known ? data.dwFileAttributes : INVALID_FILE_ATTRIBUTES;
  if (known || error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
      error == ERROR_CANT_RESOLVE_FILENAME || error == ERROR_INVALID_NAME) {
    return true;
  }
  return CannotRead(path, SystemErrorMessage(error), why);
}

}  // namespace

// The MS-DOS host and the attributes zip on Windows keeps: read-only,
// hidden, system, directory, archive; the times with the creation time.
bool ReadFileFacts(const fs::path& path, ZipInput* input, std::uint64_t* size,
                   FileIdentity* identity, std::string* why) {
  BY_HANDLE_FILE_INFORMATION data{};
  DWORD error = 0;
  const bool known = ReadHandleInformation(path, FILE_FLAG_BACKUP_SEMANTICS,
                                           &data, nullptr, nullptr, &error);
  if (!known) {
    return CannotRead(path, SystemErrorMessage(error), why);
  }
  *identity = IdentityOf(data);
  input->has_unix_times = true;
  input->modified = UnixSeconds(data.ftLastWriteTime);
  input->accessed = UnixSeconds(data.ftLastAccessTime);
  input->has_creation_time = true;
  input->created = UnixSeconds(data.ftCreationTime);
  const __time64_t modified = input->modified;
  std::tm local{};  // before 1980 as far as zip is concerned, if unknown
  if (_localtime64_s(&local, &modified) != 0) {
    local = std::tm{};
  }
  ToDosDateTime(local, &input->dos_date, &input->dos_time);
  const bool directory =
      (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  *size = directory ? 0
                    : (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) |
                          data.nFileSizeLow;
  input->version_made_by = 30;
  input->external_attributes =
      data.dwFileAttributes &
      (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
       FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_ARCHIVE);
  return true;
}

// Listed with FindFirstFileExW, by long names, so that no MAX_PATH applies
// and names ending in a dot or a space are found as they are; names made
// UTF-8, as the archive stores them. A name that is no valid UTF-16 cannot
// be stored, and fails the listing.
bool ListDirectory(const fs::path& directory, const std::string& name,
                   Ancestors* ancestors, std::vector<std::string>* found,
                   std::vector<std::string>* zip_lines,
                   std::vector<std::string>* notes, std::string* why) {
  struct Listed {
    std::wstring name;
    DWORD attributes;
    DWORD reparse_tag;
  };
  std::vector<Listed> listed;
  WIN32_FIND_DATAW data{};
  const HANDLE search = FindFirstFileExW(
      (SystemPath(directory) + L"\\*").c_str(), FindExInfoBasic, &data,
      FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  DWORD error = search == INVALID_HANDLE_VALUE ? GetLastError() : 0;
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring_view own = data.cFileName;
      if (own != L"." && own != L"..") {
        // The reparse tag is there only for a reparse point.
        listed.push_back(
            {data.cFileName, data.dwFileAttributes,
             (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0
                 ? data.dwReserved0
                 : 0});
      }
    } while (FindNextFileW(search, &data) != 0);
    error = GetLastError();
    FindClose(search);
  }
  if (error != ERROR_NO_MORE_FILES && error != ERROR_FILE_NOT_FOUND) {
    return CannotRead(directory, SystemErrorMessage(error), why);
  }
  for (const Listed& entry : listed) {
    if (ZipLeavesOut(entry.attributes)) {
      continue;  // and a directory's contents with it
    }
    std::string own;
    if (!Utf16ToUtf8(std::u16string(entry.name.begin(), entry.name.end()),
                     &own)) {
      *why = "cannot pack " + name + own +
             ": its name is not valid Unicode, so it cannot be stored in the "
             "archive";
      return false;
    }
    const fs::path path = directory / entry.name;
    std::uint32_t target = entry.attributes;
    if ((entry.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
        !ReadLinkTarget(path, &target, why)) {
      return false;
    }
    switch (TakeListedAs(entry.attributes, entry.reparse_tag, target)) {
      case ListedAs::kPassedOver:
        break;
      case ListedAs::kFile:
        found->push_back(name + own);
        break;
      case ListedAs::kDirectory:
        if (!ListSubdirectory(path, name + own, ancestors, found, zip_lines,
                              notes, why)) {
          return false;
        }
        break;
    }
  }
  return true;
}
