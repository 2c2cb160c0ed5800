// The end of an existing archive and its central directory: the end record,
// the zip64 check, the walk over the central headers.
#include "zip_directory.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace {

// How far from the end of the file zip looks for the end record's
// signature: it takes the last one that begins within these bytes.
constexpr std::uint64_t kZipEndSearch = std::uint64_t{1} << 17;

// The end record, found as zip finds it: the last signature within the
// file's last 128 KiB, which must be whole with its comment (the bytes after
// them belong to no record, and are not kept). A signature in the comment
// of an earlier record is the one taken, as zip takes it: an archive whose
// comment holds one is refused, as zip refuses it, rather than updated into
// one that readers searching from the end cannot open either.
bool FindEndRecord(ByteSource* archive, std::uint64_t* at, EndRecord* record,
                   std::string* why) {
  const std::uint64_t size = archive->Size();
  const std::string_view signature("PK\5\6", 4);
  // The record and the longest comment first, where the last signature of
  // every archive but one with bytes after its record lies; then the rest.
  std::uint64_t tail_start =
      size -
      std::min<std::uint64_t>(size, EndRecord::kFixedSize + kMaxCommentSize);
  std::string tail;
  if (!ReadUpTo(archive, tail_start, size - tail_start, size, &tail, why)) {
    return false;
  }
  if (tail.find(signature) == std::string::npos && tail_start > 0) {
    tail_start = size - std::min(size, kZipEndSearch);
    if (!ReadUpTo(archive, tail_start, size - tail_start, size, &tail, why)) {
      return false;
    }
  }
  const std::size_t last = tail.rfind(signature);
  std::string_view rest;
  if (last != std::string::npos) {
    rest = std::string_view(tail).substr(last);
  }
  std::string ignored;
  if (last == std::string::npos || !record->DecodeFrom(&rest, &ignored)) {
    return Fail(why, "no end of central directory record at the end");
  }
  *at = tail_start + last;
  return true;
}

// Whether the end record `record`, found at `at` in `archive`, ends a zip64
// archive: its directory's size or offset says "look in the zip64 records",
// or a zip64 locator lies right before it. A count of 0xFFFF without a
// locator is a count (zip writes 65,535 entries so, and every reader reads
// them). False with the reason where the bytes before it cannot be read;
// `zip64` then holds what the record alone says.
bool EndsAsZip64(ByteSource* archive, std::uint64_t at, const EndRecord& record,
                 bool* zip64, std::string* why) {
  *zip64 = record.directory_size == kZip64Size ||
           record.directory_offset == kZip64Size;
  if (at < kZip64LocatorSize) {
    return true;
  }
  std::string bytes;
  if (!ReadUpTo(archive, at - kZip64LocatorSize, 4, at, &bytes, why)) {
    return false;
  }
  *zip64 = *zip64 || Fixed32At(bytes, 0) == kZip64LocatorSignature;
  return true;
}

// The zip64 end record: its signature and fixed size, and where its disks,
// counts and the directory's size and offset lie.
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::size_t kZip64EndSize = 56;
constexpr std::size_t kZip64EndDiskAt = 16;
constexpr std::size_t kZip64EndDirectoryDiskAt = 20;
constexpr std::size_t kZip64EndEntriesOnDiskAt = 24;
constexpr std::size_t kZip64EndEntriesAt = 32;
constexpr std::size_t kZip64EndDirectorySizeAt = 40;
constexpr std::size_t kZip64EndDirectoryOffsetAt = 48;
// The zip64 end locator: the disk of the zip64 end record and its offset.
constexpr std::size_t kZip64LocatorEndDiskAt = 4;
constexpr std::size_t kZip64LocatorEndOffsetAt = 8;

// Where the end record `record` at `at` ends a zip64 archive whose every
// value fits its field in the end record (a streaming writer's, or one
// that always writes zip64), reads it as the plain archive it is: a zip64
// locator right before the record, one disk, the zip64 end record where
// the locator says and before it, its counts, size and offset those of the
// end record or where the end record holds all ones. `record` then gets
// those values and `records_at` where the zip64 records begin, and `plain`
// is set. Any other zip64 archive leaves `plain` false.
bool ReadSmallZip64(ByteSource* archive, std::uint64_t at, EndRecord* record,
                    std::uint64_t* records_at, bool* plain, std::string* why) {
  *plain = false;
  if (at < kZip64LocatorSize + kZip64EndSize) {
    return true;
  }
  std::string locator;
  if (!ReadUpTo(archive, at - kZip64LocatorSize, kZip64LocatorSize, at,
                &locator, why)) {
    return false;
  }
  const std::uint64_t end_at = Fixed64At(locator, kZip64LocatorEndOffsetAt);
  if (Fixed32At(locator, 0) != kZip64LocatorSignature ||
      Fixed32At(locator, kZip64LocatorEndDiskAt) != 0 ||
      Fixed32At(locator, kZip64LocatorDisksAt) != 1 ||
      !Fits(end_at, kZip64EndSize, at - kZip64LocatorSize)) {
    return true;
  }
  std::string end;
  if (!ReadUpTo(archive, end_at, kZip64EndSize, at, &end, why)) {
    return false;
  }
  const std::uint64_t on_disk = Fixed64At(end, kZip64EndEntriesOnDiskAt);
  const std::uint64_t entries = Fixed64At(end, kZip64EndEntriesAt);
  const std::uint64_t size = Fixed64At(end, kZip64EndDirectorySizeAt);
  const std::uint64_t offset = Fixed64At(end, kZip64EndDirectoryOffsetAt);
  const auto agrees = [](std::uint64_t value, std::uint32_t field,
                         std::uint32_t all_ones) {
    return field == all_ones || field == value;
  };
  if (Fixed32At(end, 0) != kZip64EndSignature ||
      Fixed32At(end, kZip64EndDiskAt) != 0 ||
      Fixed32At(end, kZip64EndDirectoryDiskAt) != 0 || on_disk != entries ||
      entries > kZip64Count || size > kMaxField || offset > kMaxField ||
      !agrees(entries, record->entries_on_disk, kZip64Count) ||
      !agrees(entries, record->entries_total, kZip64Count) ||
      !agrees(size, record->directory_size, kZip64Size) ||
      !agrees(offset, record->directory_offset, kZip64Size)) {
    return true;
  }
  record->entries_on_disk = static_cast<std::uint16_t>(entries);
  record->entries_total = static_cast<std::uint16_t>(entries);
  record->directory_size = static_cast<std::uint32_t>(size);
  record->directory_offset = static_cast<std::uint32_t>(offset);
  *records_at = end_at;
  *plain = true;
  return true;
}

// Reads one central directory header at `*at` through `directory`, within
// [0, end), checks that the entry is one this reader takes and moves `*at`
// past it. `index` counts the entries from 0. Sizes and an offset that the
// header gives as all ones are taken, with kReadAsPlain, from its zip64
// extra field, where they fit 32 bits.
bool ReadCentralHeader(ZipReadAhead* directory, std::uint64_t end,
                       SmallZip64 small_zip64, std::size_t index,
                       std::uint64_t* at, CentralHeader* header,
                       std::string* why) {
  std::string_view bytes;
  if (!directory->View(*at, CentralHeader::kFixedSize, end, &bytes, why)) {
    return false;
  }
  if (bytes.size() == CentralHeader::kFixedSize &&
      !directory->View(*at, CentralHeader::EncodedSizeOf(bytes), end, &bytes,
                       why)) {
    return false;
  }
  if (!header->DecodeFrom(&bytes, why)) {
    return false;
  }
  if (header->name.empty()) {
    // zip refuses it, and a reader could not tell its local header's name
    // from none.
    return Fail(why, "entry #" + std::to_string(index + 1) +
                         " of the central directory has no name");
  }
  if (header->disk_start != 0) {
    return Fail(why, QuotedEntry(header->name) + " starts on another disk");
  }
  std::uint32_t* const fields[3] = {&header->uncompressed_size,
                                    &header->compressed_size,
                                    &header->local_header_offset};
  const bool marked[3] = {*fields[0] == kZip64Size, *fields[1] == kZip64Size,
                          *fields[2] == kZip64Size};
  if (marked[0] || marked[1] || marked[2]) {
    std::uint64_t values[3] = {0, 0, 0};
    if (small_zip64 == SmallZip64::kRefuse ||
        !Zip64ExtraValues(header->extra, marked, values) ||
        std::max({values[0], values[1], values[2]}) > kMaxField) {
      return Fail(why,
                  QuotedEntry(header->name) + " needs zip64, not supported");
    }
    for (int i = 0; i < 3; ++i) {
      if (marked[i]) {
        *fields[i] = static_cast<std::uint32_t>(values[i]);
      }
    }
  }
  *at += header->EncodedSize();
  return true;
}

}  // namespace

bool ZipReadAhead::View(std::uint64_t at, std::uint64_t n, std::uint64_t reach,
                        std::uint64_t limit, std::string_view* bytes,
                        std::string* why) {
  if (at >= limit) {
    *bytes = std::string_view();
    return true;
  }
  const std::uint64_t end = std::min(at + n, limit);
  if (at >= start_ && end <= start_ + buffer_.size()) {
    *bytes =
        std::string_view(buffer_).substr(static_cast<std::size_t>(at - start_),
                                         static_cast<std::size_t>(end - at));
    return true;
  }
  const std::uint64_t read_end =
      std::min(std::max(end, std::min(reach, at + block_)), limit);
  buffer_.resize(static_cast<std::size_t>(read_end - at));
  if (!source_->ReadAt(at, buffer_.size(), &buffer_[0], why)) {
    buffer_.clear();
    return false;
  }
  start_ = at;
  *bytes =
      std::string_view(buffer_).substr(0, static_cast<std::size_t>(end - at));
  return true;
}

bool ReadUpTo(ByteSource* source, std::uint64_t begin, std::uint64_t length,
              std::uint64_t limit, std::string* bytes, std::string* why) {
  bytes->clear();
  if (begin >= limit) {
    return true;
  }
  const auto n = static_cast<std::size_t>(std::min(length, limit - begin));
  bytes->resize(n);
  return n == 0 || source->ReadAt(begin, n, &(*bytes)[0], why);
}

bool ReadCentralHeaderAgain(ZipReadAhead* directory, const ZipArchiveInfo& info,
                            const ZipEntryInfo& entry, std::string_view* bytes,
                            std::string* why) {
  const std::uint64_t end = std::uint64_t{info.central_directory_offset} +
                            info.central_directory_size;
  if (!directory->View(entry.central_header_offset, entry.central_header_size,
                       end, bytes, why)) {
    return false;
  }
  if (bytes->size() != entry.central_header_size ||
      Fixed32At(*bytes, 0) != kCentralHeaderSignature ||
      Fixed16At(*bytes, CentralHeader::kNameLengthAt) != entry.name.size() ||
      CentralHeader::EncodedSizeOf(*bytes) != entry.central_header_size ||
      bytes->substr(CentralHeader::kFixedSize, entry.name.size()) !=
          entry.name) {
    return Fail(why, "the central header of " + QuotedEntry(entry.name) +
                         " is not what it was when the archive was read");
  }
  return true;
}

// Whether the bytes between the central directory's end, `from`, and the
// records that end the archive, at `limit`, are ones zip passes over. zip
// goes on looking for records there, taking "PK" and two bytes below 0x10
// for a record's signature: at an end record or a zip64 end record it
// stops, and any other (a central header, which would be one entry more, a
// local header, a data descriptor) is a record it did not expect, and it
// refuses the archive. So does this reader. Read in blocks, each with the
// three bytes after it.
bool NothingUnexpectedAfterDirectory(ByteSource* archive, std::uint64_t from,
                                     std::uint64_t limit, std::string* why) {
  const std::uint64_t size = archive->Size();
  std::string block;
  std::uint64_t at = from;
  while (at < limit) {
    const std::uint64_t scanned =
        std::min<std::uint64_t>(kChunkSize, limit - at);
    if (!ReadUpTo(archive, at, scanned + 3, size, &block, why)) {
      return false;
    }
    for (std::size_t i = 0; i < scanned && i + 3 < block.size(); ++i) {
      const auto kind = [&block, i](std::size_t k) {
        return static_cast<unsigned char>(block[i + k]);
      };
      if (block[i] != 'P' || block[i + 1] != 'K' || kind(2) >= 0x10 ||
          kind(3) >= 0x10) {
        continue;  // no record's signature
      }
      if ((kind(2) == 5 || kind(2) == 6) && kind(3) == 6) {
        return true;  // an end record, or a zip64 one
      }
      return Fail(why,
                  "an unexpected signature lies after the central directory, "
                  "at byte " +
                      std::to_string(at + i));
    }
    at += scanned;
  }
  return true;
}

bool WalkZipDirectory(
    ByteSource* archive, SmallZip64 small_zip64, ZipArchiveInfo* info,
    const std::function<bool(const CentralHeader&, std::uint64_t,
                             std::string*)>& visit,
    std::string* why) {
  if (archive->Size() == 0) {
    return Fail(why, "the file is empty");
  }
  std::uint64_t end_record = 0;
  EndRecord record;
  bool zip64 = false;
  if (!FindEndRecord(archive, &end_record, &record, why) ||
      !EndsAsZip64(archive, end_record, record, &zip64, why)) {
    return false;
  }
  // Where the central directory must end: before the zip64 records of an
  // archive that has them, else before the end record.
  std::uint64_t directory_limit = end_record;
  if (zip64) {
    bool plain = false;
    if (small_zip64 == SmallZip64::kReadAsPlain &&
        !ReadSmallZip64(archive, end_record, &record, &directory_limit, &plain,
                        why)) {
      return false;
    }
    if (!plain) {
      return Fail(why, "a zip64 archive, not supported");
    }
  }
  if (record.disk != 0 || record.directory_disk != 0) {
    return Fail(why, "an archive split over several disks, not supported");
  }
  // The count of entries on this disk is not read: zip takes the count of
  // all entries alone, and writes both anew; writers that get the first
  // wrong make archives that zip and every reader read.
  if (!Fits(record.directory_offset, record.directory_size, directory_limit)) {
    return Fail(why, "the central directory ends past the end of the file");
  }

  info->entries.clear();
  info->central_directory_offset = record.directory_offset;
  info->central_directory_size = record.directory_size;
  info->prefix_size = record.directory_offset;
  info->comment = record.comment;
  info->entry_count = record.entries_total;
  const std::uint64_t directory_end =
      std::uint64_t{record.directory_offset} + record.directory_size;
  std::uint64_t at = record.directory_offset;
  ZipReadAhead directory(archive, kChunkSize);
  CentralHeader header;
  for (std::size_t i = 0; i < record.entries_total; ++i) {
    const std::uint64_t header_at = at;
    if (!ReadCentralHeader(&directory, directory_end, small_zip64, i, &at,
                           &header, why) ||
        !visit(header, header_at, why)) {
      return false;
    }
    info->prefix_size =
        std::min<std::size_t>(info->prefix_size, header.local_header_offset);
  }
  if (at != directory_end) {
    return Fail(why, "the central directory holds more than its entries");
  }
  // An empty directory zip looks for right before the end record (as it
  // looks for a directory moved by bytes put before the archive), so there
  // is nothing after it to look at.
  return record.entries_total == 0 ||
         NothingUnexpectedAfterDirectory(archive, directory_end,
                                         directory_limit, why);
}

ZipEntryInfo EntryFromCentralHeader(const CentralHeader& header,
                                    std::uint64_t at) {
  ZipEntryInfo entry;
  entry.central_header_offset = static_cast<std::size_t>(at);
  entry.name = header.name;
  UnicodePathName(header.extra, header.name, &entry.unicode_name);
  entry.version_needed = header.version_needed;
  entry.flags = header.flags;
  entry.method = header.method;
  entry.crc32 = header.crc32;
  entry.compressed_size = header.compressed_size;
  entry.uncompressed_size = header.uncompressed_size;
  entry.local_header_offset = header.local_header_offset;
  entry.central_header_size = header.EncodedSize();
  return entry;
}

bool ReadZipDirectory(ByteSource* archive, ZipArchiveInfo* info,
                      std::string* why) {
  ZipArchiveInfo read;
  const auto keep = [&read](const CentralHeader& header, std::uint64_t at,
                            std::string* /*why*/) {
    if (read.entries.empty()) {
      // The entries a directory of this size can hold at most: no more are
      // made room for, whatever the end record says.
      read.entries.reserve(std::min<std::size_t>(
          read.entry_count,
          read.central_directory_size / CentralHeader::kFixedSize));
    }
    read.entries.push_back(EntryFromCentralHeader(header, at));
    return true;
  };
  if (!WalkZipDirectory(archive, SmallZip64::kReadAsPlain, &read, keep, why)) {
    return false;
  }
  *info = std::move(read);
  return true;
}

bool IsZip64Archive(ByteSource* archive) {
  std::uint64_t end_record = 0;
  EndRecord record;
  std::string why;
  if (archive->Size() == 0 ||
      !FindEndRecord(archive, &end_record, &record, &why)) {
    return false;
  }
  // Where the bytes before the record cannot be read, the record's word.
  bool zip64 = false;
  EndsAsZip64(archive, end_record, record, &zip64, &why);
  return zip64;
}
