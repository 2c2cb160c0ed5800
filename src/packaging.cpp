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

#ifdef _WIN32
#include <windows.h>
#endif

namespace fs = std::filesystem;

namespace {

const std::vector<std::string> kZipCommand = {"zip", "-r", "./sc_loadout.pk3",
                                              "./maps"};

// Whether zip cannot run at all, so the archive is made without it: only a
// zip that is not there at all. One that is there but cannot be started
// (not executable, not a program) is the user's to mend, and one that ran
// gave its own verdict, whatever its status.
bool ZipCannotRun(const CommandResult& zip) {
  return zip.kind == CommandResult::Kind::kNotFound;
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

bool PrepareStagingDirectory(std::string* why) {
  std::error_code error;
  fs::create_directory(kStagingDirectory, error);
  if (error && error != std::errc::file_exists) {
    *why = std::string("cannot create ") + kStagingDirectory + ": " +
           error.message();
    return false;
  }
#ifdef _WIN32
  // Names that differ only in case name one file here: a script of an
  // earlier run saved as maps\_LOADOUT.GSC would be written into under that
  // name, and packed as maps/_LOADOUT.GSC. It is the one file in maps that
  // is ours, so it goes first (a rename that changes only the case is no
  // rename to Wine). Where it cannot go, the check of the archive says
  // what is missing. A hidden or system script would be left out by zip,
  // and the file cannot be written over as it is: those attributes go.
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileW(L"maps\\_loadout.gsc", &found);
  if (search != INVALID_HANDLE_VALUE) {
    FindClose(search);
    const std::wstring on_disk = found.cFileName;
    const DWORD attributes = found.dwFileAttributes;
    const DWORD left_out = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    const bool file = (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    if (file && on_disk != L"_loadout.gsc") {
      DeleteFileW((L"maps\\" + on_disk).c_str());
    } else if (file && (attributes & left_out) != 0) {
      const DWORD kept = attributes & ~left_out;
      SetFileAttributesW(L"maps\\_loadout.gsc",
                         kept != 0 ? kept : FILE_ATTRIBUTE_NORMAL);
    }
  }
#endif
  return true;
}

bool PackageLoadout(const CommandRunner& run, std::ostream& out,
                    std::vector<std::string>* notes, std::string* why) {
  const CommandResult zip = run(kZipCommand);
  bool refused = false;
  std::string unflushed;
  if (ZipCannotRun(zip)) {
    const std::string cause = "zip was not found";
    if (!PackWithoutZip(out, why)) {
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
  } else if (!ArchiveHoldsFile(kArchivePath, kScriptPath, kScriptPath, why)) {
    // zip carries on past a file it cannot read and still answers 0.
    *why = "zip reported success but " + *why;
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
