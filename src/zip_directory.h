#pragma once

// The end of an existing zip archive and its central directory, read through
// the ByteSource seam: the end record found, zip64 archives told apart, the
// directory walked header by header in blocks and held as data
// (ZipArchiveInfo), every offset and length checked against the archive.
// Knows nothing of files on disk, nor of the entries' local bytes.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "byte_io.h"
#include "zip_format.h"

// One entry of an existing archive, as its central directory lists it. The
// offsets and sizes have been checked against the archive they came from.
// Its headers are not held: a writer that keeps the entry reads them again
// (ReadLocalHeaderAgain, ZipReadAhead), so memory grows with the number of
// entries and the length of their names alone.
struct ZipEntryInfo {
  std::string name;
  // The name its central header's Unicode Path field gives, where that field
  // was written for `name` (UnicodePathName); else empty.
  std::string unicode_name;
  std::uint16_t version_needed = 0;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t crc32 = 0;
  std::uint32_t compressed_size = 0;
  std::uint32_t uncompressed_size = 0;
  // What the local header gives of what zip compares with the central
  // header, once the local header has been read.
  std::uint16_t local_version_needed = 0;
  std::uint16_t local_flags = 0;
  std::uint32_t local_crc32 = 0;
  // Where the entry's bytes lie in the archive: local header, name, extra
  // field, data and, for an encrypted entry flagged so, its data
  // descriptor, in [begin, end).
  std::size_t local_header_offset = 0;
  std::size_t end_offset = 0;
  // Where its data alone begins (compressed_size bytes from there).
  std::size_t data_offset = 0;
  // The entry's central directory header with its name, extra field and
  // comment, as they stand in the archive.
  std::size_t central_header_offset = 0;
  std::size_t central_header_size = 0;
  // The local header gives the flags, method, CRC and sizes the central
  // header gives, and no data descriptor follows the data: the local bytes
  // can be kept as they are.
  bool local_agrees = false;
};

// A whole existing archive, checked.
struct ZipArchiveInfo {
  std::vector<ZipEntryInfo> entries;  // in central directory order
  // Bytes before the first entry (a self-extractor's program, when zip -A
  // has adjusted the offsets to count it), kept as they are on update.
  std::size_t prefix_size = 0;
  std::size_t central_directory_offset = 0;
  std::size_t central_directory_size = 0;
  // How many entries the end record says the directory lists.
  std::size_t entry_count = 0;
  std::string comment;
};

// Reads a source ahead in blocks of up to `block` bytes, for records read one
// after another: what is asked for is served from the block last read where
// it lies within it.
class ZipReadAhead {
 public:
  ZipReadAhead(ByteSource* source, std::size_t block)
      : source_(source), block_(block) {}
  // The bytes in [at, at + n), cut short at `limit` (none where `at` lies at
  // or past it; `limit` lies within the source). Where they are not in the
  // block at hand, reads a new one from `at`: at least the bytes asked for,
  // up to `reach` (at most `block` bytes past `at`).
  bool View(std::uint64_t at, std::uint64_t n, std::uint64_t reach,
            std::uint64_t limit, std::string_view* bytes, std::string* why);
  bool View(std::uint64_t at, std::uint64_t n, std::uint64_t limit,
            std::string_view* bytes, std::string* why) {
    return View(at, n, at + block_, limit, bytes, why);
  }

 private:
  ByteSource* source_;
  std::size_t block_;
  std::uint64_t start_ = 0;
  std::string buffer_;
};

// The largest block the reader and the writer read an archive's headers in:
// a directory that fits is read at once.
inline constexpr std::size_t kHeaderBlockSize = std::size_t{1} << 20;

// Reads the bytes of `source` in [begin, begin + length) into `bytes`, cut
// short at `limit` (none where `begin` lies at or past it); `limit` lies
// within the source. False with the source's reason where the read fails.
bool ReadUpTo(ByteSource* source, std::uint64_t begin, std::uint64_t length,
              std::uint64_t limit, std::string* bytes, std::string* why);

// Reads again the central header of `entry` of `info` through `directory`
// (over the archive ReadZipArchive read into `info`; headers read in the order
// of the directory take one read per block), checking that it still is what it
// was (its signature, its name, its length). `bytes` views it until the next
// read.
bool ReadCentralHeaderAgain(ZipReadAhead* directory, const ZipArchiveInfo& info,
                            const ZipEntryInfo& entry, std::string_view* bytes,
                            std::string* why);

// The end record and the central directory of `archive`, checked as
// ReadZipArchive checks them (small zip64 records and fields read as
// plain), without the local headers: each entry's name,
// flags, method, CRC-32, sizes and offsets as its central header gives
// them (its local header and end unknown). For a look at what an archive
// lists, where nothing is read or copied from its entries.
bool ReadZipDirectory(ByteSource* archive, ZipArchiveInfo* info,
                      std::string* why);

// What a walk makes of zip64 records whose every value fits the end
// record, and of sizes and offsets a central header gives as all ones and
// its zip64 extra field in 32 bits: an archive to be updated takes them for
// the plain archive they describe, as zip does (and writes a plain one); an
// archive zip has just written is what it is, a zip64 one, which the game
// cannot read. A zip64 extra field alone, with no field all ones, is read
// past either way.
enum class SmallZip64 { kReadAsPlain, kRefuse };

// Reads the end record and the central directory of `archive` as
// ReadZipDirectory does (but for `small_zip64`), without holding the
// entries: `visit` sees each central header in turn with the offset it lies
// at, and may stop the walk by returning false with its reason. `info` gets
// all but the entries (its prefix as far as the walk went).
bool WalkZipDirectory(
    ByteSource* archive, SmallZip64 small_zip64, ZipArchiveInfo* info,
    const std::function<bool(const CentralHeader&, std::uint64_t,
                             std::string*)>& visit,
    std::string* why);

// The entry the central header `header`, read at offset `at`, lists: its
// local header and end not known yet.
ZipEntryInfo EntryFromCentralHeader(const CentralHeader& header,
                                    std::uint64_t at);

// Whether `archive` ends as a zip64 archive does: an end record whose
// directory size or offset says "look in the zip64 records", or a zip64
// locator before it. An end record of 65,535 entries without a locator is a
// plain archive. False where no end record is found at all.
bool IsZip64Archive(ByteSource* archive);
