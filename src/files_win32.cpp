// Files on disk on Windows: HANDLEs by long names, ReadFile and WriteFile,
// failures in Windows's own words.
#include "files_win32.h"

#include <windows.h>

#include <algorithm>
#include <string>

#include "files.h"

namespace fs = std::filesystem;

namespace {

HANDLE AsHandle(std::intptr_t file) { return reinterpret_cast<HANDLE>(file); }

HANDLE AsHandle(const FileHandle& file) { return AsHandle(file.value()); }

std::intptr_t FromHandle(HANDLE handle) {
  return reinterpret_cast<std::intptr_t>(handle);
}

}  // namespace

// Fills a FileIdentity from what GetFileInformationByHandle reported, marked known so callers can
// compare two of them. The 64-bit index joins the two 32-bit halves: nFileIndexHigh 1 and
// nFileIndexLow 5 give 0x100000005.
FileIdentity IdentityOf(const BY_HANDLE_FILE_INFORMATION& information) {
  FileIdentity identity;
  identity.known = true;
  identity.device = information.dwVolumeSerialNumber;
  identity.index = static_cast<std::uint64_t>(information.nFileIndexHigh)
                       << 32 |
                   information.nFileIndexLow;
  return identity;
}

bool ReadHandleInformation(const fs::path& path, unsigned long flags,
                           BY_HANDLE_FILE_INFORMATION* information,
                           const std::function<unsigned long(void*)>& also,
                           bool* opened, unsigned long* error) {
  // Access 0 reads metadata only, and with every sharing allowed it neither waits for nor blocks
  // other openers of the file.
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
  // `also` runs only once the information has been read, and its error, if any, becomes the
  // result.
  if (*error == 0 && also) {
    *error = also(file);
  }
  // The handle is closed on every path that opened it, so `also` must not keep it.
  CloseHandle(file);
  return *error == 0;
}

void FileHandle::Reset(std::intptr_t file) {
  // Any handle already held is closed before the new value replaces it, so Reset never leaks one.
  if (value_ != kNone) {
    CloseHandle(AsHandle(value_));
  }
  value_ = file;
}

bool FileHandle::Close(std::string* reason) {
  // The value Release hands over is closed here; a failed CloseHandle is reported with the
  // system's words.
  if (CloseHandle(AsHandle(Release())) == 0) {
    *reason = SystemErrorMessage(GetLastError());
    return false;
  }
  return true;
}

bool IdentifyFile(const fs::path& path, FileIdentity* identity, bool* exists,
                  std::string* why) {
  *identity = FileIdentity();
  BY_HANDLE_FILE_INFORMATION information{};
  bool opened = false;
  DWORD error = 0;
  // FILE_FLAG_BACKUP_SEMANTICS lets a directory be opened too, so folders get an identity as well.
  const bool known = ReadHandleInformation(
      path, FILE_FLAG_BACKUP_SEMANTICS, &information, nullptr, &opened, &error);
  *exists = opened ||
            !(error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND);
  // Only "file not found" and "path not found" mean absent, and an absent file is no failure: true
  // with the default, unknown identity. Any other error, such as access denied, counts as existing
  // and unreadable.
  if (!known) {
    return !*exists || CannotRead(path, SystemErrorMessage(error), why);
  }
  *identity = IdentityOf(information);
  return true;
}

bool FileSize(const fs::path& path, std::uint64_t* size, std::string* why) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (GetFileAttributesExW(SystemPath(path).c_str(), GetFileExInfoStandard,
                           &data) == 0) {
    return CannotRead(path, SystemErrorMessage(GetLastError()), why);
  }
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    // A link's own size is none: the size of what it leads to.
    BY_HANDLE_FILE_INFORMATION information{};
    DWORD error = 0;
    // Opened without FILE_FLAG_OPEN_REPARSE_POINT, so the handle and its size are those of the
    // target.
    if (!ReadHandleInformation(path, FILE_FLAG_BACKUP_SEMANTICS, &information,
                               nullptr, nullptr, &error)) {
      *size = 0;
      return CannotRead(path, SystemErrorMessage(error), why);
    }
    data.nFileSizeHigh = information.nFileSizeHigh;
    data.nFileSizeLow = information.nFileSizeLow;
  }
  *size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) |
          data.nFileSizeLow;
  return true;
}

// Files with no name are Linux's.
void AllowUnnamedFiles(bool /*allow*/) {}

// Directories, links and read-only files are never touched. DeleteFileW's result is ignored, so a
// file that cannot go simply stays.
void RemoveIfLeftover(const fs::path& path) {
  const std::wstring name = SystemPath(path);
  const DWORD attributes = GetFileAttributesW(name.c_str());
  // A run that is writing it holds it open without sharing: then the delete
  // fails and the file stays. A read-only one is a new archive kept.
  if (attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT |
                     FILE_ATTRIBUTE_READONLY)) == 0) {
    DeleteFileW(name.c_str());
  }
}

bool FileSource::OpenAndIdentify(bool* not_a_file, FileIdentity* found,
                                 std::string* reason) {
  // Read access only, sharing reading and writing but not deletion, so the file cannot be deleted
  // or renamed while it is being read.
  file_.Reset(
      FromHandle(CreateFileW(SystemPath(path_).c_str(), GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)));
  if (!file_.IsOpen()) {
    *reason = SystemErrorMessage(GetLastError());
    return false;
  }
  BY_HANDLE_FILE_INFORMATION information{};
  *not_a_file =
      GetFileType(AsHandle(file_)) != FILE_TYPE_DISK ||
      GetFileInformationByHandle(AsHandle(file_), &information) == 0 ||
      (information.dwFileAttributes &
       (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0;
  *found = IdentityOf(information);
  return true;
}

bool FileSource::ReadPiece(std::uint64_t offset, std::size_t n, char* out,
                           std::size_t* done, std::string* reason) {
  OVERLAPPED at{};
  // The 64-bit offset is split across the OVERLAPPED halves. The handle is not overlapped, so the
  // read is synchronous at that position and the file pointer is not relied on.
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  // At most kChunkSize per call, so the caller loops; at end of file ReadFile succeeds with 0
  // bytes read.
  const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(n, kChunkSize));
  DWORD read = 0;
  if (ReadFile(AsHandle(file_), out, piece, &read, &at) == 0) {
    *reason = SystemErrorMessage(GetLastError());
    return false;
  }
  *done = read;
  return true;
}

PlainFileWriter::~PlainFileWriter() {
  // The handle is closed first, so DiscardFresh finds the fresh file no longer held open by this
  // writer.
  file_.Reset();
  DiscardFresh();
}

namespace {

// What is said of a name to be written that is a folder, in Windows's word
// for it: Windows itself answers "access denied".
constexpr char kIsAFolder[] = "it is a folder";

// Why `path` could not be opened to be written, the system having answered
// `error`: its own words, but where the name is a directory or the folder
// it is in is not one, that, as the words of the system's answer do not
// say it.
std::string OpenRefusal(const fs::path& path, DWORD error) {
  // Access denied is turned into "it is a folder" only where the name really is a directory.
  if (error == ERROR_ACCESS_DENIED) {
    const DWORD attributes = GetFileAttributesW(SystemPath(path).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      return kIsAFolder;
    }
  } else if (error == ERROR_PATH_NOT_FOUND || error == ERROR_DIRECTORY) {
    // A path whose parent exists but is not a directory is reported as such: for out/a.tar where
    // out is a file, "out is not a folder". A bare name has an empty parent and falls through to
    // the system's words.
    const fs::path folder = path.parent_path();
    const DWORD attributes = GetFileAttributesW(SystemPath(folder).c_str());
    if (!folder.empty() && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      return PathText(folder) + " is not a folder";
    }
  }
  return SystemErrorMessage(error);
}

}  // namespace

bool PlainFileWriter::OpenOut(const fs::path& path, bool* other_names,
                              std::string* reason) {
  *other_names = false;
  // The name itself is opened, never what a link or junction leads to.
  const std::wstring name = SystemPath(path);
  // OPEN_ALWAYS creates the file if it is absent, and keeps an existing one until every check
  // below has passed.
  const HANDLE file =
      CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                  OPEN_ALWAYS, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    *reason = OpenRefusal(path, GetLastError());
    return false;
  }
  FileHandle opened(FromHandle(file));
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
    refused = kIsAFolder;
  } else if (information.nNumberOfLinks > 1) {
    *other_names = true;  // left as it is, closed
    return true;
  }
  // Truncation to zero happens only after the checks pass, so a refused name keeps its content.
  LARGE_INTEGER start{};
  if (refused.empty() &&
      (SetFilePointerEx(file, start, nullptr, FILE_BEGIN) == 0 ||
       SetEndOfFile(file) == 0)) {
    refused = SystemErrorMessage(GetLastError());
  }
  if (!refused.empty()) {
    *reason = refused;
    return false;
  }
  file_ = std::move(opened);
  return true;
}

bool MarkForDeletion(HANDLE file, bool deleted) {
  // The handle must carry DELETE access. With the flag set, the system deletes the file when its
  // last handle closes.
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = deleted ? TRUE : FALSE;
  return SetFileInformationByHandle(file, FileDispositionInfo, &disposition,
                                    sizeof disposition) != 0;
}

bool PlainFileWriter::CreateOut(const fs::path& path, std::string* reason) {
  FileHandle opened;
  // Up to 16 random names are tried. CREATE_NEW refuses an existing name, so only "exists" errors
  // lead to another try; any other error ends the loop at once.
  for (int tries = 0; !opened.IsOpen() && tries < 16; ++tries) {
    fresh_ = OwnFileName(path, RandomForName());
    opened.Reset(FromHandle(CreateFileW(
        SystemPath(fresh_).c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ,
        nullptr, CREATE_NEW,
        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr)));
    const DWORD error = GetLastError();
    if (!opened.IsOpen() && error != ERROR_FILE_EXISTS &&
        error != ERROR_ALREADY_EXISTS) {
      break;
    }
  }
  if (!opened.IsOpen()) {
    fresh_.clear();
    *reason = SystemErrorMessage(GetLastError());
    return false;
  }
  // A run that ends before Close leaves nothing; where the file system has
  // no such mark, the file goes by name.
  fresh_marked_ = MarkForDeletion(AsHandle(opened), true);
  file_ = std::move(opened);
  return true;
}

bool PlainFileWriter::NameOut(std::string* reason) {
  // The deletion mark has to come off before the file is closed or renamed, or closing would
  // delete the finished file. A file never marked needs nothing.
  if (fresh_marked_ && !MarkForDeletion(AsHandle(file_), false)) {
    *reason = SystemErrorMessage(GetLastError());
    return false;
  }
  fresh_marked_ = false;
  return true;
}

bool PlainFileWriter::ReplaceOut(const fs::path& from, const fs::path& to,
                                 std::string* reason) {
  // MOVEFILE_WRITE_THROUGH makes the call return only once the move has reached the disk. An
  // existing `to` is replaced.
  if (MoveFileExW(SystemPath(from).c_str(), SystemPath(to).c_str(),
                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0) {
    *reason = SystemErrorMessage(GetLastError());
    return false;
  }
  return true;
}

void PlainFileWriter::RemoveOut(const fs::path& path) {
  // Best effort: the result is ignored.
  DeleteFileW(SystemPath(path).c_str());
}

bool PlainFileWriter::WriteOut(std::string_view bytes, std::string* reason) {
  // Sequential writes at the file pointer, in pieces of at most kChunkSize so each length fits a
  // DWORD. A write of 0 bytes is reported as ERROR_WRITE_FAULT, so the loop cannot spin forever.
  while (!bytes.empty()) {
    const DWORD piece =
        static_cast<DWORD>(std::min<std::size_t>(bytes.size(), kChunkSize));
    DWORD done = 0;
    if (WriteFile(AsHandle(file_), bytes.data(), piece, &done, nullptr) == 0) {
      *reason = SystemErrorMessage(GetLastError());
      return false;
    }
    if (done == 0) {
      *reason = SystemErrorMessage(ERROR_WRITE_FAULT);
      return false;
    }
    bytes.remove_prefix(done);
  }
  return true;
}

bool PlainFileWriter::CloseOut(std::string* reason) {
  return file_.Close(reason);
}

FileHandle FileSink::OpenForWriting(const fs::path& path, std::string* reason) {
  // OPEN_EXISTING never creates the file. On failure the returned handle is not open and `reason`
  // says why.
  FileHandle file(FromHandle(
      CreateFileW(SystemPath(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)));
  if (!file.IsOpen()) {
    *reason = SystemErrorMessage(GetLastError());
  }
  return file;
}

bool FileSink::WriteOut(std::uint64_t offset, std::string_view bytes,
                        std::string* reason) {
  while (!bytes.empty()) {
    // Each piece is written at its own position and the offset advances by what was written. For
    // example, a write of 300 bytes at offset 100 that stores 200 continues at offset 300 with the
    // last 100 bytes.
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    const DWORD piece =
        static_cast<DWORD>(std::min<std::size_t>(bytes.size(), kChunkSize));
    DWORD done = 0;
    if (WriteFile(AsHandle(file_), bytes.data(), piece, &done, &at) == 0 ||
        done == 0) {
      *reason = SystemErrorMessage(GetLastError());
      return false;
    }
    offset += done;
    bytes.remove_prefix(done);
  }
  return true;
}

bool FileSink::Allocate(std::uint64_t size, std::string* reason) {
  LARGE_INTEGER current{};
  if (GetFileSizeEx(AsHandle(file_), &current) == 0) {
    *reason = SystemErrorMessage(GetLastError());
    return false;
  }
  // Allocate only grows: a file of 4096 bytes asked for 1000 succeeds at once without changes.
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
    if (error == ERROR_INVALID_PARAMETER || error == ERROR_NOT_SUPPORTED ||
        error == ERROR_INVALID_FUNCTION ||
        error == ERROR_CALL_NOT_IMPLEMENTED) {
      return true;
    }
    *reason = SystemErrorMessage(error);
    return false;
  }
  return true;
}

bool FileSink::CutTo(std::uint64_t size, std::string* reason) {
  LARGE_INTEGER at{};
  at.QuadPart = static_cast<LONGLONG>(size);
  // Moves the pointer to `size` and sets the end of file there, shrinking the file or extending
  // it.
  if (SetFilePointerEx(AsHandle(file_), at, nullptr, FILE_BEGIN) == 0 ||
      SetEndOfFile(AsHandle(file_)) == 0) {
    *reason = SystemErrorMessage(GetLastError());
    return false;
  }
  return true;
}

bool FileSink::Flush(std::string* reason) {
  // Pushes the system's buffered data for this handle to the disk.
  if (FlushFileBuffers(AsHandle(file_)) == 0) {
    *reason = SystemErrorMessage(GetLastError());
    return false;
  }
  return true;
}

bool FileSink::CopyFrom(ByteSource* source, std::uint64_t offset,
                        std::uint64_t length, std::string* why) {
  // Windows has no copy of its own here; the generic ByteSink copy is used.
  return ByteSink::CopyFrom(source, offset, length, why);
}

// A console control event is handled on a thread of its own, which no mask
// holds back.
EndingSignalsHeld::EndingSignalsHeld() = default;
EndingSignalsHeld::~EndingSignalsHeld() = default;

// The new file is marked for deletion by the system until it is renamed.
void RemoveFreshFileNow() {}
