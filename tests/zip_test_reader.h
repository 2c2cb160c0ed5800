#pragma once

// The tests' own zip reader: the records of an archive decoded field by field
// and each entry's bytes, stored or inflated with zlib. It shares no code with
// the program's zip container, so that what the program writes or reads is
// checked against an independent reading.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zip_test {

constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kDescriptorSignature = 0x08074b50;
constexpr std::uint16_t kEncryptedFlag = 1 << 0;
constexpr std::uint16_t kDescriptorFlag = 1 << 3;
constexpr std::uint16_t kUtf8Flag = 1 << 11;

// The little-endian field of `width` (at most 4) bytes at `at`; 0 where the
// bytes run out.
std::uint32_t Little(std::string_view bytes, std::size_t at, std::size_t width);
std::uint16_t Get16(std::string_view bytes, std::size_t at);
std::uint32_t Get32(std::string_view bytes, std::size_t at);

struct LocalRecord {
  std::size_t offset = 0;
  std::uint16_t version_needed = 0, flags = 0, method = 0, time = 0, date = 0;
  std::uint32_t crc = 0, compressed_size = 0, uncompressed_size = 0;
  std::string name, extra;
  std::size_t data_offset = 0;
};

struct CentralRecord {
  std::size_t offset = 0, size = 0;
  std::uint16_t version_made_by = 0, version_needed = 0, flags = 0, method = 0,
                time = 0, date = 0;
  std::uint32_t crc = 0, compressed_size = 0, uncompressed_size = 0;
  std::uint16_t disk_start = 0, internal_attributes = 0;
  std::uint32_t external_attributes = 0, local_header_offset = 0;
  std::string name, extra, comment;
};

struct EndRecord {
  std::size_t offset = 0;
  std::uint16_t disk = 0, directory_disk = 0, entries_on_disk = 0,
                entries_total = 0;
  std::uint32_t directory_size = 0, directory_offset = 0;
  std::string comment;
};

struct Decoded {
  EndRecord end;
  std::vector<CentralRecord> central;
  std::vector<LocalRecord> local;  // one per central record, same order
};

// Decodes the end record (the one whose comment reaches exactly to the end of
// the archive), the central directory it points at and each local header.
// False, with the reason in `why`, where a record is missing or runs past the
// end, or the central directory's size is not that of its entries.
bool Decode(std::string_view zip, Decoded* out, std::string* why);

// Inflates raw deflate data (no zlib header or trailer). False when the data
// is not one complete deflate stream or gives more than `limit` bytes.
bool RawInflate(std::string_view compressed, std::size_t limit,
                std::string* plain);

// The CRC-32 of the bytes, as the zip format has it.
std::uint32_t Crc32(std::string_view bytes);

// The uncompressed bytes of the entry `index` of a decoded archive: stored,
// or deflated to exactly its size; their CRC must be the central header's.
bool EntryData(std::string_view zip, const Decoded& decoded, std::size_t index,
               std::string* data, std::string* why);

// The bytes of the entry called `name`, decoded and checked as above.
bool EntryNamed(std::string_view zip, const std::string& name,
                std::string* data, std::string* why);

// The ids of the blocks of an extra field; an id 0xFFFF stands for a block
// that runs past the field.
std::vector<std::uint16_t> ExtraIds(std::string_view extra);

// The modification time of an extended timestamp block (0x5455) in the
// extra field, in seconds since 1970; false where there is none.
bool ExtendedModified(std::string_view extra, std::int64_t* seconds);

// Whether `name` is UTF-8, as the zip format's bit 11 means it, with at
// least one character beyond ASCII: no overlong form, no surrogate, nothing
// past U+10FFFF.
bool IsNonAsciiUtf8(std::string_view name);

}  // namespace zip_test
