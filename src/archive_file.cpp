// The archive's own file, what both platforms decide alike: the temporary
// archive's name and its end, the copy into a file with other names, and
// the wording of their failures.
#include "archive_file.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

#include "archive_file_system.h"
#include "archive_place.h"
#include "system_error.h"
#include "windows_constants.h"
#include "zip_reader.h"

namespace fs = std::filesystem;

namespace {

// Adds to the reason of a failure that befell `path` while `from` was
// written into it in place what that means.
bool Damaged(const fs::path& path, const fs::path& from, std::string* why) {
  *why += "; " + PathText(path) +
          " was being written in place, so it is damaged; the complete new "
          "archive is kept as " +
          PathText(from) + ", from which the next run writes it again";
  return false;
}

// How many of an archive's first bytes must be those of the leftover it was
// being copied from for the leftover to be taken for that copy's source.
constexpr std::uint64_t kBeginningCompared = 4096;

// Whether `archive`, `archive_size` bytes long, begins as `leftover` does
// (its first bytes, as many as both have up to kBeginningCompared): where a
// copy from the leftover was cut off, the archive holds its beginning.
bool BeginsAs(ByteSource* archive, std::uint64_t archive_size,
              ByteSource* leftover) {
  const std::uint64_t length =
      std::min({archive_size, leftover->Size(), kBeginningCompared});
  std::string ours(length, '\0');
  std::string theirs(length, '\0');
  std::string ignored;
  return length > 0 && archive->ReadAt(0, length, ours.data(), &ignored) &&
         leftover->ReadAt(0, length, theirs.data(), &ignored) && ours == theirs;
}

// The name a leftover beside `target` is given in messages.
fs::path Beside(const fs::path& target, const fs::path& leftover) {
  return target.parent_path() / leftover.filename();
}

// The newest of `leftovers` (files beside `target`, `target_size` bytes
// long) that reads whole as a zip archive and that `target` begins as: the
// source of a copy into `target` that was cut off. False where none is.
bool FindCutOffCopy(const fs::path& target, std::uint64_t target_size,
                    std::vector<fs::path> leftovers, fs::path* source) {
  std::error_code error;
  const auto newest = [&error](const fs::path& a, const fs::path& b) {
    return fs::last_write_time(a, error) > fs::last_write_time(b, error);
  };
  std::sort(leftovers.begin(), leftovers.end(), newest);
  FileSource archive(target, target_size, false);
  for (const fs::path& leftover : leftovers) {
    std::uint64_t size = 0;
    std::string ignored;
    ZipArchiveInfo info;
    if (!FileSize(leftover, &size, &ignored)) {
      continue;
    }
    FileSource bytes(leftover, size, false);
    if (BeginsAs(&archive, target_size, &bytes) &&
        ReadZipArchive(&bytes, &info, &ignored)) {
      *source = leftover;
      return true;
    }
  }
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

bool RemoveStaleTemporaryArchives(const fs::path& archive,
                                  std::string* finished, std::string* why) {
  finished->clear();
  fs::path target;
  bool exists = false;
  fs::file_status status;
  std::string ignored;
  if (!LocateArchive(archive, &target, &exists, &status, &ignored) || !exists) {
    return true;
  }
  const std::vector<fs::path> leftovers = OwnFilesBeside(target);
  std::uint64_t size = 0;
  std::string unread;
  if (!leftovers.empty() && fs::is_regular_file(status) &&
      FileSize(target, &size, &unread)) {
    FileSource bytes(target, size, false);
    ZipArchiveInfo info;
    if (!ReadZipArchive(&bytes, &info, &unread)) {
      // Each leftover may be the only complete copy of the archive.
      fs::path source;
      if (!FindCutOffCopy(target, size, leftovers, &source)) {
        *why = PathText(archive) + " cannot be read as a zip archive (" +
               unread + "), and " +
               PathText(Beside(target, leftovers.front())) +
               ", left beside it by a run that was ended, is no complete "
               "archive that was being written into it; both are kept as "
               "they are";
        return false;
      }
      bool damaged = false;
      if (!CopyInto(source, target, &damaged, why)) {
        *why = PathText(archive) + " cannot be read as a zip archive (" +
               unread + "), and writing it again from " +
               PathText(Beside(target, source)) +
               ", which a run that was ended left beside it, failed: " + *why;
        return false;
      }
      *finished = PathText(archive) +
                  " was left damaged by a run that was ended while it wrote "
                  "the archive in place; it was written again from " +
                  PathText(Beside(target, source)) + ", which that run kept";
      DeleteTemporaryArchive(source);
    }
  }
  RemoveOwnLeftovers(target);
  if (target != archive) {
    RemoveOwnLeftovers(archive);
  }
  return true;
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

bool TemporaryArchive::CopyInto(const fs::path& to, std::string* why) {
  // Held back until this file is released where the copy failed: a signal
  // must not remove it while it is the only complete copy.
  const EndingSignalsHeld held;
  // Its name must outlast a power loss while `to` is overwritten.
  std::string reason;
  if (!FlushDirectoryOf(name_, &reason)) {
    return CannotWrite(to, reason, why);
  }
  bool damaged = false;
  if (::CopyInto(name_, to, &damaged, why)) {
    return true;
  }
  if (damaged) {
    Release();
  }
  return false;
}

bool CopyInto(const fs::path& from, const fs::path& to, bool* damaged,
              std::string* why) {
  *damaged = false;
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
  sink.CopiesFrom(&source);
  // Once begun, the copy and its flush end before a signal ends the run.
  const EndingSignalsHeld held;
  bool copied = sink.OpenExisting(to, why) && sink.Reserve(size, why);
  if (copied) {
    // From the first byte on, the old archive is being overwritten.
    copied = (sink.CopyFrom(&source, 0, size, why) &&
              sink.Truncate(size, why) && sink.FlushAndClose(why));
    if (!copied) {
      *damaged = true;
      Damaged(to, from, why);
    }
  }
  RestoreReadOnly(to, cleared);
  return copied;
}

bool FlushRefused(unsigned long error) {
  return MayBeAShortHold(static_cast<std::uint32_t>(error));
}

FailedPlacement DecideFailedPlacement(const PlacementAnswers& answers,
                                      unsigned tries) {
  const bool half_way =
      answers.replace_error == kErrorUnableToMoveReplacement ||
      answers.replace_error == kErrorUnableToMoveReplacement2;
  const bool tries_left = tries < kPlacementTries;
  // Gone from its name: then the new archive holds what the old one held.
  if ((answers.old_existed || half_way) && !answers.old_there) {
    return tries_left ? FailedPlacement::kMoveAgain : FailedPlacement::kNewKept;
  }
  const bool held = answers.old_held || answers.new_held;
  if (tries_left && (held || MayBeAShortHold(answers.replace_error) ||
                     MayBeAShortHold(answers.move_error))) {
    return FailedPlacement::kReplaceAgain;
  }
  if (answers.old_held) {
    return FailedPlacement::kHeldOpen;
  }
  return answers.new_held ? FailedPlacement::kNewHeldOpen
                          : FailedPlacement::kOldKept;
}
