// Files on disk on POSIX: descriptors, stat, pread and pwrite, and on Linux
// the kernel's copy from file to file.
#include "files_posix.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>

#include "files.h"

namespace fs = std::filesystem;

namespace {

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

int Descriptor(const FileHandle& file) {
  return static_cast<int>(file.value());
}

}  // namespace

FileIdentity IdentityOf(const struct stat& status) {
  FileIdentity identity;
  identity.known = true;
  identity.device = static_cast<std::uint64_t>(status.st_dev);
  identity.index = static_cast<std::uint64_t>(status.st_ino);
  return identity;
}

void FileHandle::Reset(std::intptr_t file) {
  if (value_ != kNone) {
    close(static_cast<int>(value_));
  }
  value_ = file;
}

bool FileHandle::Close(std::string* reason) {
  if (close(static_cast<int>(Release())) != 0) {
    *reason = std::strerror(errno);
    return false;
  }
  return true;
}

bool IdentifyFile(const fs::path& path, FileIdentity* identity, bool* exists,
                  std::string* why) {
  *identity = FileIdentity();
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) {
    *exists = errno != ENOENT;
    return !*exists || CannotRead(path, std::strerror(errno), why);
  }
  *exists = true;
  *identity = IdentityOf(status);
  return true;
}

bool FileSize(const fs::path& path, std::uint64_t* size, std::string* why) {
  std::error_code error;
  *size = fs::file_size(path, error);
  return !error || CannotRead(path, error.message(), why);
}

namespace {

bool g_unnamed_files_allowed = true;

// How deep EndingSignalsHeld are nested, and the mask before the outermost.
int g_held_depth = 0;
sigset_t g_before_held{};

// The new file a PlainFileWriter writes under a name of its own, for
// RemoveFreshFileNow. Set and cleared with the signals that read it held
// back.
char g_fresh_name[4096] = {};
volatile std::sig_atomic_t g_fresh_registered = 0;

// Registers `name` for RemoveFreshFileNow, the signals held back by the
// caller; where it is too long to keep, it is not (a signal leaves it, and
// the next run removes it).
void RegisterFresh(const fs::path& name) {
  const std::string& text = name.native();
  if (text.size() < sizeof g_fresh_name) {
    text.copy(g_fresh_name, text.size());
    g_fresh_name[text.size()] = '\0';
    g_fresh_registered = 1;
  }
}

}  // namespace

EndingSignalsHeld::EndingSignalsHeld() {
  sigset_t held;
  sigemptyset(&held);
  sigaddset(&held, SIGINT);
  sigaddset(&held, SIGTERM);
  sigaddset(&held, SIGHUP);
  sigset_t before;
  sigprocmask(SIG_BLOCK, &held, &before);
  if (g_held_depth++ == 0) {
    g_before_held = before;
  }
}

EndingSignalsHeld::~EndingSignalsHeld() {
  if (--g_held_depth == 0) {
    sigprocmask(SIG_SETMASK, &g_before_held, nullptr);
  }
}

void RemoveFreshFileNow() {
  if (g_fresh_registered == 0) {
    return;
  }
  g_fresh_registered = 0;
  unlink(g_fresh_name);
}

void AllowUnnamedFiles(bool allow) { g_unnamed_files_allowed = allow; }

int OpenUnnamedFile(const fs::path& directory, mode_t mode, bool* unsupported) {
  *unsupported = true;
#ifdef __linux__
  // Named in the end through /proc: without it (a chroot, say) the file
  // would stay unnamed, so it is named from the start.
  if (!g_unnamed_files_allowed || access("/proc/self/fd", F_OK) != 0) {
    errno = EOPNOTSUPP;
    return -1;
  }
  const int file = open(directory.empty() ? "." : directory.c_str(),
                        O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
  const int error = errno;
  // Refused by a file system without such files, or a kernel before them.
  *unsupported = file == -1 && (error == EOPNOTSUPP || error == EISDIR ||
                                error == EINVAL || error == ENOSYS);
  errno = error;
  return file;
#else
  static_cast<void>(directory);
  static_cast<void>(mode);
  errno = EOPNOTSUPP;
  return -1;
#endif
}

bool LinkUnnamedFile(int descriptor, const fs::path& beside, fs::path* name,
                     std::string* reason) {
#ifdef __linux__
  const std::string own = "/proc/self/fd/" + std::to_string(descriptor);
  for (int tries = 0; tries < 16; ++tries) {
    const fs::path candidate = OwnFileName(beside, RandomForName());
    if (linkat(AT_FDCWD, own.c_str(), AT_FDCWD, candidate.c_str(),
               AT_SYMLINK_FOLLOW) == 0 ||
        (errno == ENOENT && linkat(descriptor, "", AT_FDCWD, candidate.c_str(),
                                   AT_EMPTY_PATH) == 0)) {
      *name = candidate;
      return true;
    }
    if (errno != EEXIST) {
      break;
    }
  }
  *reason = std::strerror(errno);
  return false;
#else
  static_cast<void>(descriptor);
  static_cast<void>(beside);
  static_cast<void>(name);
  *reason = std::strerror(EOPNOTSUPP);
  return false;
#endif
}

void RemoveIfLeftover(const fs::path& path) {
  // A run that is writing it holds a lock on it; a file that cannot be
  // opened or locked is left alone.
  const FileHandle file(
      open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file.IsOpen()) {
    return;
  }
  const int descriptor = Descriptor(file);
  struct stat status {};
  if (fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode) &&
      flock(descriptor, LOCK_EX | LOCK_NB) == 0) {
    unlink(path.c_str());
  }
}

bool FileSource::OpenAndIdentify(bool* not_a_file, FileIdentity* found,
                                 std::string* reason) {
  // Without waiting: a pipe put where a file was must not block the run.
  file_.Reset(open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!file_.IsOpen()) {
    *reason = std::strerror(errno);
    return false;
  }
  struct stat status {};
  if (fstat(Descriptor(file_), &status) != 0) {
    *reason = std::strerror(errno);
    file_.Reset();
    return false;
  }
  *not_a_file = !S_ISREG(status.st_mode);
  *found = IdentityOf(status);
  return true;
}

bool FileSource::ReadPiece(std::uint64_t offset, std::size_t n, char* out,
                           std::size_t* done, std::string* reason) {
  for (;;) {
    const ssize_t read =
        pread(Descriptor(file_), out, n, static_cast<off_t>(offset));
    if (read < 0 && errno == EINTR) {
      continue;
    }
    if (read < 0) {
      *reason = std::strerror(errno);
      return false;
    }
    *done = static_cast<std::size_t>(read);
    return true;
  }
}

PlainFileWriter::~PlainFileWriter() {
  file_.Reset();
  DiscardFresh();
}

bool PlainFileWriter::OpenOut(const fs::path& path, bool* other_names,
                              std::string* reason) {
  *other_names = false;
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
    return false;
  }
  FileHandle opened(file);
  struct stat status {};
  const bool regular = fstat(file, &status) == 0 && S_ISREG(status.st_mode);
  if (regular && status.st_nlink > 1) {
    *other_names = true;  // left as it is, closed
    return true;
  }
  if (regular ? ftruncate(file, 0) != 0 : status.st_mode == 0) {
    *reason = std::strerror(errno);  // fstat or ftruncate failed
    return false;
  }
  if (!regular) {
    *reason = DescribeNotAFile(status.st_mode);
    return false;
  }
  file_ = std::move(opened);
  return true;
}

bool PlainFileWriter::CreateOut(const fs::path& path, std::string* reason) {
  bool unsupported = false;
  int file = OpenUnnamedFile(path.parent_path(), 0666, &unsupported);
  if (file == -1 && !unsupported) {
    *reason = std::strerror(errno);
    return false;
  }
  for (int tries = 0; file == -1 && tries < 16; ++tries) {
    // Created and registered for a signal at once.
    const EndingSignalsHeld held;
    const fs::path name = OwnFileName(path, RandomForName());
    file = open(name.c_str(),
                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (file == -1 && errno != EEXIST) {
      break;
    }
    if (file != -1) {
      fresh_ = name;
      RegisterFresh(name);
    }
  }
  if (file == -1) {
    *reason = std::strerror(errno);
    return false;
  }
  // Says to another run that this file is being written, not left over.
  flock(file, LOCK_EX | LOCK_NB);
  file_.Reset(file);
  return true;
}

bool PlainFileWriter::NameOut(std::string* reason) {
  if (!fresh_.empty()) {
    return true;
  }
  // Named and registered for a signal at once.
  const EndingSignalsHeld held;
  if (!LinkUnnamedFile(Descriptor(file_), path_, &fresh_, reason)) {
    return false;
  }
  RegisterFresh(fresh_);
  return true;
}

bool PlainFileWriter::ReplaceOut(const fs::path& from, const fs::path& to,
                                 std::string* reason) {
  // Renamed and forgotten at once: a signal between would leave it, or
  // remove a name that is no longer its.
  const EndingSignalsHeld held;
  if (std::rename(from.c_str(), to.c_str()) != 0) {
    *reason = std::strerror(errno);
    return false;
  }
  g_fresh_registered = 0;
  return true;
}

void PlainFileWriter::RemoveOut(const fs::path& path) {
  const EndingSignalsHeld held;
  g_fresh_registered = 0;
  unlink(path.c_str());
}

bool PlainFileWriter::WriteOut(std::string_view bytes, std::string* reason) {
  while (!bytes.empty()) {
    const ssize_t done = write(Descriptor(file_), bytes.data(), bytes.size());
    if (done < 0 && errno == EINTR) {
      continue;
    }
    if (done <= 0) {
      *reason = std::strerror(done == 0 ? EIO : errno);
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(done));
  }
  return true;
}

bool PlainFileWriter::CloseOut(std::string* reason) {
  return file_.Close(reason);
}

FileHandle FileSink::OpenForWriting(const fs::path& path, std::string* reason) {
  FileHandle file(open(path.c_str(), O_WRONLY | O_CLOEXEC));
  if (!file.IsOpen()) {
    *reason = std::strerror(errno);
  }
  return file;
}

bool FileSink::WriteOut(std::uint64_t offset, std::string_view bytes,
                        std::string* reason) {
  while (!bytes.empty()) {
    const ssize_t done = pwrite(Descriptor(file_), bytes.data(), bytes.size(),
                                static_cast<off_t>(offset));
    if (done < 0 && errno == EINTR) {
      continue;
    }
    if (done <= 0) {
      *reason = std::strerror(done == 0 ? EIO : errno);
      return false;
    }
    offset += static_cast<std::uint64_t>(done);
    bytes.remove_prefix(static_cast<std::size_t>(done));
  }
  return true;
}

bool FileSink::Allocate(std::uint64_t size, std::string* reason) {
#ifdef __linux__
  // The space is allocated, the file's size stays as it is.
  const int error = fallocate(Descriptor(file_), FALLOC_FL_KEEP_SIZE, 0,
                              static_cast<off_t>(size)) == 0
                        ? 0
                        : errno;
#else
  const int error =
      posix_fallocate(Descriptor(file_), 0, static_cast<off_t>(size));
#endif
  // A file system (or a device) that cannot allocate ahead cannot tell.
  if (error != 0 && error != EOPNOTSUPP && error != ENOSYS && error != EINVAL &&
      error != ENODEV && error != ESPIPE) {
    *reason = std::strerror(error);
    return false;
  }
  return true;
}

bool FileSink::CutTo(std::uint64_t size, std::string* reason) {
  if (ftruncate(Descriptor(file_), static_cast<off_t>(size)) != 0) {
    *reason = std::strerror(errno);
    return false;
  }
  return true;
}

bool FileSink::Flush(std::string* reason) {
  if (fsync(Descriptor(file_)) != 0) {
    *reason = std::strerror(errno);
    return false;
  }
  return true;
}

bool FileSink::CopyFrom(ByteSource* source, std::uint64_t offset,
                        std::uint64_t length, std::string* why) {
#ifdef __linux__
  FileSource* const file_source =
      source == copies_from_ ? copies_from_ : nullptr;
  std::intptr_t from_file = FileHandle::kNone;
  if (file_source != nullptr && length > 0 &&
      !file_source->SystemFile(offset, length, &from_file, why)) {
    return false;
  }
  if (from_file != FileHandle::kNone) {
    auto from = static_cast<off64_t>(offset);
    auto to = static_cast<off64_t>(position_);
    std::uint64_t copied = 0;
    while (copied < length) {
      const ssize_t done = copy_file_range(
          static_cast<int>(from_file), &from, Descriptor(file_), &to,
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
      sync_file_range(Descriptor(file_), static_cast<off64_t>(position_),
                      static_cast<off64_t>(copied), SYNC_FILE_RANGE_WRITE);
    }
    position_ += copied;
    offset += copied;
    length -= copied;
  }
#endif
  return ByteSink::CopyFrom(source, offset, length, why);
}
