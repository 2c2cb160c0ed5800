#pragma once

// The archive without zip: sc_loadout.pk3 made from `maps` by the program
// itself, on top of the zip container.

#include <cstdint>
#include <filesystem>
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

// The UTF-8 form of a name as Windows lists it (UTF-16 units) in `utf8`, as
// the archive stores it. False where the name is no valid UTF-16, which
// Windows allows (a surrogate without its other half): then `utf8` holds the
// name for a reason, each such unit written \uD800 (four upper-case hex
// digits), the rest in UTF-8.
bool WindowsNameInUtf8(std::u16string_view name, std::string* utf8);
