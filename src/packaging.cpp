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
#include "system_path.h"
#include "zip_reader.h"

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

// What sc_loadout.pk3 is before zip runs. One that exists but is not a
// regular file (links followed), or that zip would take for a part of an
// archive split over disks, is refused: zip would wait on it, or ask for
// the other parts, forever. The entries outside maps/ of one this program
// can read are left in `kept`, for the check after zip; `known` says
// whether they could be read.
bool LookAtArchiveBeforeZip(EntryList* kept, bool* known, std::string* why) {
  *known = false;
#ifdef _WIN32
  // By its long name, as every file of the run.
  const DWORD attributes = GetFileAttributesW(SystemPath(kArchivePath).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    return true;  // none yet, or one that cannot be looked at: zip says so
  }
  if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) {
#else
  std::error_code error;
  const fs::file_status status = fs::status(kArchivePath, error);
  if (error) {
    return true;  // none yet, or one that cannot be looked at: zip says so
  }
  if (!fs::is_regular_file(status)) {
#endif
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

// Removes the staged script and, if nothing else is left in it, `maps`.
// What cannot be removed is said in `notes`, one line each: the archive
// holds the script, so nothing is lost, but the player should know. What
// is already gone is not worth a note.
#ifdef _WIN32
void RemoveStagedScript(std::vector<std::string>* notes) {
  // By their long names, as every file of the run.
  if (DeleteFileW(SystemPath(kScriptPath).c_str()) == 0) {
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
      notes->push_back(std::string("cannot remove ") + kScriptPath + ": " +
                       SystemErrorMessage(error));
      return;
    }
  }
  // Only an empty `maps` goes: Windows refuses to remove one that holds
  // anything. A `maps` that is a link or a junction to a directory
  // elsewhere is the user's and stays.
  const std::wstring maps = SystemPath(kStagingDirectory);
  const DWORD attributes = GetFileAttributesW(maps.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES ||
      (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
      RemoveDirectoryW(maps.c_str()) != 0) {
    return;
  }
  const DWORD error = GetLastError();
  if (error != ERROR_DIR_NOT_EMPTY && error != ERROR_FILE_NOT_FOUND &&
      error != ERROR_PATH_NOT_FOUND) {
    notes->push_back(std::string("cannot remove ") + kStagingDirectory + ": " +
                     SystemErrorMessage(error));
  }
}
#else
// Whether removing `path` failed for a reason worth a note: one already
// gone is not.
bool WorthANote(const std::error_code& error) {
  return error && error != std::errc::no_such_file_or_directory;
}

void RemoveStagedScript(std::vector<std::string>* notes) {
  std::error_code error;
  fs::remove(kScriptPath, error);
  if (WorthANote(error)) {
    notes->push_back(std::string("cannot remove ") + kScriptPath + ": " +
                     error.message());
    return;
  }
  // Only an empty `maps` goes, looked at first. A `maps` that is a link to a
  // directory elsewhere is the user's and stays.
  const fs::file_status status = fs::symlink_status(kStagingDirectory, error);
  if (!error && fs::is_directory(status) &&
      fs::is_empty(kStagingDirectory, error) && !error) {
    fs::remove(kStagingDirectory, error);
  }
  if (WorthANote(error)) {
    notes->push_back(std::string("cannot remove ") + kStagingDirectory + ": " +
                     error.message());
  }
}
#endif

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
    *why = "zip reported success but the archive cannot be read: " + *why;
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
#ifdef _WIN32
  // Names that differ only in case name one file here: a script of an
  // earlier run saved as maps\_LOADOUT.GSC would be written into under that
  // name, and packed as maps/_LOADOUT.GSC. It is the one file in maps that
  // is ours, so it goes first (a rename that changes only the case is no
  // rename to Wine). Where it cannot go, the check of the archive says
  // what is missing. A hidden or system script would be left out by zip,
  // and the file cannot be written over as it is: those attributes go.
  const std::wstring script = SystemPath(kScriptPath);
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileW(script.c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    FindClose(search);
    const std::wstring on_disk = found.cFileName;
    const DWORD attributes = found.dwFileAttributes;
    const DWORD left_out = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    const bool file = (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    if (file && on_disk != L"_loadout.gsc") {
      DeleteFileW(SystemPath(fs::path(kStagingDirectory) / on_disk).c_str());
    } else if (file && (attributes & left_out) != 0) {
      const DWORD kept = attributes & ~left_out;
      SetFileAttributesW(script.c_str(),
                         kept != 0 ? kept : FILE_ATTRIBUTE_NORMAL);
    }
  }
#endif
  return true;
}

bool PackageLoadout(const ScriptWritten& script, const CommandRunner& run,
                    std::ostream& out, std::vector<std::string>* notes,
                    bool* made_anyway, std::string* why) {
  *made_anyway = false;
  EntryList kept;
  bool kept_known = false;
  std::string refusal;
  CommandResult zip;
  if (LookAtArchiveBeforeZip(&kept, &kept_known, &refusal)) {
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
  if (ZipCannotRun(zip)) {
    const std::string cause = "zip was not found";
    if (!PackWithoutZip(script, out, notes, why)) {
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
