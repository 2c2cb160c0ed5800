#pragma once

// The helpers of the zip container's tests (zip_format_test.cpp,
// zip_reader_test.cpp, zip_writer_test.cpp): inputs, hand-made archives,
// what the reader and the writer make of an archive, and Info-ZIP zip. The
// records are decoded by the tests' own reader (zip_test_reader.h), field by
// field, and the data is inflated with zlib, so nothing is taken from the
// packer's own reading.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "test_support.h"
#include "zip_memory.h"
#include "zip_reader.h"
#include "zip_test_reader.h"
#include "zip_writer.h"

namespace zip_cases {

// Little-endian fields, read and written by the tests' own reader.

using zip_test::Get16;
using zip_test::Get32;

using zip_test::Put16;
using zip_test::Put32;

inline void Append16(std::string* bytes, std::uint32_t value) {
  bytes->push_back(static_cast<char>(value & 0xFF));
  bytes->push_back(static_cast<char>(value >> 8 & 0xFF));
}

inline void Append32(std::string* bytes, std::uint32_t value) {
  Append16(bytes, value & 0xFFFF);
  Append16(bytes, value >> 16);
}

inline void Append64(std::string* bytes, std::uint64_t value) {
  Append32(bytes, static_cast<std::uint32_t>(value & 0xFFFFFFFF));
  Append32(bytes, static_cast<std::uint32_t>(value >> 32));
}

inline std::uint32_t Size32(const std::string& bytes) {
  return static_cast<std::uint32_t>(bytes.size());
}

// zlib, as the zip format uses it.

using zip_test::Crc32;
using zip_test::RawInflate;

// The records, decoded by the tests' own reader.

using zip_test::CentralRecord;
using zip_test::Decoded;
using zip_test::ExtraIds;
using zip_test::kCentralSignature;
using zip_test::kDescriptorFlag;
inline constexpr std::uint16_t kEncryptedFlag = 1 << 0;
using zip_test::kDescriptorSignature;
using zip_test::kEndSignature;
using zip_test::kLocalSignature;
using zip_test::kUtf8Flag;
using zip_test::LocalRecord;

inline ::testing::AssertionResult DecodeByHand(const std::string& zip,
                                               Decoded* out) {
  std::string why;
  if (!zip_test::Decode(zip, out, &why)) {
    return ::testing::AssertionFailure() << why;
  }
  return ::testing::AssertionSuccess();
}

// An entry's bytes as ReadZipArchive places them, inflated where deflated.
inline std::string Contents(const std::string& zip, const ZipEntryInfo& entry) {
  std::string stored = zip.substr(entry.data_offset, entry.compressed_size);
  if (entry.method == 0) {
    return stored;
  }
  std::string plain;
  if (entry.method != 8 ||
      !RawInflate(stored, entry.uncompressed_size, &plain)) {
    return "<cannot inflate \"" + entry.name + "\">";
  }
  return plain;
}

// The entry's local bytes: header, name, extra field, data and descriptor.
inline std::string LocalBytes(const std::string& zip,
                              const ZipEntryInfo& entry) {
  return zip.substr(entry.local_header_offset,
                    entry.end_offset - entry.local_header_offset);
}

// The local header and central directory header of the entry whose local
// header is at `offset` in `zip`, decoded by hand.
inline ::testing::AssertionResult HeadersAt(const std::string& zip,
                                            std::size_t offset,
                                            LocalRecord* local,
                                            CentralRecord* central) {
  Decoded d;
  const ::testing::AssertionResult decoded = DecodeByHand(zip, &d);
  if (!decoded) {
    return decoded;
  }
  for (std::size_t i = 0; i < d.local.size(); ++i) {
    if (d.local[i].offset == offset) {
      *local = d.local[i];
      *central = d.central[i];
      return ::testing::AssertionSuccess();
    }
  }
  return ::testing::AssertionFailure() << "no entry at " << offset;
}

// A kept entry, as zip keeps one: its data unchanged, its local header
// rewritten as the central directory gives the entry, with CRC and sizes
// and without flag bit 3 or a data descriptor after the data. An entry whose
// local header agreed with its central header keeps its local bytes, and so
// does an encrypted one (flag bit 0), flag bit 3 and data descriptor too.
inline void ExpectKept(const std::string& old_zip,
                       const ZipEntryInfo& old_entry,
                       const std::string& new_zip,
                       const ZipEntryInfo& new_entry) {
  EXPECT_EQ(old_zip.substr(old_entry.data_offset, old_entry.compressed_size),
            new_zip.substr(new_entry.data_offset, new_entry.compressed_size));
  EXPECT_EQ(old_entry.crc32, new_entry.crc32);
  EXPECT_EQ(old_entry.compressed_size, new_entry.compressed_size);
  EXPECT_EQ(old_entry.uncompressed_size, new_entry.uncompressed_size);
  if ((old_entry.flags & kEncryptedFlag) != 0) {
    EXPECT_EQ(old_entry.flags, new_entry.flags);
    EXPECT_EQ(LocalBytes(old_zip, old_entry), LocalBytes(new_zip, new_entry));
    return;
  }
  EXPECT_EQ(0, new_entry.flags & kDescriptorFlag);
  EXPECT_EQ(old_entry.flags & ~kDescriptorFlag, new_entry.flags);
  EXPECT_EQ(new_entry.data_offset + new_entry.compressed_size,
            new_entry.end_offset);
  LocalRecord l;
  CentralRecord c;
  ASSERT_TRUE(HeadersAt(new_zip, new_entry.local_header_offset, &l, &c));
  EXPECT_EQ(c.name, l.name);
  EXPECT_EQ(c.flags, l.flags);
  EXPECT_EQ(c.method, l.method);
  EXPECT_EQ(c.crc, l.crc);
  EXPECT_EQ(c.compressed_size, l.compressed_size);
  EXPECT_EQ(c.uncompressed_size, l.uncompressed_size);
  LocalRecord old_l;
  CentralRecord old_c;
  ASSERT_TRUE(
      HeadersAt(old_zip, old_entry.local_header_offset, &old_l, &old_c));
  if (old_l.flags == old_c.flags && (old_c.flags & kDescriptorFlag) == 0 &&
      old_l.method == old_c.method && old_l.crc == old_c.crc &&
      old_l.compressed_size == old_c.compressed_size &&
      old_l.uncompressed_size == old_c.uncompressed_size) {
    EXPECT_EQ(LocalBytes(old_zip, old_entry), LocalBytes(new_zip, new_entry));
  } else {
    // The old local header's other fields and its extra field stay.
    EXPECT_EQ(old_l.version_needed, l.version_needed);
    EXPECT_EQ(old_l.time, l.time);
    EXPECT_EQ(old_l.date, l.date);
    EXPECT_EQ(old_l.extra, l.extra);
  }
}

inline std::vector<std::string> Names(const ZipArchiveInfo& info) {
  std::vector<std::string> names;
  for (const ZipEntryInfo& entry : info.entries) {
    names.push_back(entry.name);
  }
  return names;
}

inline const ZipEntryInfo* Find(const ZipArchiveInfo& info,
                                const std::string& name) {
  for (const ZipEntryInfo& entry : info.entries) {
    if (entry.name == name) {
      return &entry;
    }
  }
  return nullptr;
}

// Inputs.

inline std::uint16_t DosDate(int year, int month, int day) {
  return static_cast<std::uint16_t>((year - 1980) << 9 | month << 5 | day);
}

inline std::uint16_t DosTime(int hour, int minute, int second) {
  return static_cast<std::uint16_t>(hour << 11 | minute << 5 | second / 2);
}

inline DataInput File(const std::string& name, const std::string& data) {
  DataInput input;
  input.name = name;
  input.data = data;
  input.version_made_by = 0x031E;          // Unix, 3.0
  input.external_attributes = 0x81A40000;  // -rw-r--r--
  input.dos_date = DosDate(2024, 3, 15);
  input.dos_time = DosTime(13, 45, 30);
  return input;
}

inline DataInput Directory(const std::string& name) {
  DataInput input = File(name, "");
  input.external_attributes = 0x41ED0010;  // drwxr-xr-x, and the DOS bit
  return input;
}

// Text that deflate makes much smaller, with CR LF line ends as the script.
inline std::string CompressibleText(const std::string& tag) {
  std::string text;
  for (int line = 1; line <= 60; ++line) {
    text += "\tlevel.player giveWeapon(\"" + tag + "\"); // line " +
            std::to_string(line) + "\r\n";
  }
  return text;
}

// Bytes deflate cannot make smaller: the same on every platform.
inline std::string RandomBytes(std::size_t size, std::uint32_t seed) {
  std::mt19937 engine(seed);
  std::string bytes;
  for (std::size_t i = 0; i < size; ++i) {
    bytes.push_back(static_cast<char>(engine() & 0xFF));
  }
  return bytes;
}

// A directory, a text, a random blob and an empty file, each with its own
// date, time and attributes so that a mix-up shows.
inline std::vector<DataInput> SampleInputs() {
  std::vector<DataInput> inputs;
  inputs.push_back(Directory("maps/"));
  inputs.push_back(File("maps/_loadout.gsc", CompressibleText("m1garand")));
  inputs.back().dos_date = DosDate(2001, 12, 31);
  inputs.back().dos_time = DosTime(23, 59, 58);
  inputs.push_back(File("maps/noise.bin", RandomBytes(1500, 20240315)));
  inputs.back().version_made_by = 0x0014;    // MS-DOS, 2.0
  inputs.back().external_attributes = 0x20;  // archive bit
  inputs.back().dos_date = DosDate(1980, 1, 1);
  inputs.back().dos_time = 0;
  inputs.push_back(File("maps/empty.txt", ""));
  inputs.back().version_made_by = 0x0A3F;    // NTFS, 6.3
  inputs.back().external_attributes = 0x21;  // read-only, archive
  inputs.back().dos_date = DosDate(2107, 12, 31);
  inputs.back().dos_time = DosTime(0, 0, 2);
  return inputs;
}

// A small archive of the packer's own: "maps/" and "maps/_loadout.gsc".
inline std::string SmallArchive() {
  std::string zip;
  std::string why;
  const std::vector<DataInput> inputs = {
      Directory("maps/"), File("maps/_loadout.gsc", CompressibleText("bar"))};
  EXPECT_TRUE(UpdateZipArchive(nullptr, inputs, &zip, &why)) << why;
  return zip;
}

// Archives written by hand, stored entries only.

struct HandEntry {
  std::string name;
  std::string data;
  bool descriptor = false;  // flag bit 3: CRC and sizes after the data
  bool descriptor_signature = true;
};

inline std::string HandLocal(const HandEntry& entry) {
  const std::uint32_t crc = Crc32(entry.data);
  const std::uint32_t size = Size32(entry.data);
  std::string bytes;
  Append32(&bytes, kLocalSignature);
  Append16(&bytes, 10);
  Append16(&bytes, entry.descriptor ? kDescriptorFlag : 0);
  Append16(&bytes, 0);  // stored
  Append16(&bytes, DosTime(12, 0, 0));
  Append16(&bytes, DosDate(2020, 6, 1));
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

inline std::string HandCentral(const HandEntry& entry,
                               std::size_t local_offset) {
  std::string bytes;
  Append32(&bytes, kCentralSignature);
  Append16(&bytes, 0x031E);
  Append16(&bytes, 10);
  Append16(&bytes, entry.descriptor ? kDescriptorFlag : 0);
  Append16(&bytes, 0);
  Append16(&bytes, DosTime(12, 0, 0));
  Append16(&bytes, DosDate(2020, 6, 1));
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

inline std::string HandEnd(std::size_t entries, std::size_t directory_size,
                           std::size_t directory_offset,
                           const std::string& comment = "") {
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

// The entries' local records back to back, their central directory and the
// end record.
inline std::string HandArchive(const std::vector<HandEntry>& entries,
                               const std::string& comment = "") {
  std::string locals;
  std::string directory;
  for (const HandEntry& entry : entries) {
    directory += HandCentral(entry, locals.size());
    locals += HandLocal(entry);
  }
  return locals + directory +
         HandEnd(entries.size(), directory.size(), locals.size(), comment);
}

// What ReadZipArchive and UpdateZipArchive make of `zip` as an existing
// archive.
struct Verdict {
  bool read = false;
  bool updated = false;
  std::string read_why, update_why, out;
};

inline constexpr char kUntouched[] = "left as it was";

inline Verdict Judge(const std::string& zip) {
  Verdict verdict;
  ZipArchiveInfo info;
  verdict.read = ReadZipArchive(zip, &info, &verdict.read_why);
  verdict.out = kUntouched;
  const std::vector<DataInput> inputs = {Directory("maps/")};
  verdict.updated =
      UpdateZipArchive(&zip, inputs, &verdict.out, &verdict.update_why);
  return verdict;
}

inline void ExpectRefused(const std::string& zip) {
  const Verdict verdict = Judge(zip);
  EXPECT_FALSE(verdict.read);
  EXPECT_NE("", verdict.read_why);
  EXPECT_FALSE(verdict.updated);
  EXPECT_NE("", verdict.update_why);
  EXPECT_EQ(kUntouched, verdict.out);
}

#ifndef _WIN32
// Info-ZIP zip, unzip and Python, where present.

inline bool HaveCommand(const std::string& name) {
  return Shell("command -v " + name + " >/dev/null 2>&1") == 0;
}

// The files zip is given in MakeWithZip, as they are on disk.
inline const std::string kOtherText = CompressibleText("other");
inline const std::string kStaleScript = "stale script\r\n";

// Runs `commands` in the current directory after writing other.txt and
// maps/_loadout.gsc; returns what they leave in arch.zip.
inline std::string MakeWithZip(const std::string& commands) {
  WriteFile("other.txt", kOtherText);
  std::filesystem::create_directory("maps");
  WriteFile("maps/_loadout.gsc", kStaleScript);
  EXPECT_EQ(0, Shell(commands)) << commands;
  return ReadFile("arch.zip");
}
#endif

}  // namespace zip_cases
