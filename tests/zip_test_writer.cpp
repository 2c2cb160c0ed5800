// The tests' own zip writer, written apart from the program's.
#include "zip_test_writer.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "zip_test_reader.h"

namespace zip_test {

// Writes the lowest byte first; `at` throws std::out_of_range rather than growing the string, so
// the bytes must already exist.
void PutLittle(std::string* bytes, std::size_t at, std::uint64_t value,
               std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) {
    bytes->at(at + i) = static_cast<char>(value >> (8 * i) & 0xFF);
  }
}

void Put16(std::string* bytes, std::size_t at, std::uint32_t value) {
  PutLittle(bytes, at, value, 2);
}

void Put32(std::string* bytes, std::size_t at, std::uint32_t value) {
  PutLittle(bytes, at, value, 4);
}

namespace {

// Grows the string by `width` zero bytes, then overwrites them in place.
void AppendLittle(std::string* bytes, std::uint64_t value, std::size_t width) {
  bytes->append(width, '\0');
  PutLittle(bytes, bytes->size() - width, value, width);
}

}  // namespace

void Append16(std::string* bytes, std::uint32_t value) {
  AppendLittle(bytes, value, 2);
}

void Append32(std::string* bytes, std::uint32_t value) {
  AppendLittle(bytes, value, 4);
}

void Append64(std::string* bytes, std::uint64_t value) {
  AppendLittle(bytes, value, 8);
}

// Sizes above 32 bits are cut to their low 32 bits.
std::uint32_t Size32(const std::string& bytes) {
  return static_cast<std::uint32_t>(bytes.size());
}

namespace {

constexpr std::uint16_t kTime = DosTime(12, 0, 0);
constexpr std::uint16_t kDate = DosDate(2020, 6, 1);

}  // namespace

// A stored entry with no extra field. With a descriptor, the header's CRC and sizes are zero and
// the real ones follow the data, with or without the descriptor's signature; both sizes are the
// data's length since nothing is compressed.
std::string HandLocal(const HandEntry& entry) {
  const std::uint32_t crc = Crc32(entry.data);
  const std::uint32_t size = Size32(entry.data);
  std::string bytes;
  Append32(&bytes, kLocalSignature);
  Append16(&bytes, 10);
  Append16(&bytes, entry.descriptor ? kDescriptorFlag : 0);
  Append16(&bytes, 0);  // stored
  Append16(&bytes, kTime);
  Append16(&bytes, kDate);
  Append32(&bytes, entry.descriptor ? 0 : crc);
  Append32(&bytes, entry.descriptor ? 0 : size);
  Append32(&bytes, entry.descriptor ? 0 : size);
  Append16(&bytes, Size32(entry.name));
  Append16(&bytes, 0);
  bytes += entry.name + entry.data;
  if (entry.descriptor) {
    if (entry.descriptor_signature) {
      Append32(&bytes, kDescriptorSignature);
    }
    Append32(&bytes, crc);
    Append32(&bytes, size);
    Append32(&bytes, size);
  }
  return bytes;
}

// Always the real CRC and sizes, even where the local header defers them to a descriptor; the
// descriptor flag is set only where both the entry and `central_flags_descriptor` ask for it. The
// header is 46 bytes plus the name.
std::string HandCentral(const HandEntry& entry, std::size_t local_offset) {
  const bool flagged = entry.descriptor && entry.central_flags_descriptor;
  std::string bytes;
  Append32(&bytes, kCentralSignature);
  Append16(&bytes, 0x031E);
  Append16(&bytes, 10);
  Append16(&bytes, flagged ? kDescriptorFlag : 0);
  Append16(&bytes, 0);
  Append16(&bytes, kTime);
  Append16(&bytes, kDate);
  Append32(&bytes, Crc32(entry.data));
  Append32(&bytes, Size32(entry.data));
  Append32(&bytes, Size32(entry.data));
  Append16(&bytes, Size32(entry.name));
  Append16(&bytes, 0);  // extra field
  Append16(&bytes, 0);  // comment
  Append16(&bytes, 0);  // disk
  Append16(&bytes, 0);  // internal attributes
  Append32(&bytes, 0x81A40000);
  Append32(&bytes, static_cast<std::uint32_t>(local_offset));
  bytes += entry.name;
  return bytes;
}

// Both disk numbers are 0, and the same count is written for this disk and in all.
std::string HandEnd(std::size_t entries, std::size_t directory_size,
                    std::size_t directory_offset, const std::string& comment) {
  std::string bytes;
  Append32(&bytes, kEndSignature);
  Append16(&bytes, 0);
  Append16(&bytes, 0);
  Append16(&bytes, static_cast<std::uint32_t>(entries));
  Append16(&bytes, static_cast<std::uint32_t>(entries));
  Append32(&bytes, static_cast<std::uint32_t>(directory_size));
  Append32(&bytes, static_cast<std::uint32_t>(directory_offset));
  Append16(&bytes, Size32(comment));
  return bytes + comment;
}

std::string HandArchive(const std::vector<HandEntry>& entries,
                        const std::string& comment) {
  std::string locals;
  std::string directory;
  for (const HandEntry& entry : entries) {
    // Each central header gets the length of the local headers so far, which is where its own
    // local header begins.
    directory += HandCentral(entry, locals.size());
    locals += HandLocal(entry);
  }
  return locals + directory +
         HandEnd(entries.size(), directory.size(), locals.size(), comment);
}

std::string HandArchiveWithAHeaderInAName(std::uint32_t disk,
                                          std::size_t before, bool into_name) {
  // A complete central header of an empty entry, its disk field (offset 34) set to `disk`, carried
  // inside another entry's name.
  std::string planted = HandCentral({"x.txt", ""}, 0);
  Put16(&planted, 34, disk);
  const HandEntry entry{std::string(before + 1, 'n') + planted, "hello\n"};
  const std::string local = HandLocal(entry);
  const std::string directory = HandCentral(entry, 0);
  // The central header's fixed part and the name's first byte.
  const std::size_t in_name = local.size() + 46 + 1;
  // With `into_name` the end record's offset lands `before` bytes ahead of the planted header, and
  // the size is cut by 47 so offset plus size still reaches the end record: for a local part of L
  // bytes and a directory of D, L+47 plus D-47 is L+D.
  return local + directory +
         HandEnd(1, into_name ? directory.size() - 47 : directory.size(),
                 into_name ? in_name : local.size());
}

std::string HandArchiveNamingDisks(const HandDisks& disks) {
  std::string planted = HandCentral({"x.txt", ""}, 0);
  // Marks the planted header's disk as 1.
  Put16(&planted, 34, 1);
  std::string locals;
  std::string directory;
  if (disks.name_before != 0) {
    const HandEntry before{std::string(disks.name_before, 'b'), ""};
    directory = HandCentral(before, 0);
    locals = HandLocal(before);
  }
  const HandEntry entry{disks.zip64_offset_into_name ? "n" + planted : "a.txt",
                        "hello\n"};
  std::string central = HandCentral(entry, locals.size());
  if (disks.extra_disk_given) {
    // Disk marked all ones, so the true disk has to come from the zip64 extra field.
    Put16(&central, 34, 0xFFFF);
    std::string extra;
    if (disks.size_first) {
      Put32(&central, 24, 0xFFFFFFFF);
      Append64(&extra, entry.data.size());
    }
    if (disks.compressed_first) {
      Put32(&central, 20, 0xFFFFFFFF);
      Append64(&extra, entry.data.size());
    }
    if (disks.offset_first) {
      Put32(&central, 42, 0xFFFFFFFF);
      Append64(&extra, locals.size());
    }
    Append32(&extra, disks.extra_disk);
    // The extra field's length counts its 4-byte block header as well as the values.
    Put16(&central, 30, 4 + Size32(extra));
    Append16(&central, 1);
    Append16(&central, Size32(extra));
    central += extra;
  }
  locals += HandLocal(entry);
  // The entry's central header's fixed part and its name's first byte.
  const std::size_t in_name = locals.size() + directory.size() + 46 + 1;
  directory += central;
  std::string zip64;
  if (disks.zip64_records) {
    const bool into = disks.zip64_offset_into_name;
    Append32(&zip64, 0x06064b50);
    // The bytes that follow this field: 2+2+4+4+8+8+8+8 gives 44.
    Append64(&zip64, 44);
    Append16(&zip64, 45);
    Append16(&zip64, 45);
    Append32(&zip64, disks.zip64_end_disk);
    Append32(&zip64, disks.zip64_directory_disk);
    Append64(&zip64, 1);
    Append64(&zip64, 1);
    // Offset plus size still lands at the end of the directory, where the zip64 end record begins.
    Append64(&zip64, into ? locals.size() + directory.size() - in_name
                          : directory.size());
    Append64(&zip64, into ? in_name : locals.size());
    Append32(&zip64, 0x07064b50);
    Append32(&zip64, disks.locator_end_disk);
    // The zip64 end record sits right after the directory, so the locator points there.
    Append64(&zip64, locals.size() + directory.size());
    Append32(&zip64, disks.locator_disks);
  }
  const std::size_t entries = disks.name_before != 0 ? 2 : 1;
  return locals + directory + zip64 +
         HandEnd(entries, directory.size(), locals.size());
}

std::string HandArchiveOfMany(std::size_t count,
                              const std::vector<HandEntry>& last) {
  std::vector<HandEntry> entries;
  entries.reserve(count + last.size());
  for (std::size_t i = 0; i < count; ++i) {
    std::string name = "d/00000/";
    // Writes the digits of `i` from position 6 back to 2, so entry 42 is named "d/00042/".
    for (std::size_t at = 6, n = i; at > 1; --at, n /= 10) {
      name[at] = static_cast<char>('0' + n % 10);
    }
    entries.push_back({name, ""});
  }
  entries.insert(entries.end(), last.begin(), last.end());
  return HandArchive(entries);
}

std::string WithEndCounts(std::string zip, std::uint16_t on_disk,
                          std::uint16_t in_all) {
  // Uses the last end signature in the archive; offsets 8 and 10 are the counts on this disk and
  // in all.
  const std::size_t end = zip.rfind(std::string("PK\5\6", 4));
  Put16(&zip, end + 8, on_disk);
  Put16(&zip, end + 10, in_all);
  return zip;
}

std::string WithGapBeforeEnd(std::string zip, const std::string& gap) {
  // The gap goes before the last end signature, while the end record's offset and size are left as
  // they were.
  return zip.insert(zip.rfind(std::string("PK\5\6", 4)), gap);
}

}  // namespace zip_test
