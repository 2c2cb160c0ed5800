// The archive's own file on POSIX: the temporary archive created with a
// bounded mode and locked while written, a rename and directory flush to
// put it in place, fsync to keep it.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>

#include "archive_file.h"
#include "archive_file_system.h"
#include "files.h"
#include "files_posix.h"
#include "system_error.h"

namespace fs = std::filesystem;

namespace {

// The temporary archive being written, for RemoveTemporaryArchiveNow: its
// name. Set and cleared with the signals that read it held back.
char g_temporary_name[4096] = {};
volatile std::sig_atomic_t g_temporary_registered = 0;

}  // namespace

void UnregisterTemporaryArchive() { g_temporary_registered = 0; }

void DeleteTemporaryArchive(const fs::path& path) { unlink(path.c_str()); }

void RemoveTemporaryArchiveNow() {
  if (g_temporary_registered == 0) {
    return;
  }
  g_temporary_registered = 0;
  unlink(g_temporary_name);
}

namespace {

// Registers `name` for RemoveTemporaryArchiveNow; the signals that read it
// are held back by the caller. False where the name is too long to keep.
bool Register(const fs::path& name) {
  const std::string& text = name.native();
  if (text.size() >= sizeof g_temporary_name) {
    return false;
  }
  text.copy(g_temporary_name, text.size());
  g_temporary_name[text.size()] = '\0';
  g_temporary_registered = 1;
  return true;
}

}  // namespace

bool TemporaryArchive::Create(const fs::path& target, unsigned mode,
                              std::string* why) {
  // Created with `mode` at most, so the archive's bytes are never readable
  // by more people than the old archive's were, not even for a moment.
  bool unsupported = false;
  int file = OpenUnnamedFile(target.parent_path(), static_cast<mode_t>(mode),
                             &unsupported);
  if (file == -1 && !unsupported) {
    return CannotWrite(target, std::strerror(errno), why);
  }
  name_.clear();
  for (int tries = 0; file == -1 && tries < 16; ++tries) {
    // A signal between the creation and the registration would leave the
    // file behind: both happen with the signals held back.
    const EndingSignalsHeld held;
    const fs::path own_name = OwnFileName(target, RandomForName());
    if (own_name.native().size() >= sizeof g_temporary_name) {
      return CannotWrite(target, std::strerror(ENAMETOOLONG), why);
    }
    file = open(own_name.c_str(),
                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                static_cast<mode_t>(mode));
    if (file == -1 && errno != EEXIST) {
      return CannotWrite(target, std::strerror(errno), why);
    }
    if (file != -1) {
      Register(own_name);
      name_ = own_name;
    }
  }
  if (file == -1) {
    return CannotWrite(target, std::strerror(EEXIST), why);
  }
  Adopt(target, FileHandle(file));
  // Says to a later run that this file is being written, not left over
  // (RemoveStaleTemporaryArchives); where locks are not to be had, the
  // folder lock alone keeps other runs away.
  flock(file, LOCK_EX | LOCK_NB);
  ours_ = true;
  return true;
}

bool TemporaryArchive::Finish(unsigned mode, std::string* why) {
  const int file = static_cast<int>(open_file());
  std::string reason;
  if (fchmod(file, static_cast<mode_t>(mode)) != 0 || fsync(file) != 0) {
    reason = std::strerror(errno);
  } else if (name_.empty()) {
    // Complete and on the disk: now it is given a name, only ours, to be
    // renamed over the old archive.
    const EndingSignalsHeld held;
    fs::path linked;
    if (!LinkUnnamedFile(file, file_path(), &linked, &reason)) {
      // Nothing was named: the file goes when it is closed.
    } else if (!Register(linked)) {
      unlink(linked.c_str());
      reason = std::strerror(ENAMETOOLONG);
    } else {
      name_ = linked;
    }
  }
  if (!reason.empty()) {
    Abandon();
    return CannotWrite(file_path(), reason, why);
  }
  return FlushAndClose(why);
}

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

// Renames `from` over `to`, then flushes the directory, so that after a power
// loss the new archive is there before the script it holds is deleted.
bool PutInPlace(const fs::path& from, const fs::path& to,
                PlacementFailure* failure, std::string* why) {
  *failure = PlacementFailure::kOther;
  if (std::rename(from.c_str(), to.c_str()) != 0) {
    // `from` is discarded, `to` stays as it was: the reason names `to` (a
    // sticky folder refuses to let another user's file be replaced).
    return CannotWrite(to, std::strerror(errno), why);
  }
  std::string reason;
  if (!FlushDirectoryOf(to, &reason)) {
    *why = "cannot flush the directory of " + PathText(to) +
           " to the disk after renaming " + PathText(from) +
           " to it: " + reason;
    return false;
  }
  return true;
}

bool ReadLinkCount(const fs::path& path, std::uint64_t* links,
                   std::string* reason) {
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) {
    *reason = std::strerror(errno);
    return false;
  }
  *links = static_cast<std::uint64_t>(status.st_nlink);
  return true;
}

bool ClearReadOnly(const fs::path& /*path*/, ReadOnlyCleared* /*cleared*/,
                   std::string* /*reason*/) {
  return true;  // a file's mode does not stop its owner's write here
}

void RestoreReadOnly(const fs::path& /*path*/,
                     const ReadOnlyCleared& /*cleared*/) {}

bool SyncArchive(const fs::path& archive, bool* refused, std::string* why) {
  *refused = false;
  const fs::path parent = archive.parent_path();
  for (const fs::path& path :
       {archive, parent.empty() ? fs::path(".") : parent}) {
    FileHandle file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.IsOpen() || fsync(static_cast<int>(file.value())) != 0) {
      return CannotFlush(archive, std::strerror(errno), why);
    }
    std::string reason;
    if (!file.Close(&reason)) {
      return CannotFlush(archive, reason, why);
    }
  }
  return true;
}

void StartWritingArchiveOut(const fs::path& archive) {
#ifdef __linux__
  const FileHandle file(
      open(archive.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (file.IsOpen()) {
    sync_file_range(static_cast<int>(file.value()), 0, 0,
                    SYNC_FILE_RANGE_WRITE);
  }
#else
  static_cast<void>(archive);
#endif
}

// A rename never fails half way here, and is never stopped by an open file.
void SetPlacementCalls(const PlacementCall& /*replace*/,
                       const PlacementCall& /*move*/) {}

bool ArchiveHeldOpen(const fs::path& /*archive*/, bool /*for_zip*/) {
  return false;
}

// No replacement here fails half way: nothing is ever kept.
bool RestoreKeptArchive(const fs::path& /*archive*/, std::string* restored,
                        std::string* /*why*/) {
  restored->clear();
  return true;
}

bool ArchiveReadOnly(const fs::path& archive, const fs::path& target,
                     std::string* why) {
  // zip opens it to read and write it; by the effective user's rights.
  if (faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) == 0 ||
      (errno != EACCES && errno != EPERM && errno != EROFS)) {
    return false;
  }
  const std::string reason = std::strerror(errno);
  *why = "the existing " + PathText(archive) + " is read-only (" + reason +
         "); make it writable and run tarvelin again";
  return true;
}

bool FlushDirectoryOf(const fs::path& path, std::string* reason) {
  const fs::path parent = path.parent_path();
  FileHandle directory(open(parent.empty() ? "." : parent.c_str(),
                            O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!directory.IsOpen() || fsync(static_cast<int>(directory.value())) != 0) {
    *reason = std::strerror(errno);
    return false;
  }
  return directory.Close(reason);
}
