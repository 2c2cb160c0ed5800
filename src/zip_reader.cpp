// Reading an existing archive: finding its end record, reading its central
// directory and local headers, checking every offset and length.
#include "zip_reader.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

bool Fail(std::string* why, const std::string& reason) {
  *why = reason;
  return false;
}

// Reads the bytes of `source` in [begin, begin + length), cut short at
// `limit` (none where begin lies at or past it); `limit` lies within the
// source.
bool ReadUpTo(ZipSource* source, std::uint64_t begin, std::uint64_t length,
              std::uint64_t limit, std::string* bytes, std::string* why) {
  bytes->clear();
  if (begin >= limit) {
    return true;
  }
  const auto n = static_cast<std::size_t>(std::min(length, limit - begin));
  bytes->resize(n);
  return n == 0 || source->ReadAt(begin, n, &(*bytes)[0], why);
}

// The 16-bit field at `at` of a record's fixed part, 0 where `bytes` ends
// before it (the decoder then says what is missing).
std::size_t PeekFixed16(std::string_view bytes, std::size_t at) {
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

// Reads one central directory header at `*at`, within [0, end), checks
// that the entry is one this reader takes and moves `*at` past it.
bool ReadCentralHeader(ZipSource* archive, std::uint64_t end, std::uint64_t* at,
                       CentralHeader* header, std::string* why) {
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

// Reads the local header of the entry at `start`, which must lie with its
// name and extra field before `limit`.
bool ReadLocalHeader(ZipSource* archive, std::uint64_t start,
                     std::uint64_t limit, const std::string& entry,
                     LocalHeader* local, std::string* why) {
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
  const std::string name = QuotedEntry(entry->name);
  LocalHeader& local = entry->local;
  if (!ReadLocalHeader(archive, start, limit, name, &local, why)) {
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
  entry->data_offset = static_cast<std::size_t>(start + local.EncodedSize());
  if (!Fits(entry->data_offset, entry->compressed_size, limit)) {
    return Fail(why, "the data of " + name + " runs past the end of the file");
  }
  std::uint64_t end =
      entry->data_offset + std::uint64_t{entry->compressed_size};
  if ((entry->flags & kFlagDataDescriptor) != 0) {
    std::string bytes;
    if (!ReadUpTo(archive, end, DataDescriptor::kLargestSize, limit, &bytes,
                  why)) {
      return false;
    }
    std::string_view in = bytes;
    DataDescriptor descriptor;
    if (!descriptor.DecodeFrom(&in, entry->crc32, name, why)) {
      return false;
    }
    end += descriptor.EncodedSize();
  }
  entry->end_offset = static_cast<std::size_t>(end);
  return true;
}

}  // namespace

bool ZipSource::SystemFile(std::uint64_t /*offset*/, std::uint64_t /*length*/,
                           std::intptr_t* file, std::string* /*why*/) {
  *file = -1;
  return true;
}

bool IsZip64Archive(ZipSource* archive) {
  std::uint64_t end_record = 0;
  EndRecord record;
  std::string why;
  if (archive->Size() == 0 ||
      !FindEndRecord(archive, &end_record, &record, &why)) {
    return false;
  }
  if (record.entries_total == kZip64Count ||
      record.entries_on_disk == kZip64Count ||
      record.directory_size == kZip64Size ||
      record.directory_offset == kZip64Size) {
    return true;
  }
  std::string bytes;
  std::uint32_t locator = 0;
  if (end_record < kZip64LocatorSize ||
      !ReadUpTo(archive, end_record - kZip64LocatorSize, 4, end_record, &bytes,
                &why)) {
    return false;
  }
  std::string_view in = bytes;
  return GetFixed32(&in, &locator) && locator == kZip64LocatorSignature;
}

bool ReadZipArchive(ZipSource* archive, ZipArchiveInfo* info,
                    std::string* why) {
  if (archive->Size() == 0) {
    return Fail(why, "the file is empty");
  }
  std::uint64_t end_record = 0;
  EndRecord record;
  if (!FindEndRecord(archive, &end_record, &record, why)) {
    return false;
  }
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
  read.central_directory_offset = record.directory_offset;
  read.prefix_size = record.directory_offset;
  read.comment = record.comment;
  const std::uint64_t directory_end =
      std::uint64_t{record.directory_offset} + record.directory_size;
  std::uint64_t at = record.directory_offset;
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
    if (!LocateEntryBytes(archive, record.directory_offset, &entry, why)) {
      return false;
    }
    read.prefix_size = std::min(read.prefix_size, entry.local_header_offset);
    entry.central = std::move(header);
    read.entries.push_back(std::move(entry));
  }
  if (at != directory_end) {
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
  return true;
}
