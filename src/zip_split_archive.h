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
// end) that names a disk other than the first, or a zip64 end locator just
// before it whose count of disks is not 1, or a central directory that,
// looked for where that end record says as zip looks for it, holds an entry
// on another disk (a header inside a name counts when the offset points
// there). Reads the last 64 KiB or so of the file, and from the directory's
// offset on; false only where that cannot be read.
bool LooksLikeSplitArchive(ByteSource* archive, bool* split, std::string* why);
