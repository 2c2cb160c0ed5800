// Tests of the zip format: MS-DOS times, Unix attributes, names marked as
// UTF-8, the fields of a record held as bytes.
#include "zip_format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "test_support.h"
#include "zip_memory.h"
#include "zip_test_reader.h"

using zip_test::Decoded;
using zip_test::kUtf8Flag;

// MS-DOS date and time.

TEST(ToDosDateTime, PacksLocalTimeAndClampsToTheDosRange) {
  struct Row {
    const char* what;
    int year, month, day, hour, minute, second;
    std::uint16_t date, time;
  };
  const Row rows[] = {
      {"an ordinary time", 2024, 3, 15, 13, 45, 30, 0x586F, 0x6DAF},
      {"odd seconds round up", 2024, 3, 15, 13, 45, 31, 0x586F, 0x6DB0},
      {"the last second of a minute", 2024, 3, 15, 13, 45, 59, 0x586F, 0x6DC0},
      {"the last second of an hour", 2024, 3, 15, 13, 59, 59, 0x586F, 0x7000},
      {"the last second of a day", 2024, 3, 15, 23, 59, 59, 0x5870, 0x0000},
      {"the last second of February", 2023, 2, 28, 23, 59, 59, 0x5661, 0x0000},
      {"the last second but one of February in a leap year", 2024, 2, 28, 23,
       59, 59, 0x585D, 0x0000},
      {"the last second of a year", 2023, 12, 31, 23, 59, 59, 0x5821, 0x0000},
      {"a leap second", 2016, 12, 31, 23, 59, 60, 0x4A21, 0x0000},
      {"an even second stays", 2024, 3, 15, 23, 59, 58, 0x586F, 0xBF7D},
      {"the first DOS time", 1980, 1, 1, 0, 0, 0, 0x0021, 0x0000},
      {"1979 gives the first DOS time", 1979, 12, 31, 23, 59, 58, 0x0021,
       0x0000},
      {"the last second of 1979 rounds into 1980", 1979, 12, 31, 23, 59, 59,
       0x0021, 0x0000},
      {"1975 gives the first DOS time", 1975, 6, 1, 12, 0, 1, 0x0021, 0x0000},
      {"1970 gives the first DOS time", 1970, 1, 1, 0, 0, 0, 0x0021, 0x0000},
      {"the last DOS time", 2107, 12, 31, 23, 59, 59, 0xFF9F, 0xBF7D},
      {"2108 gives the last DOS time", 2108, 1, 1, 0, 0, 0, 0xFF9F, 0xBF7D},
      {"2200 gives the last DOS time", 2200, 6, 15, 12, 0, 0, 0xFF9F, 0xBF7D},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::tm local{};
    local.tm_year = row.year - 1900;
    local.tm_mon = row.month - 1;
    local.tm_mday = row.day;
    local.tm_hour = row.hour;
    local.tm_min = row.minute;
    local.tm_sec = row.second;
    std::uint16_t date = 0x1234;
    std::uint16_t time = 0x1234;
    ToDosDateTime(local, &date, &time);
    EXPECT_EQ(row.date, date);
    EXPECT_EQ(row.time, time);
  }
}

// A name from the disk is stored as its bytes and never flagged as UTF-8,
// as zip stores it: zip matches no flagged entry with a file of its name
// when it next updates the archive, and would add a second one.
TEST(ZipInputWriter, StoresNamesAsTheirBytesUnflagged) {
  const std::string names[] = {
      "maps/plain.gsc",
      "maps/caf\xC3\xA9.gsc",       // UTF-8
      "maps/\xF0\x9F\x98\x80.gsc",  // UTF-8 past U+FFFF
      "maps/caf\xE9.gsc",           // Latin-1
      "maps/\xED\xA0\x80.gsc",      // a surrogate: no UTF-8
  };
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    std::string zip;
    std::string why;
    ASSERT_TRUE(UpdateZipArchive(nullptr, {File(name, "x")}, &zip, &why))
        << why;
    Decoded d;
    ASSERT_TRUE(DecodeByHand(zip, &d));
    ASSERT_EQ(1u, d.central.size());
    EXPECT_EQ(name, d.central[0].name);
    EXPECT_EQ(name, d.local[0].name);
    EXPECT_EQ(0, d.central[0].flags);
    EXPECT_EQ(0, d.local[0].flags);
    EXPECT_EQ("", d.central[0].extra);
    EXPECT_EQ("", d.local[0].extra);
  }
}

// The Unicode Path field as zip on Windows writes it, and read back only
// where its CRC-32 is that of the name it stands beside.
TEST(UnicodePathExtra, HoldsTheVersionTheStoredNamesCrcAndTheUtf8Name) {
  // zip.exe's field for "maps/caf\x82.cfg", the OEM form of maps/café.cfg.
  const std::string stored = "maps/caf\x82.cfg";
  const std::string utf8 = "maps/caf\xC3\xA9.cfg";
  const std::string field = UnicodePathExtra(stored, utf8);
  EXPECT_EQ(std::string("up\x13\x00\x01\xcd\x87\x6b\xc7", 9) + utf8, field);
  std::string read;
  EXPECT_TRUE(UnicodePathName(field, stored, &read));
  EXPECT_EQ(utf8, read);
  // After another field, as zip.exe puts it after its time field.
  const std::string timed = std::string("UT\x05\x00\x07\x8f\x38\x1f\x6b", 9);
  read.clear();
  EXPECT_TRUE(UnicodePathName(timed + field, stored, &read));
  EXPECT_EQ(utf8, read);
  struct Row {
    const char* what;
    std::string extra;
  };
  const Row refused[] = {
      {"written for another name", UnicodePathExtra("maps/other", utf8)},
      {"another version", std::string("up\x13\x00\x02", 5) + field.substr(5)},
      {"cut short before its CRC", std::string("up\x03\x00\x01\xcd\x87", 7)},
      {"longer than the extra field", field.substr(0, field.size() - 1)},
      {"none", timed},
  };
  for (const Row& row : refused) {
    SCOPED_TRACE(row.what);
    EXPECT_FALSE(UnicodePathName(row.extra, stored, &read));
  }
}

TEST(UnixExternalAttributes, AddsTheMsDosBitsZipAdds) {
  struct Row {
    std::uint32_t mode, attributes;  // as zip 3.0 wrote them on Linux
  };
  const Row rows[] = {
      {0100644, 0x81A40000},  // -rw-r--r--
      {0100444, 0x81240001},  // -r--r--r--: read-only
      {0100755, 0x81ED0000},  // -rwxr-xr-x
      {0040755, 0x41ED0010},  // drwxr-xr-x: directory
      {0040555, 0x416D0011},  // dr-xr-xr-x
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.mode);
    EXPECT_EQ(row.attributes, UnixExternalAttributes(row.mode));
  }
}

// The offsets the readers and the writer take a field of a record held as
// bytes at are where the records encode those fields.
TEST(Fixed16At, FindsTheFieldsWhereTheRecordsEncodeThem) {
  CentralHeader central;
  central.flags = 0x0808;
  central.disk_start = 0x0102;
  central.local_header_offset = 0x0A0B0C0D;
  central.name = "maps/name.gsc";
  central.extra = std::string(9, 'e');
  central.comment = "a comment";
  std::string bytes;
  central.EncodeTo(&bytes);
  EXPECT_EQ(central.flags, Fixed16At(bytes, CentralHeader::kFlagsAt));
  EXPECT_EQ(central.name.size(),
            Fixed16At(bytes, CentralHeader::kNameLengthAt));
  EXPECT_EQ(central.extra.size(),
            Fixed16At(bytes, CentralHeader::kExtraLengthAt));
  EXPECT_EQ(central.comment.size(),
            Fixed16At(bytes, CentralHeader::kCommentLengthAt));
  EXPECT_EQ(central.disk_start, Fixed16At(bytes, CentralHeader::kDiskStartAt));
  EXPECT_EQ(central.local_header_offset,
            Fixed32At(bytes, CentralHeader::kLocalHeaderOffsetAt));
  EXPECT_EQ(central.EncodedSize(), CentralHeader::EncodedSizeOf(bytes));
  EXPECT_EQ(central.EncodedSize(),
            CentralHeader::EncodedSizeOf(
                std::string_view(bytes).substr(0, CentralHeader::kFixedSize)));

  LocalHeader local;
  local.name = "maps/name.gsc";
  local.extra = std::string(7, 'e');
  bytes.clear();
  local.EncodeTo(&bytes);
  EXPECT_EQ(local.name.size(), Fixed16At(bytes, LocalHeader::kNameLengthAt));
  EXPECT_EQ(local.extra.size(), Fixed16At(bytes, LocalHeader::kExtraLengthAt));
  EXPECT_EQ(local.EncodedSize(), LocalHeader::EncodedSizeOf(bytes));

  EndRecord end;
  end.disk = 3;
  end.directory_disk = 4;
  end.directory_offset = 0x01020304;
  end.comment = "comment";
  bytes.clear();
  end.EncodeTo(&bytes);
  EXPECT_EQ(end.disk, Fixed16At(bytes, EndRecord::kDiskAt));
  EXPECT_EQ(end.directory_disk, Fixed16At(bytes, EndRecord::kDirectoryDiskAt));
  EXPECT_EQ(end.directory_offset,
            Fixed32At(bytes, EndRecord::kDirectoryOffsetAt));
  EXPECT_EQ(end.comment.size(), Fixed16At(bytes, EndRecord::kCommentLengthAt));
}

TEST(Fixed16At, GivesZeroPastTheBytesAndPatchesInPlace) {
  std::string bytes("\x01\x02\x03\x04\x05", 5);
  EXPECT_EQ(0x0201, Fixed16At(bytes, 0));
  EXPECT_EQ(0x0504, Fixed16At(bytes, 3));
  EXPECT_EQ(0, Fixed16At(bytes, 4));
  EXPECT_EQ(0, Fixed16At(bytes, 6));
  EXPECT_EQ(0x05040302u, Fixed32At(bytes, 1));
  EXPECT_EQ(0u, Fixed32At(bytes, 2));
  // A header cut short counts the lengths it does not hold as 0.
  EXPECT_EQ(LocalHeader::kFixedSize, LocalHeader::EncodedSizeOf(bytes));
  PatchFixed16(&bytes, 1, 0xBBAA);
  PatchFixed32(&bytes, 0, 0x44332211);
  EXPECT_EQ(std::string("\x11\x22\x33\x44\x05", 5), bytes);
}
