#pragma once

// Where the archive's bytes are: sc_loadout.pk3 itself, or, when that is a
// link, the file it leads to (which is updated, and the link stays). Each
// platform asks its own system (archive_place_posix.cpp,
// archive_place_win32.cpp); what Windows's answers mean is decided in
// archive_place.cpp, on every platform.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

// Finds the file the archive name `archive` leads to, links followed (40
// at most), into `target`: where nothing is there yet, `exists` is false and
// `target` is where the new archive is made (a link to nothing yet leads
// there, and stays); otherwise `status` says what it is (a regular file or
// a directory). Only "no such file" means there is none yet; any other
// error (no permission, a loop of links, a failing disk) returns false with
// "cannot read ARCHIVE: " and the system's reason in `why`, so that no new
// archive takes the place of one that could not be looked at.
bool LocateArchive(const std::filesystem::path& archive,
                   std::filesystem::path* target, bool* exists,
                   std::filesystem::file_status* status, std::string* why);

// --- The Windows rules, decided on every platform ---

// The name a call such as GetFinalPathNameByHandleW gives back, into `name`:
// `call(buffer, size)` writes it into `buffer`, `size` units with its end,
// and returns its length; where `size` is too small, the size it needs, end
// included; 0 where it fails. The buffer starts at kMaxPath units and grows
// to what the call asks for. False where the call fails, or where the name
// still does not fit after a few tries (it keeps growing), leaving `name`
// empty and the reason to the caller.
bool ReadGrowingName(
    const std::function<std::uint32_t(wchar_t*, std::uint32_t)>& call,
    std::wstring* name);

// What Windows answered when the packer looked at one name on its way to
// the archive: sc_loadout.pk3 first, then, where that is a link to nothing
// yet, the name the link holds.
struct ArchiveLook {
  // GetFileAttributesW on the name: its own attributes, or the error
  // (GetLastError) where it failed.
  std::uint32_t attributes = 0;
  std::uint32_t error = 0;
  // For a reparse point only, the file it leads to, opened by the name:
  // its attributes (GetFileInformationByHandle) and its final name
  // (GetFinalPathNameByHandleW: \\?\C:\... or \\?\UNC\server\share\...), or
  // the error of the first of those calls that failed.
  std::uint32_t target_error = 0;
  std::uint32_t target_attributes = 0;
  std::wstring final_name;
  // Only where that open found nothing: the reparse point's own data
  // (FSCTL_GET_REPARSE_POINT, as the system gives it), or the error of
  // reading it.
  std::uint32_t reparse_error = 0;
  std::string reparse_data;
};

// Where the archive's bytes are, as an ArchiveLook at `name` shows them.
struct ArchivePlace {
  enum class Kind {
    kNone,       // nothing there: a new archive is made at `name`
    kFile,       // the archive is the file at `name`
    kDirectory,  // `name` is a directory, no archive
    kLink,       // a link to nothing yet: what is at `name` decides
    kFailed,     // cannot be looked at, for the system's reason `error`
  };
  Kind kind = Kind::kFailed;
  std::wstring name;
  std::uint32_t error = 0;
};

// Where the archive is on Windows, found from `name` (sc_loadout.pk3) by
// what `look` answers of each name (see ArchiveLook), as on Linux: no file
// or no path to it, none yet; a file or a directory, that one; a link (or
// another reparse point), the file it leads to, by the final name the
// system gives (as it is written without \\?\, where that form leads to
// the same name): that file is updated and the link stays; a symbolic link
// or a junction that leads to nothing, what is at the name it holds
// (relative to the link's directory unless absolute), where a new archive is
// made; any other answer, an error, so that no new archive takes the place
// of one that could not be looked at. The reparse data is read as
// untrusted: where it holds no name, the open's own error. Links to nothing
// are followed 40 deep at most; past that, the error a loop of links gives
// (kErrorCantResolveFilename). Never kLink.
ArchivePlace FindArchive(
    std::wstring_view name,
    const std::function<ArchiveLook(const std::wstring&)>& look);
