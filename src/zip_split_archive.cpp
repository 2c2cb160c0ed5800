// Recognising what zip takes for a part of a split archive: its search for
// the end record and for the central headers.
#include "zip_split_archive.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "zip_directory.h"
#include "zip_format.h"

namespace {

inline constexpr std::uint16_t kZip64ExtraTag = 0x0001;
// A central header's compressed and uncompressed sizes.
inline constexpr std::size_t kCentralCompressedSizeAt = 20;
inline constexpr std::size_t kCentralSizeAt = 24;
inline constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
// The zip64 end record: its disk and the disk its directory starts on, and
// the directory's offset; its fixed part is 56 bytes.
inline constexpr std::size_t kZip64EndSize = 56;
inline constexpr std::size_t kZip64EndDiskAt = 16;
inline constexpr std::size_t kZip64EndDirectoryDiskAt = 20;
inline constexpr std::size_t kZip64EndDirectoryOffsetAt = 48;
// The zip64 end locator: the disk of the zip64 end record and its offset.
inline constexpr std::size_t kZip64LocatorEndDiskAt = 4;
inline constexpr std::size_t kZip64LocatorEndOffsetAt = 8;

// The disk a central header `header` (whole, as far as the file holds it)
// names for its entry: where it gives 0xFFFF, the one its zip64 extra field
// gives, read as zip reads it (after the sizes and offset the header gives
// as all ones); the first disk where that field holds none, as zip then
// asks for no other part.
std::uint32_t DiskOfEntry(std::string_view header) {
  const std::uint16_t disk = Fixed16At(header, CentralHeader::kDiskStartAt);
  if (disk != kZip64Count) {
    return disk;
  }
  std::size_t skip = 0;
  for (const std::size_t at : {kCentralSizeAt, kCentralCompressedSizeAt,
                               CentralHeader::kLocalHeaderOffsetAt}) {
    skip += Fixed32At(header, at) == kZip64Size ? std::size_t{8} : 0;
  }
  const std::size_t name_length =
      Fixed16At(header, CentralHeader::kNameLengthAt);
  std::string_view extra = header.substr(
      std::min(header.size(), CentralHeader::kFixedSize + name_length),
      Fixed16At(header, CentralHeader::kExtraLengthAt));
  while (extra.size() >= 4) {
    const std::uint16_t tag = Fixed16At(extra, 0);
    const std::size_t length = Fixed16At(extra, 2);
    const std::string_view data = extra.substr(4, length);
    if (tag == kZip64ExtraTag) {
      return data.size() >= skip + 4 ? Fixed32At(data, skip) : 0;
    }
    extra.remove_prefix(std::min(extra.size(), 4 + length));
  }
  return 0;
}

// Whether the central directory zip finds from `start` (the end record's
// offset, taken at face value) names a disk other than the first for one
// of its entries. zip looks for each central header's signature from
// there, passing over any bytes between them, skips a header's name, extra
// field and comment, and stops at an end record; so an offset that points
// into a name (or a comment) lets a header written inside it count. A disk
// of 0xFFFF says "see the zip64 extra field", which is read for it. Read in
// blocks, each header whole.
bool DirectoryNamesAnotherDisk(ByteSource* archive, std::uint64_t start,
                               bool* other_disk, std::string* why) {
  *other_disk = false;
  const std::uint64_t size = archive->Size();
  const std::string_view signature("PK\1\2", 4);
  const std::string_view end_signature("PK\5\6", 4);
  std::string block;
  std::uint64_t block_start = start;
  std::uint64_t at = start;
  std::size_t want = kChunkSize;
  for (;;) {
    if ((block.empty() ||
         at + CentralHeader::kFixedSize > block_start + block.size()) &&
        at < size) {
      block_start = at;
      if (!ReadUpTo(archive, at, std::max(want, kChunkSize), size, &block,
                    why)) {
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
    const std::size_t header_size = CentralHeader::EncodedSizeOf(rest);
    if (rest.size() < header_size && block_start + block.size() < size) {
      want = header_size;  // read again from this header on, whole
      block.clear();
      continue;
    }
    if (DiskOfEntry(rest.substr(0, header_size)) != 0) {
      *other_disk = true;
      return true;
    }
    at += header_size;
  }
}

// What the zip64 records before an end record say of disks.
struct Zip64End {
  bool other_disk = false;  // a disk but the first, or a count but one
  bool found = false;       // a zip64 end record where the locator says
  std::uint64_t directory_offset = 0;
};

// Reads the zip64 end locator that `locator` holds, where it is one, and the
// zip64 end record it points at: the count of disks, the disk of that
// record, the disk it puts the directory on, and where the directory is.
bool ReadZip64End(ByteSource* archive, std::string_view locator, Zip64End* end,
                  std::string* why) {
  if (Fixed32At(locator, 0) != kZip64LocatorSignature) {
    return true;
  }
  end->other_disk = Fixed32At(locator, kZip64LocatorDisksAt) != 1 ||
                    Fixed32At(locator, kZip64LocatorEndDiskAt) != 0;
  std::string record;
  if (!ReadUpTo(archive, Fixed64At(locator, kZip64LocatorEndOffsetAt),
                kZip64EndSize, archive->Size(), &record, why)) {
    return false;
  }
  if (record.size() < kZip64EndSize ||
      Fixed32At(record, 0) != kZip64EndSignature) {
    return true;
  }
  end->found = true;
  end->other_disk = end->other_disk ||
                    Fixed32At(record, kZip64EndDiskAt) != 0 ||
                    Fixed32At(record, kZip64EndDirectoryDiskAt) != 0;
  end->directory_offset = Fixed64At(record, kZip64EndDirectoryOffsetAt);
  return true;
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
    const std::string_view record = std::string_view(tail).substr(pos);
    if (record.size() < EndRecord::kFixedSize ||
        Fixed32At(record, 0) != kEndRecordSignature) {
      continue;
    }
    const std::uint16_t disk = Fixed16At(record, EndRecord::kDiskAt);
    const std::uint16_t directory_disk =
        Fixed16At(record, EndRecord::kDirectoryDiskAt);
    const std::size_t comment_length =
        Fixed16At(record, EndRecord::kCommentLengthAt);
    const bool reaches_end =
        record.size() == EndRecord::kFixedSize + comment_length;
    if (!last && !reaches_end) {
      continue;
    }
    last = false;
    Zip64End zip64;
    if (pos >= kZip64LocatorSize &&
        !ReadZip64End(archive,
                      std::string_view(tail).substr(pos - kZip64LocatorSize,
                                                    kZip64LocatorSize),
                      &zip64, why)) {
      return false;
    }
    if (disk != 0 || directory_disk != 0 || zip64.other_disk) {
      *split = true;
      return true;
    }
    std::vector<std::uint64_t> starts = {
        Fixed32At(record, EndRecord::kDirectoryOffsetAt)};
    if (zip64.found && zip64.directory_offset != starts[0]) {
      starts.push_back(zip64.directory_offset);
    }
    for (const std::uint64_t start : starts) {
      if (!DirectoryNamesAnotherDisk(archive, start, split, why)) {
        return false;
      }
      if (*split) {
        return true;
      }
    }
  }
  return true;
}
