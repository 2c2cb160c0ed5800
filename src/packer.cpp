// The archive without zip: lists `maps`, reads its files, writes the new
// archive to a temporary file and puts it in place of the old one.
#include "packer.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "loadout.h"
#include "zip_archive.h"

#ifdef _WIN32
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

// What a new entry needs to know of a file or directory on disk.
struct FileFacts {
  std::tm modified{};
  std::uint16_t version_made_by = 0;
  std::uint32_t external_attributes = 0;
};

#ifdef _WIN32
std::string SystemMessage(DWORD error) {
  char* text = nullptr;
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
          FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string message =
      length > 0 ? std::string(text, length) : "error " + std::to_string(error);
  LocalFree(text);
  while (!message.empty() &&
         (message.back() == '\n' || message.back() == '\r' ||
          message.back() == '.' || message.back() == ' ')) {
    message.pop_back();
  }
  return message;
}
#endif

#ifdef _WIN32
bool ReadFileFacts(const fs::path& path, FileFacts* facts, std::string* why) {
  struct _stat64 status {};
  if (_wstat64(path.c_str(), &status) != 0) {
    *why = std::strerror(errno);
    return false;
  }
  const __time64_t modified = status.st_mtime;
  if (_localtime64_s(&facts->modified, &modified) != 0) {
    facts->modified = std::tm{};  // before 1980 as far as zip is concerned
  }
  // MS-DOS host: the attribute byte, directory or archive.
  facts->version_made_by = 20;
  facts->external_attributes = (status.st_mode & S_IFDIR) != 0 ? 0x10 : 0x20;
  return true;
}
#else
bool ReadFileFacts(const fs::path& path, FileFacts* facts, std::string* why) {
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) {
    *why = std::strerror(errno);
    return false;
  }
  if (localtime_r(&status.st_mtime, &facts->modified) == nullptr) {
    facts->modified = std::tm{};  // before 1980 as far as zip is concerned
  }
  // Unix host, zip format version 3.0: the mode in the high half, and the
  // MS-DOS directory bit for readers that look only there.
  facts->version_made_by = 3 << 8 | 30;
  facts->external_attributes =
      static_cast<std::uint32_t>(status.st_mode & 0xFFFF) << 16 |
      (S_ISDIR(status.st_mode) ? 0x10 : 0);
  return true;
}
#endif

// The new archive while it is written, beside the old one.
struct TemporaryFile {
  fs::path path;
#ifdef _WIN32
  HANDLE handle = INVALID_HANDLE_VALUE;
#else
  int descriptor = -1;
#endif
};

#ifdef _WIN32
// Creates `path`, which must not exist yet (`name_taken` says if it did).
bool CreateTemporary(const fs::path& path, unsigned /*mode*/,
                     TemporaryFile* file, bool* name_taken, std::string* why) {
  file->path = path;
  file->handle = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr,
                             CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file->handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    *name_taken = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
    *why = SystemMessage(error);
    return false;
  }
  return true;
}
#else
// Created with `mode` at most, so the archive's bytes are never readable by
// more people than the old archive's were, not even for a moment.
bool CreateTemporary(const fs::path& path, unsigned mode, TemporaryFile* file,
                     bool* name_taken, std::string* why) {
  file->path = path;
  file->descriptor = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                          static_cast<mode_t>(mode));
  if (file->descriptor == -1) {
    *name_taken = errno == EEXIST;
    *why = std::strerror(errno);
    return false;
  }
  return true;
}
#endif

#ifdef _WIN32
bool WriteAll(TemporaryFile* file, const std::string& bytes, std::string* why) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    const DWORD piece =
        static_cast<DWORD>(std::min<std::size_t>(bytes.size() - at, 1 << 20));
    DWORD done = 0;
    if (WriteFile(file->handle, bytes.data() + at, piece, &done, nullptr) ==
            0 ||
        done != piece) {
      *why = SystemMessage(GetLastError());
      return false;
    }
    at += done;
  }
  return true;
}
#else
bool WriteAll(TemporaryFile* file, const std::string& bytes, std::string* why) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    const ssize_t done =
        write(file->descriptor, bytes.data() + at, bytes.size() - at);
    if (done > 0) {
      at += static_cast<std::size_t>(done);
    } else if (done == 0 || errno != EINTR) {
      *why = std::strerror(done == 0 ? EIO : errno);
      return false;
    }
  }
  return true;
}
#endif

#ifdef _WIN32
// Flushes the file to the disk and closes it. Attributes (read-only) are
// given only once it has replaced the old archive: Windows refuses to
// replace a read-only file, and to delete one.
bool FinishTemporary(TemporaryFile* file, unsigned /*mode*/, std::string* why) {
  bool finished = FlushFileBuffers(file->handle) != 0;
  if (!finished) {
    *why = SystemMessage(GetLastError());
  }
  if (CloseHandle(file->handle) == 0 && finished) {
    *why = SystemMessage(GetLastError());
    finished = false;
  }
  file->handle = INVALID_HANDLE_VALUE;
  return finished;
}
#else
// Gives the file its final `mode`, flushes it to the disk and closes it.
bool FinishTemporary(TemporaryFile* file, unsigned mode, std::string* why) {
  bool finished = fchmod(file->descriptor, static_cast<mode_t>(mode)) == 0 &&
                  fsync(file->descriptor) == 0;
  if (!finished) {
    *why = std::strerror(errno);
  }
  if (close(file->descriptor) != 0 && finished) {
    *why = std::strerror(errno);
    finished = false;
  }
  file->descriptor = -1;
  return finished;
}
#endif

#ifdef _WIN32
// Closes and deletes the file, whatever its attributes.
void DiscardTemporary(TemporaryFile* file) {
  if (file->handle != INVALID_HANDLE_VALUE) {
    CloseHandle(file->handle);
    file->handle = INVALID_HANDLE_VALUE;
  }
  SetFileAttributesW(file->path.c_str(), FILE_ATTRIBUTE_NORMAL);
  DeleteFileW(file->path.c_str());
}
#else
void DiscardTemporary(TemporaryFile* file) {
  if (file->descriptor != -1) {
    close(file->descriptor);
    file->descriptor = -1;
  }
  unlink(file->path.c_str());
}
#endif

#ifdef _WIN32
// Puts `from` in the place of `to`, flushed through to the disk. A read-only
// `to` is made writable for the move and the result read-only again; if the
// move fails, `to` gets its attribute back.
bool PutInPlace(const fs::path& from, const fs::path& to, std::string* why) {
  const DWORD attributes = GetFileAttributesW(to.c_str());
  const bool read_only = attributes != INVALID_FILE_ATTRIBUTES &&
                         (attributes & FILE_ATTRIBUTE_READONLY) != 0;
  if (read_only &&
      SetFileAttributesW(
          to.c_str(),
          attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY)) == 0) {
    *why = "cannot make the read-only " + to.string() +
           " writable to update it: " + SystemMessage(GetLastError());
    return false;
  }
  if (MoveFileExW(from.c_str(), to.c_str(),
                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0) {
    *why = "cannot rename " + from.string() + " to " + to.string() + ": " +
           SystemMessage(GetLastError());
    if (read_only) {
      SetFileAttributesW(to.c_str(), attributes);
    }
    return false;
  }
  if (read_only) {
    const DWORD now = GetFileAttributesW(to.c_str());
    SetFileAttributesW(to.c_str(), (now != INVALID_FILE_ATTRIBUTES ? now : 0) |
                                       FILE_ATTRIBUTE_READONLY);
  }
  return true;
}
#else
// Renames `from` over `to`, then flushes the directory, so that after a power
// loss the new archive is there before the script it holds is deleted.
bool PutInPlace(const fs::path& from, const fs::path& to, std::string* why) {
  if (std::rename(from.c_str(), to.c_str()) != 0) {
    *why = "cannot rename " + from.string() + " to " + to.string() + ": " +
           std::strerror(errno);
    return false;
  }
  const fs::path parent = to.parent_path();
  const int directory = open(parent.empty() ? "." : parent.c_str(),
                             O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  bool synced = directory != -1 && fsync(directory) == 0;
  if (!synced) {
    *why = "cannot flush the directory of " + to.string() +
           " to the disk after renaming " + from.string() +
           " to it: " + std::strerror(errno);
  }
  if (directory != -1) {
    close(directory);
  }
  return synced;
}
#endif

#ifdef _WIN32
// Permissions are Windows attributes there, handled by PutInPlace.
unsigned CreationMode(const fs::file_status&, bool) { return 0; }
unsigned FinalMode(const fs::file_status&, bool) { return 0; }
#else
// Never wider than 0600, nor than the old archive's mode.
unsigned CreationMode(const fs::file_status& old, bool exists) {
  const auto old_mode = static_cast<unsigned>(old.permissions());
  return exists ? (old_mode & 0600U) : 0600U;
}

// The old archive's mode, as zip keeps it; for a new one, what creating a
// file would give it.
unsigned FinalMode(const fs::file_status& old, bool exists) {
  if (exists) {
    return static_cast<unsigned>(old.permissions()) & 07777U;
  }
  const mode_t mask = umask(0);
  umask(mask);
  return 0666U & ~static_cast<unsigned>(mask);
}
#endif

// The largest archive without zip64: 4 GiB, its end record and comment.
constexpr std::uintmax_t kLargestArchive = 0xFFFFFFFFull + 22 + 0xFFFF;

bool ReadWholeFile(const fs::path& path, std::string* bytes, std::string* why) {
  errno = 0;
  std::ifstream file(path, std::ios_base::binary);
  if (!file.is_open()) {
    *why = errno != 0 ? std::strerror(errno) : "cannot open it";
    return false;
  }
  bytes->assign(std::istreambuf_iterator<char>(file),
                std::istreambuf_iterator<char>());
  if (file.bad()) {
    *why = "cannot read it";
    return false;
  }
  return true;
}

// The entry for one file or directory below (or at) `maps`.
bool DescribeEntry(const fs::path& path, const std::string& name,
                   bool directory, std::vector<ZipInput>* inputs,
                   std::string* why) {
  FileFacts facts;
  ZipInput input;
  input.name = name;
  if (!ReadFileFacts(path, &facts, why) ||
      (!directory && !ReadWholeFile(path, &input.data, why))) {
    *why = "cannot read " + path.generic_u8string() + ": " + *why;
    return false;
  }
  ToDosDateTime(facts.modified, &input.dos_date, &input.dos_time);
  input.version_made_by = facts.version_made_by;
  input.external_attributes = facts.external_attributes;
  inputs->push_back(std::move(input));
  return true;
}

// Everything under `maps` as zip -r takes it: the directory itself, every
// file and directory below it, dot files included. A link to a file is
// stored as that file; a link to a directory is not followed, so a link back
// up cannot loop.
bool ListStagingDirectory(std::vector<ZipInput>* inputs, std::string* why) {
  const fs::path root = kStagingDirectory;
  if (!DescribeEntry(root, std::string(kStagingDirectory) + "/", true, inputs,
                     why)) {
    return false;
  }
  std::error_code error;
  fs::recursive_directory_iterator walk(root, error);
  std::vector<std::pair<std::string, fs::path>> found;
  for (; !error && walk != fs::recursive_directory_iterator();
       walk.increment(error)) {
    const fs::path& path = walk->path();
    const fs::file_status own = walk->symlink_status(error);
    if (error) {
      break;
    }
    bool directory = fs::is_directory(own);
    if (fs::is_symlink(own)) {
      const fs::file_status target = fs::status(path, error);
      error.clear();  // a dangling link is passed over
      if (!fs::is_regular_file(target)) {
        continue;
      }
      directory = false;
    } else if (!directory && !fs::is_regular_file(own)) {
      continue;  // sockets, pipes and devices are not files to pack
    }
    // Names relative to the current directory, '/'-separated, in UTF-8.
    std::string name = path.generic_u8string();
    if (directory) {
      name += '/';
    }
    found.emplace_back(std::move(name), path);
  }
  if (error) {
    *why = "cannot read " +
           (walk == fs::recursive_directory_iterator()
                ? root.generic_u8string()
                : walk->path().generic_u8string()) +
           ": " + error.message();
    return false;
  }
  // A directory's name is a prefix of everything in it, so it sorts first.
  std::sort(found.begin(), found.end());
  for (const auto& [name, path] : found) {
    if (!DescribeEntry(path, name, name.back() == '/', inputs, why)) {
      return false;
    }
  }
  return true;
}

// The names tried in turn for the new archive beside the old one.
fs::path TemporaryArchivePath(unsigned attempt) {
  return fs::path(std::string(kArchivePath) + ".tmp" + std::to_string(attempt));
}

}  // namespace

bool PackWithoutZip(std::string* why) {
  std::vector<ZipInput> inputs;
  if (!ListStagingDirectory(&inputs, why)) {
    return false;
  }
  const fs::path archive = kArchivePath;
  std::error_code error;
  const fs::file_status status = fs::status(archive, error);
  // Only "no such file" means there is no archive yet; any other error (no
  // permission, a link loop, a failing disk) must not let a new archive
  // take the place of one that could not be looked at.
  if (error && error != std::errc::no_such_file_or_directory) {
    *why = "cannot read " + archive.string() + ": " + error.message();
    return false;
  }
  const bool exists = !error;
  std::string existing;
  if (exists) {
    const std::uintmax_t size = fs::file_size(archive, error);
    if (!fs::is_regular_file(status) || error) {
      *why = "the existing " + archive.string() + " is not a file";
      return false;
    }
    if (size > kLargestArchive) {
      *why = "the existing " + archive.string() +
             " is larger than 4 GiB (zip64), not supported";
      return false;
    }
    if (!ReadWholeFile(archive, &existing, why)) {
      *why = "cannot read the existing " + archive.string() + ": " + *why;
      return false;
    }
  }
  std::string bytes;
  if (!UpdateZipArchive(exists ? &existing : nullptr, inputs, &bytes, why)) {
    *why = (exists ? "the existing " + archive.string() +
                         " cannot be read as a zip archive: "
                   : std::string("cannot make the archive: ")) +
           *why;
    return false;
  }
  existing.clear();
  existing.shrink_to_fit();

  TemporaryFile temporary;
  bool created = false;
  for (unsigned attempt = 0; attempt < 100 && !created; ++attempt) {
    bool name_taken = false;
    created = CreateTemporary(TemporaryArchivePath(attempt),
                              CreationMode(status, exists), &temporary,
                              &name_taken, why);
    if (!created && !name_taken) {
      *why = "cannot write " + temporary.path.string() + ": " + *why;
      return false;
    }
  }
  if (!created) {
    *why = "no free name for a temporary archive beside " + archive.string();
    return false;
  }
  if (!WriteAll(&temporary, bytes, why) ||
      !FinishTemporary(&temporary, FinalMode(status, exists), why)) {
    DiscardTemporary(&temporary);
    *why = "cannot write " + temporary.path.string() + ": " + *why;
    return false;
  }
  if (!PutInPlace(temporary.path, archive, why)) {
    DiscardTemporary(&temporary);
    return false;
  }
  return true;
}
