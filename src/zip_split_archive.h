#pragma once

// Whether Info-ZIP zip would take a file for one part of an archive split
// over several disks: it then asks for the other parts and waits, so such a
// file is recognised before zip is started. Looks for the records as zip
// does, which is not how the reader does.

#include <string>

#include "byte_io.h"

// Whether zip would take `archive` for one part of an archive split over
// several disks, and ask for the others: an end record near the end of the
// file (the last one there, or one whose comment reaches exactly to the
// end) that names a disk other than the first; a zip64 end locator just
// before it whose count of disks is not 1 or that puts the zip64 end record
// on another disk; that zip64 end record naming another disk for itself or
// for the directory; or a central directory that, looked for where either
// end record says as zip looks for it, holds an entry on another disk, in
// its header or in its zip64 extra field (a header inside a name counts
// when the offset points there). Reads the last 64 KiB or so of the file,
// the zip64 end record, and from the directory's offsets on; false only
// where that cannot be read.
bool LooksLikeSplitArchive(ByteSource* archive, bool* split, std::string* why);
