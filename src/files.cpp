// Files on disk as the archive work needs them, each function's Windows and
// POSIX branches side by side.
#include "files.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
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
HANDLE AsHandle(std::intptr_t file) { return reinterpret_cast<HANDLE>(file); }

std::intptr_t FromHandle(HANDLE handle) {
  return reinterpret_cast<std::intptr_t>(handle);
}

std::string SystemMessage(DWORD error) { return SystemErrorMessage(error); }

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
    *why = SystemMessage(GetLastError());
    return false;
  }
  return true;
}
#endif

constexpr std::intptr_t kNoFile = -1;  // also INVALID_HANDLE_VALUE

// The reason for a failed write of `path`, whole.
bool CannotWrite(const fs::path& path, const std::string& reason,
                 std::string* why) {
  *why = "cannot write " + path.string() + ": " + reason;
  return false;
}

// Closes `*file`, if open, without a word: nothing was written through it,
// or what was is of no use any more.
void CloseQuietly(std::intptr_t* file) {
  if (*file == kNoFile) {
    return;
  }
#ifdef _WIN32
  CloseHandle(AsHandle(*file));
#else
  close(static_cast<int>(*file));
#endif
  *file = kNoFile;
}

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

#ifdef _WIN32
std::string SystemErrorMessage(unsigned long error) {
  // In UTF-8, as everything else the program says: the ANSI code page of
  // FormatMessageA would mix two encodings in one line.
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
          FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message;
  const int size = length > 0 ? WideCharToMultiByte(
                                    CP_UTF8, 0, text, static_cast<int>(length),
                                    nullptr, 0, nullptr, nullptr)
                              : 0;
  if (size > 0) {
    message.resize(static_cast<std::size_t>(size));
    WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), &message[0],
                        size, nullptr, nullptr);
  } else {
    message = "error " + std::to_string(error);
  }
  LocalFree(text);
  while (!message.empty() &&
         (message.back() == '\n' || message.back() == '\r' ||
          message.back() == '.' || message.back() == ' ')) {
    message.pop_back();
  }
  return message;
}
#else
std::string SystemErrorMessage(unsigned long error) {
  return std::strerror(static_cast<int>(error));
}
#endif

namespace {

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// The root of the absolute path `path` in long form (\\?\C: or
// \\?\UNC\server\share) and what follows it; false where `path` is not
// absolute. A long form itself is taken apart too, for the current
// directory may be one.
bool SplitAbsolute(std::wstring_view path, std::wstring* root,
                   std::wstring_view* rest) {
  constexpr std::wstring_view kPrefix = L"\\\\?\\";
  constexpr std::wstring_view kUncPrefix = L"\\\\?\\UNC\\";
  bool unc = false;
  if (path.substr(0, kUncPrefix.size()) == kUncPrefix) {
    path.remove_prefix(kUncPrefix.size());
    unc = true;
  } else if (path.substr(0, kPrefix.size()) == kPrefix) {
    path.remove_prefix(kPrefix.size());
  } else if (path.size() > 2 && IsSeparator(path[0]) && IsSeparator(path[1]) &&
             !IsSeparator(path[2])) {
    path.remove_prefix(2);
    unc = true;
  }
  if (unc) {
    // Server and share: the two names that follow.
    std::size_t end = 0;
    for (int names = 0; names < 2 && end < path.size(); ++names) {
      while (end < path.size() && IsSeparator(path[end])) {
        ++end;
      }
      while (end < path.size() && !IsSeparator(path[end])) {
        ++end;
      }
    }
    root->assign(kUncPrefix);
    for (const wchar_t c : path.substr(0, end)) {
      root->push_back(IsSeparator(c) ? L'\\' : c);
    }
    *rest = path.substr(end);
    return true;
  }
  if (path.size() >= 3 && path[1] == L':' && IsSeparator(path[2])) {
    root->assign(kPrefix);
    root->append(path.substr(0, 2));
    *rest = path.substr(2);
    return true;
  }
  return false;
}

// Adds the segments of `rest` to `segments`: empty ones and "." dropped, ".."
// taking the last one away (never the root). A name ending in a dot or a
// space is a name like any other.
void AddSegments(std::wstring_view rest, std::vector<std::wstring>* segments) {
  while (!rest.empty()) {
    std::size_t end = 0;
    while (end < rest.size() && !IsSeparator(rest[end])) {
      ++end;
    }
    const std::wstring_view segment = rest.substr(0, end);
    rest.remove_prefix(end < rest.size() ? end + 1 : end);
    if (segment.empty() || segment == L".") {
      continue;
    }
    if (segment == L"..") {
      if (!segments->empty()) {
        segments->pop_back();
      }
      continue;
    }
    segments->emplace_back(segment);
  }
}

}  // namespace

std::wstring WindowsLongForm(std::wstring_view path,
                             std::wstring_view current) {
  // Windows reads //?/ and //./ as it reads \\.\, as a device's name.
  const bool prefixed =
      path.size() >= 4 && IsSeparator(path[0]) && IsSeparator(path[3]) &&
      ((IsSeparator(path[1]) && (path[2] == L'?' || path[2] == L'.')) ||
       (path[1] == L'?' && path[2] == L'?'));
  if (prefixed || path.empty()) {
    return std::wstring(path);
  }
  std::wstring root;
  std::wstring_view rest;
  std::vector<std::wstring> segments;
  if (!SplitAbsolute(path, &root, &rest)) {
    // Relative: to the current directory, or (\x) to its root, or (C:x) to
    // the current directory where that is on drive C, else to C:'s root.
    std::wstring_view current_rest;
    if (!SplitAbsolute(current, &root, &current_rest)) {
      return std::wstring(path);  // no absolute directory to go by
    }
    const bool drive_relative = path.size() >= 2 && path[1] == L':';
    const auto upper = [](wchar_t c) {
      return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c;
    };
    if (drive_relative && !(root.size() == 6 && root[5] == L':' &&
                            upper(root[4]) == upper(path[0]))) {
      root.assign(L"\\\\?\\");
      root.append(path.substr(0, 2));
    } else if (!IsSeparator(path[0])) {
      AddSegments(current_rest, &segments);
    }
    rest = drive_relative ? path.substr(2) : path;
  }
  AddSegments(rest, &segments);
  std::wstring form = root;
  for (const std::wstring& segment : segments) {
    form += L'\\';
    form += segment;
  }
  if (segments.empty()) {
    form += L'\\';  // the root itself, not the volume
  }
  return form;
}

#ifdef _WIN32
fs::path::string_type SystemPath(const fs::path& path) {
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
#else
fs::path::string_type SystemPath(const fs::path& path) { return path.native(); }
#endif

#ifdef _WIN32
bool FileSize(const fs::path& path, std::uint64_t* size, std::string* why) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (GetFileAttributesExW(SystemPath(path).c_str(), GetFileExInfoStandard,
                           &data) == 0) {
    *why = SystemMessage(GetLastError());
    return false;
  }
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    // A link's own size is none: the size of what it leads to.
    const HANDLE file = CreateFileW(
        SystemPath(path).c_str(), 0,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    LARGE_INTEGER bytes{};
    const bool known =
        file != INVALID_HANDLE_VALUE && GetFileSizeEx(file, &bytes) != 0;
    if (!known) {
      *why = SystemMessage(GetLastError());
    }
    if (file != INVALID_HANDLE_VALUE) {
      CloseHandle(file);
    }
    *size = known ? static_cast<std::uint64_t>(bytes.QuadPart) : 0;
    return known;
  }
  *size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) |
          data.nFileSizeLow;
  return true;
}
#else
bool FileSize(const fs::path& path, std::uint64_t* size, std::string* why) {
  std::error_code error;
  *size = fs::file_size(path, error);
  if (error) {
    *why = error.message();
    return false;
  }
  return true;
}
#endif

FileSource::FileSource(const fs::path& path, std::uint64_t size,
                       bool close_at_end, FileIdentity listed)
    : path_(path.native()),
      size_(size),
      close_at_end_(close_at_end),
      listed_(listed) {}

FileSource::~FileSource() { Close(); }

bool FileSource::ReadAt(std::uint64_t offset, std::size_t n, char* out,
                        std::string* why) {
  if (!OpenFor(offset, n, why)) {
    return false;
  }
  if (!ReadFrom(offset, n, out, why)) {
    *why = "cannot read " + Name() + ": " + *why;
    Close();
    return false;
  }
  if (close_at_end_ && offset + n == size_) {
    Close();
  }
  return true;
}

bool FileSource::SystemFile(std::uint64_t offset, std::uint64_t length,
                            std::intptr_t* file, std::string* why) {
  if (!OpenFor(offset, length, why)) {
    return false;
  }
  *file = file_;
  return true;
}

bool FileSource::OpenFor(std::uint64_t offset, std::uint64_t length,
                         std::string* why) {
  if (offset > size_ || length > size_ - offset) {
    *why = "cannot read " + Name() + ": it is shorter than it was";
    return false;
  }
  bool not_a_file = false;
  bool replaced = false;
  if (!OpenChecked(&not_a_file, &replaced, why)) {
    *why = "cannot read " + Name() + ": " + *why;
    return false;
  }
  return true;
}

bool FileSource::Prepare(bool* pass_over, std::string* why) {
  bool replaced = false;
  std::string reason;
  if (!OpenChecked(pass_over, &replaced, &reason)) {
    if (*pass_over) {
      return true;
    }
    *why = replaced ? Name() + " changed while it was packed"
                    : "cannot read " + Name() + ": " + reason;
    return false;
  }
  if (close_at_end_ && size_ == 0) {
    Close();  // nothing will be read to close it
  }
  return true;
}

bool FileSource::OpenChecked(bool* not_a_file, bool* replaced,
                             std::string* why) {
  *not_a_file = false;
  *replaced = false;
  if (file_ != kNoFile) {
    return true;
  }
  FileIdentity found;
#ifdef _WIN32
  file_ =
      FromHandle(CreateFileW(SystemPath(path_).c_str(), GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file_ == kNoFile) {
    *why = SystemMessage(GetLastError());
    return false;
  }
  BY_HANDLE_FILE_INFORMATION information{};
  if (GetFileType(AsHandle(file_)) != FILE_TYPE_DISK ||
      GetFileInformationByHandle(AsHandle(file_), &information) == 0 ||
      (information.dwFileAttributes &
       (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) {
    *not_a_file = true;
  }
  found.known = true;
  found.device = information.dwVolumeSerialNumber;
  found.index = static_cast<std::uint64_t>(information.nFileIndexHigh) << 32 |
                information.nFileIndexLow;
#else
  // Without waiting: a pipe put where a file was must not block the run.
  file_ = open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (file_ == kNoFile) {
    *why = std::strerror(errno);
    return false;
  }
  struct stat status {};
  if (fstat(static_cast<int>(file_), &status) != 0) {
    *why = std::strerror(errno);
    Close();
    return false;
  }
  *not_a_file = !S_ISREG(status.st_mode);
  found.known = true;
  found.device = static_cast<std::uint64_t>(status.st_dev);
  found.index = static_cast<std::uint64_t>(status.st_ino);
#endif
  if (*not_a_file) {
    *why = "it is not a file";
    Close();
    return false;
  }
  if (listed_.known && !(found == listed_)) {
    *replaced = true;
    *why = "another file took its place";
    Close();
    return false;
  }
  return true;
}

// The reason alone, for ReadAt to name the file.
bool FileSource::ReadFrom(std::uint64_t offset, std::size_t n, char* out,
                          std::string* why) {
  while (n > 0) {
#ifdef _WIN32
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    const DWORD piece =
        static_cast<DWORD>(std::min<std::size_t>(n, kChunkSize));
    DWORD done = 0;
    if (ReadFile(AsHandle(file_), out, piece, &done, &at) == 0) {
      *why = SystemMessage(GetLastError());
      return false;
    }
#else
    const ssize_t done =
        pread(static_cast<int>(file_), out, n, static_cast<off_t>(offset));
    if (done < 0 && errno == EINTR) {
      continue;
    }
    if (done < 0) {
      *why = std::strerror(errno);
      return false;
    }
#endif
    if (done == 0) {
      *why = "it is shorter than it was";
      return false;
    }
    offset += static_cast<std::uint64_t>(done);
    out += done;
    n -= static_cast<std::size_t>(done);
  }
  return true;
}

void FileSource::Close() { CloseQuietly(&file_); }

std::string FileSource::Name() const {
  return fs::path(path_).generic_u8string();
}

#ifdef _WIN32
bool IdentifyFile(const fs::path& path, FileIdentity* identity, bool* exists,
                  std::string* why) {
  *identity = FileIdentity();
  const HANDLE file =
      CreateFileW(SystemPath(path).c_str(), 0,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    *exists = !(error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND);
    if (*exists) {
      *why = "cannot read " + path.generic_u8string() + ": " +
             SystemMessage(error);
    }
    return !*exists;
  }
  *exists = true;
  BY_HANDLE_FILE_INFORMATION information{};
  const bool known = GetFileInformationByHandle(file, &information) != 0;
  if (!known) {
    *why = "cannot read " + path.generic_u8string() + ": " +
           SystemMessage(GetLastError());
  }
  CloseHandle(file);
  identity->known = known;
  identity->device = information.dwVolumeSerialNumber;
  identity->index = static_cast<std::uint64_t>(information.nFileIndexHigh)
                        << 32 |
                    information.nFileIndexLow;
  return known;
}
#else
bool IdentifyFile(const fs::path& path, FileIdentity* identity, bool* exists,
                  std::string* why) {
  *identity = FileIdentity();
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) {
    *exists = errno != ENOENT;
    if (*exists) {
      *why = "cannot read " + path.generic_u8string() + ": " +
             std::strerror(errno);
    }
    return !*exists;
  }
  *exists = true;
  identity->known = true;
  identity->device = static_cast<std::uint64_t>(status.st_dev);
  identity->index = static_cast<std::uint64_t>(status.st_ino);
  return true;
}
#endif

namespace {

#ifndef _WIN32
// What a name leads to, in words, when it is not a regular file.
std::string DescribeNotAFile(mode_t mode) {
  if (S_ISLNK(mode)) {
    return "it is a symbolic link";
  }
  if (S_ISDIR(mode)) {
    return std::strerror(EISDIR);
  }
  if (S_ISFIFO(mode)) {
    return "it is a named pipe";
  }
  if (S_ISCHR(mode) || S_ISBLK(mode)) {
    return "it is a device";
  }
  if (S_ISSOCK(mode)) {
    return "it is a socket";
  }
  return "it is not a regular file";
}
#endif

}  // namespace

PlainFileWriter::~PlainFileWriter() {
  if (file_ != -1) {
#ifdef _WIN32
    _close(file_);
#else
    close(file_);
#endif
  }
}

#ifdef _WIN32
bool PlainFileWriter::Open(const fs::path& path, std::string* why) {
  // The name itself is opened, never what a link or junction leads to.
  const std::wstring name = SystemPath(path);
  const HANDLE file =
      CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                  OPEN_ALWAYS, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // The C library's words for the reason, as a plain open of the name
    // gives them (nothing is created by asking).
    int probe = -1;
    errno = 0;
    if (_wsopen_s(&probe, name.c_str(), _O_WRONLY | _O_BINARY, _SH_DENYNO,
                  _S_IREAD | _S_IWRITE) == 0) {
      _close(probe);
      return CannotWrite(path, SystemMessage(error), why);
    }
    return CannotWrite(path, std::strerror(errno), why);
  }
  BY_HANDLE_FILE_INFORMATION information{};
  std::string refused;
  if (GetFileType(file) != FILE_TYPE_DISK) {
    refused = "it is a device";
  } else if (GetFileInformationByHandle(file, &information) == 0) {
    refused = SystemMessage(GetLastError());
  } else if ((information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) !=
             0) {
    refused = "it is a symbolic link";
  } else if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    refused = std::strerror(EISDIR);
  }
  LARGE_INTEGER start{};
  if (refused.empty() &&
      (SetFilePointerEx(file, start, nullptr, FILE_BEGIN) == 0 ||
       SetEndOfFile(file) == 0)) {
    refused = SystemMessage(GetLastError());
  }
  if (!refused.empty()) {
    CloseHandle(file);
    return CannotWrite(path, refused, why);
  }
  // Written through the C library, which words a failed write as before.
  file_ = _open_osfhandle(reinterpret_cast<std::intptr_t>(file),
                          _O_WRONLY | _O_BINARY);
  if (file_ == -1) {
    const std::string reason = std::strerror(errno);
    CloseHandle(file);
    return CannotWrite(path, reason, why);
  }
  path_ = path;
  crc32_ = 0;
  size_ = 0;
  return true;
}
#else
bool PlainFileWriter::Open(const fs::path& path, std::string* why) {
  // Never through a link, never waiting on a pipe; emptied only once seen
  // to be a regular file.
  file_ = open(path.c_str(),
               O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  if (file_ == -1) {
    const int error = errno;
    struct stat status {};
    if ((error == ELOOP || error == ENXIO || error == EWOULDBLOCK) &&
        lstat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
      return CannotWrite(path, DescribeNotAFile(status.st_mode), why);
    }
    return CannotWrite(path, std::strerror(error), why);
  }
  struct stat status {};
  std::string refused;
  const bool regular = fstat(file_, &status) == 0 && S_ISREG(status.st_mode);
  if (regular ? ftruncate(file_, 0) != 0 : status.st_mode == 0) {
    refused = std::strerror(errno);  // fstat or ftruncate failed
  } else if (!regular) {
    refused = DescribeNotAFile(status.st_mode);
  }
  if (!refused.empty()) {
    close(file_);
    file_ = -1;
    return CannotWrite(path, refused, why);
  }
  path_ = path;
  crc32_ = 0;
  size_ = 0;
  return true;
}
#endif

bool PlainFileWriter::Write(std::string_view bytes, std::string* why) {
  crc32_ = static_cast<std::uint32_t>(
      crc32(crc32_, reinterpret_cast<const Bytef*>(bytes.data()),
            static_cast<uInt>(bytes.size())));
  size_ += bytes.size();
  while (!bytes.empty()) {
#ifdef _WIN32
    const int done = _write(
        file_, bytes.data(),
        static_cast<unsigned>(std::min<std::size_t>(bytes.size(), kChunkSize)));
#else
    const ssize_t done = write(file_, bytes.data(), bytes.size());
    if (done < 0 && errno == EINTR) {
      continue;
    }
#endif
    if (done <= 0) {
      return CannotWrite(path_, std::strerror(done == 0 ? EIO : errno), why);
    }
    bytes.remove_prefix(static_cast<std::size_t>(done));
  }
  return true;
}

bool PlainFileWriter::Close(std::string* why) {
#ifdef _WIN32
  const bool closed = _close(file_) == 0;
#else
  const bool closed = close(file_) == 0;
#endif
  file_ = -1;
  return closed || CannotWrite(path_, std::strerror(errno), why);
}

FileSink::~FileSink() { Abandon(); }

bool FileSink::OpenExisting(const fs::path& path, std::string* why) {
#ifdef _WIN32
  const HANDLE file =
      CreateFileW(SystemPath(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return CannotWrite(path, SystemMessage(GetLastError()), why);
  }
  Adopt(path, FromHandle(file));
#else
  const int file = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (file == -1) {
    return CannotWrite(path, std::strerror(errno), why);
  }
  Adopt(path, file);
#endif
  return true;
}

void FileSink::Adopt(const fs::path& path, std::intptr_t file) {
  Abandon();
  path_ = path;
  file_ = file;
  position_ = 0;
}

void FileSink::Abandon() { CloseQuietly(&file_); }

bool FileSink::Write(std::string_view bytes, std::string* why) {
  if (!WriteAt(position_, bytes, why)) {
    return false;
  }
  position_ += bytes.size();
  return true;
}

bool FileSink::WriteAt(std::uint64_t offset, std::string_view bytes,
                       std::string* why) {
  while (!bytes.empty()) {
#ifdef _WIN32
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    const DWORD piece =
        static_cast<DWORD>(std::min<std::size_t>(bytes.size(), kChunkSize));
    DWORD done = 0;
    if (WriteFile(AsHandle(file_), bytes.data(), piece, &done, &at) == 0 ||
        done == 0) {
      return CannotWrite(path_, SystemMessage(GetLastError()), why);
    }
#else
    const ssize_t done = pwrite(static_cast<int>(file_), bytes.data(),
                                bytes.size(), static_cast<off_t>(offset));
    if (done < 0 && errno == EINTR) {
      continue;
    }
    if (done <= 0) {
      return CannotWrite(path_, std::strerror(done == 0 ? EIO : errno), why);
    }
#endif
    offset += static_cast<std::uint64_t>(done);
    bytes.remove_prefix(static_cast<std::size_t>(done));
  }
  return true;
}

bool FileSink::Reserve(std::uint64_t size, std::string* why) {
#ifdef _WIN32
  LARGE_INTEGER current{};
  if (GetFileSizeEx(AsHandle(file_), &current) == 0) {
    return CannotWrite(path_, SystemMessage(GetLastError()), why);
  }
  if (static_cast<std::uint64_t>(current.QuadPart) >= size) {
    return true;
  }
  // The space is allocated, the file's end stays where it is.
  FILE_ALLOCATION_INFO allocation{};
  allocation.AllocationSize.QuadPart = static_cast<LONGLONG>(size);
  if (SetFileInformationByHandle(AsHandle(file_), FileAllocationInfo,
                                 &allocation, sizeof allocation) == 0) {
    const DWORD error = GetLastError();
    // A file system that cannot allocate ahead cannot tell either way.
    return error == ERROR_INVALID_PARAMETER || error == ERROR_NOT_SUPPORTED ||
           error == ERROR_INVALID_FUNCTION ||
           error == ERROR_CALL_NOT_IMPLEMENTED ||
           CannotWrite(path_, SystemMessage(error), why);
  }
#else
  int error = 0;
#ifdef __linux__
  // The space is allocated, the file's size stays as it is.
  error = fallocate(static_cast<int>(file_), FALLOC_FL_KEEP_SIZE, 0,
                    static_cast<off_t>(size)) == 0
              ? 0
              : errno;
#else
  error = posix_fallocate(static_cast<int>(file_), 0, static_cast<off_t>(size));
#endif
  // A file system (or a device) that cannot allocate ahead cannot tell.
  if (error != 0 && error != EOPNOTSUPP && error != ENOSYS && error != EINVAL &&
      error != ENODEV && error != ESPIPE) {
    return CannotWrite(path_, std::strerror(error), why);
  }
#endif
  return true;
}

bool FileSink::Truncate(std::uint64_t size, std::string* why) {
#ifdef _WIN32
  LARGE_INTEGER at{};
  at.QuadPart = static_cast<LONGLONG>(size);
  if (SetFilePointerEx(AsHandle(file_), at, nullptr, FILE_BEGIN) == 0 ||
      SetEndOfFile(AsHandle(file_)) == 0) {
    return CannotWrite(path_, SystemMessage(GetLastError()), why);
  }
#else
  if (ftruncate(static_cast<int>(file_), static_cast<off_t>(size)) != 0) {
    return CannotWrite(path_, std::strerror(errno), why);
  }
#endif
  position_ = size;
  return true;
}

bool FileSink::CopyFrom(ZipSource* source, std::uint64_t offset,
                        std::uint64_t length, std::string* why) {
#ifdef __linux__
  std::intptr_t from_file = kNoFile;
  if (length > 0 && !source->SystemFile(offset, length, &from_file, why)) {
    return false;
  }
  if (from_file != kNoFile) {
    auto from = static_cast<off64_t>(offset);
    auto to = static_cast<off64_t>(position_);
    std::uint64_t copied = 0;
    while (copied < length) {
      const ssize_t done = copy_file_range(
          static_cast<int>(from_file), &from, static_cast<int>(file_), &to,
          static_cast<std::size_t>(
              std::min<std::uint64_t>(length - copied, 1U << 30)),
          0);
      if (done < 0 && errno == EINTR) {
        continue;
      }
      if (done < 0 && copied == 0 &&
          (errno == EXDEV || errno == EINVAL || errno == ENOSYS ||
           errno == EOPNOTSUPP || errno == EBADF)) {
        break;  // not between these two files: chunk by chunk below
      }
      if (done < 0) {
        return CannotWrite(path_, std::strerror(errno), why);
      }
      if (done == 0) {
        break;  // the source ended early: the read below says so
      }
      copied += static_cast<std::uint64_t>(done);
    }
    if (copied > 0) {
      // Start writing the copy to the disk now, while the rest is made:
      // the flush before the archive takes the old one's place then waits
      // for less.
      sync_file_range(static_cast<int>(file_), static_cast<off64_t>(position_),
                      static_cast<off64_t>(copied), SYNC_FILE_RANGE_WRITE);
    }
    position_ += copied;
    offset += copied;
    length -= copied;
  }
#endif
  return ZipSink::CopyFrom(source, offset, length, why);
}

bool FileSink::Close(std::string* why) {
#ifdef _WIN32
  std::string reason;
  bool closed = FlushFileBuffers(AsHandle(file_)) != 0;
  if (!closed) {
    reason = SystemMessage(GetLastError());
  }
  if (CloseHandle(AsHandle(file_)) == 0 && closed) {
    reason = SystemMessage(GetLastError());
    closed = false;
  }
#else
  std::string reason;
  const int file = static_cast<int>(file_);
  bool closed = fsync(file) == 0;
  if (!closed) {
    reason = std::strerror(errno);
  }
  if (close(file) != 0 && closed) {
    reason = std::strerror(errno);
    closed = false;
  }
#endif
  file_ = kNoFile;
  return closed || CannotWrite(path_, reason, why);
}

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
    return CannotWrite(path, SystemMessage(ERROR_FILENAME_EXCED_RANGE), why);
  }
  const HANDLE file = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr,
                                  CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    *name_taken = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
    return CannotWrite(path, SystemMessage(error), why);
  }
  Adopt(path, FromHandle(file));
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
           SystemMessage(GetLastError());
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
    return CannotFlush(to, SystemMessage(error), why);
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
  const HANDLE file =
      CreateFileW(SystemPath(path).c_str(), 0,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  BY_HANDLE_FILE_INFORMATION information{};
  const bool known = file != INVALID_HANDLE_VALUE &&
                     GetFileInformationByHandle(file, &information) != 0;
  if (!known) {
    *why =
        "cannot read " + path.string() + ": " + SystemMessage(GetLastError());
  }
  if (file != INVALID_HANDLE_VALUE) {
    CloseHandle(file);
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
  return CannotFlush(
      archive,
      SystemMessage(error) + (*refused ? "; another program has it open" : ""),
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

bool FlushRefused(unsigned long error) {
  constexpr unsigned long kAccessDenied = 5;       // ERROR_ACCESS_DENIED
  constexpr unsigned long kSharingViolation = 32;  // ERROR_SHARING_VIOLATION
  constexpr unsigned long kLockViolation = 33;     // ERROR_LOCK_VIOLATION
  return error == kAccessDenied || error == kSharingViolation ||
         error == kLockViolation;
}
