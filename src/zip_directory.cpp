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

// The end record: the last record of the file, its comment reaching exactly
// to the end. Searched backwards, since the comment may hold anything.
bool FindEndRecord(ByteSource* archive, std::uint64_t* at, EndRecord* record,
                   std::string* why) {
  const std::uint64_t size = archive->Size();
  if (size < EndRecord::kFixedSize) {
    return Fail(why, "no end of central directory record at the end");
  }
  const std::uint64_t tail_start =
      size -
      std::min<std::uint64_t>(size, EndRecord::kFixedSize + kMaxCommentSize);
  std::string tail;
  if (!ReadUpTo(archive, tail_start, size - tail_start, size, &tail, why)) {
    return false;
  }
  std::string ignored;
  for (std::size_t pos = tail.size() - EndRecord::kFixedSize + 1; pos-- > 0;) {
    std::string_view rest = std::string_view(tail).substr(pos);
    if (record->DecodeFrom(&rest, &ignored) && rest.empty()) {
      *at = tail_start + pos;
      return true;
    }
  }
  return Fail(why, "no end of central directory record at the end");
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

// Reads one central directory header at `*at` through `directory`, within
// [0, end), checks that the entry is one this reader takes and moves `*at`
// past it.
bool ReadCentralHeader(ZipReadAhead* directory, std::uint64_t end,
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
  if (header->disk_start != 0) {
    return Fail(why, QuotedEntry(header->name) + " starts on another disk");
  }
  if (header->compressed_size == kZip64Size ||
      header->uncompressed_size == kZip64Size ||
      header->local_header_offset == kZip64Size ||
      HasZip64Extra(header->extra)) {
    return Fail(why, QuotedEntry(header->name) + " needs zip64, not supported");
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

bool WalkZipDirectory(
    ByteSource* archive, ZipArchiveInfo* info,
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
  if (zip64) {
    return Fail(why, "a zip64 archive, not supported");
  }
  if (record.disk != 0 || record.directory_disk != 0 ||
      record.entries_on_disk != record.entries_total) {
    return Fail(why, "an archive split over several disks, not supported");
  }
  if (!Fits(record.directory_offset, record.directory_size, end_record)) {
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
    if (!ReadCentralHeader(&directory, directory_end, &at, &header, why) ||
        !visit(header, header_at, why)) {
      return false;
    }
    info->prefix_size =
        std::min<std::size_t>(info->prefix_size, header.local_header_offset);
  }
  if (at != directory_end) {
    return Fail(why, "the central directory holds more than its entries");
  }
  return true;
}

ZipEntryInfo EntryFromCentralHeader(const CentralHeader& header,
                                    std::uint64_t at) {
  ZipEntryInfo entry;
  entry.central_header_offset = static_cast<std::size_t>(at);
  entry.name = header.name;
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
  if (!WalkZipDirectory(archive, &read, keep, why)) {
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
