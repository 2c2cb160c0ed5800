#pragma once

// The tests' own zip writer: little-endian fields written into bytes, MS-DOS
// dates and times, and archives of stored entries built record by record.
// Like the tests' own reader (zip_test_reader.h) it shares no code with the
// program's zip container, so the archives it builds are not shaped by what
// the program expects.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zip_test {

// Overwrites the little-endian field of `width` (at most 8) bytes at `at`.
void PutLittle(std::string* bytes, std::size_t at, std::uint64_t value,
               std::size_t width);
// The same for the fields of 2 and 4 bytes, to damage or edit an archive.
void Put16(std::string* bytes, std::size_t at, std::uint32_t value);
void Put32(std::string* bytes, std::size_t at, std::uint32_t value);
// Appends the field to the bytes.
void Append16(std::string* bytes, std::uint32_t value);
void Append32(std::string* bytes, std::uint32_t value);
void Append64(std::string* bytes, std::uint64_t value);

// The size of a piece of an archive as a 32-bit field.
std::uint32_t Size32(const std::string& bytes);

// The MS-DOS date and time fields of a calendar date and a time of day.
constexpr std::uint16_t DosDate(int year, int month, int day) {
  return static_cast<std::uint16_t>((year - 1980) << 9 | month << 5 | day);
}
constexpr std::uint16_t DosTime(int hour, int minute, int second) {
  return static_cast<std::uint16_t>(hour << 11 | minute << 5 | second / 2);
}

// One stored entry of a hand-built archive, dated 2020-06-01 12:00, mode
// -rw-r--r--, made by Unix zip 3.0.
struct HandEntry {
  std::string name;
  std::string data;
  bool descriptor = false;  // flag bit 3: CRC and sizes after the data
  bool descriptor_signature = true;
  // With `descriptor`: whether the central header flags bit 3 too; an entry
  // whose central header does not has the real CRC and sizes there alone.
  bool central_flags_descriptor = true;
};

// The entry's local header, name, data and data descriptor.
std::string HandLocal(const HandEntry& entry);
// The entry's central directory header, pointing at `local_offset`.
std::string HandCentral(const HandEntry& entry, std::size_t local_offset);
// An end record of one disk.
std::string HandEnd(std::size_t entries, std::size_t directory_size,
                    std::size_t directory_offset,
                    const std::string& comment = "");
// The entries' local records back to back, their central directory and the
// end record.
std::string HandArchive(const std::vector<HandEntry>& entries,
                        const std::string& comment = "");

// An archive whose end record names disk 0 and whose one entry's name holds,
// after `before` bytes of its own, the central header of an entry on disk
// `disk`. Where `into_name`, the end record's directory offset points into
// the name, `before` bytes ahead of that header, as zip takes it at face
// value; otherwise at the real directory.
std::string HandArchiveWithAHeaderInAName(std::uint32_t disk,
                                          std::size_t before, bool into_name);

// The disk numbers of a hand-built archive of one entry ("a.txt", or a name
// holding the central header of an entry on disk 1), each field as given.
struct HandDisks {
  // A zip64 end record and its locator before the end record, with these
  // disks and counts.
  bool zip64_records = false;
  std::uint32_t zip64_end_disk = 0;        // the zip64 end record's own disk
  std::uint32_t zip64_directory_disk = 0;  // the disk of its directory
  std::uint32_t locator_end_disk = 0;      // the disk of the zip64 end record
  std::uint32_t locator_disks = 1;         // the count of disks
  // The zip64 end record's directory offset points into the entry's name,
  // at a central header of an entry on disk 1; the end record's offset at
  // the real directory.
  bool zip64_offset_into_name = false;
  // The central header gives disk 0xFFFF and its zip64 extra field
  // `extra_disk`, after, in zip's order, an 8-byte size where `size_first`,
  // an 8-byte compressed size where `compressed_first` and an 8-byte
  // local-header offset where `offset_first` (each such field of the
  // header then all ones).
  bool extra_disk_given = false;
  bool size_first = false;
  bool compressed_first = false;
  bool offset_first = false;
  std::uint32_t extra_disk = 0;
  // Bytes of a name of an entry before this one (none where 0), to move
  // its central header where a block of the directory ends.
  std::size_t name_before = 0;
};
std::string HandArchiveNamingDisks(const HandDisks& disks);

// An archive of `count` empty entries "d/00000/", "d/00001/", ... and then
// `last`, as zip lists a directory it has packed.
std::string HandArchiveOfMany(std::size_t count,
                              const std::vector<HandEntry>& last = {});

// `zip` with its last end record counting `on_disk` entries on this disk
// and `in_all` in all.
std::string WithEndCounts(std::string zip, std::uint16_t on_disk,
                          std::uint16_t in_all);

// `zip` with `gap` between its central directory and its last end record.
std::string WithGapBeforeEnd(std::string zip, const std::string& gap);

}  // namespace zip_test
