// Reading an existing archive: finding its end record, reading its central
// directory and local headers, checking every offset and length.
#include "zip_reader.h"

#include <algorithm>
#include <cstdint>
#include <functional>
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
      !directory->View(*at,
                       CentralHeader::kFixedSize + PeekFixed16(bytes, 28) +
                           PeekFixed16(bytes, 30) + PeekFixed16(bytes, 32),
                       end, &bytes, why)) {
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

// Reads the local header at `start` through `window`, which must lie with
// its name and extra field before `limit`; `reach` is where a new read may
// end.
bool ReadLocalHeader(ZipReadAhead* window, std::uint64_t start,
                     std::uint64_t reach, std::uint64_t limit,
                     const std::string& entry, LocalHeader* local,
                     std::string* why) {
  std::string_view bytes;
  if (!window->View(start, LocalHeader::kFixedSize, reach, limit, &bytes,
                    why)) {
    return false;
  }
  if (bytes.size() == LocalHeader::kFixedSize &&
      !window->View(start,
                    LocalHeader::kFixedSize + PeekFixed16(bytes, 26) +
                        PeekFixed16(bytes, 28),
                    reach, limit, &bytes, why)) {
    return false;
  }
  return local->DecodeFrom(&bytes, entry, why);
}

// Checks an entry's local header, data and data descriptor, all of which
// must lie before the central directory at `limit`.
bool LocateEntryBytes(ZipReadAhead* window, std::uint64_t reach,
                      std::uint64_t limit, LocalHeader* local,
                      ZipEntryInfo* entry, std::string* why) {
  const std::uint64_t start = entry->local_header_offset;
  const std::string name = QuotedEntry(entry->name);
  if (!ReadLocalHeader(window, start, reach, limit, name, local, why)) {
    return false;
  }
  if (local->name != entry->name) {
    return Fail(why, "the local header of " + name + " gives another name");
  }
  // A local header in zip64 form has a 24-byte data descriptor, whatever
  // the central directory says: not ours to copy.
  if (local->compressed_size == kZip64Size ||
      local->uncompressed_size == kZip64Size || HasZip64Extra(local->extra)) {
    return Fail(why, name + " needs zip64, not supported");
  }
  entry->data_offset = static_cast<std::size_t>(start + local->EncodedSize());
  if (!Fits(entry->data_offset, entry->compressed_size, limit)) {
    return Fail(why, "the data of " + name + " runs past the end of the file");
  }
  std::uint64_t end =
      entry->data_offset + std::uint64_t{entry->compressed_size};
  const bool described = (entry->flags & kFlagDataDescriptor) != 0;
  if (described) {
    std::string_view bytes;
    if (!window->View(end, DataDescriptor::kLargestSize, limit, &bytes, why)) {
      return false;
    }
    DataDescriptor descriptor;
    if (!descriptor.DecodeFrom(&bytes, entry->crc32, name, why)) {
      return false;
    }
    end += descriptor.EncodedSize();
  }
  entry->end_offset = static_cast<std::size_t>(end);
  entry->local_agrees = !described && local->flags == entry->flags &&
                        local->method == entry->method &&
                        local->crc32 == entry->crc32 &&
                        local->compressed_size == entry->compressed_size &&
                        local->uncompressed_size == entry->uncompressed_size;
  return true;
}

// How far a read for the local header at `offset` of an entry named `name`
// is sure to go: its fixed part, its name, and room for a usual extra field.
std::uint64_t LocalHeaderReach(std::size_t offset, const std::string& name) {
  constexpr std::uint64_t kUsualExtra = 256;
  return std::uint64_t{offset} + LocalHeader::kFixedSize + name.size() +
         kUsualExtra;
}

// Checks every entry's local bytes, in the order they lie in the file: a
// read for one header goes on to the headers that follow it within a block,
// so entries that lie close together take one read for many.
bool LocateAllEntries(ByteSource* archive, std::uint64_t limit,
                      std::vector<ZipEntryInfo>* entries, std::string* why) {
  std::vector<std::size_t> order(entries->size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    order[i] = i;
  }
  std::stable_sort(order.begin(), order.end(),
                   [entries](std::size_t a, std::size_t b) {
                     return (*entries)[a].local_header_offset <
                            (*entries)[b].local_header_offset;
                   });
  ZipReadAhead window(archive, kHeaderBlockSize);
  LocalHeader local;
  std::size_t ahead = 0;  // the last header a read from here would cover
  for (std::size_t i = 0; i < order.size(); ++i) {
    ZipEntryInfo& entry = (*entries)[order[i]];
    const std::uint64_t start = entry.local_header_offset;
    ahead = std::max(ahead, i);
    while (ahead + 1 < order.size()) {
      const ZipEntryInfo& next = (*entries)[order[ahead + 1]];
      if (LocalHeaderReach(next.local_header_offset, next.name) >
          start + kHeaderBlockSize) {
        break;
      }
      ++ahead;
    }
    const ZipEntryInfo& last = (*entries)[order[ahead]];
    const std::uint64_t reach =
        std::max(LocalHeaderReach(entry.local_header_offset, entry.name),
                 LocalHeaderReach(last.local_header_offset, last.name));
    if (!LocateEntryBytes(&window, reach, limit, &local, &entry, why)) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool IsZip64Archive(ByteSource* archive) {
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

bool ReadLocalHeaderAgain(ByteSource* archive, const ZipEntryInfo& entry,
                          LocalHeader* local, std::string* why) {
  const std::string name = QuotedEntry(entry.name);
  std::string bytes;
  if (!ReadUpTo(archive, entry.local_header_offset,
                entry.data_offset - entry.local_header_offset,
                entry.data_offset, &bytes, why)) {
    return false;
  }
  std::string_view in = bytes;
  if (!local->DecodeFrom(&in, name, why) || !in.empty() ||
      local->name != entry.name) {
    return Fail(why, "the local header of " + name +
                         " is not what it was when the archive was read");
  }
  return true;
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
  std::string_view in = *bytes;
  std::uint32_t signature = 0;
  if (bytes->size() != entry.central_header_size ||
      !GetFixed32(&in, &signature) || signature != kCentralHeaderSignature ||
      PeekFixed16(*bytes, 28) != entry.name.size() ||
      CentralHeader::kFixedSize + PeekFixed16(*bytes, 28) +
              PeekFixed16(*bytes, 30) + PeekFixed16(*bytes, 32) !=
          entry.central_header_size ||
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

ZipEntryInfo EntryOf(const CentralHeader& header, std::uint64_t at) {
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
    read.entries.push_back(EntryOf(header, at));
    return true;
  };
  if (!WalkZipDirectory(archive, &read, keep, why)) {
    return false;
  }
  *info = std::move(read);
  return true;
}

bool LocateZipEntry(ByteSource* archive, const ZipArchiveInfo& info,
                    ZipEntryInfo* entry, std::string* why) {
  ZipReadAhead window(archive, kHeaderBlockSize);
  LocalHeader local;
  return LocateEntryBytes(
      &window, LocalHeaderReach(entry->local_header_offset, entry->name),
      info.central_directory_offset, &local, entry, why);
}

bool ReadZipArchive(ByteSource* archive, ZipArchiveInfo* info,
                    std::string* why) {
  ZipArchiveInfo read;
  if (!ReadZipDirectory(archive, &read, why) ||
      !LocateAllEntries(archive, read.central_directory_offset, &read.entries,
                        why)) {
    return false;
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

namespace {

// Whether the central directory zip finds from `start` (the end record's
// offset, taken at face value) names a disk other than the first for one
// of its entries. zip looks for each central header's signature from
// there, passing over any bytes between them, skips a header's name, extra
// field and comment, and stops at an end record; so an offset that points
// into a name (or a comment) lets a header written inside it count. A disk
// of 0xFFFF only says "see the zip64 field". Read in blocks.
bool DirectoryNamesAnotherDisk(ByteSource* archive, std::uint64_t start,
                               bool* other_disk, std::string* why) {
  *other_disk = false;
  const std::uint64_t size = archive->Size();
  const std::string_view signature("PK\1\2", 4);
  const std::string_view end_signature("PK\5\6", 4);
  std::string block;
  std::uint64_t block_start = start;
  std::uint64_t at = start;
  for (;;) {
    if (at + CentralHeader::kFixedSize > block_start + block.size() &&
        block_start + block.size() < size) {
      block_start = at;
      if (!ReadUpTo(archive, at, kChunkSize, size, &block, why)) {
        return false;
      }
    }
    if (at < block_start || at - block_start >= block.size()) {
      return true;
    }
    const std::string_view rest = std::string_view(block).substr(
        static_cast<std::size_t>(at - block_start));
    if (rest.size() < CentralHeader::kFixedSize) {
      return true;  // the file ends before a whole header
    }
    if (rest.substr(0, end_signature.size()) == end_signature) {
      return true;
    }
    if (rest.substr(0, signature.size()) != signature) {
      const std::size_t found =
          std::min(rest.find(signature, 1), rest.find(end_signature, 1));
      at += found != std::string_view::npos
                ? found
                : rest.size() - CentralHeader::kFixedSize + 1;
      continue;
    }
    const std::size_t disk = PeekFixed16(rest, 34);
    if (disk != 0 && disk != 0xFFFF) {
      *other_disk = true;
      return true;
    }
    at += CentralHeader::kFixedSize + PeekFixed16(rest, 28) +
          PeekFixed16(rest, 30) + PeekFixed16(rest, 32);
  }
}

}  // namespace

bool LooksLikeSplitArchive(ByteSource* archive, bool* split, std::string* why) {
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
  for (std::size_t pos = tail.size(); pos-- > 0;) {
    std::string_view rest = std::string_view(tail).substr(pos);
    std::uint32_t signature = 0;
    if (rest.size() < EndRecord::kFixedSize || !GetFixed32(&rest, &signature) ||
        signature != kEndRecordSignature) {
      continue;
    }
    // The fields after the signature: the disk, the directory's disk, and
    // 16 bytes on the comment's length.
    const std::size_t disk = PeekFixed16(rest, 0);
    const std::size_t directory_disk = PeekFixed16(rest, 2);
    const std::size_t comment_length = PeekFixed16(rest, 16);
    const bool reaches_end =
        tail.size() - pos == EndRecord::kFixedSize + comment_length;
    if (!last && !reaches_end) {
      continue;
    }
    last = false;
    std::uint32_t disks = 1;
    if (pos >= kZip64LocatorSize) {
      std::string_view locator =
          std::string_view(tail).substr(pos - kZip64LocatorSize);
      std::uint32_t locator_signature = 0;
      std::string_view count = locator.substr(16);
      if (GetFixed32(&locator, &locator_signature) &&
          locator_signature == kZip64LocatorSignature) {
        GetFixed32(&count, &disks);
      }
    }
    if (disk != 0 || directory_disk != 0 || disks != 1) {
      *split = true;
      return true;
    }
    // The directory's offset: after the disks, the two counts and the size.
    std::string_view offset_field = rest.substr(12);
    std::uint32_t directory_offset = 0;
    GetFixed32(&offset_field, &directory_offset);
    if (!DirectoryNamesAnotherDisk(archive, directory_offset, split, why)) {
      return false;
    }
    if (*split) {
      return true;
    }
  }
  return true;
}
