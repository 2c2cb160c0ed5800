#pragma once

// The zip format itself: the signatures and flags, little-endian fields, the
// four records as structs that decode themselves from bytes and encode
// themselves to bytes, and the rules for names and MS-DOS times. Knows
// nothing of where the bytes come from or go.

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

inline constexpr std::uint16_t kFlagEncrypted = 1 << 0;
inline constexpr std::uint16_t kFlagDataDescriptor = 1 << 3;
inline constexpr std::uint16_t kFlagUtf8Name = 1 << 11;
inline constexpr std::uint16_t kMethodStored = 0;
inline constexpr std::uint16_t kMethodDeflated = 8;

// All-ones in these fields means "look in the zip64 records".
inline constexpr std::uint16_t kZip64Count = 0xFFFF;
inline constexpr std::uint32_t kZip64Size = 0xFFFFFFFF;
// The largest offset or size a 32-bit field may hold without meaning zip64.
inline constexpr std::uint64_t kMaxField = kZip64Size - 1;

inline constexpr std::uint32_t kCentralHeaderSignature = 0x02014b50;
inline constexpr std::uint32_t kEndRecordSignature = 0x06054b50;
inline constexpr std::size_t kZip64LocatorSize = 20;
inline constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
// Where the zip64 end locator holds the number of disks, after its
// signature, the disk of the zip64 end record and that record's offset.
inline constexpr std::size_t kZip64LocatorDisksAt = 16;
inline constexpr std::size_t kMaxCommentSize = 0xFFFF;

// 1980-01-01, the first day MS-DOS dates can hold: month 1, day 1.
inline constexpr std::uint16_t kDosEpochDate = (1 << 5) | 1;

// Little-endian fixed-width fields. The Get functions take the bytes from
// the front of a view and fail, consuming nothing, when too few are left.
bool GetFixed16(std::string_view* input, std::uint16_t* value);
bool GetFixed32(std::string_view* input, std::uint32_t* value);
bool GetBytes(std::string_view* input, std::size_t length,
              std::string_view* bytes);
void PutFixed16(std::string* dst, std::uint16_t value);
void PutFixed32(std::string* dst, std::uint32_t value);

// One field of a record held as bytes, at `at` (one of the records' kFieldAt
// offsets below): 0 where the bytes end before the field does.
std::uint16_t Fixed16At(std::string_view bytes, std::size_t at);
std::uint32_t Fixed32At(std::string_view bytes, std::size_t at);
std::uint64_t Fixed64At(std::string_view bytes, std::size_t at);
// Overwrites the field at `at` of a record held as bytes, which hold it.
void PatchFixed16(std::string* bytes, std::size_t at, std::uint16_t value);
void PatchFixed32(std::string* bytes, std::size_t at, std::uint32_t value);

// Puts `reason` in `why` and gives false, for a failure as it returns.
bool Fail(std::string* why, const std::string& reason);

// True when [at, at + length) lies within [0, limit); no overflow whatever
// the values.
bool Fits(std::uint64_t at, std::uint64_t length, std::uint64_t limit);

// How reasons name an entry: entry "NAME".
std::string QuotedEntry(const std::string& name);

// True when the extra field holds a zip64 block; a malformed tail is left
// alone, as readers skip it too.
bool HasZip64Extra(std::string_view extra);

// The values a zip64 block of `extra` gives, in its order (uncompressed
// size, compressed size, local header offset), for the fields of a header
// that hold all ones: `marked` says which of the three do, and `values`
// gets a value for each of them. False where the extra field holds no
// zip64 block or fewer values than there are fields marked.
bool Zip64ExtraValues(std::string_view extra, const bool marked[3],
                      std::uint64_t values[3]);

// The flags zip writes in the local header of an entry it keeps, from that
// header's flags `local` and the central header's `central`: the local ones,
// but for the data descriptor bit (kept only where the central header says
// the entry is encrypted) and the UTF-8 bit (kept only where the central
// header has it too).
std::uint16_t KeptLocalFlags(std::uint16_t local, std::uint16_t central);

// The records. Each decodes itself from the front of a view, checking every
// length against what the view holds (false with the reason, the view
// untouched), and encodes itself in the same field order. The callers make
// sure that a name, extra field or comment fits its 16-bit length.

// Local file header: 30 bytes, the name and the extra field. `entry` names
// the entry in the reasons.
struct LocalHeader {
  static constexpr std::size_t kFixedSize = 30;
  // Where the lengths of the name and the extra field lie in the fixed part.
  static constexpr std::size_t kNameLengthAt = 26;
  static constexpr std::size_t kExtraLengthAt = 28;

  std::uint16_t version_needed = 0;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint16_t time = 0;
  std::uint16_t date = 0;
  std::uint32_t crc32 = 0;
  std::uint32_t compressed_size = 0;
  std::uint32_t uncompressed_size = 0;
  std::string name;
  std::string extra;

  std::size_t EncodedSize() const {
    return kFixedSize + name.size() + extra.size();
  }
  // The size of the header whose fixed part opens `bytes`, by the lengths it
  // gives: a length the bytes end before counts 0.
  static std::size_t EncodedSizeOf(std::string_view bytes);
  bool DecodeFrom(std::string_view* input, const std::string& entry,
                  std::string* why);
  void EncodeTo(std::string* dst) const;
};

// Central directory file header: 46 bytes, the name, the extra field and
// the comment.
struct CentralHeader {
  static constexpr std::size_t kFixedSize = 46;
  // Where fields lie in the fixed part, after the 4-byte signature.
  static constexpr std::size_t kFlagsAt = 8;
  static constexpr std::size_t kCompressedSizeAt = 20;
  static constexpr std::size_t kUncompressedSizeAt = 24;
  static constexpr std::size_t kNameLengthAt = 28;
  static constexpr std::size_t kExtraLengthAt = 30;
  static constexpr std::size_t kCommentLengthAt = 32;
  static constexpr std::size_t kDiskStartAt = 34;
  static constexpr std::size_t kLocalHeaderOffsetAt = 42;

  std::uint16_t version_made_by = 0;
  std::uint16_t version_needed = 0;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint16_t time = 0;
  std::uint16_t date = 0;
  std::uint32_t crc32 = 0;
  std::uint32_t compressed_size = 0;
  std::uint32_t uncompressed_size = 0;
  std::uint16_t disk_start = 0;
  std::uint16_t internal_attributes = 0;
  std::uint32_t external_attributes = 0;
  std::uint32_t local_header_offset = 0;
  std::string name;
  std::string extra;
  std::string comment;

  std::size_t EncodedSize() const {
    return kFixedSize + name.size() + extra.size() + comment.size();
  }
  // The size of the header whose fixed part opens `bytes`, by the lengths it
  // gives: a length the bytes end before counts 0.
  static std::size_t EncodedSizeOf(std::string_view bytes);
  bool DecodeFrom(std::string_view* input, std::string* why);
  void EncodeTo(std::string* dst) const;
};

// Data descriptor after an entry's data (flag bit 3): an optional signature,
// the CRC-32 and both sizes, of 4 bytes each, or of 8 (`zip64`) after a
// local header with a zip64 block.
struct DataDescriptor {
  static constexpr std::size_t kLargestSize = 24;

  bool has_signature = false;
  bool zip64 = false;
  std::uint32_t crc32 = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t uncompressed_size = 0;

  std::size_t EncodedSize() const {
    return std::size_t{has_signature ? 16u : 12u} + (zip64 ? 8u : 0u);
  }
  // The signature is optional: the two forms are told apart by the CRC of
  // the entry, `expected_crc32`, that must follow it or open the record.
  // `zip64` says which size of the sizes to read.
  bool DecodeFrom(std::string_view* input, std::uint32_t expected_crc32,
                  bool zip64_sizes, const std::string& entry, std::string* why);
  void EncodeTo(std::string* dst) const;
};

// End of central directory record: 22 bytes and the archive comment.
struct EndRecord {
  static constexpr std::size_t kFixedSize = 22;
  // Where fields lie in the fixed part, after the 4-byte signature.
  static constexpr std::size_t kDiskAt = 4;
  static constexpr std::size_t kDirectoryDiskAt = 6;
  static constexpr std::size_t kDirectoryOffsetAt = 16;
  static constexpr std::size_t kCommentLengthAt = 20;

  std::uint16_t disk = 0;
  std::uint16_t directory_disk = 0;
  std::uint16_t entries_on_disk = 0;
  std::uint16_t entries_total = 0;
  std::uint32_t directory_size = 0;
  std::uint32_t directory_offset = 0;
  std::string comment;

  bool DecodeFrom(std::string_view* input, std::string* why);
  void EncodeTo(std::string* dst) const;
};

// The Unicode Path extra field ("up", 0x7075) zip on Windows adds to an
// entry whose name it stores in another form: version 1, the CRC-32 of the
// name stored in the header (`stored`), then the name in UTF-8.
std::string UnicodePathExtra(std::string_view stored, std::string_view utf8);

// The UTF-8 name of the first Unicode Path field of `extra`, into `utf8`,
// where its version is 1 and its CRC-32 is that of `stored`, the name of
// the header it is in: a field written for another name (the entry renamed
// since by a program that knew nothing of it) is not the entry's, as zip
// ignores it. False where there is no such field.
bool UnicodePathName(std::string_view extra, std::string_view stored,
                     std::string* utf8);

// The MS-DOS date and time of a local time, as zip stores it: odd seconds
// rounded up to the next even one, into the next minute, hour, day, month or
// year as need be; years before 1980 give 1980-01-01 00:00, times after the
// last MS-DOS time 2107-12-31 23:59:58.
void ToDosDateTime(const std::tm& local, std::uint16_t* dos_date,
                   std::uint16_t* dos_time);

// External attributes as zip on Unix writes them for a file of Unix mode
// `mode` (type and permission bits): the mode in the high 16 bits, and in
// the low byte the MS-DOS directory bit (0x10) for a directory and read-only
// bit (0x01) when the owner may not write.
std::uint32_t UnixExternalAttributes(std::uint32_t mode);
