// Where the archive is on Windows: what the system answers of each name,
// judged by FindArchive.
#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "archive_place.h"
#include "files.h"
#include "files_win32.h"
#include "system_error.h"
#include "system_path.h"

namespace fs = std::filesystem;

namespace {

// What Windows answers of `name` (see ArchiveLook): its attributes and, for
// a reparse point, the file it leads to, or, where that is nothing, the
// reparse point's own data.
ArchiveLook AskWindowsAbout(const std::wstring& name) {
  ArchiveLook look;
  const std::wstring system_name = SystemPath(name);
  look.attributes = GetFileAttributesW(system_name.c_str());
  look.error = look.attributes == INVALID_FILE_ATTRIBUTES ? GetLastError() : 0;
  if (look.error != 0 ||
      (look.attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    return look;
  }
  BY_HANDLE_FILE_INFORMATION data{};
  const auto final_name = [&look](HANDLE file) {
    DWORD error = ERROR_FILENAME_EXCED_RANGE;  // where it keeps growing
    const auto call = [file, &error](wchar_t* buffer, std::uint32_t size) {
      const DWORD length =
          GetFinalPathNameByHandleW(file, buffer, size, FILE_NAME_NORMALIZED);
      if (length == 0) {
        error = GetLastError();
      }
      return static_cast<std::uint32_t>(length);
    };
    return ReadGrowingName(call, &look.final_name) ? 0 : error;
  };
  bool opened = false;
  DWORD error = 0;
  if (ReadHandleInformation(name, FILE_FLAG_BACKUP_SEMANTICS, &data, final_name,
                            &opened, &error)) {
    look.target_attributes = data.dwFileAttributes;
    return look;
  }
  look.target_error = error;
  if (opened ||
      (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND)) {
    return look;
  }
  // Where the link leads, read from the link itself.
  const auto reparse_data = [&look](HANDLE link) {
    look.reparse_data.assign(MAXIMUM_REPARSE_DATA_BUFFER_SIZE, '\0');
    DWORD length = 0;
    const bool read =
        DeviceIoControl(link, FSCTL_GET_REPARSE_POINT, nullptr, 0,
                        &look.reparse_data[0],
                        static_cast<DWORD>(look.reparse_data.size()), &length,
                        nullptr) != 0;
    look.reparse_data.resize(read ? length : 0);
    return read ? 0 : GetLastError();
  };
  if (!ReadHandleInformation(
          name, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
          &data, reparse_data, nullptr, &error)) {
    look.reparse_error = error;
  }
  return look;
}

}  // namespace

bool LocateArchive(const fs::path& archive, fs::path* target, bool* exists,
                   fs::file_status* status, std::string* why) {
  const ArchivePlace place = FindArchive(archive.native(), AskWindowsAbout);
  if (place.kind == ArchivePlace::Kind::kFailed) {
    return CannotRead(archive, SystemErrorMessage(place.error), why);
  }
  *target = place.name;
  *exists = place.kind != ArchivePlace::Kind::kNone;
  if (*exists) {
    *status = fs::file_status(place.kind == ArchivePlace::Kind::kDirectory
                                  ? fs::file_type::directory
                                  : fs::file_type::regular);
  }
  return true;
}
