// Recognising what zip takes for a part of a split archive: its search for
// the end record and for the central headers.
#include "zip_split_archive.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "zip_directory.h"
#include "zip_format.h"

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
    const std::uint16_t disk = Fixed16At(rest, CentralHeader::kDiskStartAt);
    if (disk != 0 && disk != 0xFFFF) {
      *other_disk = true;
      return true;
    }
    at += CentralHeader::EncodedSizeOf(rest);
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
    std::uint32_t disks = 1;
    if (pos >= kZip64LocatorSize) {
      const std::string_view locator =
          std::string_view(tail).substr(pos - kZip64LocatorSize);
      if (Fixed32At(locator, 0) == kZip64LocatorSignature) {
        disks = Fixed32At(locator, kZip64LocatorDisksAt);
      }
    }
    if (disk != 0 || directory_disk != 0 || disks != 1) {
      *split = true;
      return true;
    }
    if (!DirectoryNamesAnotherDisk(
            archive, Fixed32At(record, EndRecord::kDirectoryOffsetAt), split,
            why)) {
      return false;
    }
    if (*split) {
      return true;
    }
  }
  return true;
}
