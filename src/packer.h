#pragma once

// The archive without zip: sc_loadout.pk3 made from `maps` by the program
// itself, on top of the zip container.

#include <ostream>
#include <string>
#include <vector>

#include "archive_file.h"
#include "loadout.h"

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
// passed over, with a line in `notes`. `failure` (where not null) says
// what a failure to put the new archive in the old one's place left
// (PutInPlace); kOther for every other failure.
bool PackWithoutZip(const ScriptWritten& script, std::ostream& out,
                    std::vector<std::string>* notes, PlacementFailure* failure,
                    std::string* why);
