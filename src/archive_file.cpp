// The archive's own file, what both platforms decide alike: the temporary
// archive's name and its end, the copy into a file with other names, and
// the wording of their failures.
#include "archive_file.h"

#include <string>

#include "archive_file_system.h"
#include "archive_place.h"
#include "system_error.h"

namespace fs = std::filesystem;

namespace {

// Adds to the reason of a failure that befell `path` while it was written
// in place what that means.
bool Damaged(const fs::path& path, std::string* why) {
  *why += "; " + PathText(path) +
          " was being written in place, so it is damaged and the old archive "
          "is gone";
  return false;
}

}  // namespace

bool CannotFlush(const fs::path& path, const std::string& reason,
                 std::string* why) {
  *why = "cannot flush " + PathText(path) + " to the disk: " + reason;
  return false;
}

std::string HeldOpenReason(const fs::path& archive) {
  return PathText(archive) +
         " is open in another program (is the game running?); close it and "
         "run tarvelin again";
}

bool CannotRename(const fs::path& from, const fs::path& to,
                  const std::string& reason, std::string* why) {
  *why =
      "cannot rename " + PathText(from) + " to " + PathText(to) + ": " + reason;
  return false;
}

void RemoveStaleTemporaryArchives(const fs::path& archive) {
  fs::path target;
  bool exists = false;
  fs::file_status status;
  std::string ignored;
  if (!LocateArchive(archive, &target, &exists, &status, &ignored) || !exists) {
    return;
  }
  RemoveOwnLeftovers(target);
  if (target != archive) {
    RemoveOwnLeftovers(archive);
  }
}

void TemporaryArchive::Discard() {
  if (ours_) {
    // Before the file closes, for a signal not to race it.
    UnregisterTemporaryArchive();
  }
  Abandon();
  if (!ours_) {
    return;
  }
  ours_ = false;
  if (!name_.empty()) {
    DeleteTemporaryArchive(name_);
  }
}

void TemporaryArchive::Release() {
  UnregisterTemporaryArchive();
  ours_ = false;
}

bool CountLinks(const fs::path& path, std::uint64_t* links, std::string* why) {
  std::string reason;
  return ReadLinkCount(path, links, &reason) || CannotRead(path, reason, why);
}

bool CopyInto(const fs::path& from, const fs::path& to, std::string* why) {
  std::uint64_t size = 0;
  if (!FileSize(from, &size, why)) {
    return false;
  }
  // A read-only `to` is made writable for the copy and keeps its attribute.
  ReadOnlyCleared cleared;
  std::string reason;
  if (!ClearReadOnly(to, &cleared, &reason)) {
    return CannotWrite(to, reason, why);
  }
  FileSource source(from, size);
  FileSink sink;
  bool copied = sink.OpenExisting(to, why) && sink.Reserve(size, why);
  if (copied) {
    // From the first byte on, the old archive is being overwritten.
    copied = (sink.CopyFrom(&source, 0, size, why) &&
              sink.Truncate(size, why) && sink.FlushAndClose(why)) ||
             Damaged(to, why);
  }
  RestoreReadOnly(to, cleared);
  return copied;
}

bool FlushRefused(unsigned long error) {
  constexpr unsigned long kAccessDenied = 5;       // ERROR_ACCESS_DENIED
  constexpr unsigned long kSharingViolation = 32;  // ERROR_SHARING_VIOLATION
  constexpr unsigned long kLockViolation = 33;     // ERROR_LOCK_VIOLATION
  return error == kAccessDenied || error == kSharingViolation ||
         error == kLockViolation;
}
