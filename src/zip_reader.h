#pragma once

// Reading an existing zip archive through the ZipSource seam: its central
// directory as data (ZipArchiveInfo), every offset and length checked
// against the archive first. Knows nothing of files on disk.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "zip_format.h"

// What is read, copied or deflated at a time: nothing is held whole.
inline constexpr std::size_t kChunkSize = std::size_t{64} * 1024;

// Bytes to read: an existing archive, or the content of a file to store.
class ZipSource {
 public:
  virtual ~ZipSource() = default;
  // The number of bytes there are.
  virtual std::uint64_t Size() const = 0;
  // Reads exactly `n` bytes from `offset` into `out`; false with the reason
  // if it cannot (including when they run past the end).
  virtual bool ReadAt(std::uint64_t offset, std::size_t n, char* out,
                      std::string* why) = 0;
  // The open file of the system that holds `length` bytes from `offset`, at
  // the same offsets, for a sink that can have the system copy them from
  // file to file: sets `file` to its descriptor (on Windows its HANDLE), or
  // to -1 where the bytes are not in a file. False with the reason where
  // they would be and cannot be reached (as ReadAt would fail).
  virtual bool SystemFile(std::uint64_t offset, std::uint64_t length,
                          std::intptr_t* file, std::string* why);
};

// One entry of an existing archive, as its central directory lists it. The
// offsets and sizes have been checked against the archive they came from.
struct ZipEntryInfo {
  std::string name;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t crc32 = 0;
  std::uint32_t compressed_size = 0;
  std::uint32_t uncompressed_size = 0;
  // Where the entry's bytes lie in the archive: local header, name, extra
  // field, data and (flag bit 3) the data descriptor, in [begin, end).
  std::size_t local_header_offset = 0;
  std::size_t end_offset = 0;
  // Where its data alone begins (compressed_size bytes from there).
  std::size_t data_offset = 0;
  // The entry's central directory header with its name, extra field and
  // comment, as they stand in the archive.
  std::size_t central_header_offset = 0;
  std::size_t central_header_size = 0;
  // Both headers as decoded, for a writer that keeps the entry.
  CentralHeader central;
  LocalHeader local;
};

// A whole existing archive, checked.
struct ZipArchiveInfo {
  std::vector<ZipEntryInfo> entries;  // in central directory order
  // Bytes before the first entry (a self-extractor's program, when zip -A
  // has adjusted the offsets to count it), kept as they are on update.
  std::size_t prefix_size = 0;
  std::size_t central_directory_offset = 0;
  std::string comment;
};

// Checks `archive` as a whole zip archive: the end record at the very end, no
// zip64 and no second disk, a central directory that lies inside the file and
// lists every entry, every entry's local header, name, data and data
// descriptor inside the file and before the central directory, entries not
// overlapping. Nothing outside `archive` is read. Returns false with the
// reason in `why` (e.g. "the central directory ends past the end of the
// file") if any check fails. Reads only the end record, the central
// directory and the local headers, never an entry's data.
bool ReadZipArchive(ZipSource* archive, ZipArchiveInfo* info, std::string* why);

// Whether `archive` ends as a zip64 archive does: an end record whose
// counts, size or offset say "look in the zip64 records", or a zip64 locator
// before it. False where no end record is found at all.
bool IsZip64Archive(ZipSource* archive);
