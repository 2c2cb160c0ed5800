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

TEST(IsNonAsciiUtf8, MarksOnlyNonAsciiNamesAsUtf8) {
  const std::vector<DataInput> inputs = {File("maps/caf\xC3\xA9.gsc", "x"),
                                         File("maps/plain.gsc", "y")};
  std::string zip;
  std::string why;
  ASSERT_TRUE(UpdateZipArchive(nullptr, inputs, &zip, &why)) << why;
  Decoded d;
  ASSERT_TRUE(DecodeByHand(zip, &d));
  ASSERT_EQ(2u, d.central.size());
  EXPECT_EQ(inputs[0].name, d.central[0].name);
  EXPECT_EQ(kUtf8Flag, d.central[0].flags & kUtf8Flag);
  EXPECT_EQ(kUtf8Flag, d.local[0].flags & kUtf8Flag);
  EXPECT_EQ(0, d.central[1].flags & kUtf8Flag);
  EXPECT_EQ(0, d.local[1].flags & kUtf8Flag);
}

TEST(IsNonAsciiUtf8, MarksOnlyWellFormedUtf8NamesAsUtf8) {
  struct Row {
    const char* what;
    std::string name;
    bool utf8;
  };
  const Row rows[] = {
      {"ASCII", "maps/plain.gsc", false},
      {"two-byte UTF-8", "maps/caf\xC3\xA9.gsc", true},
      {"three-byte UTF-8", "maps/\xE2\x82\xAC.gsc", true},
      {"four-byte UTF-8", "maps/\xF0\x9F\x98\x80.gsc", true},
      {"Latin-1", "maps/caf\xE9.gsc", false},
      {"a sequence cut short at the end", "maps/caf\xC3", false},
      {"a continuation byte alone", "maps/\x80.gsc", false},
      {"an overlong '/'", "maps/\xC0\xAF.gsc", false},
      {"a surrogate", "maps/\xED\xA0\x80.gsc", false},
      {"the last before the surrogates", "maps/\xED\x9F\xBF.gsc", true},
      {"an overlong three-byte form", "maps/\xE0\x9F\xBF.gsc", false},
      {"the first three-byte form", "maps/\xE0\xA0\x80.gsc", true},
      {"an overlong four-byte form", "maps/\xF0\x8F\xBF\xBF.gsc", false},
      {"U+10FFFF", "maps/\xF4\x8F\xBF\xBF.gsc", true},
      {"past U+10FFFF", "maps/\xF4\x90\x80\x80.gsc", false},
      {"a lead byte past U+10FFFF", "maps/\xF5\x80\x80\x80.gsc", false},
      {"a three-byte form cut short", "maps/\xE2\x82.gsc", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::string zip;
    std::string why;
    ASSERT_TRUE(UpdateZipArchive(nullptr, {File(row.name, "x")}, &zip, &why))
        << why;
    Decoded d;
    ASSERT_TRUE(DecodeByHand(zip, &d));
    ASSERT_EQ(1u, d.central.size());
    EXPECT_EQ(row.name, d.central[0].name);
    EXPECT_EQ(row.name, d.local[0].name);
    const std::uint16_t flag = row.utf8 ? kUtf8Flag : 0;
    EXPECT_EQ(flag, d.central[0].flags & kUtf8Flag);
    EXPECT_EQ(flag, d.local[0].flags & kUtf8Flag);
    // The tests' own rule, which the packer's tests predict the flag by,
    // is the program's.
    EXPECT_EQ(row.utf8, zip_test::IsNonAsciiUtf8(row.name));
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
