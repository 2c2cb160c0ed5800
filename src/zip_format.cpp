// The zip format: field coding, the records' decoding and encoding, names
// and MS-DOS times.
#include "zip_format.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

// The record signatures and extra field IDs below are compared against, and written as,
// little-endian fields read with DecodeFixed32 and PutFixed32.
constexpr std::uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr std::uint32_t kDataDescriptorSignature = 0x08074b50;
constexpr std::uint16_t kZip64ExtraId = 0x0001;
constexpr std::uint16_t kUnicodePathId = 0x7075;  // "up"
constexpr char kUnicodePathVersion = 1;

// The CRC-32 of the exact header name bytes, starting from zlib's initial value. UnicodePathExtra
// writes it and UnicodePathName compares against it, so the two must hash the same bytes.
std::uint32_t NameCrc32(std::string_view name) {
  // A name is far below zlib's 32-bit length.
  return static_cast<std::uint32_t>(
      crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(name.data()),
            static_cast<uInt>(name.size())));
}

std::uint16_t DecodeFixed16(const char* p) {
  // The first byte is the low one, so bytes 50 4b give 0x4b50. Casting each byte through unsigned
  // char keeps a high byte such as 0xFF from sign-extending into the result.
  return static_cast<std::uint16_t>(static_cast<unsigned char>(p[0]) |
                                    static_cast<unsigned char>(p[1]) << 8);
}

std::uint32_t DecodeFixed32(const char* p) {
  // The low half comes first, so bytes 50 4b 03 04 give 0x04034b50, the local header signature.
  return static_cast<std::uint32_t>(DecodeFixed16(p)) |
         static_cast<std::uint32_t>(DecodeFixed16(p + 2)) << 16;
}

// The length of a name, extra field or comment as its 16-bit field holds it;
// the callers have checked that it fits.
std::uint16_t Length16(const std::string& bytes) {
  // Any length above 0xFFFF would silently wrap here, which is why the callers must check the
  // lengths first.
  return static_cast<std::uint16_t>(bytes.size());
}

}  // namespace

// Lets a decoder set its reason and return false in one statement.
bool Fail(std::string* why, const std::string& reason) {
  *why = reason;
  return false;
}

bool GetFixed16(std::string_view* input, std::uint16_t* value) {
  // On a short view the value and the view are both left untouched, so a chain of Get calls stops
  // at the first field that does not fit.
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
  // The returned view points into the same storage as `input`, so it is only valid while that
  // buffer lives.
  if (input->size() < length) {
    return false;
  }
  *bytes = input->substr(0, length);
  input->remove_prefix(length);
  return true;
}

void PutFixed16(std::string* dst, std::uint16_t value) {
  // The low byte is written first, matching DecodeFixed16, so a Put followed by a Get gives back
  // the same value.
  dst->push_back(static_cast<char>(value & 0xFF));
  dst->push_back(static_cast<char>(value >> 8));
}

void PutFixed32(std::string* dst, std::uint32_t value) {
  PutFixed16(dst, static_cast<std::uint16_t>(value & 0xFFFF));
  PutFixed16(dst, static_cast<std::uint16_t>(value >> 16));
}

std::uint16_t Fixed16At(std::string_view bytes, std::size_t at) {
  // The test is written as size - at >= 2 rather than at + 2 <= size, so a huge `at` cannot wrap
  // around; at = SIZE_MAX simply gives 0.
  return at <= bytes.size() && bytes.size() - at >= 2
             ? DecodeFixed16(bytes.data() + at)
             : 0;
}

std::uint32_t Fixed32At(std::string_view bytes, std::size_t at) {
  return at <= bytes.size() && bytes.size() - at >= 4
             ? DecodeFixed32(bytes.data() + at)
             : 0;
}

std::uint64_t Fixed64At(std::string_view bytes, std::size_t at) {
  // The low 32-bit word comes first, then the high one, as the zip64 fields store them.
  return at <= bytes.size() && bytes.size() - at >= 8
             ? std::uint64_t{DecodeFixed32(bytes.data() + at)} |
                   std::uint64_t{DecodeFixed32(bytes.data() + at + 4)} << 32
             : 0;
}

void PatchFixed16(std::string* bytes, std::size_t at, std::uint16_t value) {
  // The value is encoded into a temporary and exactly that many bytes (2 here, 4 in PatchFixed32)
  // are replaced, so the record keeps its length.
  std::string field;
  PutFixed16(&field, value);
  bytes->replace(at, field.size(), field);
}

void PatchFixed32(std::string* bytes, std::size_t at, std::uint32_t value) {
  std::string field;
  PutFixed32(&field, value);
  bytes->replace(at, field.size(), field);
}

bool Fits(std::uint64_t at, std::uint64_t length, std::uint64_t limit) {
  // The length is compared with limit - at only after at <= limit makes that subtraction safe. For
  // example, at 10 with length 5 fits limit 15, but does not fit limit 14.
  return at <= limit && length <= limit - at;
}

std::string QuotedEntry(const std::string& name) {
  return "entry \"" + name + "\"";
}

namespace {

// The data of the first zip64 block of `extra`, as far as the field holds
// it; false where there is none.
bool FindZip64Extra(std::string_view extra, std::string_view* zip64) {
  std::uint16_t id = 0;
  std::uint16_t length = 0;
  std::string_view data;
  // Walks the id, length and data blocks in order, and gives up at the first block whose header or
  // data is cut short.
  while (GetFixed16(&extra, &id) && GetFixed16(&extra, &length)) {
    if (id == kZip64ExtraId) {
      *zip64 = extra.substr(0, length);
      return true;
    }
    if (!GetBytes(&extra, length, &data)) {
      return false;
    }
  }
  return false;
}

}  // namespace

bool HasZip64Extra(std::string_view extra) {
  std::string_view data;
  return FindZip64Extra(extra, &data);
}

bool Zip64ExtraValues(std::string_view extra, const bool marked[3],
                      std::uint64_t values[3]) {
  std::string_view data;
  if (!FindZip64Extra(extra, &data)) {
    return false;
  }
  // `at` advances only past marked fields. With marked {false, true, true}, the compressed size is
  // read at 0 and the offset at 8, and values[0] is left unwritten.
  std::size_t at = 0;
  for (int i = 0; i < 3; ++i) {
    if (marked[i]) {
      // Each marked field needs 8 more bytes; if a value is missing, the whole call fails, even
      // though earlier values were already written.
      if (data.size() < at + 8) {
        return false;
      }
      values[i] = Fixed64At(data, at);
      at += 8;
    }
  }
  return true;
}

std::uint16_t KeptLocalFlags(std::uint16_t local, std::uint16_t central) {
  // For example, local 0x0808 (descriptor and UTF-8 bits) with central 0 gives 0, while with
  // central 0x0801 it stays 0x0808.
  std::uint16_t flags = local;
  if ((central & kFlagEncrypted) == 0) {
    flags &= static_cast<std::uint16_t>(~kFlagDataDescriptor);
  }
  if ((central & kFlagUtf8Name) == 0) {
    flags &= static_cast<std::uint16_t>(~kFlagUtf8Name);
  }
  return flags;
}

std::size_t LocalHeader::EncodedSizeOf(std::string_view bytes) {
  // For example, a name length of 8 and an extra length of 24 give 30 + 8 + 24 = 62. A fixed part
  // too short to hold these lengths counts them as 0.
  return kFixedSize + Fixed16At(bytes, kNameLengthAt) +
         Fixed16At(bytes, kExtraLengthAt);
}

bool LocalHeader::DecodeFrom(std::string_view* input, const std::string& entry,
                             std::string* why) {
  // The header is decoded from a copy of the view, and *input is advanced only once every field
  // has been read, so a failed decode consumes nothing.
  std::string_view in = *input;
  std::uint32_t signature = 0;
  std::uint16_t name_length = 0;
  std::uint16_t extra_length = 0;
  // Checking the fixed size up front means the fixed fields in the chain below cannot fail; only
  // the name or extra field can run out, and that is what the message reports.
  if (in.size() < kFixedSize) {
    return Fail(why, "the local header of " + entry + " lies outside the file");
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
      !GetFixed32(&in, &uncompressed_size) || !GetFixed16(&in, &name_length) ||
      !GetFixed16(&in, &extra_length) ||
      !GetBytes(&in, name_length, &name_bytes) ||
      !GetBytes(&in, extra_length, &extra_bytes)) {
    return Fail(
        why, "the local header of " + entry + " runs past the end of the file");
  }
  // The name and extra field are copied into owned strings, so the header stays valid after the
  // input buffer goes away.
  name.assign(name_bytes);
  extra.assign(extra_bytes);
  *input = in;
  return true;
}

void LocalHeader::EncodeTo(std::string* dst) const {
  PutFixed32(dst, kLocalHeaderSignature);
  PutFixed16(dst, version_needed);
  PutFixed16(dst, flags);
  PutFixed16(dst, method);
  PutFixed16(dst, time);
  PutFixed16(dst, date);
  PutFixed32(dst, crc32);
  PutFixed32(dst, compressed_size);
  PutFixed32(dst, uncompressed_size);
  // The lengths are taken from the strings at encode time, so the bytes appended always equal
  // EncodedSize().
  PutFixed16(dst, Length16(name));
  PutFixed16(dst, Length16(extra));
  dst->append(name);
  dst->append(extra);
}

std::size_t CentralHeader::EncodedSizeOf(std::string_view bytes) {
  return kFixedSize + Fixed16At(bytes, kNameLengthAt) +
         Fixed16At(bytes, kExtraLengthAt) + Fixed16At(bytes, kCommentLengthAt);
}

bool CentralHeader::DecodeFrom(std::string_view* input, std::string* why) {
  std::string_view in = *input;
  std::uint32_t signature = 0;
  std::uint16_t name_length = 0;
  std::uint16_t extra_length = 0;
  std::uint16_t comment_length = 0;
  // There is no up-front size check here: a fixed part that is cut short, or a wrong signature, is
  // reported as the directory holding fewer entries than its count says.
  if (!GetFixed32(&in, &signature) || signature != kCentralHeaderSignature ||
      !GetFixed16(&in, &version_made_by) || !GetFixed16(&in, &version_needed) ||
      !GetFixed16(&in, &flags) || !GetFixed16(&in, &method) ||
      !GetFixed16(&in, &time) || !GetFixed16(&in, &date) ||
      !GetFixed32(&in, &crc32) || !GetFixed32(&in, &compressed_size) ||
      !GetFixed32(&in, &uncompressed_size) || !GetFixed16(&in, &name_length) ||
      !GetFixed16(&in, &extra_length) || !GetFixed16(&in, &comment_length) ||
      !GetFixed16(&in, &disk_start) || !GetFixed16(&in, &internal_attributes) ||
      !GetFixed32(&in, &external_attributes) ||
      !GetFixed32(&in, &local_header_offset)) {
    return Fail(why, "the central directory lists fewer entries than it says");
  }
  std::string_view name_bytes;
  std::string_view extra_bytes;
  std::string_view comment_bytes;
  // A name, extra field or comment that is cut short gets its own message, separate from a fixed
  // part that is cut short.
  if (!GetBytes(&in, name_length, &name_bytes) ||
      !GetBytes(&in, extra_length, &extra_bytes) ||
      !GetBytes(&in, comment_length, &comment_bytes)) {
    return Fail(why, "a central directory entry runs past its end");
  }
  name.assign(name_bytes);
  extra.assign(extra_bytes);
  comment.assign(comment_bytes);
  *input = in;
  return true;
}

void CentralHeader::EncodeTo(std::string* dst) const {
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

bool DataDescriptor::DecodeFrom(std::string_view* input,
                                std::uint32_t expected_crc32, bool zip64_sizes,
                                const std::string& entry, std::string* why) {
  // Each size is 8 bytes after a zip64 local header and 4 otherwise. The signed form therefore
  // takes 16 or 24 bytes, and the unsigned form 12 or 20.
  const std::size_t size_width = zip64_sizes ? 8 : 4;
  // The signed form is tried first. If the signature is absent, or the CRC after it does not
  // match, the same bytes are tried again as a record that opens with the CRC.
  for (const bool signed_form : {true, false}) {
    std::string_view in = *input;
    std::uint32_t signature = 0;
    if (signed_form && (!GetFixed32(&in, &signature) ||
                        signature != kDataDescriptorSignature)) {
      continue;
    }
    std::string_view sizes;
    // Only a CRC equal to the entry's own accepts a form. This is what tells the two forms apart,
    // and it rejects bytes that are not this entry's descriptor.
    if (GetFixed32(&in, &crc32) && crc32 == expected_crc32 &&
        GetBytes(&in, 2 * size_width, &sizes)) {
      const bool wide = size_width == 8;
      compressed_size = wide ? Fixed64At(sizes, 0) : Fixed32At(sizes, 0);
      uncompressed_size =
          wide ? Fixed64At(sizes, size_width) : Fixed32At(sizes, size_width);
      has_signature = signed_form;
      zip64 = zip64_sizes;
      *input = in;
      return true;
    }
  }
  return Fail(
      why, "the data descriptor of " + entry + " is missing or does not match");
}

void DataDescriptor::EncodeTo(std::string* dst) const {
  if (has_signature) {
    PutFixed32(dst, kDataDescriptorSignature);
  }
  PutFixed32(dst, crc32);
  // Each size is written as its low word, plus its high word when zip64 is set; otherwise only the
  // low 32 bits are kept.
  for (const std::uint64_t size : {compressed_size, uncompressed_size}) {
    PutFixed32(dst, static_cast<std::uint32_t>(size));
    if (zip64) {
      PutFixed32(dst, static_cast<std::uint32_t>(size >> 32));
    }
  }
}

bool EndRecord::DecodeFrom(std::string_view* input, std::string* why) {
  std::string_view in = *input;
  std::uint32_t signature = 0;
  std::uint16_t comment_length = 0;
  std::string_view comment_bytes;
  // The record is decoded at the front of the view, so the caller must already have placed the
  // view at the signature.
  if (!GetFixed32(&in, &signature) || signature != kEndRecordSignature ||
      !GetFixed16(&in, &disk) || !GetFixed16(&in, &directory_disk) ||
      !GetFixed16(&in, &entries_on_disk) || !GetFixed16(&in, &entries_total) ||
      !GetFixed32(&in, &directory_size) ||
      !GetFixed32(&in, &directory_offset) ||
      !GetFixed16(&in, &comment_length) ||
      !GetBytes(&in, comment_length, &comment_bytes)) {
    return Fail(why, "no end of central directory record at the end");
  }
  comment.assign(comment_bytes);
  *input = in;
  return true;
}

void EndRecord::EncodeTo(std::string* dst) const {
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

std::string UnicodePathExtra(std::string_view stored, std::string_view utf8) {
  std::string extra;
  PutFixed16(&extra, kUnicodePathId);
  // The callers keep the name short enough for the field to fit 16 bits.
  PutFixed16(&extra, static_cast<std::uint16_t>(utf8.size() + 5));
  extra.push_back(kUnicodePathVersion);
  PutFixed32(&extra, NameCrc32(stored));
  extra.append(utf8);
  return extra;
}

bool UnicodePathName(std::string_view extra, std::string_view stored,
                     std::string* utf8) {
  std::uint16_t id = 0;
  std::uint16_t length = 0;
  std::string_view data;
  // Blocks are walked in order, and the walk ends at the first block that is cut short; other IDs
  // are skipped whole.
  while (GetFixed16(&extra, &id) && GetFixed16(&extra, &length) &&
         GetBytes(&extra, length, &data)) {
    if (id != kUnicodePathId) {
      continue;
    }
    std::uint32_t crc = 0;
    // A field with the right ID but too short, or of another version, ends the search with false
    // instead of looking further.
    if (data.size() < 5 ||
        static_cast<std::uint8_t>(data[0]) != kUnicodePathVersion) {
      return false;
    }
    data.remove_prefix(1);
    // This read cannot fail, because data held at least 5 bytes before its version byte was
    // removed.
    GetFixed32(&data, &crc);
    if (crc != NameCrc32(stored)) {
      return false;
    }
    utf8->assign(data);
    return true;
  }
  return false;
}

void ToDosDateTime(const std::tm& local, std::uint16_t* dos_date,
                   std::uint16_t* dos_time) {
  // std::tm counts years from 1900 and months from 0; both are converted to calendar values here.
  int year = local.tm_year + 1900;
  int month = local.tm_mon + 1;
  int day = local.tm_mday;
  int hour = local.tm_hour;
  int minute = local.tm_min;
  // A tm_sec of 60 (a leap second) is treated as 59, which then rounds up like any other odd
  // second.
  int second = std::min(local.tm_sec, 59);
  // An odd second goes up to the next even one, carrying as far as it must.
  if (second % 2 != 0 && ++second == 60) {
    second = 0;
    if (++minute == 60) {
      minute = 0;
      if (++hour == 24) {
        hour = 0;
        // This is the Gregorian leap year rule: 2000 is a leap year, 2100 is not.
        const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
        const int days[] = {
            31, leap ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        // The clamp keeps an out-of-range tm_mon from indexing outside `days`.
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
  // The range is checked after rounding, so 1979-12-31 23:59:59 becomes 1980-01-01 00:00:00 and is
  // kept as is.
  if (year < 1980) {
    *dos_date = kDosEpochDate;
    *dos_time = 0;
    return;
  }
  // The 7-bit year field, counted from 1980, ends at 1980 + 127 = 2107. Later times are pinned to
  // its last date and to 23:59:58, with seconds stored halved.
  if (year > 2107) {
    *dos_date = static_cast<std::uint16_t>((2107 - 1980) << 9 | 12 << 5 | 31);
    *dos_time = static_cast<std::uint16_t>(23 << 11 | 59 << 5 | 29);
    return;
  }
  *dos_date = static_cast<std::uint16_t>((year - 1980) << 9 | month << 5 | day);
  *dos_time = static_cast<std::uint16_t>(hour << 11 | minute << 5 | second / 2);
}

std::uint32_t UnixExternalAttributes(std::uint32_t mode) {
  constexpr std::uint32_t kTypeMask = 0170000;
  constexpr std::uint32_t kDirectoryType = 0040000;
  constexpr std::uint32_t kOwnerWrite = 0200;
  // For example, a regular file of mode 0100644 gives 0x81A40000, and a directory of mode 0040555
  // gives 0x416D0000 | 0x10 | 0x01 = 0x416D0011.
  std::uint32_t attributes = (mode & 0xFFFF) << 16;
  if ((mode & kTypeMask) == kDirectoryType) {
    attributes |= 0x10;
  }
  if ((mode & kOwnerWrite) == 0) {
    attributes |= 0x01;
  }
  return attributes;
}
