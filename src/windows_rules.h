#pragma once

// The pure Windows decisions: what the program makes of the answers the
// system gives, with those answers taken as parameters, so that every rule
// is compiled and tested on every platform. The Windows constants they use
// are named here once.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// --- Listing and the archive ---

// File attributes, as GetFileAttributesW and FindFirstFileExW give them
// (FILE_ATTRIBUTE_*).
inline constexpr std::uint32_t kFileAttributeReadOnly = 0x1;
inline constexpr std::uint32_t kFileAttributeHidden = 0x2;
inline constexpr std::uint32_t kFileAttributeSystem = 0x4;
inline constexpr std::uint32_t kFileAttributeDirectory = 0x10;
inline constexpr std::uint32_t kFileAttributeArchive = 0x20;
inline constexpr std::uint32_t kFileAttributeDevice = 0x40;
inline constexpr std::uint32_t kFileAttributeReparsePoint = 0x400;
// What GetFileAttributesW answers where it fails (INVALID_FILE_ATTRIBUTES).
inline constexpr std::uint32_t kInvalidFileAttributes = 0xFFFFFFFF;

// The reparse tags of a symbolic link (IO_REPARSE_TAG_SYMLINK) and of a
// junction (IO_REPARSE_TAG_MOUNT_POINT).
inline constexpr std::uint32_t kReparseTagSymlink = 0xA000000C;
inline constexpr std::uint32_t kReparseTagMountPoint = 0xA0000003;
// A symbolic link's flag: its name is relative to the link's directory
// (SYMLINK_FLAG_RELATIVE).
inline constexpr std::uint32_t kSymlinkFlagRelative = 1;

// The system's errors (GetLastError) these rules tell apart:
// ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, and ERROR_CANT_RESOLVE_FILENAME,
// what Windows says of a loop of links.
inline constexpr std::uint32_t kErrorFileNotFound = 2;
inline constexpr std::uint32_t kErrorPathNotFound = 3;
inline constexpr std::uint32_t kErrorCantResolveFilename = 1921;

// Whether zip on Windows, not given -S, leaves out of `maps` a file or
// directory whose attributes (as GetFileAttributesW gives them) are
// `attributes`: a hidden or a system one, and a directory left out with all
// it holds. `maps` itself, named on zip's command line, is always taken.
bool ZipLeavesOut(std::uint32_t attributes);

// How the packer takes what it lists in `maps` on Windows.
enum class ListedAs {
  kFile,        // stored with the bytes it holds (or its link leads to)
  kDirectory,   // stored and listed in turn
  kPassedOver,  // not stored
};

// How zip on Windows takes an entry of `maps` from what the listing
// (FindFirstFileExW) says of the name itself, `attributes` and
// `reparse_tag` (0 where it is no reparse point), and, for a link, the
// attributes of what it leads to, `target_attributes`
// (kInvalidFileAttributes where it leads nowhere). A symbolic link or a
// junction is taken as what it leads to: a file's bytes, a directory
// followed (a loop is caught by the files' identities), nothing when it
// leads nowhere. Other reparse points (files in the cloud, deduplicated
// ones) are read through, as what their own attributes say. A device is
// passed over.
ListedAs TakeListedAs(std::uint32_t attributes, std::uint32_t reparse_tag,
                      std::uint32_t target_attributes);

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
