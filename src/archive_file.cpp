// The archive's own file: written beside the old one and put in its place,
// flushed to the disk, its temporary file removed on every way out; each
// function's Windows and POSIX branches side by side.
#include "archive_file.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

#ifdef _WIN32

// Clears the read-only attribute of `path` if it has it: Windows refuses to
// replace or write a read-only file. `attributes` are the file's before, to
// be given back; `read_only` says whether there was anything to clear.
bool MakeWritable(const fs::path& path, DWORD* attributes, bool* read_only,
                  std::string* why) {
  const std::wstring name = SystemPath(path);
  *attributes = GetFileAttributesW(name.c_str());
  *read_only = *attributes != INVALID_FILE_ATTRIBUTES &&
               (*attributes & FILE_ATTRIBUTE_READONLY) != 0;
  if (*read_only &&
      SetFileAttributesW(
          name.c_str(),
          *attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY)) == 0) {
    *why = SystemErrorMessage(GetLastError());
    return false;
  }
  return true;
}
#endif

// Adds to the reason of a failure that befell `path` while it was written
// in place what that means.
bool Damaged(const fs::path& path, std::string* why) {
  *why += "; " + path.string() +
          " was being written in place, so it is damaged and the old archive "
          "is gone";
  return false;
}

bool CannotFlush(const fs::path& path, const std::string& reason,
                 std::string* why) {
  *why = "cannot flush " + path.string() + " to the disk: " + reason;
  return false;
}

}  // namespace

namespace {

// The temporary archive being written, for RemoveTemporaryArchiveNow: its
// name, and on Windows its handle (the file cannot be deleted while that is
// open). Set and cleared with the signals that read it held back.
#ifdef _WIN32
wchar_t g_temporary_name[32768] = {};  // the longest name Windows takes
volatile HANDLE g_temporary_handle = INVALID_HANDLE_VALUE;
#else
char g_temporary_name[4096] = {};
#endif
volatile std::sig_atomic_t g_temporary_registered = 0;

#ifndef _WIN32
// Holds back the signals that remove the temporary archive while the
// registration changes, so it is never half made.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t held;
    sigemptyset(&held);
    sigaddset(&held, SIGINT);
    sigaddset(&held, SIGTERM);
    sigaddset(&held, SIGHUP);
    sigprocmask(SIG_BLOCK, &held, &previous_);
  }
  ~SignalsHeld() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t previous_{};
};
#endif

void Unregister() {
  g_temporary_registered = 0;
#ifdef _WIN32
  g_temporary_handle = INVALID_HANDLE_VALUE;
#endif
}

}  // namespace

#ifdef _WIN32
void RemoveTemporaryArchiveNow() {
  if (g_temporary_registered == 0) {
    return;
  }
  g_temporary_registered = 0;
  const HANDLE handle = g_temporary_handle;
  if (handle != INVALID_HANDLE_VALUE) {
    g_temporary_handle = INVALID_HANDLE_VALUE;
    CloseHandle(handle);
  }
  SetFileAttributesW(g_temporary_name, FILE_ATTRIBUTE_NORMAL);
  DeleteFileW(g_temporary_name);
}
#else
void RemoveTemporaryArchiveNow() {
  if (g_temporary_registered == 0) {
    return;
  }
  g_temporary_registered = 0;
  unlink(g_temporary_name);
}
#endif

fs::path TemporaryArchivePath(const fs::path& target, unsigned attempt) {
  fs::path path = target;
  path += ".tmp" + std::to_string(attempt);
  return path;
}

#ifdef _WIN32
void RemoveStaleTemporaryArchives(const fs::path& archive) {
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    const std::wstring path =
        SystemPath(TemporaryArchivePath(archive, attempt));
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES ||
        (attributes &
         (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
      continue;
    }
    // A run that is writing it holds it open without sharing: then the
    // delete fails and the file stays.
    DeleteFileW(path.c_str());
  }
}
#else
void RemoveStaleTemporaryArchives(const fs::path& archive) {
  // One look at the directory, not a hundred at names.
  const fs::path parent =
      archive.parent_path().empty() ? fs::path(".") : archive.parent_path();
  const std::string prefix = archive.filename().string() + ".tmp";
  std::error_code error;
  for (fs::directory_iterator entry(parent, error), end; !error && entry != end;
       entry.increment(error)) {
    const std::string name = entry->path().filename().string();
    if (name.compare(0, prefix.size(), prefix) != 0) {
      continue;
    }
    const std::string number = name.substr(prefix.size());
    if (number.empty() || number.size() > 2 ||
        number.find_first_not_of("0123456789") != std::string::npos ||
        (number.size() > 1 && number[0] == '0')) {
      continue;
    }
    // A run that is writing it holds a lock on it; a file that cannot be
    // opened or locked is left alone.
    const int file = open(entry->path().c_str(),
                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (file == -1) {
      continue;
    }
    struct stat status {};
    if (fstat(file, &status) == 0 && S_ISREG(status.st_mode) &&
        flock(file, LOCK_EX | LOCK_NB) == 0) {
      unlink(entry->path().c_str());
    }
    close(file);
  }
}
#endif

bool TemporaryArchive::Create(const fs::path& path, unsigned mode,
                              bool* name_taken, std::string* why) {
#ifdef _WIN32
  static_cast<void>(mode);
  const std::wstring name = SystemPath(path);
  if (name.size() >= std::size(g_temporary_name)) {
    *name_taken = false;
    return CannotWrite(path, SystemErrorMessage(ERROR_FILENAME_EXCED_RANGE),
                       why);
  }
  const HANDLE file = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr,
                                  CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    *name_taken = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
    return CannotWrite(path, SystemErrorMessage(error), why);
  }
  Adopt(path, reinterpret_cast<std::intptr_t>(file));
  // A console control event ends the run on a thread of its own: it finds
  // the name and the handle to close.
  name.copy(g_temporary_name, name.size());
  g_temporary_name[name.size()] = L'\0';
  g_temporary_handle = file;
  g_temporary_registered = 1;
#else
  const std::string& name = path.native();
  if (name.size() >= sizeof g_temporary_name) {
    *name_taken = false;
    return CannotWrite(path, std::strerror(ENAMETOOLONG), why);
  }
  int file = -1;
  {
    // A signal between the creation and the registration would leave the
    // file behind: both happen with the signals held back.
    const SignalsHeld held;
    // Created with `mode` at most, so the archive's bytes are never
    // readable by more people than the old archive's were, not even for a
    // moment.
    file = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                static_cast<mode_t>(mode));
    if (file == -1) {
      const int error = errno;
      *name_taken = error == EEXIST;
      return CannotWrite(path, std::strerror(error), why);
    }
    name.copy(g_temporary_name, name.size());
    g_temporary_name[name.size()] = '\0';
    g_temporary_registered = 1;
  }
  Adopt(path, file);
  // Says to a later run that this file is being written, not left over
  // (RemoveStaleTemporaryArchives); where locks are not to be had, the
  // folder lock alone keeps other runs away.
  flock(file, LOCK_EX | LOCK_NB);
#endif
  ours_ = true;
  return true;
}

bool TemporaryArchive::Finish(unsigned mode, std::string* why) {
#ifdef _WIN32
  static_cast<void>(mode);
  // Closed below: a console control event must not close it again.
  g_temporary_handle = INVALID_HANDLE_VALUE;
#else
  if (fchmod(static_cast<int>(open_file()), static_cast<mode_t>(mode)) != 0) {
    const std::string reason = std::strerror(errno);
    Abandon();
    return CannotWrite(file_path(), reason, why);
  }
#endif
  return Close(why);
}

void TemporaryArchive::Discard() {
  if (ours_) {
    Unregister();  // before the file closes, for a signal not to race it
  }
  Abandon();
  if (!ours_) {
    return;
  }
  ours_ = false;
#ifdef _WIN32
  const std::wstring name = SystemPath(file_path());
  SetFileAttributesW(name.c_str(), FILE_ATTRIBUTE_NORMAL);
  DeleteFileW(name.c_str());
#else
  unlink(file_path().c_str());
#endif
}

void TemporaryArchive::Release() {
  Unregister();
  ours_ = false;
}

#ifdef _WIN32
// Permissions are Windows attributes there, handled by PutInPlace.
unsigned CreationMode(const fs::file_status& /*old*/, bool /*exists*/) {
  return 0;
}
unsigned FinalMode(const fs::file_status& /*old*/, bool /*exists*/) {
  return 0;
}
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

#ifdef _WIN32
namespace {

// Whether the file `name` can be opened for deletion now: no other program
// holds it without sharing that.
bool CanBeDeleted(const std::wstring& name) {
  const HANDLE file =
      CreateFileW(name.c_str(), DELETE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return false;
  }
  CloseHandle(file);
  return true;
}

}  // namespace

// Puts `from` in the place of `to`, flushed through to the disk. An existing
// `to` is replaced by ReplaceFileW, which gives the new file the old one's
// attributes, security descriptor, creation time and streams; where it
// fails (no old file, or a failure half-way, the old file deleted or renamed
// aside and the new one still under its own name), by MoveFileExW as before,
// whose failure is the one reported. The hidden and system attributes and
// the creation time are given again after either: MoveFileExW drops them,
// and so does Wine's ReplaceFileW. A read-only `to` is made writable for the
// replacement and the result read-only again; if it fails, `to` gets its
// attribute back.
bool PutInPlace(const fs::path& from, const fs::path& to, std::string* why) {
  const std::wstring to_name = SystemPath(to);
  const std::wstring from_name = SystemPath(from);
  WIN32_FILE_ATTRIBUTE_DATA old{};
  const bool exists =
      GetFileAttributesExW(to_name.c_str(), GetFileExInfoStandard, &old) != 0;
  DWORD attributes = 0;
  bool read_only = false;
  if (!MakeWritable(to, &attributes, &read_only, why)) {
    *why = "cannot make the read-only " + to.string() +
           " writable to update it: " + *why;
    return false;
  }
  // Not REPLACEFILE_WRITE_THROUGH: Windows documents it as not supported.
  // The new file was flushed before; the replacement is flushed below.
  // Tried only where the old file can be opened for deletion, as
  // ReplaceFileW must open it: where another program holds it without
  // sharing that, MoveFileExW says why (and Wine's ReplaceFileW would leave
  // a file of its own, rf*.tmp, behind).
  const bool replaced = exists && CanBeDeleted(to_name) &&
                        ReplaceFileW(to_name.c_str(), from_name.c_str(),
                                     nullptr, 0, nullptr, nullptr) != 0;
  if (!replaced &&
      MoveFileExW(from_name.c_str(), to_name.c_str(),
                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0) {
    *why = "cannot rename " + from.string() + " to " + to.string() + ": " +
           SystemErrorMessage(GetLastError());
    if (read_only) {
      SetFileAttributesW(to_name.c_str(), attributes);
    }
    return false;
  }
  if (!exists) {
    return true;
  }
  DWORD error = 0;
  const HANDLE file =
      CreateFileW(to_name.c_str(), GENERIC_WRITE | FILE_WRITE_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error = GetLastError();
  } else {
    SetFileTime(file, &old.ftCreationTime, nullptr, nullptr);
    if (replaced && FlushFileBuffers(file) == 0) {
      error = GetLastError();
    }
    CloseHandle(file);
  }
  const DWORD kept =
      old.dwFileAttributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                              FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
  const DWORD now = GetFileAttributesW(to_name.c_str());
  const DWORD wanted = (now != INVALID_FILE_ATTRIBUTES ? now : 0) | kept |
                       (read_only ? FILE_ATTRIBUTE_READONLY : 0);
  if (wanted != now) {
    SetFileAttributesW(to_name.c_str(), wanted);
  }
  // MoveFileExW wrote through; only ReplaceFileW's work waits for the flush.
  if (replaced && error != 0) {
    return CannotFlush(to, SystemErrorMessage(error), why);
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
bool CountLinks(const fs::path& path, std::uint64_t* links, std::string* why) {
  BY_HANDLE_FILE_INFORMATION information{};
  DWORD error = 0;
  const bool known = ReadHandleInformation(
      path, FILE_ATTRIBUTE_NORMAL, &information, nullptr, nullptr, &error);
  if (!known) {
    *why = "cannot read " + path.string() + ": " + SystemErrorMessage(error);
  }
  *links = known ? information.nNumberOfLinks : 0;
  return known;
}
#else
bool CountLinks(const fs::path& path, std::uint64_t* links, std::string* why) {
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) {
    *why = "cannot read " + path.string() + ": " + std::strerror(errno);
    return false;
  }
  *links = static_cast<std::uint64_t>(status.st_nlink);
  return true;
}
#endif

bool CopyInto(const fs::path& from, const fs::path& to, std::string* why) {
  std::uint64_t size = 0;
  if (!FileSize(from, &size, why)) {
    return CannotWrite(to, *why, why);
  }
#ifdef _WIN32
  // A read-only `to` is made writable for the copy and keeps its attribute.
  DWORD attributes = 0;
  bool read_only = false;
  if (!MakeWritable(to, &attributes, &read_only, why)) {
    return CannotWrite(to, *why, why);
  }
#endif
  FileSource source(from, size);
  FileSink sink;
  bool copied = sink.OpenExisting(to, why) && sink.Reserve(size, why);
  if (copied) {
    // From the first byte on, the old archive is being overwritten.
    copied = (sink.CopyFrom(&source, 0, size, why) &&
              sink.Truncate(size, why) && sink.Close(why)) ||
             Damaged(to, why);
  }
#ifdef _WIN32
  if (read_only) {
    SetFileAttributesW(SystemPath(to).c_str(), attributes);
  }
#endif
  return copied;
}

#ifdef _WIN32
bool SyncArchive(const fs::path& archive, bool* refused, std::string* why) {
  *refused = false;
  // Flushing needs a handle that may write; a read-only archive is one zip
  // did not write either.
  const std::wstring name = SystemPath(archive);
  const HANDLE file = CreateFileW(
      name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD error = 0;
  if (file == INVALID_HANDLE_VALUE) {
    error = GetLastError();
    const DWORD attributes = GetFileAttributesW(name.c_str());
    if (error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
      return true;
    }
  } else {
    if (FlushFileBuffers(file) == 0) {
      error = GetLastError();
    }
    CloseHandle(file);
    if (error == 0) {
      return true;
    }
  }
  *refused = FlushRefused(error);
  return CannotFlush(archive,
                     SystemErrorMessage(error) +
                         (*refused ? "; another program has it open" : ""),
                     why);
}
#else
bool SyncArchive(const fs::path& archive, bool* refused, std::string* why) {
  *refused = false;
  const fs::path parent = archive.parent_path();
  for (const fs::path& path :
       {archive, parent.empty() ? fs::path(".") : parent}) {
    const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file == -1 || fsync(file) != 0) {
      const int error = errno;
      if (file != -1) {
        close(file);
      }
      return CannotFlush(archive, std::strerror(error), why);
    }
    if (close(file) != 0) {
      return CannotFlush(archive, std::strerror(errno), why);
    }
  }
  return true;
}
#endif

void StartWritingArchiveOut(const fs::path& archive) {
#ifdef __linux__
  const int file = open(archive.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (file != -1) {
    sync_file_range(file, 0, 0, SYNC_FILE_RANGE_WRITE);
    close(file);
  }
#else
  static_cast<void>(archive);
#endif
}

bool FlushRefused(unsigned long error) {
  constexpr unsigned long kAccessDenied = 5;       // ERROR_ACCESS_DENIED
  constexpr unsigned long kSharingViolation = 32;  // ERROR_SHARING_VIOLATION
  constexpr unsigned long kLockViolation = 33;     // ERROR_LOCK_VIOLATION
  return error == kAccessDenied || error == kSharingViolation ||
         error == kLockViolation;
}
