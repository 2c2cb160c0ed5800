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
            InputExtra(input, true));
  EXPECT_EQ(std::string("UT\x05\x00\x03\x04\x03\x02\x01", 9),
            InputExtra(input, false));
  // zip on Windows: the creation time too, flags 7 in both headers.
  input.has_creation_time = true;
  EXPECT_EQ(std::string("UT\x0d\x00\x07\x04\x03\x02\x01\x08\x07\x06\x05"
                        "\x0c\x0b\x0a\x09",
                        17),
            InputExtra(input, true));
  EXPECT_EQ(std::string("UT\x05\x00\x07\x04\x03\x02\x01", 9),
            InputExtra(input, false));
  // The Unicode Path field last, in both.
  input.name = "maps/caf\x82";
  input.unicode_name = "maps/caf\xC3\xA9";
  const std::string field = InputExtra(input, false);
  EXPECT_EQ(9u + 4 + 5 + input.unicode_name.size(), field.size());
  EXPECT_EQ(std::string("up", 2), field.substr(9, 2));
  EXPECT_EQ(input.unicode_name, field.substr(field.size() - 10));
}
