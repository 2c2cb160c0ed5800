#pragma once

// Writing one input as a new entry at the end of an archive being written,
// as zip writes one: its local header, its data deflated as it streams in
// (or stored, where deflate does not make it smaller), the header completed,
// and the central header that is to list it. Knows nothing of files on disk.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "byte_io.h"
#include "zip_format.h"

// One file or directory to store in an archive.
struct ZipInput {
  // Relative, '/'-separated, no "./" and no leading '/'; a directory's name
  // ends in '/'. Stored as its bytes, never flagged as UTF-8, as zip stores
  // a name it finds on the disk (ZipStoredName gives them).
  std::string name;
  // The name in UTF-8 where zip writes it in a Unicode Path field ("up",
  // 0x7075) after the other fields of both headers, as `unicode_path`
  // says: zip on Windows, which stores names in the OEM code page, writes
  // one for a name outside ASCII, and for any name of an entry that
  // replaces one; zip on POSIX never. Empty where there is none.
  std::string unicode_name;
  enum class UnicodePath {
    kNever,
    kWhenReplacing,  // only for an entry that replaces one of its name
    kAlways,
  };
  UnicodePath unicode_path = UnicodePath::kNever;
  // The file's bytes, which must stay readable while the archive is
  // written. Nothing for a directory.
  ByteSource* source = nullptr;
  // Last modification, MS-DOS format (see ToDosDateTime).
  std::uint16_t dos_date = kDosEpochDate;
  std::uint16_t dos_time = 0;
  // "Version made by" of the central directory: high byte the host system
  // (0 MS-DOS/FAT, 3 Unix), low byte the zip format version times ten.
  std::uint16_t version_made_by = 0;
  // External attributes as that host system reads them (for Unix the mode in
  // the high 16 bits, for MS-DOS the attribute byte in the low one).
  std::uint32_t external_attributes = 0;
  // Unix times in seconds: with `has_unix_times`, an extended timestamp
  // field ("UT", 0x5455) is written as zip writes it, the modification and
  // access time in the local header (and with `has_creation_time` the
  // creation time after them, as zip on Windows writes it), the
  // modification time alone in the central directory, with the local
  // header's flags. Each in the field's 32 bits as zip puts it there: its
  // low 32 bits, so a time past 2106 or before 1970 wraps (ZipTime32).
  bool has_unix_times = false;
  bool has_creation_time = false;
  std::int64_t modified = 0;
  std::int64_t accessed = 0;
  std::int64_t created = 0;
  // Unix owner: with `has_unix_ids`, a Unix UID/GID field ("ux", 0x7875) of
  // 4-byte ids follows, in both headers.
  bool has_unix_ids = false;
  std::uint32_t uid = 0;
  std::uint32_t gid = 0;

  bool IsDirectory() const { return !name.empty() && name.back() == '/'; }
  // The number of bytes to store: the source's size; 0 for a directory.
  std::uint64_t Size() const;
};

// What became of one input, as zip reports it.
struct ZipEntryResult {
  std::string name;
  bool replaced = false;  // an entry of that name was in the archive
  // An entry of the existing archive copied as it was: only `warnings` is
  // reported of it.
  bool kept = false;
  // zip's warnings of the local header of the entry kept or replaced where
  // it disagrees with the central one (ZipLocalHeaderWarnings), in order.
  std::vector<std::string> warnings;
  std::uint16_t method = 0;  // 0 stored, 8 deflated
  std::uint32_t crc32 = 0;   // of the bytes written
  std::uint64_t uncompressed_size = 0;
  std::uint64_t compressed_size = 0;
};

// The extra field zip writes for `input`, for its local header (`local`) or
// its central one, as a new entry or one that replaces an entry of its name
// (`replacing`): the extended timestamp (the local one with the access time
// and, on Windows, the creation time, all flagged as present in both), the
// Unix ids, the Unicode Path field where `input.unicode_path` says so.
std::string InputExtra(const ZipInput& input, bool local, bool replacing);

// A time in seconds since 1970 as the extended timestamp field holds it:
// the low 32 bits of the number, as zip puts them there, so that 2040
// is 0x83AA7E80 and a time before 1970 its two's complement.
std::uint32_t ZipTime32(std::int64_t seconds);

// Writes inputs one after another as new entries, with one deflate state
// made for all of them: a tree of many small files does not allocate and
// clear it again for each.
class ZipInputWriter {
 public:
  ZipInputWriter();
  ~ZipInputWriter();
  ZipInputWriter(const ZipInputWriter&) = delete;
  ZipInputWriter& operator=(const ZipInputWriter&) = delete;

  // Writes `input` at the end of `out`, as a new entry or one that replaces
  // an entry of its name (`replacing`): its local header with placeholders,
  // its data deflated (or, where that is not smaller, written anew stored),
  // then the header again with CRC and sizes; fills in its central header
  // (its offset that of the local header) and what zip reports of it. A
  // file that its source passes over when prepared (`passed_over`) is not
  // written at all. False with the reason where a read or a write fails or
  // the file changed while it was read; what was written is then of no use.
  bool Write(const ZipInput& input, bool replacing, ByteSink* out,
             CentralHeader* central, ZipEntryResult* result, bool* passed_over,
             std::string* why);

 private:
  class Deflater;
  std::unique_ptr<Deflater> deflater_;
};
