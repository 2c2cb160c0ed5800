// The look at the archive zip updates, before zip runs and after it: the
// central directory read once each time, the entries outside maps/ held
// compactly and compared by name, CRC-32 and sizes.
#include "archive_check.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

void EntryList::Add(std::string_view name, std::uint32_t crc32,
                    std::uint32_t compressed_size,
                    std::uint32_t uncompressed_size) {
  Entry entry;
  // Names come from one central directory, whose size fits 32 bits.
  entry.name_at = static_cast<std::uint32_t>(names_.size());
  entry.name_size = static_cast<std::uint32_t>(name.size());
  entry.crc32 = crc32;
  entry.compressed_size = compressed_size;
  entry.uncompressed_size = uncompressed_size;
  names_.append(name);
  entries_.push_back(entry);
}

// FNV-1a of the name, then the CRC-32 and sizes mixed in: equal entries
// have equal keys; unequal ones almost never do, and are compared whole.
std::uint64_t EntryList::KeyOf(const Entry& entry) const {
  std::uint64_t key = 0xcbf29ce484222325u;
  for (const char c : NameOf(entry)) {
    key = (key ^ static_cast<unsigned char>(c)) * 0x100000001b3u;
  }
  for (const std::uint64_t field :
       {std::uint64_t{entry.crc32},
        std::uint64_t{entry.compressed_size} << 32 | entry.uncompressed_size}) {
    key ^= field + 0x9e3779b97f4a7c15u + (key << 6) + (key >> 2);
  }
  return key;
}

bool EntryList::Same(const Entry& entry, const EntryList& other,
                     const Entry& other_entry) const {
  return entry.crc32 == other_entry.crc32 &&
         entry.compressed_size == other_entry.compressed_size &&
         entry.uncompressed_size == other_entry.uncompressed_size &&
         NameOf(entry) == other.NameOf(other_entry);
}

std::size_t EntryList::CountMissingFrom(const EntryList& now, std::size_t named,
                                        std::vector<std::string>* names) const {
  // Each entry of `now` by key, made the first time the orders part.
  std::vector<std::pair<std::uint64_t, std::size_t>> index;
  std::size_t next = 0;  // where in `now` the entry that follows should be
  std::size_t missing = 0;
  for (const Entry& entry : entries_) {
    if (next < now.entries_.size() && Same(entry, now, now.entries_[next])) {
      ++next;
      continue;
    }
    if (index.empty() && !now.entries_.empty()) {
      index.reserve(now.entries_.size());
      for (std::size_t i = 0; i < now.entries_.size(); ++i) {
        index.emplace_back(now.KeyOf(now.entries_[i]), i);
      }
      std::sort(index.begin(), index.end());
    }
    const std::uint64_t key = KeyOf(entry);
    auto it = std::lower_bound(index.begin(), index.end(),
                               std::make_pair(key, std::size_t{0}));
    bool found = false;
    for (; it != index.end() && it->first == key && !found; ++it) {
      found = Same(entry, now, now.entries_[it->second]);
      if (found) {
        next = it->second + 1;  // the entries after it are looked for there
      }
    }
    if (!found && missing++ < named) {
      names->emplace_back(NameOf(entry));
    }
  }
  return missing;
}

bool IsOutsideMaps(std::string_view name) {
  const std::string_view maps = kStagingDirectory;
  return name.size() <= maps.size() || name[maps.size()] != '/' ||
         name.compare(0, maps.size(), maps) != 0;
}

namespace {

// Room for as many entries as the directory `info` lists, at most as many
// as its size can hold, and for their names, which take what is left of it
// at most: made before the first is added, so that neither is copied as it
// grows. What is made room for and not used is never touched.
void ReserveFor(const ZipArchiveInfo& info, EntryList* list) {
  if (list->size() == 0) {
    const std::size_t entries =
        std::min<std::size_t>(info.entry_count, info.central_directory_size /
                                                    CentralHeader::kFixedSize);
    list->Reserve(entries, info.central_directory_size -
                               entries * CentralHeader::kFixedSize);
  }
}

}  // namespace

bool ReadOtherEntries(ByteSource* archive, EntryList* other, std::string* why) {
  ZipArchiveInfo info;
  return WalkZipDirectory(
      archive, SmallZip64::kReadAsPlain, &info,
      [other, &info](const CentralHeader& header, std::uint64_t /*at*/,
                     std::string* /*why*/) {
        ReserveFor(info, other);
        if (IsOutsideMaps(header.name)) {
          other->Add(header.name, header.crc32, header.compressed_size,
                     header.uncompressed_size);
        }
        return true;
      },
      why);
}

bool ArchiveContentChecksum(ByteSource* archive, std::uint32_t* checksum,
                            std::string* why) {
  constexpr std::uint64_t kTailLooked = std::uint64_t{128} * 1024;
  const std::uint64_t size = archive->Size();
  // Where the directory begins: the walk is stopped at its first header.
  ZipArchiveInfo info;
  bool found = false;
  std::string ignored;
  const bool walked = WalkZipDirectory(
      archive, SmallZip64::kReadAsPlain, &info,
      [&found](const CentralHeader& /*header*/, std::uint64_t /*at*/,
               std::string* /*why*/) {
        found = true;
        return false;
      },
      &ignored);
  std::uint64_t from = size > kTailLooked ? size - kTailLooked : 0;
  if (walked || found) {
    from = std::min<std::uint64_t>(from, info.central_directory_offset);
  }
  uLong crc = crc32(0L, Z_NULL, 0);
  std::string piece;
  for (std::uint64_t at = from; at < size; at += piece.size()) {
    piece.resize(static_cast<std::size_t>(
        std::min<std::uint64_t>(kChunkSize, size - at)));
    if (!archive->ReadAt(at, piece.size(), piece.data(), why)) {
      return false;
    }
    crc = crc32(crc, reinterpret_cast<const Bytef*>(piece.data()),
                static_cast<uInt>(piece.size()));
  }
  *checksum = static_cast<std::uint32_t>(crc);
  return true;
}

bool ArchiveHoldsScript(ByteSource* archive, const std::string& name,
                        const ScriptWritten& script, EntryList* other,
                        ArchiveRead* read, std::string* why) {
  *read = ArchiveRead::kNot;
  ZipArchiveInfo info;
  ZipEntryInfo found;
  bool holds = false;
  std::size_t named = 0;  // entries of that name
  const auto look = [&](const CentralHeader& header, std::uint64_t at,
                        std::string* /*why*/) {
    ReserveFor(info, other);
    if (header.name == name) {
      ++named;
    }
    if (!holds && header.name == name && header.crc32 == script.crc32 &&
        header.uncompressed_size == script.size) {
      holds = true;
      found = EntryFromCentralHeader(header, at);
    }
    if (IsOutsideMaps(header.name)) {
      other->Add(header.name, header.crc32, header.compressed_size,
                 header.uncompressed_size);
    }
    return true;
  };
  std::string reason;
  if (!WalkZipDirectory(archive, SmallZip64::kRefuse, &info, look, &reason)) {
    *why = "the archive cannot be read: " + reason;
    *read = IsZip64Archive(archive) ? ArchiveRead::kZip64 : ArchiveRead::kNot;
    return false;
  }
  if (named > 1) {
    // Readers part on which one they take: some the first, some the last.
    *read = ArchiveRead::kWhole;
    *why = "the archive holds " + name + " " + std::to_string(named) + " times";
    return false;
  }
  if (holds && !LocateZipEntry(archive, info, &found, &reason)) {
    *why = "the archive cannot be read: " + reason;
    return false;
  }
  *read = ArchiveRead::kWhole;
  if (!holds) {
    *why = "the archive does not hold " + name;
    return false;
  }
  return true;
}
