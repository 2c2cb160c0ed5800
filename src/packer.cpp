// The archive without zip: lists `maps`, streams its files and the old
// archive's entries into a temporary archive beside the old one, checks it,
// and puts it in the old one's place.
#include "packer.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <ostream>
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

// Files are read and copied in pieces of this size; nothing is held whole.
constexpr std::size_t kChunk = std::size_t{64} * 1024;

// The largest archive without zip64: 4 GiB, its end record and comment.
constexpr std::uintmax_t kLargestArchive = 0xFFFFFFFFull + 22 + 0xFFFF;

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

// What a new entry needs to know of a file or directory on disk.
struct FileFacts {
  std::tm modified{};
  std::int64_t modified_seconds = 0;
  std::int64_t accessed_seconds = 0;
  std::uint64_t size = 0;
  std::uint16_t version_made_by = 0;
  std::uint32_t external_attributes = 0;
  bool has_unix_ids = false;
  std::uint32_t uid = 0;
  std::uint32_t gid = 0;
};

#ifdef _WIN32
std::int64_t UnixSeconds(const FILETIME& time) {
  const std::uint64_t ticks =
      (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) |
      time.dwLowDateTime;
  // 100 ns ticks since 1601-01-01; 11644473600 s from then to 1970.
  return static_cast<std::int64_t>(ticks / 10000000) - 11644473600LL;
}

// As zip on Windows stores a file: the MS-DOS host and the file's own
// attributes (read-only, hidden, system, directory, archive).
bool ReadFileFacts(const fs::path& path, FileFacts* facts, std::string* why) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data) == 0) {
    *why = SystemMessage(GetLastError());
    return false;
  }
  facts->modified_seconds = UnixSeconds(data.ftLastWriteTime);
  facts->accessed_seconds = UnixSeconds(data.ftLastAccessTime);
  const __time64_t modified = facts->modified_seconds;
  if (_localtime64_s(&facts->modified, &modified) != 0) {
    facts->modified = std::tm{};  // before 1980 as far as zip is concerned
  }
  const bool directory =
      (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  facts->size = directory
                    ? 0
                    : (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) |
                          data.nFileSizeLow;
  facts->version_made_by = 30;
  facts->external_attributes = data.dwFileAttributes & 0x37;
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
  facts->modified_seconds = status.st_mtime;
  facts->accessed_seconds = status.st_atime;
  facts->size =
      S_ISDIR(status.st_mode) ? 0 : static_cast<std::uint64_t>(status.st_size);
  // Unix host, zip format version 3.0, as zip on Unix writes it.
  facts->version_made_by = 3 << 8 | 30;
  facts->external_attributes =
      UnixExternalAttributes(static_cast<std::uint32_t>(status.st_mode));
  facts->has_unix_ids = true;
  facts->uid = static_cast<std::uint32_t>(status.st_uid);
  facts->gid = static_cast<std::uint32_t>(status.st_gid);
  return true;
}
#endif

// A file read at any offset: opened on the first read (an entry's file only
// when its turn comes, so a large tree needs one descriptor at a time) and
// closed once its last byte was read.
class FileSource : public ZipSource {
 public:
  // `close_at_end`: a file to store is read once, front to back; an
  // archive's records are read out of order and it stays open.
  FileSource(fs::path path, std::uint64_t size, bool close_at_end = true)
      : path_(std::move(path)), size_(size), close_at_end_(close_at_end) {}
  ~FileSource() override { Close(); }
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  std::uint64_t Size() const override { return size_; }

  bool ReadAt(std::uint64_t offset, std::size_t n, char* out,
              std::string* why) override {
    if (offset > size_ || n > size_ - offset) {
      *why = "cannot read " + path_.generic_u8string() +
             ": it is shorter than it was";
      return false;
    }
    if (!Open(why) || !ReadFrom(offset, n, out, why)) {
      *why = "cannot read " + path_.generic_u8string() + ": " + *why;
      Close();
      return false;
    }
    if (close_at_end_ && offset + n == size_) {
      Close();
    }
    return true;
  }

 private:
#ifdef _WIN32
  bool Open(std::string* why) {
    if (handle_ != INVALID_HANDLE_VALUE) {
      return true;
    }
    handle_ = CreateFileW(path_.c_str(), GENERIC_READ,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle_ == INVALID_HANDLE_VALUE) {
      *why = SystemMessage(GetLastError());
      return false;
    }
    return true;
  }
  bool ReadFrom(std::uint64_t offset, std::size_t n, char* out,
                std::string* why) {
    while (n > 0) {
      OVERLAPPED at{};
      at.Offset = static_cast<DWORD>(offset);
      at.OffsetHigh = static_cast<DWORD>(offset >> 32);
      const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(n, kChunk));
      DWORD done = 0;
      if (ReadFile(handle_, out, piece, &done, &at) == 0) {
        *why = SystemMessage(GetLastError());
        return false;
      }
      if (done == 0) {
        *why = "it is shorter than it was";
        return false;
      }
      offset += done;
      out += done;
      n -= done;
    }
    return true;
  }
  void Close() {
    if (handle_ != INVALID_HANDLE_VALUE) {
      CloseHandle(handle_);
      handle_ = INVALID_HANDLE_VALUE;
    }
  }
  HANDLE handle_ = INVALID_HANDLE_VALUE;
#else
  bool Open(std::string* why) {
    if (descriptor_ != -1) {
      return true;
    }
    descriptor_ = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor_ == -1) {
      *why = std::strerror(errno);
      return false;
    }
    return true;
  }
  bool ReadFrom(std::uint64_t offset, std::size_t n, char* out,
                std::string* why) {
    while (n > 0) {
      const ssize_t done =
          pread(descriptor_, out, n, static_cast<off_t>(offset));
      if (done < 0 && errno == EINTR) {
        continue;
      }
      if (done <= 0) {
        *why = done == 0 ? "it is shorter than it was" : std::strerror(errno);
        return false;
      }
      offset += static_cast<std::uint64_t>(done);
      out += done;
      n -= static_cast<std::size_t>(done);
    }
    return true;
  }
  void Close() {
    if (descriptor_ != -1) {
      close(descriptor_);
      descriptor_ = -1;
    }
  }
  int descriptor_ = -1;
#endif

  fs::path path_;
  std::uint64_t size_;
  bool close_at_end_;
};

// The new archive while it is written, beside the file it will replace:
// created new (never an existing file), written front to back with its
// local headers patched in place, finished (mode, flushed to the disk) and
// closed, or discarded.
class TemporaryArchive : public ZipSink {
 public:
  TemporaryArchive() = default;
  ~TemporaryArchive() override { Discard(); }
  TemporaryArchive(const TemporaryArchive&) = delete;
  TemporaryArchive& operator=(const TemporaryArchive&) = delete;

  const fs::path& path() const { return path_; }
  std::uint64_t Position() const override { return position_; }
  bool Write(std::string_view bytes, std::string* why) override {
    if (!WriteAt(position_, bytes, why)) {
      return false;
    }
    position_ += bytes.size();
    return true;
  }

#ifdef _WIN32
  // Creates `path`, which must not exist yet (`name_taken` says if it did).
  // Attributes (read-only) come only once it has replaced the old archive:
  // Windows refuses to replace a read-only file, and to delete one.
  bool Create(const fs::path& path, unsigned /*mode*/, bool* name_taken,
              std::string* why) {
    handle_ = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle_ == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      *name_taken = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
      *why = SystemMessage(error);
      return false;
    }
    path_ = path;
    return true;
  }
  bool WriteAt(std::uint64_t offset, std::string_view bytes,
               std::string* why) override {
    while (!bytes.empty()) {
      OVERLAPPED at{};
      at.Offset = static_cast<DWORD>(offset);
      at.OffsetHigh = static_cast<DWORD>(offset >> 32);
      const DWORD piece =
          static_cast<DWORD>(std::min<std::size_t>(bytes.size(), kChunk));
      DWORD done = 0;
      if (WriteFile(handle_, bytes.data(), piece, &done, &at) == 0 ||
          done == 0) {
        *why = SystemMessage(GetLastError());
        return false;
      }
      offset += done;
      bytes.remove_prefix(done);
    }
    return true;
  }
  bool Truncate(std::uint64_t size, std::string* why) override {
    LARGE_INTEGER at{};
    at.QuadPart = static_cast<LONGLONG>(size);
    if (SetFilePointerEx(handle_, at, nullptr, FILE_BEGIN) == 0 ||
        SetEndOfFile(handle_) == 0) {
      *why = SystemMessage(GetLastError());
      return false;
    }
    position_ = size;
    return true;
  }
  // Flushes the file to the disk and closes it.
  bool Finish(unsigned /*mode*/, std::string* why) {
    bool finished = FlushFileBuffers(handle_) != 0;
    if (!finished) {
      *why = SystemMessage(GetLastError());
    }
    if (CloseHandle(handle_) == 0 && finished) {
      *why = SystemMessage(GetLastError());
      finished = false;
    }
    handle_ = INVALID_HANDLE_VALUE;
    return finished;
  }
  // Closes and deletes the file, whatever its attributes.
  void Discard() {
    if (handle_ != INVALID_HANDLE_VALUE) {
      CloseHandle(handle_);
      handle_ = INVALID_HANDLE_VALUE;
    }
    if (!path_.empty()) {
      SetFileAttributesW(path_.c_str(), FILE_ATTRIBUTE_NORMAL);
      DeleteFileW(path_.c_str());
      path_.clear();
    }
  }
#else
  // Created with `mode` at most, so the archive's bytes are never readable
  // by more people than the old archive's were, not even for a moment.
  bool Create(const fs::path& path, unsigned mode, bool* name_taken,
              std::string* why) {
    descriptor_ = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                       static_cast<mode_t>(mode));
    if (descriptor_ == -1) {
      *name_taken = errno == EEXIST;
      *why = std::strerror(errno);
      return false;
    }
    path_ = path;
    return true;
  }
  bool WriteAt(std::uint64_t offset, std::string_view bytes,
               std::string* why) override {
    while (!bytes.empty()) {
      const ssize_t done = pwrite(descriptor_, bytes.data(), bytes.size(),
                                  static_cast<off_t>(offset));
      if (done < 0 && errno == EINTR) {
        continue;
      }
      if (done <= 0) {
        *why = std::strerror(done == 0 ? EIO : errno);
        return false;
      }
      offset += static_cast<std::uint64_t>(done);
      bytes.remove_prefix(static_cast<std::size_t>(done));
    }
    return true;
  }
  bool Truncate(std::uint64_t size, std::string* why) override {
    if (ftruncate(descriptor_, static_cast<off_t>(size)) != 0) {
      *why = std::strerror(errno);
      return false;
    }
    position_ = size;
    return true;
  }
  // Gives the file its final `mode`, flushes it to the disk and closes it.
  bool Finish(unsigned mode, std::string* why) {
    bool finished = fchmod(descriptor_, static_cast<mode_t>(mode)) == 0 &&
                    fsync(descriptor_) == 0;
    if (!finished) {
      *why = std::strerror(errno);
    }
    if (close(descriptor_) != 0 && finished) {
      *why = std::strerror(errno);
      finished = false;
    }
    descriptor_ = -1;
    return finished;
  }
  void Discard() {
    if (descriptor_ != -1) {
      close(descriptor_);
      descriptor_ = -1;
    }
    if (!path_.empty()) {
      unlink(path_.c_str());
      path_.clear();
    }
  }
#endif

  // Once it has taken the place of the old archive, it is no longer ours to
  // discard.
  void Release() { path_.clear(); }

 private:
  fs::path path_;
  std::uint64_t position_ = 0;
#ifdef _WIN32
  HANDLE handle_ = INVALID_HANDLE_VALUE;
#else
  int descriptor_ = -1;
#endif
};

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

// The entry for one file or directory below (or at) `maps`; a file's bytes
// are read only when the archive is written.
bool DescribeEntry(const fs::path& path, const std::string& name,
                   bool directory, std::vector<ZipInput>* inputs,
                   std::vector<std::unique_ptr<FileSource>>* sources,
                   std::string* why) {
  FileFacts facts;
  if (!ReadFileFacts(path, &facts, why)) {
    *why = "cannot read " + path.generic_u8string() + ": " + *why;
    return false;
  }
  ZipInput input;
  input.name = name;
  ToDosDateTime(facts.modified, &input.dos_date, &input.dos_time);
  input.version_made_by = facts.version_made_by;
  input.external_attributes = facts.external_attributes;
  input.has_unix_times = true;
  input.modified = facts.modified_seconds;
  input.accessed = facts.accessed_seconds;
  input.has_unix_ids = facts.has_unix_ids;
  input.uid = facts.uid;
  input.gid = facts.gid;
  if (!directory) {
    sources->push_back(std::make_unique<FileSource>(path, facts.size));
    input.source = sources->back().get();
  }
  inputs->push_back(std::move(input));
  return true;
}

// Everything under `maps` as zip -r takes it: the directory itself, every
// file and directory below it, dot files included. A link to a file is
// stored as that file; a link to a directory is not followed, so a link back
// up cannot loop; a link to nothing, or to itself, is passed over as zip
// passes it over.
bool ListStagingDirectory(std::vector<ZipInput>* inputs,
                          std::vector<std::unique_ptr<FileSource>>* sources,
                          std::string* why) {
  const fs::path root = kStagingDirectory;
  if (!DescribeEntry(root, std::string(kStagingDirectory) + "/", true, inputs,
                     sources, why)) {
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
      if (!fs::is_regular_file(target)) {
        continue;
      }
      directory = false;
    } else if (!directory && !fs::is_regular_file(own)) {
      continue;  // sockets, pipes and devices are not files to pack
    }
    // Names relative to the current directory, '/'-separated: UTF-8 on
    // Windows, the name's own bytes elsewhere.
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
    if (!DescribeEntry(path, name, name.back() == '/', inputs, sources, why)) {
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

#ifdef _WIN32
bool CountLinks(const fs::path& path, std::uint64_t* links, std::string* why) {
  const HANDLE file = CreateFileW(
      path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  BY_HANDLE_FILE_INFORMATION information{};
  const bool known = file != INVALID_HANDLE_VALUE &&
                     GetFileInformationByHandle(file, &information) != 0;
  if (!known) {
    *why = SystemMessage(GetLastError());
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
    *why = std::strerror(errno);
    return false;
  }
  *links = static_cast<std::uint64_t>(status.st_nlink);
  return true;
}
#endif

#ifdef _WIN32
// Writes the finished archive `from` into the existing file `to` (a file
// with other names, which a rename would part from them), flushed to the
// disk; a read-only `to` keeps its attribute.
bool CopyInto(const fs::path& from, const fs::path& to, std::string* why) {
  const DWORD attributes = GetFileAttributesW(to.c_str());
  const bool read_only = attributes != INVALID_FILE_ATTRIBUTES &&
                         (attributes & FILE_ATTRIBUTE_READONLY) != 0;
  if (read_only &&
      SetFileAttributesW(
          to.c_str(),
          attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY)) == 0) {
    *why = SystemMessage(GetLastError());
    return false;
  }
  const HANDLE file =
      CreateFileW(to.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  bool copied = file != INVALID_HANDLE_VALUE;
  std::error_code error;
  const std::uint64_t size = fs::file_size(from, error);
  FileSource source(from, size);
  std::string chunk(kChunk, '\0');
  for (std::uint64_t at = 0; copied && at < size;) {
    const auto piece =
        static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, size - at));
    DWORD done = 0;
    copied = source.ReadAt(at, piece, &chunk[0], why) &&
             WriteFile(file, chunk.data(), static_cast<DWORD>(piece), &done,
                       nullptr) != 0 &&
             done == piece;
    at += piece;
  }
  copied = copied && !error && SetEndOfFile(file) != 0 &&
           FlushFileBuffers(file) != 0;
  if (!copied && why->empty()) {
    *why = error ? error.message() : SystemMessage(GetLastError());
  }
  if (file != INVALID_HANDLE_VALUE) {
    CloseHandle(file);
  }
  if (read_only) {
    SetFileAttributesW(to.c_str(), attributes);
  }
  return copied;
}
#else
bool CopyInto(const fs::path& from, const fs::path& to, std::string* why) {
  std::error_code error;
  const std::uint64_t size = fs::file_size(from, error);
  if (error) {
    *why = error.message();
    return false;
  }
  const int file = open(to.c_str(), O_WRONLY | O_CLOEXEC);
  if (file == -1) {
    *why = std::strerror(errno);
    return false;
  }
  FileSource source(from, size);
  std::string chunk(kChunk, '\0');
  bool copied = true;
  for (std::uint64_t at = 0; copied && at < size;) {
    const auto piece =
        static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, size - at));
    copied = source.ReadAt(at, piece, &chunk[0], why);
    for (std::size_t written = 0; copied && written < piece;) {
      const ssize_t done = pwrite(file, chunk.data() + written, piece - written,
                                  static_cast<off_t>(at + written));
      if (done > 0) {
        written += static_cast<std::size_t>(done);
      } else if (done == 0 || errno != EINTR) {
        *why = std::strerror(done == 0 ? EIO : errno);
        copied = false;
      }
    }
    at += piece;
  }
  if (copied &&
      (ftruncate(file, static_cast<off_t>(size)) != 0 || fsync(file) != 0)) {
    *why = std::strerror(errno);
    copied = false;
  }
  if (close(file) != 0 && copied) {
    *why = std::strerror(errno);
    copied = false;
  }
  return copied;
}
#endif

// The CRC-32 and size of a file, read in chunks.
bool ChecksumFile(const fs::path& path, std::uint32_t* crc, std::uint64_t* size,
                  std::string* why) {
  std::error_code error;
  *size = fs::file_size(path, error);
  if (error) {
    *why = "cannot read " + path.generic_u8string() + ": " + error.message();
    return false;
  }
  FileSource source(path, *size);
  std::string chunk(kChunk, '\0');
  uLong sum = crc32(0L, Z_NULL, 0);
  for (std::uint64_t at = 0; at < *size;) {
    const auto piece =
        static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, *size - at));
    if (!source.ReadAt(at, piece, &chunk[0], why)) {
      return false;
    }
    sum = crc32(sum, reinterpret_cast<const Bytef*>(chunk.data()),
                static_cast<uInt>(piece));
    at += piece;
  }
  *crc = static_cast<std::uint32_t>(sum);
  return true;
}

// The names tried in turn for the new archive beside `target`.
fs::path TemporaryArchivePath(const fs::path& target, unsigned attempt) {
  fs::path path = target;
  path += ".tmp" + std::to_string(attempt);
  return path;
}

}  // namespace

bool ArchiveHoldsFile(const fs::path& archive, const std::string& name,
                      const fs::path& file, std::string* why) {
  std::uint32_t crc = 0;
  std::uint64_t size = 0;
  if (!ChecksumFile(file, &crc, &size, why)) {
    return false;
  }
  std::error_code error;
  const std::uint64_t archive_size = fs::file_size(archive, error);
  if (error) {
    *why = "the archive cannot be read: " + error.message();
    return false;
  }
  FileSource source(archive, archive_size, false);
  ZipArchiveInfo info;
  if (!ReadZipArchive(&source, &info, why)) {
    *why = "the archive cannot be read: " + *why;
    return false;
  }
  for (const ZipEntryInfo& entry : info.entries) {
    if (entry.name == name && entry.crc32 == crc &&
        entry.uncompressed_size == size) {
      return true;
    }
  }
  *why = "the archive does not hold " + name;
  return false;
}

#ifdef _WIN32
bool SyncArchive(const fs::path& archive, std::string* why) {
  // Flushing needs a handle that may write; a file we may not write (a
  // read-only archive) is one zip did not write either.
  const HANDLE file = CreateFileW(
      archive.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_ACCESS_DENIED) {
      return true;
    }
    *why = SystemMessage(error);
    return false;
  }
  const bool flushed = FlushFileBuffers(file) != 0;
  if (!flushed) {
    *why = SystemMessage(GetLastError());
  }
  CloseHandle(file);
  return flushed;
}
#else
bool SyncArchive(const fs::path& archive, std::string* why) {
  const fs::path parent = archive.parent_path();
  for (const fs::path& path :
       {archive, parent.empty() ? fs::path(".") : parent}) {
    const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file == -1 || fsync(file) != 0) {
      *why = std::strerror(errno);
      if (file != -1) {
        close(file);
      }
      return false;
    }
    if (close(file) != 0) {
      *why = std::strerror(errno);
      return false;
    }
  }
  return true;
}
#endif

bool PackWithoutZip(std::string* why, std::ostream& out) {
  std::vector<ZipInput> inputs;
  std::vector<std::unique_ptr<FileSource>> sources;
  if (!ListStagingDirectory(&inputs, &sources, why)) {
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
    std::error_code error;
    const std::uintmax_t size = fs::file_size(target, error);
    if (!fs::is_regular_file(status) || error) {
      *why = "the existing " + archive.string() + " is not a file";
      return false;
    }
    if (size > kLargestArchive) {
      *why = "the existing " + archive.string() +
             " is larger than 4 GiB; zip64 archives are not made (the "
             "game's archive readers do not read them)";
      return false;
    }
    if (!CountLinks(target, &links, why)) {
      *why = "cannot read " + archive.string() + ": " + *why;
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
      *why = "cannot write " + temporary_path.string() + ": " + *why;
      return false;
    }
  }
  if (!created) {
    *why = "no free name for a temporary archive beside " + target.string();
    return false;
  }
  const auto report = [&out](const ZipEntryResult& result) {
    out << ZipProgressLine(result) << '\n';
    out.flush();
  };
  if (!WriteZipArchive(existing.get(), inputs, &temporary, report, why)) {
    *why = (exists ? "cannot update " : "cannot make ") + archive.string() +
           ": " + *why;
    return false;
  }
  existing.reset();
  if (!temporary.Finish(FinalMode(status, exists), why)) {
    *why = "cannot write " + temporary_path.string() + ": " + *why;
    return false;
  }
  // The script leaves maps only once an archive is seen to hold it.
  if (!ArchiveHoldsFile(temporary_path, kScriptPath, kScriptPath, why)) {
    *why = "the new archive was not made as it should be: " + *why;
    return false;
  }
  if (links > 1) {
    // A rename would part the other names from the archive: its bytes are
    // written into the file itself, as zip does (not atomic).
    if (!CopyInto(temporary_path, target, why)) {
      *why = "cannot write " + target.string() + ": " + *why;
      return false;
    }
    return true;  // the temporary file goes with `temporary`
  }
  if (!PutInPlace(temporary_path, target, why)) {
    return false;
  }
  temporary.Release();
  return true;
}
