#pragma once

// Reading an existing zip archive whole through the ByteSource seam: its
// central directory (zip_directory.h) and every entry's local header, data
// and data descriptor, checked against the archive and each other. With the
// look at whether zip would take a file for a part of a split archive
// (zip_split_archive.h), this is what is read of an archive before it is
// updated. Knows nothing of files on disk.

#include <string>

#include "byte_io.h"
#include "zip_directory.h"
#include "zip_format.h"
#include "zip_split_archive.h"

// Reads again the local header of `entry` of `archive`, which ReadZipArchive
// read before, and checks that it still is what it was (its name, its
// length). False with the reason otherwise.
bool ReadLocalHeaderAgain(ByteSource* archive, const ZipEntryInfo& entry,
                          LocalHeader* local, std::string* why);

// Checks `archive` as a whole zip archive: the end record at the very end, no
// zip64 and no second disk, a central directory that lies inside the file and
// lists every entry, every entry's local header, name, data and data
// descriptor inside the file and before the central directory, entries not
// overlapping. Nothing outside `archive` is read. Returns false with the
// reason in `why` (e.g. "the central directory ends past the end of the
// file") if any check fails. Reads only the end record, the central
// directory and the local headers, never an entry's data on purpose: the
// directory in blocks, the local headers in the order they lie in, many in
// one read where they lie close together.
bool ReadZipArchive(ByteSource* archive, ZipArchiveInfo* info,
                    std::string* why);

// Checks one entry's local header, data and data descriptor as
// ReadZipArchive checks every entry's, against the directory of `info`
// (read from `archive` by ReadZipDirectory or WalkZipDirectory), and sets
// its data and end offsets. For an archive where one entry matters.
bool LocateZipEntry(ByteSource* archive, const ZipArchiveInfo& info,
                    ZipEntryInfo* entry, std::string* why);
