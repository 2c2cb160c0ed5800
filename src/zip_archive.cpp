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
  return static_cast<std::uint16_t>(static_cast<unsigned char>(p[0]) |
                                    static_cast<unsigned char>(p[1]) << 8);
}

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

bool GetBytes(std::string_view* input, std::size_t length,
              std::string_view* bytes) {
  if (input->size() < length) {
    return false;
  }
  *bytes = input->substr(0, length);
  input->remove_prefix(length);
  return true;
}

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
  return at <= limit && length <= limit - at;
}

// The bytes of `archive` in [begin, end), or none where begin lies past end.
std::string_view Slice(std::string_view archive, std::size_t begin,
                       std::size_t end) {
  if (begin > end || end > archive.size()) {
    return {};
  }
  return archive.substr(begin, end - begin);
}

bool Fail(std::string* why, const std::string& reason) {
  *why = reason;
  return false;
}

std::string Entry(const std::string& name) { return "entry \"" + name + "\""; }

// True when the extra field holds a zip64 block; a malformed tail is left
// alone, as readers skip it too.
bool HasZip64Extra(std::string_view extra) {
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

  std::size_t EncodedSize() const {
    return kFixedSize + name.size() + extra.size();
  }

  bool DecodeFrom(std::string_view* input, const std::string& entry,
                  std::string* why) {
    std::string_view in = *input;
    std::uint32_t signature = 0;
    std::uint16_t name_length = 0;
    std::uint16_t extra_length = 0;
    if (in.size() < kFixedSize) {
      return Fail(why,
                  "the local header of " + entry + " lies outside the file");
    }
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

  std::size_t EncodedSize() const {
    return kFixedSize + name.size() + extra.size() + comment.size();
  }

  bool DecodeFrom(std::string_view* input, std::string* why) {
    std::string_view in = *input;
    std::uint32_t signature = 0;
    std::uint16_t name_length = 0;
    std::uint16_t extra_length = 0;
    std::uint16_t comment_length = 0;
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
  bool has_signature = false;
  std::uint32_t crc32 = 0;
  std::uint32_t compressed_size = 0;
  std::uint32_t uncompressed_size = 0;

  std::size_t EncodedSize() const { return has_signature ? 16 : 12; }

  // The signature is optional: the two forms are told apart by the CRC of
  // the entry, `expected_crc32`, that must follow it or open the record.
  bool DecodeFrom(std::string_view* input, std::uint32_t expected_crc32,
                  const std::string& entry, std::string* why) {
    for (const bool signed_form : {true, false}) {
      std::string_view in = *input;
      std::uint32_t signature = 0;
      if (signed_form && (!GetFixed32(&in, &signature) ||
                          signature != kDataDescriptorSignature)) {
        continue;
      }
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
  static constexpr std::size_t kFixedSize = 22;

  std::uint16_t disk = 0;
  std::uint16_t directory_disk = 0;
  std::uint16_t entries_on_disk = 0;
  std::uint16_t entries_total = 0;
  std::uint32_t directory_size = 0;
  std::uint32_t directory_offset = 0;
  std::string comment;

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

// The end record: the last record of the file, its comment reaching exactly
// to the end. Searched backwards, since the comment may hold anything.
bool FindEndRecord(std::string_view archive, std::size_t* at,
                   EndRecord* record) {
  if (archive.size() < EndRecord::kFixedSize) {
    return false;
  }
  const std::size_t last = archive.size() - EndRecord::kFixedSize;
  const std::size_t first = last > kMaxCommentSize ? last - kMaxCommentSize : 0;
  std::string ignored;
  for (std::size_t pos = last + 1; pos-- > first;) {
    std::string_view rest = archive.substr(pos);
    if (record->DecodeFrom(&rest, &ignored) && rest.empty()) {
      *at = pos;
      return true;
    }
  }
  return false;
}

// Reads one central directory header from the front of `*directory` and
// checks that the entry is one this reader takes.
bool ReadCentralHeader(std::string_view* directory, CentralHeader* header,
                       std::string* why) {
  if (!header->DecodeFrom(directory, why)) {
    return false;
  }
  if (header->disk_start != 0) {
    return Fail(why, Entry(header->name) + " starts on another disk");
  }
  if (header->compressed_size == kZip64Size ||
      header->uncompressed_size == kZip64Size ||
      header->local_header_offset == kZip64Size ||
      HasZip64Extra(header->extra)) {
    return Fail(why, Entry(header->name) + " needs zip64, not supported");
  }
  return true;
}

// Checks an entry's local header, data and data descriptor, all of which
// must lie before the central directory at `limit`.
bool LocateEntryBytes(std::string_view archive, std::size_t limit,
                      ZipEntryInfo* entry, std::string* why) {
  const std::size_t start = entry->local_header_offset;
  const std::string name = Entry(entry->name);
  std::string_view in = Slice(archive, start, limit);
  LocalHeader local;
  if (!local.DecodeFrom(&in, name, why)) {
    return false;
  }
  if (local.name != entry->name) {
    return Fail(why, "the local header of " + name + " gives another name");
  }
  // A local header in zip64 form has a 24-byte data descriptor, whatever
  // the central directory says: not ours to copy.
  if (local.compressed_size == kZip64Size ||
      local.uncompressed_size == kZip64Size || HasZip64Extra(local.extra)) {
    return Fail(why, name + " needs zip64, not supported");
  }
  entry->data_offset = start + local.EncodedSize();
  std::string_view data;
  if (!GetBytes(&in, entry->compressed_size, &data)) {
    return Fail(why, "the data of " + name + " runs past the end of the file");
  }
  std::size_t end = entry->data_offset + entry->compressed_size;
  if ((entry->flags & kFlagDataDescriptor) != 0) {
    DataDescriptor descriptor;
    if (!descriptor.DecodeFrom(&in, entry->crc32, name, why)) {
      return false;
    }
    end += descriptor.EncodedSize();
  }
  entry->end_offset = end;
  return true;
}

// The whole of ReadZipArchive, with the entries' central headers as decoded.
bool ReadArchive(std::string_view archive, ZipArchiveInfo* info,
                 std::vector<CentralHeader>* headers, std::string* why) {
  if (archive.empty()) {
    return Fail(why, "the file is empty");
  }
  std::size_t end_record = 0;
  EndRecord record;
  if (!FindEndRecord(archive, &end_record, &record)) {
    return Fail(why, "no end of central directory record at the end");
  }
  if (end_record >= kZip64LocatorSize) {
    std::string_view locator_bytes =
        Slice(archive, end_record - kZip64LocatorSize, end_record);
    std::uint32_t locator = 0;
    if (GetFixed32(&locator_bytes, &locator) &&
        locator == kZip64LocatorSignature) {
      return Fail(why, "a zip64 archive, not supported");
    }
  }
  if (record.entries_total == kZip64Count ||
      record.entries_on_disk == kZip64Count ||
      record.directory_size == kZip64Size ||
      record.directory_offset == kZip64Size) {
    return Fail(why, "a zip64 archive, not supported");
  }
  if (record.disk != 0 || record.directory_disk != 0 ||
      record.entries_on_disk != record.entries_total) {
    return Fail(why, "an archive split over several disks, not supported");
  }
  if (!Fits(record.directory_offset, record.directory_size, end_record)) {
    return Fail(why, "the central directory ends past the end of the file");
  }

  ZipArchiveInfo read;
  std::vector<CentralHeader> decoded;
  read.central_directory_offset = record.directory_offset;
  read.comment = record.comment;
  const std::size_t directory_end =
      std::size_t{record.directory_offset} + record.directory_size;
  std::string_view directory =
      Slice(archive, record.directory_offset, directory_end);
  for (std::size_t i = 0; i < record.entries_total; ++i) {
    CentralHeader header;
    const std::size_t at = directory_end - directory.size();
    if (!ReadCentralHeader(&directory, &header, why)) {
      return false;
    }
    ZipEntryInfo entry;
    entry.name = header.name;
    entry.flags = header.flags;
    entry.method = header.method;
    entry.crc32 = header.crc32;
    entry.compressed_size = header.compressed_size;
    entry.uncompressed_size = header.uncompressed_size;
    entry.local_header_offset = header.local_header_offset;
    entry.central_header_offset = at;
    entry.central_header_size = header.EncodedSize();
    if (!LocateEntryBytes(archive, record.directory_offset, &entry, why)) {
      return false;
    }
    read.entries.push_back(std::move(entry));
    decoded.push_back(std::move(header));
  }
  if (!directory.empty()) {
    return Fail(why, "the central directory holds more than its entries");
  }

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

// One new entry, encoded: its local header with its data, and its central
// directory header, its offset set when the entry is placed.
struct EncodedInput {
  std::string local;
  CentralHeader central;
};

// Raw deflate, in pieces small enough for zlib's 32-bit counters.
bool Deflate(const std::string& data, std::string* deflated, std::string* why) {
  z_stream stream{};
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8,
                   Z_DEFAULT_STRATEGY) != Z_OK) {
    return Fail(why, "zlib could not start deflate");
  }
  constexpr std::size_t kPiece = 1 << 20;
  std::string buffer(std::size_t{64} * 1024, '\0');
  deflated->clear();
  std::size_t fed = 0;
  int result = Z_OK;
  do {
    if (stream.avail_in == 0 && fed < data.size()) {
      const std::size_t piece = std::min(kPiece, data.size() - fed);
      // zlib takes non-const input but never writes it.
      stream.next_in = reinterpret_cast<Bytef*>(  // NOLINT
          const_cast<char*>(data.data() + fed));  // NOLINT
      stream.avail_in = static_cast<uInt>(piece);
      fed += piece;
    }
    stream.next_out = reinterpret_cast<Bytef*>(&buffer[0]);
    stream.avail_out = static_cast<uInt>(buffer.size());
    result = deflate(&stream, fed == data.size() ? Z_FINISH : Z_NO_FLUSH);
    deflated->append(buffer, 0, buffer.size() - stream.avail_out);
  } while (result == Z_OK || result == Z_BUF_ERROR);
  deflateEnd(&stream);
  if (result != Z_STREAM_END) {
    return Fail(why, "zlib could not deflate the data");
  }
  return true;
}

bool EncodeInput(const ZipInput& input, EncodedInput* encoded,
                 std::string* why) {
  const bool directory = !input.name.empty() && input.name.back() == '/';
  std::uint16_t method = kMethodStored;
  std::string deflated;
  if (!directory && !input.data.empty()) {
    if (!Deflate(input.data, &deflated, why)) {
      return false;
    }
    if (deflated.size() < input.data.size()) {
      method = kMethodDeflated;
    }
  }
  const std::string& stored = method == kMethodDeflated ? deflated : input.data;
  uLong crc = crc32(0L, Z_NULL, 0);
  for (std::size_t at = 0; at < input.data.size(); at += 1 << 20) {
    const std::size_t piece =
        std::min<std::size_t>(1 << 20, input.data.size() - at);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(input.data.data() + at),
                static_cast<uInt>(piece));
  }
  const bool ascii = std::all_of(input.name.begin(), input.name.end(),
                                 [](char c) { return (c & 0x80) == 0; });

  LocalHeader local;
  local.version_needed = method == kMethodDeflated || directory ? 20 : 10;
  local.flags = ascii ? 0 : kFlagUtf8Name;
  local.method = method;
  local.time = input.dos_time;
  local.date = input.dos_date;
  local.crc32 = static_cast<std::uint32_t>(crc);
  local.compressed_size = static_cast<std::uint32_t>(stored.size());
  local.uncompressed_size = static_cast<std::uint32_t>(input.data.size());
  local.name = input.name;
  encoded->local.clear();
  local.EncodeTo(&encoded->local);
  encoded->local += stored;

  CentralHeader& central = encoded->central;
  central = CentralHeader();
  central.version_made_by = input.version_made_by;
  central.version_needed = local.version_needed;
  central.flags = local.flags;
  central.method = local.method;
  central.time = local.time;
  central.date = local.date;
  central.crc32 = local.crc32;
  central.compressed_size = local.compressed_size;
  central.uncompressed_size = local.uncompressed_size;
  central.external_attributes = input.external_attributes;
  central.name = input.name;
  return true;
}

// Largest offset or size a 32-bit field may hold without meaning zip64.
constexpr std::uint64_t kMaxField = kZip64Size - 1;

}  // namespace

void ToDosDateTime(const std::tm& local, std::uint16_t* dos_date,
                   std::uint16_t* dos_time) {
  const int year = local.tm_year + 1900;
  if (year < 1980) {
    *dos_date = ZipInput::kDosEpochDate;
    *dos_time = 0;
    return;
  }
  if (year > 2107) {
    *dos_date = static_cast<std::uint16_t>((2107 - 1980) << 9 | 12 << 5 | 31);
    *dos_time = static_cast<std::uint16_t>(23 << 11 | 59 << 5 | 29);
    return;
  }
  const int second = std::min(local.tm_sec, 59);
  *dos_date = static_cast<std::uint16_t>(
      (year - 1980) << 9 | (local.tm_mon + 1) << 5 | local.tm_mday);
  *dos_time = static_cast<std::uint16_t>(local.tm_hour << 11 |
                                         local.tm_min << 5 | second / 2);
}

bool ReadZipArchive(std::string_view archive, ZipArchiveInfo* info,
                    std::string* why) {
  std::vector<CentralHeader> headers;
  return ReadArchive(archive, info, &headers, why);
}

bool UpdateZipArchive(const std::string* existing,
                      const std::vector<ZipInput>& inputs, std::string* out,
                      std::string* why) {
  ZipArchiveInfo info;
  std::vector<CentralHeader> headers;
  const std::string_view old_bytes =
      existing != nullptr ? std::string_view(*existing) : std::string_view();
  if (existing != nullptr && !ReadArchive(old_bytes, &info, &headers, why)) {
    return false;
  }
  std::unordered_map<std::string, std::size_t> input_by_name;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const std::string& name = inputs[i].name;
    if (name.empty()) {
      return Fail(why, "an entry without a name");
    }
    if (name.size() > std::numeric_limits<std::uint16_t>::max()) {
      return Fail(why, "an entry name longer than 65,535 bytes");
    }
    if (inputs[i].data.size() > kMaxField) {
      return Fail(why, Entry(name) + " is 4 GiB or larger (zip64)");
    }
    if (!input_by_name.emplace(name, i).second) {
      return Fail(why, Entry(name) + " is given twice");
    }
  }

  std::string result;
  std::string directory;
  std::size_t entry_count = 0;
  std::vector<bool> placed(inputs.size(), false);
  // Appends one entry's local bytes and its central header, the latter
  // pointed at where the local bytes landed.
  const auto place = [&](std::string_view local, CentralHeader* central) {
    if (result.size() > kMaxField || local.size() > kMaxField - result.size()) {
      return Fail(why, "the archive would reach 4 GiB (zip64)");
    }
    central->local_header_offset = static_cast<std::uint32_t>(result.size());
    central->EncodeTo(&directory);
    result.append(local.data(), local.size());
    ++entry_count;
    return true;
  };
  const auto place_input = [&](std::size_t index) {
    EncodedInput encoded;
    placed[index] = true;
    return EncodeInput(inputs[index], &encoded, why) &&
           place(encoded.local, &encoded.central);
  };

  for (std::size_t i = 0; i < info.entries.size(); ++i) {
    const ZipEntryInfo& entry = info.entries[i];
    const auto replacement = input_by_name.find(entry.name);
    if (replacement == input_by_name.end()) {
      if (!place(old_bytes.substr(entry.local_header_offset,
                                  entry.end_offset - entry.local_header_offset),
                 &headers[i])) {
        return false;
      }
    } else if (!placed[replacement->second]) {
      if (!place_input(replacement->second)) {
        return false;
      }
    }
  }
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    if (!placed[i] && !place_input(i)) {
      return false;
    }
  }

  if (entry_count >= kZip64Count) {
    return Fail(why, "the archive would hold 65,535 entries or more (zip64)");
  }
  if (result.size() > kMaxField || directory.size() > kMaxField ||
      directory.size() > kMaxField - result.size()) {
    return Fail(why, "the archive would reach 4 GiB (zip64)");
  }
  EndRecord end;
  end.entries_on_disk = static_cast<std::uint16_t>(entry_count);
  end.entries_total = end.entries_on_disk;
  end.directory_size = static_cast<std::uint32_t>(directory.size());
  end.directory_offset = static_cast<std::uint32_t>(result.size());
  end.comment = info.comment;
  result += directory;
  end.EncodeTo(&result);
  *out = std::move(result);
  return true;
}
