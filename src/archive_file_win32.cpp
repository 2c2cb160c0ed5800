// The archive's own file on Windows: the temporary archive held without
// sharing while written, ReplaceFileW to put it in place with the old
// file's attributes, FlushFileBuffers to keep it.
#include <windows.h>

#include <csignal>
#include <exception>
#include <iterator>
#include <string>
#include <vector>

#include "archive_file.h"
#include "archive_file_system.h"
#include "archive_place.h"
#include "files.h"
#include "files_win32.h"
#include "system_error.h"
#include "system_path.h"

namespace fs = std::filesystem;

namespace {

// The temporary archive being written, for RemoveTemporaryArchiveNow: its
// name and its handle (the file cannot be deleted while that is open).
wchar_t g_temporary_name[32768] = {};  // the longest name Windows takes
volatile HANDLE g_temporary_handle = INVALID_HANDLE_VALUE;
volatile std::sig_atomic_t g_temporary_registered = 0;

// Clears the read-only attribute of `path` if it has it: Windows refuses to
// replace or write a read-only file. `attributes` are the file's before, to
// be given back; `read_only` says whether there was anything to clear.
bool MakeWritable(const fs::path& path, DWORD* attributes, bool* read_only,
                  std::string* why) {
  const std::wstring name = SystemPath(path);
  *attributes = GetFileAttributesW(name.c_str());
  *read_only = *attributes != INVALID_FILE_ATTRIBUTES &&
               (*attributes & FILE_ATTRIBUTE_READONLY) != 0;
  if (*read_only &&
      SetFileAttributesW(
          name.c_str(),
          *attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY)) == 0) {
    *why = SystemErrorMessage(GetLastError());
    return false;
  }
  return true;
}

// Opens the file `name` the way replacing it and reading it need (DELETE
// and read access, every sharing allowed) and closes it again: 0, or the
// system's error where another program holds it without sharing that, or
// anything else refuses.
DWORD OpenForDeletionError(const std::wstring& name) {
  const FileHandle file(reinterpret_cast<std::intptr_t>(
      CreateFileW(name.c_str(), GENERIC_READ | DELETE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)));
  return file.IsOpen() ? 0 : GetLastError();
}

// The error of opening the file `name` for reading and sharing nothing
// with another program: a sharing violation where any other program holds
// it open, whatever share mode it chose; 0 where none does.
DWORD OpenAloneError(const std::wstring& name) {
  const FileHandle file(reinterpret_cast<std::intptr_t>(
      CreateFileW(name.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                  FILE_ATTRIBUTE_NORMAL, nullptr)));
  return file.IsOpen() ? 0 : GetLastError();
}

// What is said where another program held the new archive, to be put in
// the place of `to`, open all the time PutInPlace waited.
std::string NewArchiveHeldReason(const fs::path& to) {
  return "another program (a virus scanner?) held the new " + PathText(to) +
         " open for " +
         std::to_string((kPlacementTries - 1) * kPlacementWaitMilliseconds /
                        1000) +
         " seconds, so it could not be put in place; run tarvelin again";
}

// The system's FlushFileBuffers as TemporaryArchive::Finish calls it.
unsigned long SystemFlush(std::intptr_t file) {
  return FlushFileBuffers(reinterpret_cast<HANDLE>(file)) != 0 ? 0
                                                               : GetLastError();
}
FlushCall g_flush;

// The system's ReplaceFileW and MoveFileExW as PutInPlace calls them, each
// answering 0 or the system's error; a test may put others in their place.
DWORD SystemReplace(const fs::path& from, const fs::path& to) {
  // Not REPLACEFILE_WRITE_THROUGH: Windows documents it as not supported.
  return ReplaceFileW(to.c_str(), from.c_str(), nullptr, 0, nullptr, nullptr) !=
                 0
             ? 0
             : GetLastError();
}
DWORD SystemMove(const fs::path& from, const fs::path& to) {
  return MoveFileExW(from.c_str(), to.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0
             ? 0
             : GetLastError();
}
PlacementCall g_replace;
PlacementCall g_move;

}  // namespace

void UnregisterTemporaryArchive() {
  g_temporary_registered = 0;
  g_temporary_handle = INVALID_HANDLE_VALUE;
}

void DeleteTemporaryArchive(const fs::path& path) {
  const std::wstring name = SystemPath(path);
  SetFileAttributesW(name.c_str(), FILE_ATTRIBUTE_NORMAL);
  DeleteFileW(name.c_str());
}

void RemoveTemporaryArchiveNow() {
  if (g_temporary_registered == 0) {
    return;
  }
  g_temporary_registered = 0;
  const HANDLE handle = g_temporary_handle;
  if (handle != INVALID_HANDLE_VALUE) {
    g_temporary_handle = INVALID_HANDLE_VALUE;
    CloseHandle(handle);
  }
  SetFileAttributesW(g_temporary_name, FILE_ATTRIBUTE_NORMAL);
  DeleteFileW(g_temporary_name);
}

bool TemporaryArchive::Create(const fs::path& target, unsigned /*mode*/,
                              std::string* why) {
  HANDLE file = INVALID_HANDLE_VALUE;
  std::wstring system_name;
  for (int tries = 0; file == INVALID_HANDLE_VALUE && tries < 16; ++tries) {
    name_ = OwnFileName(target, RandomForName());
    system_name = SystemPath(name_);
    if (system_name.size() >= std::size(g_temporary_name)) {
      name_.clear();
      return CannotWrite(target, SystemErrorMessage(ERROR_FILENAME_EXCED_RANGE),
                         why);
    }
    // Held without sharing while written; DELETE, to be marked for deletion
    // by the system until it is complete.
    file = CreateFileW(system_name.c_str(), GENERIC_WRITE | DELETE, 0, nullptr,
                       CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    const DWORD error = GetLastError();
    if (file == INVALID_HANDLE_VALUE && error != ERROR_FILE_EXISTS &&
        error != ERROR_ALREADY_EXISTS) {
      name_.clear();
      return CannotWrite(target, SystemErrorMessage(error), why);
    }
  }
  if (file == INVALID_HANDLE_VALUE) {
    name_.clear();
    return CannotWrite(target, SystemErrorMessage(ERROR_FILE_EXISTS), why);
  }
  // A run ended by TerminateProcess, or the system's end, leaves nothing.
  // Where the file system has no such mark, the file is removed by name as
  // it goes, or by the next run.
  marked_ = MarkForDeletion(file, true);
  Adopt(target, FileHandle(reinterpret_cast<std::intptr_t>(file)));
  // A console control event ends the run on a thread of its own: it finds
  // the name and the handle to close.
  system_name.copy(g_temporary_name, system_name.size());
  g_temporary_name[system_name.size()] = L'\0';
  g_temporary_handle = file;
  g_temporary_registered = 1;
  ours_ = true;
  return true;
}

bool TemporaryArchive::Finish(unsigned /*mode*/, std::string* why) {
  // Closed below: a console control event must not close it again.
  g_temporary_handle = INVALID_HANDLE_VALUE;
  // Flushed while still marked, so that a run ended during the flush leaves
  // nothing; the mark goes once it is on the disk, just before it is closed
  // to be put in place.
  const FlushCall& flush = g_flush ? g_flush : SystemFlush;
  DWORD error = flush(open_file());
  if (error == 0 && marked_ &&
      !MarkForDeletion(reinterpret_cast<HANDLE>(open_file()), false)) {
    error = GetLastError();
  }
  if (error != 0) {
    Abandon();
    return CannotWrite(file_path(), SystemErrorMessage(error), why);
  }
  marked_ = false;
  return Close(why);
}

// Permissions are Windows attributes here, handled by PutInPlace.
unsigned CreationMode(const fs::file_status& /*old*/, bool /*exists*/) {
  return 0;
}
unsigned FinalMode(const fs::file_status& /*old*/, bool /*exists*/) {
  return 0;
}

// Puts `from` in the place of `to`, flushed through to the disk. An existing
// `to` is replaced by ReplaceFileW, which gives the new file the old one's
// attributes, security descriptor, creation time and streams; where it
// fails (no old file, or a failure half-way, the old file deleted or renamed
// aside and the new one still under its own name), by MoveFileExW. Where
// that fails too, DecideFailedPlacement says what follows: where the old
// file is gone, MoveFileExW is tried again, and at last the new one is kept
// under its own name, read-only so that no later run takes it for a
// leftover (`kept`, and the reason says so); where it is there and the
// failure may be another program's short hold on either file, the whole
// replacement is tried again; otherwise MoveFileExW's reason is reported,
// or that another program holds `to` or `from` open. The hidden and
// system attributes and the creation time are given again after either:
// MoveFileExW drops them, and so does Wine's ReplaceFileW. A read-only `to`
// is made writable for the replacement and the result read-only again; if
// it fails, `to` gets its attribute back.
bool PutInPlace(const fs::path& from, const fs::path& to,
                PlacementFailure* failure, std::string* why) {
  *failure = PlacementFailure::kOther;
  const std::wstring to_name = SystemPath(to);
  const std::wstring from_name = SystemPath(from);
  WIN32_FILE_ATTRIBUTE_DATA old{};
  const bool exists =
      GetFileAttributesExW(to_name.c_str(), GetFileExInfoStandard, &old) != 0;
  DWORD attributes = 0;
  bool read_only = false;
  if (!MakeWritable(to, &attributes, &read_only, why)) {
    *why = "cannot make the read-only " + PathText(to) +
           " writable to update it: " + *why;
    return false;
  }
  const PlacementCall& replace = g_replace ? g_replace : SystemReplace;
  const PlacementCall& move = g_move ? g_move : SystemMove;
  PlacementAnswers answers;
  answers.old_existed = exists;
  bool replaced = false;
  // The new file was flushed before; the replacement is flushed below.
  // ReplaceFileW is tried only where the old file can be opened for
  // deletion, as it must open it: where another program holds it without
  // sharing that, MoveFileExW says why (and Wine's ReplaceFileW would leave
  // a file of its own, rf*.tmp, behind).
  const auto replace_or_move = [&] {
    const DWORD held_error = exists ? OpenForDeletionError(to_name) : 0;
    answers.replace_error =
        exists && held_error == 0 ? replace(from_name, to_name) : 0;
    replaced = exists && held_error == 0 && answers.replace_error == 0;
    answers.move_error = replaced ? 0 : move(from_name, to_name);
  };
  replace_or_move();
  for (unsigned tries = 1; answers.move_error != 0; ++tries) {
    answers.old_there =
        GetFileAttributesW(to_name.c_str()) != INVALID_FILE_ATTRIBUTES;
    answers.old_held =
        answers.old_there && HeldOpenByAnother(OpenForDeletionError(to_name));
    answers.new_held = HeldOpenByAnother(OpenForDeletionError(from_name));
    const FailedPlacement next = DecideFailedPlacement(answers, tries);
    if (next == FailedPlacement::kMoveAgain) {
      Sleep(kPlacementWaitMilliseconds);
      answers.move_error = move(from_name, to_name);
      continue;
    }
    if (next == FailedPlacement::kReplaceAgain) {
      Sleep(kPlacementWaitMilliseconds);
      replace_or_move();
      continue;
    }
    if (next == FailedPlacement::kNewKept) {
      // The only copy of what the old archive held.
      const DWORD now = GetFileAttributesW(from_name.c_str());
      SetFileAttributesW(
          from_name.c_str(),
          (now != INVALID_FILE_ATTRIBUTES ? now : 0) | FILE_ATTRIBUTE_READONLY);
      *failure = PlacementFailure::kNewKept;
      CannotRename(from, to, SystemErrorMessage(answers.move_error), why);
      *why += "; the old " + PathText(to.filename()) +
              " is gone and the new one is kept as " + PathText(from) +
              ": rename it to " + PathText(to.filename());
      return false;
    }
    if (next == FailedPlacement::kHeldOpen) {
      *failure = PlacementFailure::kHeldOpen;
      *why = HeldOpenReason(to);
    } else if (next == FailedPlacement::kNewHeldOpen) {
      *why = NewArchiveHeldReason(to);
    } else {
      CannotRename(from, to, SystemErrorMessage(answers.move_error), why);
    }
    if (read_only) {
      SetFileAttributesW(to_name.c_str(), attributes);
    }
    return false;
  }
  if (!exists) {
    return true;
  }
  DWORD error = 0;
  const HANDLE file =
      CreateFileW(to_name.c_str(), GENERIC_WRITE | FILE_WRITE_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error = GetLastError();
  } else {
    SetFileTime(file, &old.ftCreationTime, nullptr, nullptr);
    if (replaced && FlushFileBuffers(file) == 0) {
      error = GetLastError();
    }
    CloseHandle(file);
  }
  const DWORD carried =
      old.dwFileAttributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                              FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
  const DWORD now = GetFileAttributesW(to_name.c_str());
  const DWORD wanted = (now != INVALID_FILE_ATTRIBUTES ? now : 0) | carried |
                       (read_only ? FILE_ATTRIBUTE_READONLY : 0);
  if (wanted != now) {
    SetFileAttributesW(to_name.c_str(), wanted);
  }
  // MoveFileExW wrote through; only ReplaceFileW's work waits for the flush.
  if (replaced && error != 0) {
    return CannotFlush(to, SystemErrorMessage(error), why);
  }
  return true;
}

bool ReadLinkCount(const fs::path& path, std::uint64_t* links,
                   std::string* reason) {
  BY_HANDLE_FILE_INFORMATION information{};
  DWORD error = 0;
  const bool known = ReadHandleInformation(
      path, FILE_ATTRIBUTE_NORMAL, &information, nullptr, nullptr, &error);
  if (!known) {
    *reason = SystemErrorMessage(error);
  }
  *links = known ? information.nNumberOfLinks : 0;
  return known;
}

bool ClearReadOnly(const fs::path& path, ReadOnlyCleared* cleared,
                   std::string* reason) {
  DWORD attributes = 0;
  const bool done =
      MakeWritable(path, &attributes, &cleared->read_only, reason);
  cleared->attributes = attributes;
  return done;
}

void RestoreReadOnly(const fs::path& path, const ReadOnlyCleared& cleared) {
  if (cleared.read_only) {
    SetFileAttributesW(SystemPath(path).c_str(), cleared.attributes);
  }
}

bool SyncArchive(const fs::path& archive, bool* refused, std::string* why) {
  *refused = false;
  // Flushing needs a handle that may write; a read-only archive is one zip
  // did not write either.
  const std::wstring name = SystemPath(archive);
  const HANDLE file = CreateFileW(
      name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD error = 0;
  if (file == INVALID_HANDLE_VALUE) {
    error = GetLastError();
    const DWORD attributes = GetFileAttributesW(name.c_str());
    if (error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
      return true;
    }
  } else {
    if (FlushFileBuffers(file) == 0) {
      error = GetLastError();
    }
    CloseHandle(file);
    if (error == 0) {
      return true;
    }
  }
  *refused = FlushRefused(error);
  return CannotFlush(archive,
                     SystemErrorMessage(error) +
                         (*refused ? "; another program has it open" : ""),
                     why);
}

// A hint the system has no call for here.
void StartWritingArchiveOut(const fs::path& /*archive*/) {}

void SetPlacementCalls(const PlacementCall& replace,
                       const PlacementCall& move) {
  g_replace = replace;
  g_move = move;
}

void SetFlushCall(const FlushCall& flush) { g_flush = flush; }

bool ArchiveHeldOpen(const fs::path& archive, bool for_zip) {
  // A short hold (a virus scanner's look) is waited out, as PutInPlace
  // waits it out.
  const std::wstring name = SystemPath(archive);
  for (unsigned tries = 1;; ++tries) {
    if (!HeldOpenByAnother(for_zip ? OpenAloneError(name)
                                   : OpenForDeletionError(name))) {
      return false;
    }
    if (tries == kPlacementTries) {
      return true;
    }
    Sleep(kPlacementWaitMilliseconds);
  }
}

bool RestoreKeptArchive(const fs::path& archive, std::string* restored,
                        std::string* why) {
  restored->clear();
  fs::path target;
  bool exists = false;
  fs::file_status status;
  std::string ignored;
  if (!LocateArchive(archive, &target, &exists, &status, &ignored) || exists) {
    return true;  // there, or not to be looked at: nothing was lost
  }
  // Kept: read-only files of our names beside it, which no run removes.
  std::vector<fs::path> kept;
  try {
    const fs::path parent =
        target.parent_path().empty() ? fs::path(".") : target.parent_path();
    const std::string beside = target.filename().u8string();
    std::error_code error;
    for (fs::directory_iterator entry(fs::path(SystemPath(parent)), error), end;
         !error && entry != end; entry.increment(error)) {
      const std::string name = entry->path().filename().u8string();
      const DWORD attributes =
          GetFileAttributesW(entry->path().wstring().c_str());
      if (IsOwnFileName(name, beside) &&
          attributes != INVALID_FILE_ATTRIBUTES &&
          (attributes &
           (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
          (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        kept.push_back(target.parent_path() / entry->path().filename());
      }
    }
  } catch (const std::exception&) {
    return true;  // a name this system cannot spell is none of ours
  }
  if (kept.empty()) {
    return true;
  }
  if (kept.size() > 1) {
    *why = PathText(archive) + " is missing, and earlier runs kept " +
           std::to_string(kept.size()) + " new archives in its place (";
    for (std::size_t i = 0; i < kept.size(); ++i) {
      *why += (i > 0 ? ", " : "") + PathText(kept[i]);
    }
    *why += "): rename the one to keep to " + PathText(target.filename()) +
            ", then run tarvelin again";
    return false;
  }
  const std::wstring from = SystemPath(kept.front());
  const std::wstring to = SystemPath(target);
  const DWORD attributes = GetFileAttributesW(from.c_str());
  DWORD error = 0;
  if (SetFileAttributesW(
          from.c_str(),
          attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY)) == 0) {
    error = GetLastError();
  } else if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH) ==
             0) {
    error = GetLastError();
    SetFileAttributesW(from.c_str(), attributes);
  }
  if (error != 0) {
    *why = PathText(archive) + " is missing, and the archive an earlier run " +
           "kept as " + PathText(kept.front()) +
           " cannot be put in its place: " + SystemErrorMessage(error) +
           "; rename it to " + PathText(target.filename()) +
           ", then run tarvelin again";
    return false;
  }
  *restored = PathText(archive) +
              " was missing; the archive an earlier run kept as " +
              PathText(kept.front()) + " was put in its place";
  return true;
}

bool ArchiveReadOnly(const fs::path& archive, const fs::path& target,
                     std::string* why) {
  const DWORD attributes = GetFileAttributesW(SystemPath(target).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES ||
      (attributes & FILE_ATTRIBUTE_READONLY) == 0) {
    return false;
  }
  *why = PathText(archive) +
         " is read-only; clear its read-only attribute (attrib -r " +
         PathText(archive) + ") and run tarvelin again";
  return true;
}

bool FlushDirectoryOf(const fs::path& /*path*/, std::string* /*reason*/) {
  return true;
}
