// Tests of the central directory: read alone, whatever the local headers
// are, and the archives it takes for zip64 ones.
#include "zip_directory.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "test_support.h"
#include "zip_memory.h"
#include "zip_test_reader.h"
#include "zip_test_writer.h"

using zip_test::Append32;
using zip_test::Append64;
using zip_test::Decoded;
using zip_test::HandArchive;
using zip_test::HandEntry;
using zip_test::Put16;
using zip_test::Put32;

// The look at an archive's directory alone (before zip runs) takes what its
// central headers say, whatever its local headers are; a damaged directory
// it refuses as the whole read does.
TEST(ReadZipDirectory, ReadsTheCentralHeadersAlone) {
  const std::string base = HandArchive(
      {HandEntry{"other.txt", "kept bytes"}, HandEntry{"maps/", ""}});
  Decoded d;
  ASSERT_TRUE(DecodeByHand(base, &d));

  std::string bad_local = base;
  Put32(&bad_local, d.local[0].offset, 0x04034b51);
  ZipArchiveInfo info;
  std::string why;
  EXPECT_FALSE(ReadZipArchive(bad_local, &info, &why));
  ASSERT_TRUE(ReadZipDirectory(bad_local, &info, &why)) << why;
  ASSERT_EQ(2u, info.entries.size());
  EXPECT_EQ("other.txt", info.entries[0].name);
  EXPECT_EQ(d.central[0].crc, info.entries[0].crc32);
  EXPECT_EQ(10u, info.entries[0].uncompressed_size);
  EXPECT_EQ("maps/", info.entries[1].name);

  std::string bad_central = base;
  Put32(&bad_central, d.central[1].offset, 0x02014b51);
  EXPECT_FALSE(ReadZipDirectory(bad_central, &info, &why));
  EXPECT_NE("", why);
}

// The end record's all-ones size or offset and a zip64 locator before it
// each make an archive a zip64 one, for the look after zip and for the walk
// alike; a count of 0xFFFF alone does not.
TEST(IsZip64Archive, TakesTheRecordsOrALocatorForZip64) {
  const std::string base = HandArchive({HandEntry{"a.txt", "a"}});
  const std::size_t end = base.size() - 22;
  std::string locator;
  Append32(&locator, 0x07064b50);
  Append32(&locator, 0);
  Append64(&locator, end);
  Append32(&locator, 1);
  struct Row {
    const char* what;
    std::string zip;
    bool zip64;
  };
  std::string entries = base;
  Put16(&entries, end + 8, 0xFFFF);
  Put16(&entries, end + 10, 0xFFFF);
  std::string size = base;
  Put32(&size, end + 12, 0xFFFFFFFF);
  std::string offset = base;
  Put32(&offset, end + 16, 0xFFFFFFFF);
  std::string located = base;
  located.insert(end, locator);
  const Row rows[] = {
      {"a plain archive", base, false},
      {"0xFFFF entries, one of them there", entries, false},
      {"a directory size of 0xFFFFFFFF", size, true},
      {"a directory offset of 0xFFFFFFFF", offset, true},
      {"a zip64 locator before the end record", located, true},
      {"no end record", "not an archive", false},
      {"an empty file", "", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    StringByteSource source(row.zip);
    EXPECT_EQ(row.zip64, IsZip64Archive(&source));
    ZipArchiveInfo info;
    std::string why;
    EXPECT_EQ(row.zip == base, ReadZipDirectory(row.zip, &info, &why)) << why;
    if (row.zip64) {
      EXPECT_EQ("a zip64 archive, not supported", why);
    }
  }
}

// zip writes an archive of 65,535 entries with a count of 0xFFFF and no
// zip64 records, and every reader reads it: so does this one, and it is no
// zip64 archive. With a zip64 locator before its end record it is one.
TEST(IsZip64Archive, TakesAPlainEndRecordOf65535EntriesAsItIs) {
  const std::string many = zip_test::HandArchiveOfMany(65535);
  ZipArchiveInfo info;
  std::string why;
  ASSERT_TRUE(ReadZipDirectory(many, &info, &why)) << why;
  ASSERT_EQ(65535u, info.entries.size());
  EXPECT_EQ("d/65534/", info.entries.back().name);
  EXPECT_TRUE(ReadZipArchive(many, &info, &why)) << why;
  StringByteSource source(many);
  EXPECT_FALSE(IsZip64Archive(&source));

  const std::size_t end = many.size() - 22;
  std::string located = many;
  std::string locator;
  Append32(&locator, 0x07064b50);
  Append32(&locator, 0);
  Append64(&locator, end);
  Append32(&locator, 1);
  located.insert(end, locator);
  StringByteSource zip64(located);
  EXPECT_TRUE(IsZip64Archive(&zip64));
  EXPECT_FALSE(ReadZipDirectory(located, &info, &why));
  EXPECT_EQ("a zip64 archive, not supported", why);
}
