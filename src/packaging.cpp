// The staging directory `maps`, the zip command, the choice between zip and
// the archive without it, and the clean-up after a made archive.
#include "packaging.h"

#include <filesystem>
#include <ostream>
#include <string>
#include <system_error>
#include <vector>

#include "files.h"
#include "loadout.h"
#include "packer.h"

namespace fs = std::filesystem;

namespace {

const std::vector<std::string> kZipCommand = {"zip", "-r", "./sc_loadout.pk3",
                                              "./maps"};

// Whether zip cannot run at all, so the archive is made without it.
bool ZipCannotRun(const CommandResult& zip) {
#ifdef _WIN32
  // cmd.exe could not be started or found no zip: either way zip cannot run.
  return zip.kind == CommandResult::Kind::kNotFound ||
         zip.kind == CommandResult::Kind::kNotStarted;
#else
  // Only a zip that is not there at all: one that is there but cannot be
  // started (not executable, say) is the user's to mend.
  return zip.kind == CommandResult::Kind::kNotFound;
#endif
}

// Removes the staged script and, if nothing else is left in it, `maps`.
// What cannot be removed is said in `notes`, one line each: the archive
// holds the script, so nothing is lost, but the player should know.
void RemoveStagedScript(std::vector<std::string>* notes) {
  std::error_code error;
  fs::remove(kScriptPath, error);
  if (error) {
    notes->push_back(std::string("cannot remove ") + kScriptPath + ": " +
                     error.message());
    return;
  }
  // Only an empty `maps` goes, looked at first: on Windows remove() answers
  // "access denied", not "not empty", for a directory that still holds
  // something. A `maps` that is a link to a directory elsewhere is the
  // user's and stays.
  const fs::file_status status = fs::symlink_status(kStagingDirectory, error);
  if (!error && fs::is_directory(status) &&
      fs::is_empty(kStagingDirectory, error) && !error) {
    fs::remove(kStagingDirectory, error);
  }
  if (error) {
    notes->push_back(std::string("cannot remove ") + kStagingDirectory + ": " +
                     error.message());
  }
}

}  // namespace

void PrepareStagingDirectory() {
  std::error_code ignored;
  fs::create_directory(kStagingDirectory, ignored);
}

bool PackageLoadout(const CommandRunner& run, std::ostream& out,
                    std::vector<std::string>* notes, bool* made_anyway,
                    std::string* why) {
  *made_anyway = false;
  bool zip64 = false;
  const CommandResult zip = run(kZipCommand);
  if (ZipCannotRun(zip)) {
    const std::string cause = zip.kind == CommandResult::Kind::kNotFound
                                  ? std::string("zip was not found")
                                  : zip.reason;
    if (!PackWithoutZip(out, notes, why)) {
      *why = cause + "; " + *why;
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
  } else if (!ArchiveHoldsFile(kArchivePath, kScriptPath, kScriptPath, &zip64,
                               why)) {
    // zip carries on past a file it cannot read and still answers 0; and
    // it writes zip64 where it must, over the old archive.
    if (zip64) {
      *made_anyway = true;
      *why = std::string("zip made ") + kArchivePath +
             " as a zip64 archive (4 GiB or more), which the game cannot read";
    } else {
      *why = "zip reported success but " + *why;
    }
    return false;
  } else if (!SyncArchive(kArchivePath, why)) {
    return false;
  }
  RemoveStagedScript(notes);
  return true;
}
