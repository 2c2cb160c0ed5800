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

#endif

constexpr std::intptr_t kNoFile = -1;  // also INVALID_HANDLE_VALUE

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

}  // namespace

#ifdef _WIN32
bool ReadHandleInformation(const fs::path& path, unsigned long flags,
                           BY_HANDLE_FILE_INFORMATION* information,
                           const std::function<unsigned long(void*)>& also,
                           bool* opened, unsigned long* error) {
  const HANDLE file =
      CreateFileW(SystemPath(path).c_str(), 0,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, flags, nullptr);
  if (opened != nullptr) {
    *opened = file != INVALID_HANDLE_VALUE;
  }
  if (file == INVALID_HANDLE_VALUE) {
    *error = GetLastError();
    return false;
  }
  *error =
      GetFileInformationByHandle(file, information) != 0 ? 0 : GetLastError();
  if (*error == 0 && also) {
    *error = also(file);
  }
  CloseHandle(file);
  return *error == 0;
}

bool FileSize(const fs::path& path, std::uint64_t* size, std::string* why) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (GetFileAttributesExW(SystemPath(path).c_str(), GetFileExInfoStandard,
                           &data) == 0) {
    *why = SystemErrorMessage(GetLastError());
    return false;
  }
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    // A link's own size is none: the size of what it leads to.
    BY_HANDLE_FILE_INFORMATION information{};
    DWORD error = 0;
    if (!ReadHandleInformation(path, FILE_FLAG_BACKUP_SEMANTICS, &information,
                               nullptr, nullptr, &error)) {
      *why = SystemErrorMessage(error);
      *size = 0;
      return false;
    }
    data.nFileSizeHigh = information.nFileSizeHigh;
    data.nFileSizeLow = information.nFileSizeLow;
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
    *why = SystemErrorMessage(GetLastError());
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
      *why = SystemErrorMessage(GetLastError());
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
  BY_HANDLE_FILE_INFORMATION information{};
  bool opened = false;
  DWORD error = 0;
  const bool known = ReadHandleInformation(
      path, FILE_FLAG_BACKUP_SEMANTICS, &information, nullptr, &opened, &error);
  *exists = opened ||
            !(error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND);
  if (!known) {
    if (*exists) {
      *why = "cannot read " + path.generic_u8string() + ": " +
             SystemErrorMessage(error);
    }
    return !*exists;
  }
  identity->known = true;
  identity->device = information.dwVolumeSerialNumber;
  identity->index = static_cast<std::uint64_t>(information.nFileIndexHigh)
                        << 32 |
                    information.nFileIndexLow;
  return true;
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

// Opens `path` to be written from its start as a regular file, created where
// nothing is: never through a link, never waiting on a pipe, emptied only
// once seen to be a regular file. The descriptor (on Windows the C
// library's, over the HANDLE), or -1 with the reason alone in `reason`.
#ifdef _WIN32
int OpenPlainFile(const fs::path& path, std::string* reason) {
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
      *reason = SystemErrorMessage(error);
      return -1;
    }
    *reason = std::strerror(errno);
    return -1;
  }
  BY_HANDLE_FILE_INFORMATION information{};
  std::string refused;
  if (GetFileType(file) != FILE_TYPE_DISK) {
    refused = "it is a device";
  } else if (GetFileInformationByHandle(file, &information) == 0) {
    refused = SystemErrorMessage(GetLastError());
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
    refused = SystemErrorMessage(GetLastError());
  }
  if (!refused.empty()) {
    CloseHandle(file);
    *reason = refused;
    return -1;
  }
  // Written through the C library, which words a failed write as before.
  const int opened = _open_osfhandle(reinterpret_cast<std::intptr_t>(file),
                                     _O_WRONLY | _O_BINARY);
  if (opened == -1) {
    *reason = std::strerror(errno);
    CloseHandle(file);
  }
  return opened;
}
#else
int OpenPlainFile(const fs::path& path, std::string* reason) {
  // Never through a link, never waiting on a pipe; emptied only once seen
  // to be a regular file.
  const int file =
      open(path.c_str(),
           O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  if (file == -1) {
    const int error = errno;
    struct stat status {};
    *reason = (error == ELOOP || error == ENXIO || error == EWOULDBLOCK) &&
                      lstat(path.c_str(), &status) == 0 &&
                      !S_ISREG(status.st_mode)
                  ? DescribeNotAFile(status.st_mode)
                  : std::strerror(error);
    return -1;
  }
  struct stat status {};
  std::string refused;
  const bool regular = fstat(file, &status) == 0 && S_ISREG(status.st_mode);
  if (regular ? ftruncate(file, 0) != 0 : status.st_mode == 0) {
    refused = std::strerror(errno);  // fstat or ftruncate failed
  } else if (!regular) {
    refused = DescribeNotAFile(status.st_mode);
  }
  if (!refused.empty()) {
    close(file);
    *reason = refused;
    return -1;
  }
  return file;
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

bool PlainFileWriter::Open(const fs::path& path, std::string* why) {
  std::string reason;
  file_ = OpenPlainFile(path, &reason);
  if (file_ == -1) {
    return CannotWrite(path, reason, why);
  }
  path_ = path;
  crc32_ = 0;
  size_ = 0;
  return true;
}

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
    return CannotWrite(path, SystemErrorMessage(GetLastError()), why);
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
      return CannotWrite(path_, SystemErrorMessage(GetLastError()), why);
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
    return CannotWrite(path_, SystemErrorMessage(GetLastError()), why);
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
           CannotWrite(path_, SystemErrorMessage(error), why);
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
    return CannotWrite(path_, SystemErrorMessage(GetLastError()), why);
  }
#else
  if (ftruncate(static_cast<int>(file_), static_cast<off_t>(size)) != 0) {
    return CannotWrite(path_, std::strerror(errno), why);
  }
#endif
  position_ = size;
  return true;
}

bool FileSink::CopyFrom(ByteSource* source, std::uint64_t offset,
                        std::uint64_t length, std::string* why) {
#ifdef __linux__
  auto* const file_source = dynamic_cast<FileSource*>(source);
  std::intptr_t from_file = kNoFile;
  if (file_source != nullptr && length > 0 &&
      !file_source->SystemFile(offset, length, &from_file, why)) {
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
  return ByteSink::CopyFrom(source, offset, length, why);
}

bool FileSink::Close(std::string* why) {
#ifdef _WIN32
  std::string reason;
  bool closed = FlushFileBuffers(AsHandle(file_)) != 0;
  if (!closed) {
    reason = SystemErrorMessage(GetLastError());
  }
  if (CloseHandle(AsHandle(file_)) == 0 && closed) {
    reason = SystemErrorMessage(GetLastError());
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
