// The staging directory `maps`, the zip command, the choice between zip and
// the archive without it, and the clean-up after a made archive.
#include "packaging.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "archive_check.h"
#include "archive_file.h"
#include "files.h"
#include "loadout.h"
#include "packer.h"
#include "process.h"
#include "staging.h"
#include "system_path.h"
#include "zip_split_archive.h"

namespace fs = std::filesystem;

namespace {

const std::vector<std::string> kZipCommand = {"zip", "-r", "./sc_loadout.pk3",
                                              "./maps"};

// Whether zip was not found, the one case where the archive is made without
// it. One that is there but cannot be started (not executable, not a
// program) is the user's to mend, and one that ran gave its own verdict,
// whatever its status.
bool ZipNotFound(const CommandResult& zip) {
  return zip.kind == CommandResult::Kind::kNotFound;
}

// A source that remembers whether a read failed, to tell an archive that
// could not be read from one that is no zip archive this program reads.
class WatchedSource : public ByteSource {
 public:
  explicit WatchedSource(ByteSource* source) : source_(source) {}
  std::uint64_t Size() const override { return source_->Size(); }
  bool ReadAt(std::uint64_t offset, std::size_t n, char* out,
              std::string* why) override {
    if (!source_->ReadAt(offset, n, out, why)) {
      failed_ = true;
      return false;
    }
    return true;
  }
  bool failed() const { return failed_; }

 private:
  ByteSource* source_;
  bool failed_ = false;
};

// Whether zip may be run on sc_loadout.pk3 as it is before zip runs. One
// that exists but is not a file (links followed; see LookAtName), or that
// zip would take for a part of an archive split over disks, is refused
// (false, the reason in `why`): zip would wait on it, or ask for the other
// parts, forever. The entries outside maps/ of one this program can read
// are left in `kept`, for the check after zip; `known` says whether they
// could be read.
bool ZipMayUpdateArchive(EntryList* kept, bool* known, std::string* why) {
  *known = false;
  const NameLeadsTo archive = LookAtName(kArchivePath);
  if (archive == NameLeadsTo::kUnknown) {
    return true;  // none yet, or one that cannot be looked at: zip says so
  }
  if (archive == NameLeadsTo::kNotAFile) {
    *why = std::string("the existing ") + kArchivePath + " is not a file";
    return false;
  }
  std::uint64_t size = 0;
  std::string ignored;
  if (!FileSize(kArchivePath, &size, &ignored)) {
    return true;
  }
  FileSource file(kArchivePath, size, false);
  WatchedSource source(&file);
  bool split = false;
  if (!LooksLikeSplitArchive(&source, &split, why)) {
    return false;  // the file's read failed, and says so
  }
  if (split) {
    *why = std::string("the existing ") + kArchivePath +
           " is a part of an archive split over several disks, which zip "
           "cannot update";
    return false;
  }
  std::string reason;
  if (!ReadOtherEntries(&source, kept, &reason)) {
    if (source.failed()) {
      *why = reason;  // the file's read failed, and says so
      return false;
    }
    return true;  // not one this program reads: zip's to judge
  }
  *known = true;
  return true;
}

// After zip answered 0: the archive must hold the bytes this run wrote as
// the script (zip carries on past a file it cannot read and still answers
// 0), and every entry outside maps/ it held before (zip takes an archive it
// cannot open for none and writes a new one from maps alone). zip also
// writes zip64 where it must, over the old archive: then `made_anyway` is
// set and `why` says so whole.
bool ZipKeptItsWord(const ScriptWritten& script, const EntryList& kept,
                    bool kept_known, bool* made_anyway, std::string* why) {
  // The disk writes what zip made while it is read back here.
  StartWritingArchiveOut(kArchivePath);
  std::uint64_t size = 0;
  if (!FileSize(kArchivePath, &size, why)) {
    *why = "zip reported success but " + *why;  // "cannot read ARCHIVE: ..."
    return false;
  }
  FileSource archive(kArchivePath, size, false);
  EntryList now;
  bool zip64 = false;
  if (!ArchiveHoldsScript(&archive, kScriptPath, script, &now, &zip64, why)) {
    if (zip64) {
      *made_anyway = true;
      *why = std::string("zip made ") + kArchivePath +
             " as a zip64 archive (4 GiB or more), which the game cannot read";
    } else {
      *why = "zip reported success but " + *why;
    }
    return false;
  }
  std::string first;
  const std::size_t lost = kept_known ? kept.CountMissingFrom(now, &first) : 0;
  if (lost > 0) {
    *why = "zip reported success but the archive lost " + std::to_string(lost) +
           " of its other entries (" + first + ")";
    return false;
  }
  return true;
}

}  // namespace

bool PrepareStagingDirectory(std::string* why) {
  std::error_code error;
  // By its long name on Windows (SystemPath), as every file of the run.
  fs::create_directory(SystemPath(kStagingDirectory), error);
  if (error && error != std::errc::file_exists) {
    *why = std::string("cannot create ") + kStagingDirectory + ": " +
           error.message();
    return false;
  }
  // A script of an earlier run is made ready to be written over (on
  // Windows, where names differing in case name one file).
  TidyEarlierScript();
  return true;
}

bool PackageLoadout(const ScriptWritten& script, const CommandRunner& run,
                    std::ostream& out, std::vector<std::string>* notes,
                    bool* made_anyway, std::string* why) {
  *made_anyway = false;
  // Another program (the game) holds the archive open without sharing its
  // deletion: neither zip nor the packer could put a new one in its place.
  // Said whole, with what to do.
  if (ArchiveHeldOpen(kArchivePath)) {
    *made_anyway = true;
    *why = HeldOpenReason(kArchivePath);
    return false;
  }
  EntryList kept;
  bool kept_known = false;
  std::string refusal;
  CommandResult zip;
  if (ZipMayUpdateArchive(&kept, &kept_known, &refusal)) {
    zip = run(kZipCommand);
  } else if (ProgramIsThere(kZipCommand[0])) {
    *why = refusal;  // zip would wait on it, or ask for other parts, forever
    return false;
  } else {
    // No zip to hang: the archive without zip judges the archive itself, in
    // its own words, as it does whenever zip is not found.
    zip.kind = CommandResult::Kind::kNotFound;
  }
  bool refused = false;
  std::string unflushed;
  if (ZipNotFound(zip)) {
    const std::string cause = "zip was not found";
    if (!PackWithoutZip(script, out, notes, why)) {
      // Held open since the look above: said as it was there.
      *made_anyway = *why == HeldOpenReason(kArchivePath);
      if (!*made_anyway) {
        *why = cause + "; " + *why;
      }
      return false;
    }
    notes->push_back(cause + "; " + kArchivePath + " was made without it");
  } else if (zip.kind == CommandResult::Kind::kNotStarted) {
    *why = "zip could not be started: " + zip.reason;
    return false;
  } else if (zip.kind == CommandResult::Kind::kSignalled) {
    *why = "zip was ended by signal " + DescribeSignal(zip.value);
    return false;
  } else if (zip.value != 0) {
    *why = "zip exited with status " + std::to_string(zip.value);
    return false;
  } else if (!ZipKeptItsWord(script, kept, kept_known, made_anyway, why)) {
    return false;
  } else if (!SyncArchive(kArchivePath, &refused, &unflushed)) {
    if (!refused) {
      *why = unflushed;
      return false;
    }
    // zip made it and it was read back whole; only its flush is not sure,
    // and the program that holds it is the player's.
    notes->push_back(unflushed);
  }
  RemoveStagedScript(notes);
  return true;
}
