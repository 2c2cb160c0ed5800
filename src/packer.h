#pragma once

// The archive without zip: sc_loadout.pk3 made from `maps` by the program
// itself, on top of the zip container.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "loadout.h"
#include "zip_reader.h"

// Makes sc_loadout.pk3 from `maps` as `zip -r ./sc_loadout.pk3 ./maps`
// would, printing on `out` the line zip prints for each entry: an existing
// archive is updated, keeping its other entries' data and any bytes before
// them; a link named sc_loadout.pk3 stays a link and the file it leads to is
// updated. Files and archives are streamed in chunks: memory does not grow
// with their size. The new archive is written to a temporary file beside the
// old one, checked to hold the staged script, and renamed over the old one
// once complete and flushed to the disk (an archive with several hard links
// is written into instead, as zip does), so on failure (returns false,
// reason in `why`) an existing archive is left byte for byte and no
// temporary file remains. The check is against `script`, the bytes this run
// wrote, whatever the file holds now. Throws nothing: what the file system
// library or the allocator throws is caught and becomes the reason.
// A link inside `maps` that leads back into a directory being listed is
// passed over, with a line in `notes`.
bool PackWithoutZip(const ScriptWritten& script, std::ostream& out,
                    std::vector<std::string>* notes, std::string* why);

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
// attributes of what it leads to, `target_attributes` (0xFFFFFFFF,
// INVALID_FILE_ATTRIBUTES, where it leads nowhere). A symbolic link
// (IO_REPARSE_TAG_SYMLINK) or a junction (IO_REPARSE_TAG_MOUNT_POINT) is
// taken as what it leads to: a file's bytes, a directory followed (a loop
// is caught by the files' identities), nothing when it leads nowhere.
// Other reparse points (files in the cloud, deduplicated ones) are read
// through, as what their own attributes say. A device is passed over.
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
// (ERROR_CANT_RESOLVE_FILENAME). Never kLink. Knows nothing of the system,
// so it is tested on every platform.
ArchivePlace FindArchive(
    std::wstring_view name,
    const std::function<ArchiveLook(const std::wstring&)>& look);

// The UTF-8 form of a name as Windows lists it (UTF-16 units) in `utf8`, as
// the archive stores it. False where the name is no valid UTF-16, which
// Windows allows (a surrogate without its other half): then `utf8` holds the
// name for a reason, each such unit written \uD800 (four upper-case hex
// digits), the rest in UTF-8.
bool WindowsNameInUtf8(std::u16string_view name, std::string* utf8);
