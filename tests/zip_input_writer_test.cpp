// One input's extra field, as zip writes it on each platform.
#include "zip_input_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

// zip puts the low 32 bits of a time in the field: 2040 and 2110 as they
// come out, a time before 1970 as its two's complement (seen of zip 3.0 on
// Linux: 0x83AA7E80, 0x0754FD00, 0xED300880).
TEST(ZipTime32, KeepsTheLow32BitsAsZipDoes) {
  EXPECT_EQ(0x5E0BE100u, ZipTime32(1577836800));    // 2020-01-01
  EXPECT_EQ(0x83AA7E80u, ZipTime32(2208988800));    // 2040-01-01
  EXPECT_EQ(0x0754FD00u, ZipTime32(4417977600LL));  // 2110-01-01
  EXPECT_EQ(0xED300880u, ZipTime32(-315619200));    // 1960-01-01
}

TEST(InputExtra, TheTimesAsEachPlatformsZipWritesThem) {
  ZipInput input;
  input.name = "maps/a";
  input.has_unix_times = true;
  input.modified = 0x01020304;
  input.accessed = 0x05060708;
  input.created = 0x090A0B0C;
  // zip on Unix: modification and access time locally, flags 3.
  EXPECT_EQ(std::string("UT\x09\x00\x03\x04\x03\x02\x01\x08\x07\x06\x05", 13),
            InputExtra(input, true, false));
  EXPECT_EQ(std::string("UT\x05\x00\x03\x04\x03\x02\x01", 9),
            InputExtra(input, false, false));
  // zip on Windows: the creation time too, flags 7 in both headers.
  input.has_creation_time = true;
  EXPECT_EQ(std::string("UT\x0d\x00\x07\x04\x03\x02\x01\x08\x07\x06\x05"
                        "\x0c\x0b\x0a\x09",
                        17),
            InputExtra(input, true, false));
  EXPECT_EQ(std::string("UT\x05\x00\x07\x04\x03\x02\x01", 9),
            InputExtra(input, false, false));
}

// The Unicode Path field last, in both headers: always, only where the
// entry replaces one (zip.exe's for an ASCII name), or never.
TEST(InputExtra, TheUnicodePathFieldWhereZipWritesIt) {
  using UnicodePath = ZipInput::UnicodePath;
  ZipInput input;
  input.name = "maps/caf\x82";
  input.unicode_name = "maps/caf\xC3\xA9";
  input.has_unix_times = true;
  const std::string field = std::string("up\x0f\x00\x01", 5) +
                            "\x3e\x12\xbc\x25" +  // CRC-32
                            input.unicode_name;
  ASSERT_EQ(field, UnicodePathExtra(input.name, input.unicode_name));
  struct Row {
    UnicodePath when;
    bool replacing;
    bool written;
  };
  const Row rows[] = {
      {UnicodePath::kAlways, false, true},
      {UnicodePath::kAlways, true, true},
      {UnicodePath::kWhenReplacing, false, false},
      {UnicodePath::kWhenReplacing, true, true},
      {UnicodePath::kNever, true, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.when) * 2 + row.replacing);
    input.unicode_path = row.when;
    for (const bool local : {true, false}) {
      const std::string extra = InputExtra(input, local, row.replacing);
      const std::size_t timestamp = local ? 13 : 9;
      EXPECT_EQ(row.written ? timestamp + field.size() : timestamp,
                extra.size());
      EXPECT_EQ(row.written ? field : "", extra.substr(timestamp));
    }
  }
}
