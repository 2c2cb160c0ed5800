// The zip container: checking an existing archive and writing a new one.
#include "zip_archive.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

constexpr std::uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr std::uint32_t kCentralHeaderSignature = 0x02014b50;
constexpr std::uint32_t kEndRecordSignature = 0x06054b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kDataDescriptorSignature = 0x08074b50;

constexpr std::size_t kZip64LocatorSize = 20;
constexpr std::size_t kMaxCommentSize = 0xFFFF;

constexpr std::uint16_t kFlagDataDescriptor = 1 << 3;
constexpr std::uint16_t kFlagUtf8Name = 1 << 11;
constexpr std::uint16_t kMethodStored = 0;
constexpr std::uint16_t kMethodDeflated = 8;
constexpr std::uint16_t kZip64ExtraId = 0x0001;

// All-ones in these fields means "look in the zip64 records".
constexpr std::uint16_t kZip64Count = 0xFFFF;
constexpr std::uint32_t kZip64Size = 0xFFFFFFFF;

// Little-endian fixed-width fields. The decoders take the bytes from the
// front of a view and fail, consuming nothing, when too few are left.

std::uint16_t DecodeFixed16(const char* p) {
  // Casting each byte through unsigned char keeps a byte with its high bit set from being
  // sign-extended, so the bytes 0xFF 0x01 give 0x01FF and not a negative value.
  return static_cast<std::uint16_t>(static_cast<unsigned char>(p[0]) |
                                    static_cast<unsigned char>(p[1]) << 8);
}

// The low half comes first: the bytes 01 02 03 04 give 0x04030201, the same order PutFixed32
// writes.
std::uint32_t DecodeFixed32(const char* p) {
  return static_cast<std::uint32_t>(DecodeFixed16(p)) |
         static_cast<std::uint32_t>(DecodeFixed16(p + 2)) << 16;
}

bool GetFixed16(std::string_view* input, std::uint16_t* value) {
  if (input->size() < 2) {
    return false;
  }
  *value = DecodeFixed16(input->data());
  input->remove_prefix(2);
  return true;
}

bool GetFixed32(std::string_view* input, std::uint32_t* value) {
  if (input->size() < 4) {
    return false;
  }
  *value = DecodeFixed32(input->data());
  input->remove_prefix(4);
  return true;
}

// The view handed back points into the input's own storage, so each decoder copies it into a
// std::string before that storage can go away.
bool GetBytes(std::string_view* input, std::size_t length,
              std::string_view* bytes) {
  if (input->size() < length) {
    return false;
  }
  *bytes = input->substr(0, length);
  input->remove_prefix(length);
  return true;
}

// Low byte first, the mirror of DecodeFixed16, so a value written here reads back unchanged.
void PutFixed16(std::string* dst, std::uint16_t value) {
  dst->push_back(static_cast<char>(value & 0xFF));
  dst->push_back(static_cast<char>(value >> 8));
}

void PutFixed32(std::string* dst, std::uint32_t value) {
  PutFixed16(dst, static_cast<std::uint16_t>(value & 0xFFFF));
  PutFixed16(dst, static_cast<std::uint16_t>(value >> 16));
}

// The length of a name, extra field or comment as its 16-bit field holds it;
// the callers have checked that it fits.
std::uint16_t Length16(const std::string& bytes) {
  return static_cast<std::uint16_t>(bytes.size());
}

// True when [at, at + length) lies within [0, limit); no overflow whatever
// the values.
bool Fits(std::uint64_t at, std::uint64_t length, std::uint64_t limit) {
  // Compares the length with the room that is left instead of adding, so at + length never wraps.
  // For example, at 10, length 5 and limit 12 gives 5 > 2, which is false. An `at` past the limit
  // is false even with length 0.
  return at <= limit && length <= limit - at;
}

// Stores the reason and returns false, so a caller can end with `return Fail(...)`. `why` must not
// be null.
bool Fail(std::string* why, const std::string& reason) {
  *why = reason;
  return false;
}

// The name goes into the reason between quotes, its bytes as they are, with nothing escaped.
std::string Entry(const std::string& name) { return "entry \"" + name + "\""; }

// True when the extra field holds a zip64 block; a malformed tail is left
// alone, as readers skip it too.
bool HasZip64Extra(std::string_view extra) {
  // Walks the blocks of id, length and data. It answers true as soon as the zip64 id is read,
  // before that block's data length is checked. A tail of fewer than four bytes ends the walk.
  std::uint16_t id = 0;
  std::uint16_t length = 0;
  std::string_view data;
  while (GetFixed16(&extra, &id) && GetFixed16(&extra, &length)) {
    if (id == kZip64ExtraId) {
      return true;
    }
    if (!GetBytes(&extra, length, &data)) {
      return false;
    }
  }
  return false;
}

// The records. Each decodes itself from the front of a view, checking every
// length against what the view holds, and encodes itself in the same field
// order.

// Local file header: 30 bytes, the name and the extra field. `entry` names
// the entry in the reasons.
struct LocalHeader {
  // The name length is at offset 26 and the extra length at 28, the two fields ReadLocalHeader
  // peeks before it reads the whole header.
  static constexpr std::size_t kFixedSize = 30;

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

  // The bytes from the start of the header to the start of the data. LocateEntryBytes adds this to
  // the header's offset to get data_offset.
  std::size_t EncodedSize() const {
    return kFixedSize + name.size() + extra.size();
  }

  bool DecodeFrom(std::string_view* input, const std::string& entry,
                  std::string* why) {
    // Decoding works on a copy, so `*input` moves only once the whole header has decoded, and a
    // failure leaves it where it was.
    std::string_view in = *input;
    std::uint32_t signature = 0;
    std::uint16_t name_length = 0;
    std::uint16_t extra_length = 0;
    // The size is checked first so that a header cut short within its 30 bytes is told apart from
    // one whose name or extra field runs past the bytes that were read.
    if (in.size() < kFixedSize) {
      return Fail(why,
                  "the local header of " + entry + " lies outside the file");
    }
    // This cannot fail: the check above left at least 30 bytes.
    GetFixed32(&in, &signature);
    if (signature != kLocalHeaderSignature) {
      return Fail(why, "no local header where " + entry + " should begin");
    }
    std::string_view name_bytes;
    std::string_view extra_bytes;
    if (!GetFixed16(&in, &version_needed) || !GetFixed16(&in, &flags) ||
        !GetFixed16(&in, &method) || !GetFixed16(&in, &time) ||
        !GetFixed16(&in, &date) || !GetFixed32(&in, &crc32) ||
        !GetFixed32(&in, &compressed_size) ||
        !GetFixed32(&in, &uncompressed_size) ||
        !GetFixed16(&in, &name_length) || !GetFixed16(&in, &extra_length) ||
        !GetBytes(&in, name_length, &name_bytes) ||
        !GetBytes(&in, extra_length, &extra_bytes)) {
      return Fail(why, "the local header of " + entry +
                           " runs past the end of the file");
    }
    name = std::string(name_bytes);
    extra = std::string(extra_bytes);
    *input = in;
    return true;
  }

  // Fields go out in the order DecodeFrom reads them. The lengths come from the strings
  // themselves, so they always agree with the bytes that follow.
  void EncodeTo(std::string* dst) const {
    PutFixed32(dst, kLocalHeaderSignature);
    PutFixed16(dst, version_needed);
    PutFixed16(dst, flags);
    PutFixed16(dst, method);
    PutFixed16(dst, time);
    PutFixed16(dst, date);
    PutFixed32(dst, crc32);
    PutFixed32(dst, compressed_size);
    PutFixed32(dst, uncompressed_size);
    PutFixed16(dst, Length16(name));
    PutFixed16(dst, Length16(extra));
    dst->append(name);
    dst->append(extra);
  }
};

// Central directory file header: 46 bytes, the name, the extra field and
// the comment.
struct CentralHeader {
  // The name, extra and comment lengths are at offsets 28, 30 and 32, the fields ReadCentralHeader
  // peeks before it reads the whole header.
  static constexpr std::size_t kFixedSize = 46;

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

  // ReadCentralHeader moves its cursor by this much, and CheckZipLimits counts it for each kept
  // entry.
  std::size_t EncodedSize() const {
    return kFixedSize + name.size() + extra.size() + comment.size();
  }

  bool DecodeFrom(std::string_view* input, std::string* why) {
    std::string_view in = *input;
    std::uint32_t signature = 0;
    std::uint16_t name_length = 0;
    std::uint16_t extra_length = 0;
    std::uint16_t comment_length = 0;
    // Any failure in the fixed part, a wrong signature included, gives one reason: the directory's
    // bytes ran out, or held something else, before entries_total headers had been read.
    if (!GetFixed32(&in, &signature) || signature != kCentralHeaderSignature ||
        !GetFixed16(&in, &version_made_by) ||
        !GetFixed16(&in, &version_needed) || !GetFixed16(&in, &flags) ||
        !GetFixed16(&in, &method) || !GetFixed16(&in, &time) ||
        !GetFixed16(&in, &date) || !GetFixed32(&in, &crc32) ||
        !GetFixed32(&in, &compressed_size) ||
        !GetFixed32(&in, &uncompressed_size) ||
        !GetFixed16(&in, &name_length) || !GetFixed16(&in, &extra_length) ||
        !GetFixed16(&in, &comment_length) || !GetFixed16(&in, &disk_start) ||
        !GetFixed16(&in, &internal_attributes) ||
        !GetFixed32(&in, &external_attributes) ||
        !GetFixed32(&in, &local_header_offset)) {
      return Fail(why,
                  "the central directory lists fewer entries than it says");
    }
    std::string_view name_bytes;
    std::string_view extra_bytes;
    std::string_view comment_bytes;
    // The fixed part was whole, but its lengths reach past the bytes ReadUpTo could give before
    // the directory's end.
    if (!GetBytes(&in, name_length, &name_bytes) ||
        !GetBytes(&in, extra_length, &extra_bytes) ||
        !GetBytes(&in, comment_length, &comment_bytes)) {
      return Fail(why, "a central directory entry runs past its end");
    }
    name = std::string(name_bytes);
    extra = std::string(extra_bytes);
    comment = std::string(comment_bytes);
    *input = in;
    return true;
  }

  void EncodeTo(std::string* dst) const {
    PutFixed32(dst, kCentralHeaderSignature);
    PutFixed16(dst, version_made_by);
    PutFixed16(dst, version_needed);
    PutFixed16(dst, flags);
    PutFixed16(dst, method);
    PutFixed16(dst, time);
    PutFixed16(dst, date);
    PutFixed32(dst, crc32);
    PutFixed32(dst, compressed_size);
    PutFixed32(dst, uncompressed_size);
    PutFixed16(dst, Length16(name));
    PutFixed16(dst, Length16(extra));
    PutFixed16(dst, Length16(comment));
    PutFixed16(dst, disk_start);
    PutFixed16(dst, internal_attributes);
    PutFixed32(dst, external_attributes);
    PutFixed32(dst, local_header_offset);
    dst->append(name);
    dst->append(extra);
    dst->append(comment);
  }
};

// Data descriptor after an entry's data (flag bit 3): an optional signature,
// the CRC-32 and both sizes.
struct DataDescriptor {
  // Records which form was read, so that EncodedSize gives 16 or 12 and LocateEntryBytes finds
  // where the entry ends.
  bool has_signature = false;
  std::uint32_t crc32 = 0;
  std::uint32_t compressed_size = 0;
  std::uint32_t uncompressed_size = 0;

  std::size_t EncodedSize() const { return has_signature ? 16 : 12; }

  // The signature is optional: the two forms are told apart by the CRC of
  // the entry, `expected_crc32`, that must follow it or open the record.
  bool DecodeFrom(std::string_view* input, std::uint32_t expected_crc32,
                  const std::string& entry, std::string* why) {
    // The signed form is tried first, so a signature followed by the matching CRC is always read
    // as signed. The unsigned form is taken only where the first four bytes are the CRC itself.
    for (const bool signed_form : {true, false}) {
      std::string_view in = *input;
      std::uint32_t signature = 0;
      if (signed_form && (!GetFixed32(&in, &signature) ||
                          signature != kDataDescriptorSignature)) {
        continue;
      }
      // A short read of either size fails this form as well; the next form is then tried, or the
      // reason is given.
      if (GetFixed32(&in, &crc32) && crc32 == expected_crc32 &&
          GetFixed32(&in, &compressed_size) &&
          GetFixed32(&in, &uncompressed_size)) {
        has_signature = signed_form;
        *input = in;
        return true;
      }
    }
    return Fail(why, "the data descriptor of " + entry +
                         " is missing or does not match");
  }

  void EncodeTo(std::string* dst) const {
    if (has_signature) {
      PutFixed32(dst, kDataDescriptorSignature);
    }
    PutFixed32(dst, crc32);
    PutFixed32(dst, compressed_size);
    PutFixed32(dst, uncompressed_size);
  }
};

// End of central directory record: 22 bytes and the archive comment.
struct EndRecord {
  // After the signature come the disk at offset 4, the directory's disk at 6 and the comment
  // length at 20. LooksLikeSplitArchive reads these directly, 4 bytes earlier in its view.
  static constexpr std::size_t kFixedSize = 22;

  std::uint16_t disk = 0;
  std::uint16_t directory_disk = 0;
  std::uint16_t entries_on_disk = 0;
  std::uint16_t entries_total = 0;
  std::uint32_t directory_size = 0;
  std::uint32_t directory_offset = 0;
  std::string comment;

  // Only requires that the comment fit in the view. FindEndRecord also requires that nothing be
  // left after it, so a record-like run of bytes inside a comment is passed over unless its own
  // length reaches exactly to the end.
  bool DecodeFrom(std::string_view* input, std::string* why) {
    std::string_view in = *input;
    std::uint32_t signature = 0;
    std::uint16_t comment_length = 0;
    std::string_view comment_bytes;
    if (!GetFixed32(&in, &signature) || signature != kEndRecordSignature ||
        !GetFixed16(&in, &disk) || !GetFixed16(&in, &directory_disk) ||
        !GetFixed16(&in, &entries_on_disk) ||
        !GetFixed16(&in, &entries_total) || !GetFixed32(&in, &directory_size) ||
        !GetFixed32(&in, &directory_offset) ||
        !GetFixed16(&in, &comment_length) ||
        !GetBytes(&in, comment_length, &comment_bytes)) {
      return Fail(why, "no end of central directory record at the end");
    }
    comment = std::string(comment_bytes);
    *input = in;
    return true;
  }

  // The comment written here is the one read from the old archive's record, so its length fits the
  // 16-bit field.
  void EncodeTo(std::string* dst) const {
    PutFixed32(dst, kEndRecordSignature);
    PutFixed16(dst, disk);
    PutFixed16(dst, directory_disk);
    PutFixed16(dst, entries_on_disk);
    PutFixed16(dst, entries_total);
    PutFixed32(dst, directory_size);
    PutFixed32(dst, directory_offset);
    PutFixed16(dst, Length16(comment));
    dst->append(comment);
  }
};

// Largest offset or size a 32-bit field may hold without meaning zip64.
constexpr std::uint64_t kMaxField = kZip64Size - 1;

// What is copied or deflated at a time.
constexpr std::size_t kChunkSize = std::size_t{64} * 1024;

// Reads the bytes of `source` in [begin, begin + length), cut short at
// `limit` (none where begin lies at or past it); `limit` lies within the
// source.
bool ReadUpTo(ZipSource* source, std::uint64_t begin, std::uint64_t length,
              std::uint64_t limit, std::string* bytes, std::string* why) {
  // The buffer is cleared first, so a `begin` at or past the limit gives no bytes. The decoders
  // then report the missing record instead of a read error. For example, begin 90, length 46 and
  // limit 100 read 10 bytes.
  bytes->clear();
  if (begin >= limit) {
    return true;
  }
  const auto n = static_cast<std::size_t>(std::min(length, limit - begin));
  bytes->resize(n);
  // A zero-length read never reaches the source. A failing source leaves its own reason in `why`.
  return n == 0 || source->ReadAt(begin, n, &(*bytes)[0], why);
}

// The 16-bit field at `at` of a record's fixed part, 0 where `bytes` ends
// before it (the decoder then says what is missing).
std::size_t PeekFixed16(std::string_view bytes, std::size_t at) {
  // Giving 0 for a field that is not there makes the follow-up read no longer than the fixed part,
  // so the decoder sees the shortfall.
  std::uint16_t value = 0;
  if (at > bytes.size()) {
    return 0;
  }
  bytes.remove_prefix(at);
  return GetFixed16(&bytes, &value) ? value : 0;
}

// The end record: the last record of the file, its comment reaching exactly
// to the end. Searched backwards, since the comment may hold anything.
bool FindEndRecord(ZipSource* archive, std::uint64_t* at, EndRecord* record,
                   std::string* why) {
  const std::uint64_t size = archive->Size();
  if (size < EndRecord::kFixedSize) {
    return Fail(why, "no end of central directory record at the end");
  }
  // At most 22 + 65,535 bytes before the end. For a 100-byte file, tail_start is 0 and the whole
  // file is read.
  const std::uint64_t tail_start =
      size -
      std::min<std::uint64_t>(size, EndRecord::kFixedSize + kMaxCommentSize);
  std::string tail;
  if (!ReadUpTo(archive, tail_start, size - tail_start, size, &tail, why)) {
    return false;
  }
  std::string ignored;
  // Starts at the last position where 22 bytes still fit (78 for a 100-byte tail) and goes down to
  // 0. The first match, the one nearest the end, wins.
  for (std::size_t pos = tail.size() - EndRecord::kFixedSize + 1; pos-- > 0;) {
    std::string_view rest = std::string_view(tail).substr(pos);
    // The comment must end exactly at the end of the file. Reasons from failed decodes go to
    // `ignored`, because only the final failure is reported.
    if (record->DecodeFrom(&rest, &ignored) && rest.empty()) {
      *at = tail_start + pos;
      return true;
    }
  }
  return Fail(why, "no end of central directory record at the end");
}

// Reads one central directory header at `*at`, within [0, end), checks
// that the entry is one this reader takes and moves `*at` past it.
bool ReadCentralHeader(ZipSource* archive, std::uint64_t end, std::uint64_t* at,
                       CentralHeader* header, std::string* why) {
  // Two reads: the fixed part first, then the whole header, with the three lengths peeked from it.
  // Where the fixed part itself was cut at the directory's end, those short bytes go straight to
  // the decoder, which reports the shortfall.
  std::string bytes;
  if (!ReadUpTo(archive, *at, CentralHeader::kFixedSize, end, &bytes, why)) {
    return false;
  }
  if (bytes.size() == CentralHeader::kFixedSize &&
      !ReadUpTo(archive, *at,
                CentralHeader::kFixedSize + PeekFixed16(bytes, 28) +
                    PeekFixed16(bytes, 30) + PeekFixed16(bytes, 32),
                end, &bytes, why)) {
    return false;
  }
  std::string_view in = bytes;
  if (!header->DecodeFrom(&in, why)) {
    return false;
  }
  // Only single-disk archives are read: an entry said to start on any other disk is refused.
  if (header->disk_start != 0) {
    return Fail(why, Entry(header->name) + " starts on another disk");
  }
  // All-ones in a size or an offset, or a zip64 block in the extra field, means the real value
  // lies elsewhere. Such an entry is refused rather than read.
  if (header->compressed_size == kZip64Size ||
      header->uncompressed_size == kZip64Size ||
      header->local_header_offset == kZip64Size ||
      HasZip64Extra(header->extra)) {
    return Fail(why, Entry(header->name) + " needs zip64, not supported");
  }
  *at += header->EncodedSize();
  return true;
}

// Reads the local header of the entry at `start`, which must lie with its
// name and extra field before `limit`.
bool ReadLocalHeader(ZipSource* archive, std::uint64_t start,
                     std::uint64_t limit, const std::string& entry,
                     LocalHeader* local, std::string* why) {
  // Same two-read pattern as ReadCentralHeader. The limit is the directory's offset when an
  // archive is read, and the entry's data_offset when a kept entry is written anew.
  std::string bytes;
  if (!ReadUpTo(archive, start, LocalHeader::kFixedSize, limit, &bytes, why)) {
    return false;
  }
  if (bytes.size() == LocalHeader::kFixedSize &&
      !ReadUpTo(archive, start,
                LocalHeader::kFixedSize + PeekFixed16(bytes, 26) +
                    PeekFixed16(bytes, 28),
                limit, &bytes, why)) {
    return false;
  }
  std::string_view in = bytes;
  return local->DecodeFrom(&in, entry, why);
}

// Checks an entry's local header, data and data descriptor, all of which
// must lie before the central directory at `limit`.
bool LocateEntryBytes(ZipSource* archive, std::uint64_t limit,
                      ZipEntryInfo* entry, std::string* why) {
  const std::uint64_t start = entry->local_header_offset;
  const std::string name = Entry(entry->name);
  LocalHeader local;
  if (!ReadLocalHeader(archive, start, limit, name, &local, why)) {
    return false;
  }
  // The local name must match the central one byte for byte, or the central directory could point
  // at another entry's bytes.
  if (local.name != entry->name) {
    return Fail(why, "the local header of " + name + " gives another name");
  }
  // A local header in zip64 form has a 24-byte data descriptor, whatever
  // the central directory says: not ours to copy.
  if (local.compressed_size == kZip64Size ||
      local.uncompressed_size == kZip64Size || HasZip64Extra(local.extra)) {
    return Fail(why, name + " needs zip64, not supported");
  }
  // For example, a header at 0 with an 8-byte name and a 28-byte extra field gives 30 + 8 + 28 =
  // 66.
  entry->data_offset = static_cast<std::size_t>(start + local.EncodedSize());
  // The data must end at or before the start of the central directory.
  if (!Fits(entry->data_offset, entry->compressed_size, limit)) {
    return Fail(why, "the data of " + name + " runs past the end of the file");
  }
  std::uint64_t end =
      entry->data_offset + std::uint64_t{entry->compressed_size};
  if ((entry->flags & kFlagDataDescriptor) != 0) {
    std::string bytes;
    // Up to 16 bytes, the signed form's size, cut at the limit. The unsigned form needs only 12 of
    // them.
    if (!ReadUpTo(archive, end, 16, limit, &bytes, why)) {
      return false;
    }
    std::string_view in = bytes;
    DataDescriptor descriptor;
    if (!descriptor.DecodeFrom(&in, entry->crc32, name, why)) {
      return false;
    }
    end += descriptor.EncodedSize();
  }
  // end_offset covers header, data and descriptor. It bounds the span used in the overlap check.
  entry->end_offset = static_cast<std::size_t>(end);
  return true;
}

// The whole of ReadZipArchive, with the entries' central headers as decoded.
bool ReadArchive(ZipSource* archive, ZipArchiveInfo* info,
                 std::vector<CentralHeader>* headers, std::string* why) {
  // An empty file gets its own reason before any search for the end record.
  if (archive->Size() == 0) {
    return Fail(why, "the file is empty");
  }
  std::uint64_t end_record = 0;
  EndRecord record;
  if (!FindEndRecord(archive, &end_record, &record, why)) {
    return false;
  }
  // Only where 20 bytes fit before the end record; just the locator's signature is read.
  if (end_record >= kZip64LocatorSize) {
    std::string bytes;
    if (!ReadUpTo(archive, end_record - kZip64LocatorSize, 4, end_record,
                  &bytes, why)) {
      return false;
    }
    std::string_view in = bytes;
    std::uint32_t locator = 0;
    if (GetFixed32(&in, &locator) && locator == kZip64LocatorSignature) {
      return Fail(why, "a zip64 archive, not supported");
    }
  }
  // Any all-ones count, size or offset in the end record means zip64.
  if (record.entries_total == kZip64Count ||
      record.entries_on_disk == kZip64Count ||
      record.directory_size == kZip64Size ||
      record.directory_offset == kZip64Size) {
    return Fail(why, "a zip64 archive, not supported");
  }
  // Refuses anything but disk 0 with all entries on it.
  if (record.disk != 0 || record.directory_disk != 0 ||
      record.entries_on_disk != record.entries_total) {
    return Fail(why, "an archive split over several disks, not supported");
  }
  // The directory must end at or before the end record. Fits keeps offset + size from wrapping.
  if (!Fits(record.directory_offset, record.directory_size, end_record)) {
    return Fail(why, "the central directory ends past the end of the file");
  }

  // Results are built in locals, so *info and *headers change only when the whole archive has been
  // read.
  ZipArchiveInfo read;
  std::vector<CentralHeader> decoded;
  // prefix_size starts at the directory's offset and shrinks to the lowest local header offset. It
  // is the bytes before the first entry, or everything before the directory where there are no
  // entries. For example, entries at 100 and 500 with the directory at 900 give 100.
  read.central_directory_offset = record.directory_offset;
  read.prefix_size = record.directory_offset;
  read.comment = record.comment;
  const std::uint64_t directory_end =
      std::uint64_t{record.directory_offset} + record.directory_size;
  std::uint64_t at = record.directory_offset;
  // Reads exactly entries_total headers. Bytes left over in the directory are refused below.
  for (std::size_t i = 0; i < record.entries_total; ++i) {
    CentralHeader header;
    ZipEntryInfo entry;
    entry.central_header_offset = static_cast<std::size_t>(at);
    if (!ReadCentralHeader(archive, directory_end, &at, &header, why)) {
      return false;
    }
    entry.name = header.name;
    entry.flags = header.flags;
    entry.method = header.method;
    entry.crc32 = header.crc32;
    entry.compressed_size = header.compressed_size;
    entry.uncompressed_size = header.uncompressed_size;
    entry.local_header_offset = header.local_header_offset;
    entry.central_header_size = header.EncodedSize();
    // Entry bytes are bounded by the start of the directory, not by the end record.
    if (!LocateEntryBytes(archive, record.directory_offset, &entry, why)) {
      return false;
    }
    read.prefix_size = std::min(read.prefix_size, entry.local_header_offset);
    read.entries.push_back(std::move(entry));
    decoded.push_back(std::move(header));
  }
  if (at != directory_end) {
    return Fail(why, "the central directory holds more than its entries");
  }

  // Sorted by start, each span must begin at or after the end of the one before. For example,
  // [0,60) and [50,90) overlap. Two entries sharing one local header fail too, since their end
  // lies past their shared start.
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  spans.reserve(read.entries.size());
  for (const ZipEntryInfo& entry : read.entries) {
    spans.emplace_back(entry.local_header_offset, entry.end_offset);
  }
  std::sort(spans.begin(), spans.end());
  for (std::size_t i = 1; i < spans.size(); ++i) {
    if (spans[i].first < spans[i - 1].second) {
      return Fail(why, "two entries overlap in the file");
    }
  }
  *info = std::move(read);
  *headers = std::move(decoded);
  return true;
}

// Writing.

constexpr std::uint16_t kExtendedTimestampId = 0x5455;  // "UT"
// Ids of the extra-field blocks written on Unix.
constexpr std::uint16_t kUnixIdsId = 0x7875;            // "ux"
// The flag bits of the extended timestamp, one per time the block carries.
constexpr std::uint8_t kTimestampModified = 1 << 0;
constexpr std::uint8_t kTimestampAccessed = 1 << 1;
// The internal attribute bit marking an entry as text.
constexpr std::uint16_t kInternalText = 1 << 0;

// The extra field zip writes on Unix: the extended timestamp (the local one
// with the access time, both flagged as present) and the Unix ids.
std::string InputExtra(const ZipInput& input, bool local) {
  // Each block is an id, a 16-bit data length and the data. The local timestamp carries
  // modification and access times (9 bytes); the central one carries only the modification time (5
  // bytes), under the same flag byte.
  std::string extra;
  if (input.has_unix_times) {
    PutFixed16(&extra, kExtendedTimestampId);
    PutFixed16(&extra, local ? 9 : 5);
    extra.push_back(static_cast<char>(kTimestampModified | kTimestampAccessed));
    // Seconds since 1970 in 32 bits, as the field has them.
    PutFixed32(&extra, static_cast<std::uint32_t>(input.modified));
    if (local) {
      PutFixed32(&extra, static_cast<std::uint32_t>(input.accessed));
    }
  }
  if (input.has_unix_ids) {
    PutFixed16(&extra, kUnixIdsId);
    // 11 data bytes: the version, the uid's size, the uid, the gid's size and the gid.
    PutFixed16(&extra, 11);
    extra.push_back(1);  // version
    extra.push_back(4);  // size of the uid
    PutFixed32(&extra, input.uid);
    extra.push_back(4);  // size of the gid
    PutFixed32(&extra, input.gid);
  }
  return extra;
}

// True when `name` is UTF-8 with at least one character beyond ASCII:
// shortest forms only, no surrogates, nothing past U+10FFFF.
bool IsNonAsciiUtf8(std::string_view name) {
  // The result is true only when the whole name is valid and holds at least one non-ASCII
  // character. Any invalid sequence gives false, so the UTF-8 flag is then not set.
  bool beyond_ascii = false;
  std::size_t i = 0;
  while (i < name.size()) {
    const auto lead = static_cast<unsigned char>(name[i]);
    std::size_t length = 0;
    std::uint32_t code = 0;
    std::uint32_t smallest = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    }
    // The lead byte gives the sequence's length and its payload bits. The smallest code point that
    // length may carry rules out overlong forms. For example, C3 A9 gives 0xE9 and is taken, while
    // C0 80 gives 0, below 0x80, and is refused.
    if ((lead & 0xE0) == 0xC0) {
      length = 2;
      code = lead & 0x1Fu;
      smallest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3;
      code = lead & 0x0Fu;
      smallest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4;
      code = lead & 0x07u;
      smallest = 0x10000;
    } else {
      return false;
    }
    // A sequence cut off by the end of the name is refused.
    if (name.size() - i < length) {
      return false;
    }
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(name[i + k]);
      if ((next & 0xC0) != 0x80) {
        return false;
      }
      code = code << 6 | (next & 0x3Fu);
    }
    // Refuses code points past U+10FFFF and the surrogate range U+D800–U+DFFF.
    if (code < smallest || code > 0x10FFFF ||
        (code >= 0xD800 && code <= 0xDFFF)) {
      return false;
    }
    beyond_ascii = true;
    i += length;
  }
  return beyond_ascii;
}

// A name ending in '/' is a directory: it carries no data, and its source's size is never
// consulted.
bool IsDirectory(const ZipInput& input) {
  return !input.name.empty() && input.name.back() == '/';
}

// Chained over chunks. Calling it with 0 and no bytes gives zlib's starting value.
std::uint32_t Crc32(std::uint32_t crc, std::string_view bytes) {
  // A chunk is far below zlib's 32-bit length.
  return static_cast<std::uint32_t>(
      crc32(crc, reinterpret_cast<const Bytef*>(bytes.data()),
            static_cast<uInt>(bytes.size())));
}

// Deflates `size` bytes of `from` to the end of `to` as raw deflate, a
// chunk at a time; gives their CRC-32, the deflated size and whether zlib
// takes them for text.
bool DeflateBytes(ZipSource* from, std::uint64_t size, ZipSink* to,
                  std::uint32_t* crc, std::uint64_t* deflated_size, bool* text,
                  std::string* why) {
  // A negative windowBits (-15) makes raw deflate, without zlib's header or trailer, as a zip
  // entry holds it.
  z_stream stream{};
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8,
                   Z_DEFAULT_STRATEGY) != Z_OK) {
    return Fail(why, "zlib could not start deflate");
  }
  // Both buffers are allocated once and reused for every chunk.
  std::string in(kChunkSize, '\0');
  std::string out(kChunkSize, '\0');
  std::uint64_t fed = 0;
  *crc = Crc32(0, {});
  *deflated_size = 0;
  bool ok = true;
  int result = Z_OK;
  while (ok && result != Z_STREAM_END) {
    // A new chunk is read only once zlib has taken all of the last one. The CRC is computed as
    // each chunk is read, so it covers exactly the bytes deflated.
    if (stream.avail_in == 0 && fed < size) {
      const auto n = static_cast<std::size_t>(
          std::min<std::uint64_t>(size - fed, kChunkSize));
      if (!from->ReadAt(fed, n, &in[0], why)) {
        ok = false;
        break;
      }
      *crc = Crc32(*crc, std::string_view(in.data(), n));
      stream.next_in = reinterpret_cast<Bytef*>(&in[0]);
      stream.avail_in = static_cast<uInt>(n);
      fed += n;
    }
    stream.next_out = reinterpret_cast<Bytef*>(&out[0]);
    stream.avail_out = static_cast<uInt>(out.size());
    // Z_FINISH is passed once the last chunk is fed, and the loop runs until Z_STREAM_END.
    // Z_BUF_ERROR only means that call could make no progress, so it is not treated as a failure.
    result = deflate(&stream, fed == size ? Z_FINISH : Z_NO_FLUSH);
    if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) {
      ok = Fail(why, "zlib could not deflate the data");
      break;
    }
    // The bytes zlib produced this round are counted toward the deflated size and appended to
    // `to`.
    const std::size_t produced = out.size() - stream.avail_out;
    *deflated_size += produced;
    if (produced > 0 &&
        !to->Write(std::string_view(out.data(), produced), why)) {
      ok = false;
    }
  }
  *text = stream.data_type == Z_TEXT;
  // Runs on every path after a successful init, failures included, so zlib's memory is freed.
  deflateEnd(&stream);
  return ok;
}

// Stores `size` bytes of `from` at the end of `to`, read a second time after
// deflate did not make them smaller: they must be the bytes the first read
// saw, by their CRC-32 `crc`, or the entry would not match its header.
bool StoreBytes(ZipSource* from, std::uint64_t size, std::uint32_t crc,
                const std::string& name, ZipSink* to, std::string* why) {
  // The bytes are written as they are read, and the CRC is compared only at the end. A mismatch
  // fails the entry after its bytes have gone to `to`.
  std::string chunk(kChunkSize, '\0');
  std::uint32_t again = Crc32(0, {});
  for (std::uint64_t at = 0; at < size;) {
    const auto n = static_cast<std::size_t>(
        std::min<std::uint64_t>(size - at, kChunkSize));
    if (!from->ReadAt(at, n, &chunk[0], why)) {
      return false;
    }
    const std::string_view piece(chunk.data(), n);
    again = Crc32(again, piece);
    if (!to->Write(piece, why)) {
      return false;
    }
    at += n;
  }
  if (again != crc) {
    return Fail(why, name + " changed while it was packed");
  }
  return true;
}

// Writes one input at the end of `out`: its local header with placeholders,
// its data deflated (or, where that is not smaller, written anew stored),
// then the header again with CRC and sizes. Fills in its central header.
bool WriteInput(const ZipInput& input, ZipSink* out, CentralHeader* central,
                ZipEntryResult* result, bool* passed_over, std::string* why) {
  // The entry's offset must fit the central header's 32-bit field without being all-ones.
  const std::string entry = Entry(input.name);
  const std::uint64_t start = out->Position();
  if (start > kMaxField) {
    return Fail(why, "with " + entry +
                         " the archive would reach 4 GiB, and zip64 "
                         "archives are not made");
  }
  // Inline data is wrapped when there is no source. Directories skip Prepare and are always
  // written.
  StringZipSource own_data(input.data);
  ZipSource* source = input.source != nullptr ? input.source : &own_data;
  const bool directory = IsDirectory(input);
  *passed_over = false;
  // Prepare may mark the input passed over. Nothing is then written, and the caller adds no header
  // for it.
  if (!directory && !source->Prepare(passed_over, why)) {
    return false;
  }
  if (*passed_over) {
    return true;
  }
  // The size is taken from the source after Prepare.
  const std::uint64_t size = directory ? 0 : source->Size();
  if (size > kMaxField) {
    return Fail(why, entry +
                         " is 4 GiB or larger, and zip64 archives are not "
                         "made");
  }

  // The header goes out first, stored, with CRC 0 and compressed size 0. It is rewritten in place
  // once those are known; its name and extra field do not change, so the second encoding has the
  // same length and WriteAt overwrites it exactly.
  LocalHeader local;
  local.version_needed = 10;
  // The UTF-8 flag is set only for a valid name with non-ASCII characters; a pure ASCII name
  // leaves it clear.
  local.flags = IsNonAsciiUtf8(input.name) ? kFlagUtf8Name : 0;
  local.method = kMethodStored;
  local.time = input.dos_time;
  local.date = input.dos_date;
  local.uncompressed_size = static_cast<std::uint32_t>(size);
  local.name = input.name;
  local.extra = InputExtra(input, true);
  std::string header;
  local.EncodeTo(&header);
  if (!out->Write(header, why)) {
    return false;
  }
  bool text = false;
  // An empty file or a directory keeps the header as first written: stored, CRC 0, both sizes 0.
  if (size > 0) {
    std::uint32_t crc = 0;
    std::uint64_t deflated = 0;
    if (!DeflateBytes(source, size, out, &crc, &deflated, &text, why)) {
      return false;
    }
    local.crc32 = crc;
    // Deflate is kept only where it is strictly smaller, and it needs version 20. Otherwise the
    // output is cut back to the end of the header and the bytes are stored. For example, 100 bytes
    // that deflate to 102 are stored as 100.
    if (deflated < size) {
      local.version_needed = 20;
      local.method = kMethodDeflated;
      local.compressed_size = static_cast<std::uint32_t>(deflated);
    } else if (!out->Truncate(start + header.size(), why) ||
               !StoreBytes(source, size, crc, input.name, out, why)) {
      return false;
    } else {
      local.compressed_size = static_cast<std::uint32_t>(size);
    }
    header.clear();
    local.EncodeTo(&header);
    // Overwrites the placeholder header at the entry's start.
    if (!out->WriteAt(start, header, why)) {
      return false;
    }
  }

  *central = CentralHeader();
  // Most fields are copied from the local header; made-by and external attributes come from the
  // input, and the extra field takes its central form.
  central->version_made_by = input.version_made_by;
  central->version_needed = local.version_needed;
  central->flags = local.flags;
  central->method = local.method;
  central->time = local.time;
  central->date = local.date;
  central->crc32 = local.crc32;
  central->compressed_size = local.compressed_size;
  central->uncompressed_size = local.uncompressed_size;
  // Set only from zlib's guess while deflating, so an empty entry or a directory is never marked
  // text.
  central->internal_attributes = text ? kInternalText : 0;
  central->external_attributes = input.external_attributes;
  central->local_header_offset = static_cast<std::uint32_t>(start);
  central->name = input.name;
  central->extra = InputExtra(input, false);

  result->name = input.name;
  result->method = local.method;
  result->uncompressed_size = size;
  result->compressed_size = local.compressed_size;
  return true;
}

// Writes a kept entry at the end of `out`: its local header as the central
// directory has the entry (no data descriptor: CRC and sizes in the header,
// flag bit 3 cleared in both), then its data as it is.
bool WriteKeptEntry(ZipSource* existing, const ZipEntryInfo& entry,
                    CentralHeader* central, ZipSink* out, std::string* why) {
  // Bounded by data_offset, which LocateEntryBytes computed, so exactly the old header is read.
  LocalHeader local;
  if (!ReadLocalHeader(existing, entry.local_header_offset, entry.data_offset,
                       Entry(entry.name), &local, why)) {
    return false;
  }
  // The entry's new offset must fit the 32-bit field, as in WriteInput.
  const std::uint64_t start = out->Position();
  if (start > kMaxField) {
    return Fail(why, "with " + Entry(entry.name) +
                         " kept the archive would reach 4 GiB, and zip64 "
                         "archives are not made");
  }
  // Bit 3 is cleared in the central header too, through the pointer, so both headers agree. The
  // old descriptor is not copied, only compressed_size bytes of data.
  central->flags =
      static_cast<std::uint16_t>(central->flags & ~kFlagDataDescriptor);
  central->local_header_offset = static_cast<std::uint32_t>(start);
  // The old local header keeps its version, time, date, name and extra field; the other fields are
  // taken from the central header.
  local.flags = central->flags;
  local.method = central->method;
  local.crc32 = central->crc32;
  local.compressed_size = central->compressed_size;
  local.uncompressed_size = central->uncompressed_size;
  std::string header;
  local.EncodeTo(&header);
  return out->Write(header, why) &&
         out->CopyFrom(existing, entry.data_offset, entry.compressed_size, why);
}

}  // namespace

// Reads only within the bytes: offset + n must not pass their size.
bool StringZipSource::ReadAt(std::uint64_t offset, std::size_t n, char* out,
                             std::string* why) {
  if (!Fits(offset, n, bytes_.size())) {
    return Fail(why, "a read past the end of the bytes");
  }
  bytes_.copy(out, n, static_cast<std::size_t>(offset));
  return true;
}

// Appends, and never fails.
bool StringZipSink::Write(std::string_view bytes, std::string* /*why*/) {
  bytes_->append(bytes.data(), bytes.size());
  return true;
}

// Overwrites bytes already there; it never makes the string longer.
bool StringZipSink::WriteAt(std::uint64_t offset, std::string_view bytes,
                            std::string* why) {
  if (!Fits(offset, bytes.size(), bytes_->size())) {
    return Fail(why, "a write past the end of the bytes");
  }
  bytes_->replace(static_cast<std::size_t>(offset), bytes.size(), bytes.data(),
                  bytes.size());
  return true;
}

// Can only shrink the string; a size equal to the current one changes nothing.
bool StringZipSink::Truncate(std::uint64_t size, std::string* why) {
  if (size > bytes_->size()) {
    return Fail(why, "a truncation past the end of the bytes");
  }
  bytes_->resize(static_cast<std::size_t>(size));
  return true;
}

// Copies in 64 KiB chunks. A failure leaves the chunks already written in place.
bool ZipSink::CopyFrom(ZipSource* source, std::uint64_t offset,
                       std::uint64_t length, std::string* why) {
  std::string chunk(kChunkSize, '\0');
  while (length > 0) {
    const auto n =
        static_cast<std::size_t>(std::min<std::uint64_t>(length, kChunkSize));
    if (!source->ReadAt(offset, n, &chunk[0], why) ||
        !Write(std::string_view(chunk.data(), n), why)) {
      return false;
    }
    offset += n;
    length -= n;
  }
  return true;
}

// A source, where there is one, gives the size; otherwise the inline data does.
std::uint64_t ZipInput::Size() const {
  return source != nullptr ? source->Size() : data.size();
}

void ToDosDateTime(const std::tm& local, std::uint16_t* dos_date,
                   std::uint16_t* dos_time) {
  // Packed as year−1980 in bits 9–15, month in 5–8, day in 0–4, and hour in 11–15, minute in 5–10,
  // second/2 in 0–4. For example, 2024-03-15 14:30:10 gives date 22639 and time 29637.
  int year = local.tm_year + 1900;
  int month = local.tm_mon + 1;
  int day = local.tm_mday;
  int hour = local.tm_hour;
  int minute = local.tm_min;
  int second = std::min(local.tm_sec, 59);
  // An odd second goes up to the next even one, carrying as far as it must.
  if (second % 2 != 0 && ++second == 60) {
    second = 0;
    if (++minute == 60) {
      minute = 0;
      if (++hour == 24) {
        hour = 0;
        // Gregorian leap years. std::clamp keeps the table index in range for an out-of-range
        // tm_mon.
        const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
        const int days[] = {
            31, leap ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        if (++day > days[std::clamp(month, 1, 12) - 1]) {
          day = 1;
          if (++month > 12) {
            month = 1;
            ++year;
          }
        }
      }
    }
  }
  // A time before 1980 gets kDosEpochDate and midnight.
  if (year < 1980) {
    *dos_date = ZipInput::kDosEpochDate;
    *dos_time = 0;
    return;
  }
  // A time past 2107 gets 2107-12-31 23:59:58, the largest the fields hold.
  if (year > 2107) {
    *dos_date = static_cast<std::uint16_t>((2107 - 1980) << 9 | 12 << 5 | 31);
    *dos_time = static_cast<std::uint16_t>(23 << 11 | 59 << 5 | 29);
    return;
  }
  *dos_date = static_cast<std::uint16_t>((year - 1980) << 9 | month << 5 | day);
  *dos_time = static_cast<std::uint16_t>(hour << 11 | minute << 5 | second / 2);
}

// The Unix mode goes in the high half and MS-DOS attributes in the low byte: 0x10 for a directory,
// 0x01 where the owner may not write. For example, 0100644 gives 0x81A40000, and 040555 gives
// 0x416D0011.
std::uint32_t UnixExternalAttributes(std::uint32_t mode) {
  constexpr std::uint32_t kTypeMask = 0170000;
  constexpr std::uint32_t kDirectoryType = 0040000;
  constexpr std::uint32_t kOwnerWrite = 0200;
  std::uint32_t attributes = (mode & 0xFFFF) << 16;
  if ((mode & kTypeMask) == kDirectoryType) {
    attributes |= 0x10;
  }
  if ((mode & kOwnerWrite) == 0) {
    attributes |= 0x01;
  }
  return attributes;
}

// The central headers are decoded and then dropped; only the summary is handed back.
bool ReadZipArchive(ZipSource* archive, ZipArchiveInfo* info,
                    std::string* why) {
  std::vector<CentralHeader> headers;
  return ReadArchive(archive, info, &headers, why);
}

bool ReadZipArchive(std::string_view archive, ZipArchiveInfo* info,
                    std::string* why) {
  StringZipSource source(archive);
  return ReadZipArchive(&source, info, why);
}

// Looks only at the tail. It reaches 20 bytes further than FindEndRecord, so a locator before a
// record with the longest comment is still seen.
bool LooksLikeSplitArchive(ZipSource* archive, bool* split, std::string* why) {
  *split = false;
  const std::uint64_t size = archive->Size();
  const std::uint64_t reach =
      EndRecord::kFixedSize + kMaxCommentSize + kZip64LocatorSize;
  const std::uint64_t tail_start = size - std::min(size, reach);
  std::string tail;
  if (!ReadUpTo(archive, tail_start, size - tail_start, size, &tail, why)) {
    return false;
  }
  bool last = true;
  // Every position is scanned from the end. The record nearest the end is examined whatever its
  // comment length; earlier ones only where their comment reaches exactly to the end.
  for (std::size_t pos = tail.size(); pos-- > 0;) {
    std::string_view rest = std::string_view(tail).substr(pos);
    std::uint32_t signature = 0;
    if (rest.size() < EndRecord::kFixedSize || !GetFixed32(&rest, &signature) ||
        signature != kEndRecordSignature) {
      continue;
    }
    // The disk at offset 4, the directory's disk at 6 and the comment length at 20. `rest` has
    // already moved past the 4-byte signature, and at least 18 bytes remain after it.
    const std::uint16_t disk = DecodeFixed16(rest.data());
    const std::uint16_t directory_disk = DecodeFixed16(rest.data() + 2);
    const std::uint16_t comment_length = DecodeFixed16(rest.data() + 16);
    const bool reaches_end =
        tail.size() - pos == EndRecord::kFixedSize + comment_length;
    if (!last && !reaches_end) {
      continue;
    }
    last = false;
    std::uint32_t disks = 1;
    // A locator 20 bytes before the record holds the total number of disks at its offset 16.
    if (pos >= kZip64LocatorSize &&
        DecodeFixed32(tail.data() + pos - kZip64LocatorSize) ==
            kZip64LocatorSignature) {
      disks = DecodeFixed32(tail.data() + pos - kZip64LocatorSize + 16);
    }
    // Any nonzero disk number, or a disk count other than 1, means split.
    if (disk != 0 || directory_disk != 0 || disks != 1) {
      *split = true;
      return true;
    }
  }
  // Where no record is found, an empty file included, the answer is not split and the call
  // succeeds.
  return true;
}

std::string ZipProgressLine(const ZipEntryResult& result) {
  // A replaced entry reads "updating: ", a new one "  adding: ".
  std::string line = result.replaced ? "updating: " : "  adding: ";
  line += result.name;
  if (result.method == kMethodDeflated) {
    // The saving in percent, rounded half up, from integers alone.
    const std::uint64_t n = result.uncompressed_size;
    const std::uint64_t m = result.compressed_size;
    // For example, n = 1000 and m = 333 gives (200·667/1000 + 1)/2 = (133 + 1)/2 = 67, from 66.7%.
    const std::uint64_t percent = n > m ? (200 * (n - m) / n + 1) / 2 : 0;
    line += " (deflated " + std::to_string(percent) + "%)";
  } else {
    line += " (stored 0%)";
  }
  return line;
}

// Each name must be non-empty, at most 65,535 bytes and given once, and each file must be under 4
// GiB, all before any byte is written.
bool CheckZipLimits(const ZipArchiveInfo* existing,
                    const std::vector<ZipInput>& inputs, std::string* why) {
  std::unordered_map<std::string_view, std::size_t> input_by_name;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const std::string& name = inputs[i].name;
    if (name.empty()) {
      return Fail(why, "an entry without a name");
    }
    if (name.size() > std::numeric_limits<std::uint16_t>::max()) {
      return Fail(why, "an entry name longer than 65,535 bytes");
    }
    if (!IsDirectory(inputs[i]) && inputs[i].Size() > kMaxField) {
      return Fail(why, Entry(name) +
                           " is 4 GiB or larger, and zip64 archives are not "
                           "made");
    }
    // emplace fails on the second input with the same name.
    if (!input_by_name.emplace(name, i).second) {
      return Fail(why, Entry(name) + " is given twice");
    }
  }
  // The archive's size should nothing deflate: what is kept, then each
  // input stored, each with its central header.
  std::uint64_t entries = 0;
  // A kept entry counts its local header, data and central header, with no descriptor, as
  // WriteKeptEntry writes it. An input counts both headers, its name twice and its data stored.
  std::uint64_t size = EndRecord::kFixedSize;
  if (existing != nullptr) {
    size += existing->prefix_size + existing->comment.size();
    for (const ZipEntryInfo& entry : existing->entries) {
      if (input_by_name.count(entry.name) == 0) {
        ++entries;
        size += entry.data_offset - entry.local_header_offset +
                entry.compressed_size + entry.central_header_size;
      }
    }
  }
  for (const ZipInput& input : inputs) {
    ++entries;
    size += LocalHeader::kFixedSize + CentralHeader::kFixedSize +
            2 * input.name.size() + InputExtra(input, true).size() +
            InputExtra(input, false).size() +
            (IsDirectory(input) ? 0 : input.Size());
    // Checked after each input, so the reason names the input that reaches the limit. The checks
    // after the loop also cover kept entries alone.
    if (entries >= kZip64Count) {
      return Fail(why, "with " + Entry(input.name) +
                           " the archive would hold 65,535 entries or "
                           "more, and zip64 archives are not made");
    }
    if (size > kMaxField) {
      return Fail(why, "with " + Entry(input.name) +
                           " the archive could reach 4 GiB, and zip64 "
                           "archives are not made");
    }
  }
  if (entries >= kZip64Count) {
    return Fail(why,
                "the archive would hold 65,535 entries or more, and zip64 "
                "archives are not made");
  }
  if (size > kMaxField) {
    return Fail(why,
                "the archive would reach 4 GiB, and zip64 archives are not "
                "made");
  }
  return true;
}

// The old archive is read and the limits are checked before any byte goes to `out`.
bool WriteZipArchive(ZipSource* existing, const std::vector<ZipInput>& inputs,
                     ZipSink* out,
                     const std::function<void(const ZipEntryResult&)>& report,
                     std::string* why) {
  ZipArchiveInfo info;
  std::vector<CentralHeader> directory;
  if (existing != nullptr && !ReadArchive(existing, &info, &directory, why)) {
    return false;
  }
  if (!CheckZipLimits(existing != nullptr ? &info : nullptr, inputs, why)) {
    return false;
  }
  // Names were already checked to be distinct, so each one maps to exactly one input.
  std::unordered_map<std::string_view, std::size_t> input_by_name;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    input_by_name.emplace(inputs[i].name, i);
  }

  // Without an archive there is nothing to keep: no prefix, no entries.
  StringZipSource nothing{std::string_view()};
  ZipSource* from = existing != nullptr ? existing : &nothing;
  // Copies the prefix, such as bytes before the first entry; without an archive, prefix_size is 0
  // and nothing is copied.
  if (!out->CopyFrom(from, 0, info.prefix_size, why)) {
    return false;
  }
  // The central directory of the new archive: the kept headers where they
  // were, replaced ones in place; those of the inputs left over follow.
  std::vector<CentralHeader> headers;
  // Each input is written once. An input whose name is in the old archive takes the place of the
  // first entry of that name; any later old entry of that name is neither kept nor written again.
  std::vector<bool> placed(inputs.size(), false);
  // The input is marked placed before it is written, so one that is passed over is not tried
  // again. It adds no header and no report.
  const auto write_input = [&](std::size_t index, bool replaced) {
    placed[index] = true;
    CentralHeader central;
    ZipEntryResult result;
    bool passed_over = false;
    if (!WriteInput(inputs[index], out, &central, &result, &passed_over, why)) {
      return false;
    }
    if (passed_over) {
      return true;
    }
    result.replaced = replaced;
    headers.push_back(std::move(central));
    if (report) {
      report(result);
    }
    return true;
  };
  for (std::size_t i = 0; i < info.entries.size(); ++i) {
    const ZipEntryInfo& entry = info.entries[i];
    const auto replacement = input_by_name.find(entry.name);
    if (replacement == input_by_name.end()) {
      // WriteKeptEntry updates directory[i] (new offset, bit 3 cleared) before it is moved into
      // the new directory.
      if (!WriteKeptEntry(from, entry, &directory[i], out, why)) {
        return false;
      }
      headers.push_back(std::move(directory[i]));
    } else if (!placed[replacement->second] &&
               !write_input(replacement->second, true)) {
      return false;
    }
  }
  // Inputs with no old entry of their name follow, in the order given.
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    if (!placed[i] && !write_input(i, false)) {
      return false;
    }
  }

  // The central directory begins right after the last entry.
  const std::uint64_t directory_offset = out->Position();
  std::string encoded;
  // Headers are encoded into a batch that is written each time it reaches 64 KiB; the rest is
  // written after the loop.
  for (const CentralHeader& header : headers) {
    header.EncodeTo(&encoded);
    if (encoded.size() >= kChunkSize) {
      if (!out->Write(encoded, why)) {
        return false;
      }
      encoded.clear();
    }
  }
  if (!out->Write(encoded, why)) {
    return false;
  }
  const std::uint64_t directory_size = out->Position() - directory_offset;
  // Checked again with the real count and sizes, since CheckZipLimits only estimated them and
  // passed-over inputs add no entry.
  if (headers.size() >= kZip64Count) {
    return Fail(why,
                "the archive would hold 65,535 entries or more, and zip64 "
                "archives are not made");
  }
  // Both the directory's offset and its end must fit 32 bits without being all-ones.
  if (directory_offset > kMaxField ||
      directory_size > kMaxField - directory_offset) {
    return Fail(why,
                "the archive would reach 4 GiB, and zip64 archives are not "
                "made");
  }
  // Disk numbers stay 0, and the old archive's comment is carried over.
  EndRecord end;
  end.entries_on_disk = static_cast<std::uint16_t>(headers.size());
  end.entries_total = end.entries_on_disk;
  end.directory_size = static_cast<std::uint32_t>(directory_size);
  end.directory_offset = static_cast<std::uint32_t>(directory_offset);
  end.comment = info.comment;
  encoded.clear();
  end.EncodeTo(&encoded);
  return out->Write(encoded, why);
}

// Without an existing archive a new one is made. `out` changes only on success, and no progress is
// reported.
bool UpdateZipArchive(const std::string* existing,
                      const std::vector<ZipInput>& inputs, std::string* out,
                      std::string* why) {
  StringZipSource source(existing != nullptr ? std::string_view(*existing)
                                             : std::string_view());
  std::string result;
  StringZipSink sink(&result);
  if (!WriteZipArchive(existing != nullptr ? &source : nullptr, inputs, &sink,
                       {}, why)) {
    return false;
  }
  *out = std::move(result);
  return true;
}
