// The archive without zip: lists `maps`, streams its files and the old
// archive's entries into a temporary archive beside the old one, checks it,
// and puts it in the old one's place.
#include "packer.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <exception>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "archive_file.h"
#include "files.h"
#include "loadout.h"
#include "system_path.h"
#include "utf8.h"
#include "zip_format.h"
#include "zip_reader.h"
#include "zip_writer.h"

#ifdef _WIN32
#include <sys/stat.h>
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace fs = std::filesystem;

namespace {

// The largest archive without zip64: 4 GiB, its end record and comment.
constexpr std::uintmax_t kLargestArchive =
    kMaxField + 1 + EndRecord::kFixedSize + kMaxCommentSize;

#ifdef _WIN32
std::int64_t UnixSeconds(const FILETIME& time) {
  const std::uint64_t ticks =
      (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) |
      time.dwLowDateTime;
  // 100 ns ticks since 1601-01-01; 11644473600 s from then to 1970.
  return static_cast<std::int64_t>(ticks / 10000000) - 11644473600LL;
}

// What the entry `input` takes from the file or directory at `path`, as zip
// on Windows stores it: the times, the MS-DOS host and the file's own
// attributes (read-only, hidden, system, directory, archive); and its size
// and identity. Through a link, of what it leads to, as zip reads it.
bool ReadFileFacts(const fs::path& path, ZipInput* input, std::uint64_t* size,
                   FileIdentity* identity, std::string* why) {
  BY_HANDLE_FILE_INFORMATION data{};
  DWORD error = 0;
  const bool known = ReadHandleInformation(path, FILE_FLAG_BACKUP_SEMANTICS,
                                           &data, nullptr, nullptr, &error);
  if (!known) {
    *why = "cannot read " + path.generic_u8string() + ": " +
           SystemErrorMessage(error);
    return false;
  }
  identity->known = true;
  identity->device = data.dwVolumeSerialNumber;
  identity->index = static_cast<std::uint64_t>(data.nFileIndexHigh) << 32 |
                    data.nFileIndexLow;
  input->has_unix_times = true;
  input->modified = UnixSeconds(data.ftLastWriteTime);
  input->accessed = UnixSeconds(data.ftLastAccessTime);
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
  input->external_attributes = data.dwFileAttributes & 0x37;
  return true;
}
#else
// What the entry `input` takes from the file or directory at `path`, as zip
// on Unix stores it: the times, the mode and the owner; and its size and
// identity.
bool ReadFileFacts(const fs::path& path, ZipInput* input, std::uint64_t* size,
                   FileIdentity* identity, std::string* why) {
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) {
    *why =
        "cannot read " + path.generic_u8string() + ": " + std::strerror(errno);
    return false;
  }
  identity->known = true;
  identity->device = static_cast<std::uint64_t>(status.st_dev);
  identity->index = static_cast<std::uint64_t>(status.st_ino);
  input->has_unix_times = true;
  input->modified = status.st_mtime;
  input->accessed = status.st_atime;
  std::tm local{};  // before 1980 as far as zip is concerned, if unknown
  if (localtime_r(&status.st_mtime, &local) == nullptr) {
    local = std::tm{};
  }
  ToDosDateTime(local, &input->dos_date, &input->dos_time);
  *size =
      S_ISDIR(status.st_mode) ? 0 : static_cast<std::uint64_t>(status.st_size);
  // Unix host, zip format version 3.0, as zip on Unix writes it.
  input->version_made_by = 3 << 8 | 30;
  input->external_attributes =
      UnixExternalAttributes(static_cast<std::uint32_t>(status.st_mode));
  input->has_unix_ids = true;
  input->uid = static_cast<std::uint32_t>(status.st_uid);
  input->gid = static_cast<std::uint32_t>(status.st_gid);
  return true;
}
#endif

// The entry for one file or directory below (or at) `maps`, named `name`
// ('/'-separated, a directory's ending in '/', the name as it is on disk:
// UTF-8 on Windows, the name's own bytes elsewhere); a file's bytes are read
// only when the archive is written. The archive itself (`archive`, the file
// sc_loadout.pk3 leads to) is left out, as zip leaves out its own archive.
bool DescribeEntry(std::string name, const FileIdentity& archive,
                   std::vector<ZipInput>* inputs,
                   std::deque<FileSource>* sources, std::string* why) {
  const bool directory = name.back() == '/';
  const fs::path path =
      fs::u8path(name.begin(), directory ? name.end() - 1 : name.end());
  ZipInput input;
  input.name = std::move(name);
  std::uint64_t size = 0;
  FileIdentity identity;
  if (!ReadFileFacts(path, &input, &size, &identity, why)) {
    return false;
  }
  if (!directory) {
    if (identity == archive) {
      return true;
    }
    sources->emplace_back(path, size, true, identity);
    input.source = &sources->back();
  }
  inputs->push_back(std::move(input));
  return true;
}

// The directories being listed, from `maps` down to the one at hand.
using Ancestors = std::vector<std::pair<FileIdentity, std::string>>;

bool ListDirectory(const fs::path& directory, const std::string& name,
                   Ancestors* ancestors, std::vector<std::string>* found,
                   std::vector<std::string>* notes, std::string* why);

// The directory `path` (entry name `entry`, without its '/') found while
// listing its parent: listed with all it holds, unless it leads back into a
// directory being listed, which would never end; that one is passed over
// with a line in `notes`.
bool ListSubdirectory(const fs::path& path, std::string entry,
                      Ancestors* ancestors, std::vector<std::string>* found,
                      std::vector<std::string>* notes, std::string* why) {
  // One gone since it was listed has no identity, and fails when listed.
  FileIdentity id;
  bool exists = false;
  if (!IdentifyFile(path, &id, &exists, why)) {
    return false;
  }
  const auto loop = std::find_if(
      ancestors->begin(), ancestors->end(),
      [&id](const auto& ancestor) { return ancestor.first == id; });
  if (loop != ancestors->end()) {
    notes->push_back(entry + " leads back into " +
                     loop->second.substr(0, loop->second.size() - 1) +
                     ", so it was passed over");
    return true;
  }
  entry += '/';
  found->push_back(entry);
  ancestors->emplace_back(id, entry);
  if (!ListDirectory(path, entry, ancestors, found, notes, why)) {
    return false;
  }
  ancestors->pop_back();
  return true;
}

#ifdef _WIN32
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
  *why = "cannot read " + path.generic_u8string() + ": " +
         SystemErrorMessage(error);
  return false;
}

// Lists what is in the directory `directory` (whose entry name is `name`,
// ending in '/') into `found`, and what is in each directory below it, as
// zip -r on Windows does: hidden and system files left out, a link or a
// junction taken as what it leads to (TakeListedAs), a directory one
// followed and its contents listed under the link's name, unless it leads
// back into a directory being listed; that one is passed over with a line
// in `notes`. Listed with FindFirstFileExW, by long names, so that no
// MAX_PATH applies and names ending in a dot or a space are found as they
// are.
bool ListDirectory(const fs::path& directory, const std::string& name,
                   Ancestors* ancestors, std::vector<std::string>* found,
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
    *why = "cannot read " + directory.generic_u8string() + ": " +
           SystemErrorMessage(error);
    return false;
  }
  for (const Listed& entry : listed) {
    if (ZipLeavesOut(entry.attributes)) {
      continue;  // and a directory's contents with it
    }
    std::string own;
    if (!WindowsNameInUtf8(std::u16string(entry.name.begin(), entry.name.end()),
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
        if (!ListSubdirectory(path, name + own, ancestors, found, notes, why)) {
          return false;
        }
        break;
    }
  }
  return true;
}
#else
// Lists what is in the directory `directory` (whose entry name is `name`,
// ending in '/') into `found`, and what is in each directory below it, as
// zip -r does: a link to a directory is followed and its contents listed
// under the link's name, unless it leads back into a directory being
// listed, which would never end; that one is passed over with a line in
// `notes`.
bool ListDirectory(const fs::path& directory, const std::string& name,
                   Ancestors* ancestors, std::vector<std::string>* found,
                   std::vector<std::string>* notes, std::string* why) {
  std::error_code error;
  fs::directory_iterator walk(directory, error);
  for (; !error && walk != fs::directory_iterator(); walk.increment(error)) {
    const fs::path& path = walk->path();
    const fs::file_status own = walk->symlink_status(error);
    if (error) {
      break;
    }
    bool is_directory = fs::is_directory(own);
    if (fs::is_symlink(own)) {
      const fs::file_status target = fs::status(path, error);
      if (error == std::errc::no_such_file_or_directory ||
          error == std::errc::too_many_symbolic_link_levels) {
        error.clear();
        continue;
      }
      if (error) {
        *why =
            "cannot read " + path.generic_u8string() + ": " + error.message();
        return false;
      }
      is_directory = fs::is_directory(target);
      if (!is_directory && !fs::is_regular_file(target)) {
        continue;
      }
    } else if (!is_directory && !fs::is_regular_file(own)) {
      continue;  // sockets, pipes and devices are not files to pack
    }
    // Names relative to the current directory, '/'-separated: UTF-8 on
    // Windows, the name's own bytes elsewhere.
    std::string entry = name + path.filename().u8string();
    if (!is_directory) {
      found->push_back(std::move(entry));
      continue;
    }
    if (!ListSubdirectory(path, std::move(entry), ancestors, found, notes,
                          why)) {
      return false;
    }
  }
  if (error) {
    *why =
        "cannot read " + directory.generic_u8string() + ": " + error.message();
    return false;
  }
  return true;
}

#endif

// Everything under `maps` as zip -r takes it: the directory itself, every
// file and directory below it, dot files included (on Windows, hidden and
// system ones left out as zip leaves them out). A link to a file is
// stored as that file, a link to a directory as that directory under the
// link's name; a link to nothing, or to itself, is passed over as zip
// passes it over, and so is a link back into a directory being listed
// (zip would follow that one until it is killed), with a line in `notes`.
bool ListStagingDirectory(std::vector<ZipInput>* inputs,
                          std::deque<FileSource>* sources,
                          std::vector<std::string>* notes, std::string* why) {
  const fs::path root = kStagingDirectory;
  const std::string root_name = std::string(kStagingDirectory) + "/";
  // What sc_loadout.pk3 leads to; one that cannot be looked at is reported
  // when the archive is read.
  FileIdentity archive;
  bool exists = false;
  std::string ignored;
  IdentifyFile(kArchivePath, &archive, &exists, &ignored);
  if (!DescribeEntry(root_name, archive, inputs, sources, why)) {
    return false;
  }
  Ancestors ancestors(1);
  ancestors[0].second = root_name;
  std::vector<std::string> found;
  if (!IdentifyFile(root, &ancestors[0].first, &exists, why) ||
      !ListDirectory(root, root_name, &ancestors, &found, notes, why)) {
    return false;
  }
  // As zip -r adds them: in the order the system lists each directory, a
  // directory's contents right after it.
  inputs->reserve(inputs->size() + found.size());
  for (std::string& name : found) {
    if (!DescribeEntry(std::move(name), archive, inputs, sources, why)) {
      return false;
    }
  }
  return true;
}

// Where the archive's bytes are: sc_loadout.pk3 itself, or, when that is a
// symbolic link, the file it leads to (which is updated, and the link stays).
// Only "no such file" means there is none yet; any other error (no
// permission, a link loop, a failing disk) is an error, so that no new
// archive takes the place of one that could not be looked at.
#ifdef _WIN32
// What Windows answers of `name` (see ArchiveLook).
ArchiveLook LookAtArchive(const std::wstring& name) {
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

bool LocateArchive(const fs::path& archive, fs::path* target, bool* exists,
                   fs::file_status* status, std::string* why) {
  const ArchivePlace place = FindArchive(archive.native(), LookAtArchive);
  if (place.kind == ArchivePlace::Kind::kFailed) {
    *why = "cannot read " + archive.string() + ": " +
           SystemErrorMessage(place.error);
    return false;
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
#else
bool LocateArchive(const fs::path& archive, fs::path* target, bool* exists,
                   fs::file_status* status, std::string* why) {
  *target = archive;
  std::error_code error;
  for (int links = 0; links < 40; ++links) {
    const fs::file_status own = fs::symlink_status(*target, error);
    if (error == std::errc::no_such_file_or_directory) {
      *exists = false;
      return true;
    }
    if (error) {
      break;
    }
    if (!fs::is_symlink(own)) {
      *status = fs::status(*target, error);
      if (error) {
        break;
      }
      *exists = true;
      return true;
    }
    const fs::path next = fs::read_symlink(*target, error);
    if (error) {
      break;
    }
    *target = next.is_absolute() ? next : target->parent_path() / next;
  }
  if (!error) {
    error = std::make_error_code(std::errc::too_many_symbolic_link_levels);
  }
  // The reason the system gives for the name itself, as a stat would.
  std::error_code direct;
  static_cast<void>(fs::status(archive, direct));
  *why = "cannot read " + archive.string() + ": " +
         (direct && direct != std::errc::no_such_file_or_directory
              ? direct.message()
              : error.message());
  return false;
}
#endif

}  // namespace

bool ZipLeavesOut(std::uint32_t attributes) {
  constexpr std::uint32_t kHidden = 0x2;  // FILE_ATTRIBUTE_HIDDEN
  constexpr std::uint32_t kSystem = 0x4;  // FILE_ATTRIBUTE_SYSTEM
  return (attributes & (kHidden | kSystem)) != 0;
}

bool WindowsNameInUtf8(std::u16string_view name, std::string* utf8) {
  return Utf16ToUtf8(name, utf8);
}

namespace {

// The name a symbolic link or a junction holds, from its reparse data (a
// REPARSE_DATA_BUFFER, little-endian), into `text`, and whether it is
// relative to the link's directory. False where the data is no such link's
// or does not hold a whole name: every length is checked against it.
bool LinkTextOf(std::string_view data, std::wstring* text, bool* relative) {
  constexpr std::uint32_t kSymbolicLink = 0xA000000C;  // IO_REPARSE_TAG_SYMLINK
  constexpr std::uint32_t kJunction = 0xA0000003;  // IO_REPARSE_TAG_MOUNT_POINT
  constexpr std::uint32_t kRelative = 1;           // SYMLINK_FLAG_RELATIVE
  std::uint32_t tag = 0;
  std::uint16_t length = 0;
  std::uint16_t reserved = 0;
  std::string_view body;
  std::uint16_t offset = 0;
  std::uint16_t size = 0;
  std::uint16_t print_offset = 0;
  std::uint16_t print_size = 0;
  std::uint32_t flags = 0;
  if (!GetFixed32(&data, &tag) || !GetFixed16(&data, &length) ||
      !GetFixed16(&data, &reserved) || !GetBytes(&data, length, &body) ||
      (tag != kSymbolicLink && tag != kJunction) ||
      !GetFixed16(&body, &offset) || !GetFixed16(&body, &size) ||
      !GetFixed16(&body, &print_offset) || !GetFixed16(&body, &print_size) ||
      (tag == kSymbolicLink && !GetFixed32(&body, &flags))) {
    return false;
  }
  // The names, UTF-16 units, `offset` bytes into what follows the fields.
  std::string_view name;
  if (size == 0 || size % 2 != 0 || !Fits(offset, size, body.size())) {
    return false;
  }
  body.remove_prefix(offset);
  static_cast<void>(GetBytes(&body, size, &name));
  text->clear();
  while (!name.empty()) {
    std::uint16_t unit = 0;
    static_cast<void>(GetFixed16(&name, &unit));
    text->push_back(static_cast<wchar_t>(unit));
  }
  *relative = tag == kSymbolicLink && (flags & kRelative) != 0;
  return true;
}

// Where the archive is, from what Windows answered of `name` (`look`); a
// link to nothing yet as kLink, with the name it holds.
ArchivePlace PlaceArchive(std::wstring_view name, const ArchiveLook& look) {
  constexpr std::uint32_t kFileNotFound = 2;  // ERROR_FILE_NOT_FOUND
  constexpr std::uint32_t kPathNotFound = 3;  // ERROR_PATH_NOT_FOUND
  constexpr std::uint32_t kDirectory = 0x10;  // FILE_ATTRIBUTE_DIRECTORY
  constexpr std::uint32_t kReparse = 0x400;   // FILE_ATTRIBUTE_REPARSE_POINT
  ArchivePlace place;
  place.name = name;
  const auto failed = [&place](std::uint32_t error) {
    place.kind = ArchivePlace::Kind::kFailed;
    place.error = error;
    return place;
  };
  if (look.error == kFileNotFound || look.error == kPathNotFound) {
    place.kind = ArchivePlace::Kind::kNone;
    return place;
  }
  if (look.error != 0) {
    return failed(look.error);
  }
  std::uint32_t taken = look.attributes;
  if ((look.attributes & kReparse) != 0) {
    if (look.target_error == kFileNotFound ||
        look.target_error == kPathNotFound) {
      // A link to nothing yet: the archive is made where it leads, and the
      // link stays, as on Linux.
      std::wstring text;
      bool relative = false;
      if (look.reparse_error != 0) {
        return failed(look.reparse_error);
      }
      if (!LinkTextOf(look.reparse_data, &text, &relative)) {
        return failed(look.target_error);
      }
      if (relative && text.front() != L'\\') {
        const std::size_t end = name.find_last_of(L"\\/");
        place.name = end == std::wstring_view::npos
                         ? text
                         : std::wstring(name.substr(0, end + 1)) + text;
      } else {
        place.name = WindowsPlainForm(text);
      }
      place.kind = ArchivePlace::Kind::kLink;
      return place;
    }
    if (look.target_error != 0) {
      return failed(look.target_error);
    }
    taken = look.target_attributes;
    place.name = WindowsPlainForm(look.final_name);
  }
  place.kind = (taken & kDirectory) != 0 ? ArchivePlace::Kind::kDirectory
                                         : ArchivePlace::Kind::kFile;
  return place;
}

}  // namespace

ArchivePlace FindArchive(
    std::wstring_view name,
    const std::function<ArchiveLook(const std::wstring&)>& look) {
  // ERROR_CANT_RESOLVE_FILENAME, what Windows says of a loop of links.
  constexpr std::uint32_t kLinksWithoutEnd = 1921;
  ArchivePlace place;
  place.name = name;
  for (int links = 0; links <= 40; ++links) {
    place = PlaceArchive(place.name, look(place.name));
    if (place.kind != ArchivePlace::Kind::kLink) {
      return place;
    }
  }
  place.kind = ArchivePlace::Kind::kFailed;
  place.error = kLinksWithoutEnd;
  return place;
}

ListedAs TakeListedAs(std::uint32_t attributes, std::uint32_t reparse_tag,
                      std::uint32_t target_attributes) {
  constexpr std::uint32_t kDirectory = 0x10;  // FILE_ATTRIBUTE_DIRECTORY
  constexpr std::uint32_t kDevice = 0x40;     // FILE_ATTRIBUTE_DEVICE
  constexpr std::uint32_t kReparsePoint =
      0x400;  // FILE_ATTRIBUTE_REPARSE_POINT
  constexpr std::uint32_t kNowhere = 0xFFFFFFFF;  // INVALID_FILE_ATTRIBUTES
  constexpr std::uint32_t kSymbolicLink = 0xA000000C;  // IO_REPARSE_TAG_SYMLINK
  constexpr std::uint32_t kJunction = 0xA0000003;  // IO_REPARSE_TAG_MOUNT_POINT
  const bool link = (attributes & kReparsePoint) != 0 &&
                    (reparse_tag == kSymbolicLink || reparse_tag == kJunction);
  const std::uint32_t taken = link ? target_attributes : attributes;
  if (taken == kNowhere || (taken & kDevice) != 0) {
    return ListedAs::kPassedOver;
  }
  return (taken & kDirectory) != 0 ? ListedAs::kDirectory : ListedAs::kFile;
}

namespace {

// PackWithoutZip, which may throw: std::filesystem where a name cannot be
// spelt in this system's encoding, std::bad_alloc.
bool Pack(const ScriptWritten& script, std::ostream& out,
          std::vector<std::string>* notes, std::string* why) {
  std::vector<ZipInput> inputs;
  std::deque<FileSource> sources;  // never moved: the inputs point at them
  if (!ListStagingDirectory(&inputs, &sources, notes, why)) {
    return false;
  }
  const fs::path archive = kArchivePath;
  fs::path target;
  bool exists = false;
  fs::file_status status;
  if (!LocateArchive(archive, &target, &exists, &status, why)) {
    return false;
  }
  std::unique_ptr<FileSource> existing;
  ZipArchiveInfo info;
  std::uint64_t links = 1;
  if (exists) {
    std::uint64_t size = 0;
    std::string ignored;
    if (!fs::is_regular_file(status) || !FileSize(target, &size, &ignored)) {
      *why = "the existing " + archive.string() + " is not a file";
      return false;
    }
    if (size > kLargestArchive) {
      *why = Zip64Refusal(
          "the existing " + archive.string() + " is larger than 4 GiB", "; ",
          " (the game's archive readers do not read them)");
      return false;
    }
    // Through a link, the file it leads to: the same file, named as the
    // player knows it.
    if (!CountLinks(archive, &links, why)) {
      return false;
    }
    existing = std::make_unique<FileSource>(target, size, false);
    if (!ReadZipArchive(existing.get(), &info, why)) {
      *why = "the existing " + archive.string() +
             " cannot be read as a zip archive: " + *why;
      return false;
    }
  }
  // Sizes that would need zip64 are refused from the files' sizes, before
  // anything is read or written.
  if (!CheckZipLimits(exists ? &info : nullptr, inputs, why)) {
    *why = "cannot make the archive: " + *why;
    return false;
  }

  TemporaryArchive temporary;
  bool created = false;
  fs::path temporary_path;
  for (unsigned attempt = 0; attempt < 100 && !created; ++attempt) {
    bool name_taken = false;
    temporary_path = TemporaryArchivePath(target, attempt);
    created = temporary.Create(temporary_path, CreationMode(status, exists),
                               &name_taken, why);
    if (!created && !name_taken) {
      return false;
    }
  }
  if (!created) {
    *why = "no free name for a temporary archive beside " + target.string();
    return false;
  }
  // The script's entry as written, for the check below.
  bool script_written = false;
  std::uint32_t script_crc = 0;
  std::uint64_t script_size = 0;
  const auto report = [&](const ZipEntryResult& result) {
    if (result.name == kScriptPath) {
      script_written = true;
      script_crc = result.crc32;
      script_size = result.uncompressed_size;
    }
    out << ZipProgressLine(result) << '\n';
    out.flush();
  };
  if (!WriteZipArchive(existing.get(), exists ? &info : nullptr, inputs,
                       &temporary, report, why)) {
    *why = (exists ? "cannot update " : "cannot make ") + archive.string() +
           ": " + *why;
    return false;
  }
  existing.reset();
  if (!temporary.Finish(FinalMode(status, exists), why)) {
    return false;
  }
  // The script leaves maps only once the archive is seen to hold it: the
  // entry written for it holds the bytes this run wrote, whatever the file
  // holds now.
  if (!script_written || script_crc != script.crc32 ||
      script_size != script.size) {
    *why = std::string(
               "the new archive was not made as it should be: the "
               "archive does not hold ") +
           kScriptPath;
    return false;
  }
  if (links > 1) {
    // A rename would part the other names from the archive: its bytes are
    // written into the file itself, as zip does (not atomic). The temporary
    // file goes with `temporary`.
    return CopyInto(temporary_path, target, why);
  }
  if (!PutInPlace(temporary_path, target, why)) {
    return false;
  }
  temporary.Release();
  return true;
}

}  // namespace

bool PackWithoutZip(const ScriptWritten& script, std::ostream& out,
                    std::vector<std::string>* notes, std::string* why) {
  try {
    return Pack(script, out, notes, why);
  } catch (const std::exception& error) {
    // Names this system cannot spell, or no memory left.
    *why = error.what();
    return false;
  }
}
