// Reading an existing archive whole: every entry's local header, data and
// data descriptor checked, in the order they lie in, against the directory.
#include "zip_reader.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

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
      !window->View(start, LocalHeader::EncodedSizeOf(bytes), reach, limit,
                    &bytes, why)) {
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
  entry->local_version_needed = local->version_needed;
  entry->local_flags = local->flags;
  entry->local_crc32 = local->crc32;
  // A local header in zip64 form gives its sizes in a zip64 block, and its
  // data descriptor has 8-byte sizes, whatever the central directory says.
  const bool local_zip64 = HasZip64Extra(local->extra);
  if (!local_zip64 && (local->compressed_size == kZip64Size ||
                       local->uncompressed_size == kZip64Size)) {
    return Fail(why, name + " needs zip64, not supported");
  }
  entry->data_offset = static_cast<std::size_t>(start + local->EncodedSize());
  if (!Fits(entry->data_offset, entry->compressed_size, limit)) {
    return Fail(why, "the data of " + name + " runs past the end of the file");
  }
  std::uint64_t end =
      entry->data_offset + std::uint64_t{entry->compressed_size};
  const bool described = (entry->flags & kFlagDataDescriptor) != 0;
  const bool encrypted = (entry->flags & kFlagEncrypted) != 0;
  // An encrypted entry's descriptor is kept with it, and must be there. Any
  // other entry's is dropped, and zip does not look at it at all (not even
  // at its size, which a zip64 local header makes 8-byte but some writers
  // leave 4-byte): that entry ends with its data.
  if (described && encrypted) {
    std::string_view bytes;
    if (!window->View(end, DataDescriptor::kLargestSize, limit, &bytes, why)) {
      return false;
    }
    DataDescriptor descriptor;
    if (!descriptor.DecodeFrom(&bytes, entry->crc32, local_zip64, name, why)) {
      return false;
    }
    end += descriptor.EncodedSize();
  }
  entry->end_offset = static_cast<std::size_t>(end);
  // Kept as they are where zip would write the same local header again and
  // keep what follows the data: a data descriptor only of an encrypted
  // entry.
  entry->local_agrees =
      (!described || encrypted) &&
      KeptLocalFlags(local->flags, entry->flags) == local->flags &&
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
