// Tests of the look for what zip takes for a part of a split archive.
#include "zip_split_archive.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "zip_memory.h"
#include "zip_test_writer.h"

using zip_test::HandArchive;
using zip_test::HandCentral;
using zip_test::Put16;
using zip_test::Put32;

// zip takes such an archive for one part of several and asks for the
// others forever: it is recognised before zip is started.
TEST(LooksLikeSplitArchive, FindsWhatZipTakesForAPartOfASplitArchive) {
  std::string plain;
  std::string why;
  ASSERT_TRUE(UpdateZipArchive(nullptr, {File("a.txt", "a")}, &plain, &why))
      << why;
  const std::size_t end = plain.size() - 22;
  const auto with_locator = [&plain, end](std::uint32_t disks) {
    std::string locator("PK\6\7", 4);
    locator += std::string(12, '\0');
    std::string count;
    count.resize(4);
    zip_test::Put32(&count, 0, disks);
    locator += count;
    std::string bytes = plain;
    bytes.insert(end, locator);
    return bytes;
  };
  std::string other_disk = plain;
  zip_test::Put16(&other_disk, end + 4, 1);
  std::string directory_elsewhere = plain;
  zip_test::Put16(&directory_elsewhere, end + 6, 2);
  // A last end record naming disk 1 inside the comment of a good one.
  std::string in_comment = plain;
  const std::string fake("PK\5\6\1\0\1\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 22);
  zip_test::Put16(&in_comment, end + 20,
                  static_cast<std::uint32_t>(fake.size()));
  in_comment += fake;
  // A central header of an entry on disk 1 as the archive's comment.
  std::string planted = HandCentral({"x.txt", ""}, 0);
  Put16(&planted, 34, 1);
  const std::string in_archive_comment = HandArchive({{"a.txt", "a"}}, planted);
  std::string into_comment = in_archive_comment;
  Put32(&into_comment, into_comment.size() - planted.size() - 22 + 16,
        static_cast<std::uint32_t>(into_comment.size() - planted.size()));
  struct Row {
    std::string what;
    std::string bytes;
    bool split;
  };
  const Row rows[] = {
      {"a plain archive", plain, false},
      {"a zip64 locator counting one disk", with_locator(1), false},
      {"a zip64 locator counting no disks", with_locator(0), true},
      {"a zip64 locator counting two disks", with_locator(2), true},
      {"an end record on disk 1", other_disk, true},
      {"a directory on disk 2", directory_elsewhere, true},
      {"the last end record names disk 1", in_comment, true},
      {"too short for an end record", "PK\5\6", false},
      // zip looks for the directory where the end record says, passing
      // over bytes that are no header: one planted in a name counts there.
      {"the directory's offset points at a header on disk 1 in a name",
       zip_test::HandArchiveWithAHeaderInAName(1, 0, true), true},
      {"the same with bytes before the header",
       zip_test::HandArchiveWithAHeaderInAName(2, 5, true), true},
      {"the same header on disk 0",
       zip_test::HandArchiveWithAHeaderInAName(0, 0, true), false},
      {"the same on the disk that says \"see zip64\"",
       zip_test::HandArchiveWithAHeaderInAName(0xFFFF, 0, true), false},
      // Read from its real start, the name is skipped as zip skips it.
      {"a header on disk 1 in a name of a directory read from its start",
       zip_test::HandArchiveWithAHeaderInAName(1, 0, false), false},
      // zip's directory ends at the end record; one pointed past it finds
      // the comment's header.
      {"a header on disk 1 in the comment after the directory",
       in_archive_comment, false},
      {"the directory's offset points into the comment", into_comment, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    StringByteSource source(row.bytes);
    bool split = !row.split;
    EXPECT_TRUE(LooksLikeSplitArchive(&source, &split, &why)) << why;
    EXPECT_EQ(row.split, split);
  }
}

// Every disk number an archive holds is read: the end record's, the zip64
// end locator's and the zip64 end record's, and each central header's with
// its zip64 extra field. zip asks for sc_loadout.z02 forever for a central
// header of disk 0xFFFF whose zip64 extra field names disk 1, for a locator
// that puts the zip64 end record on disk 1, and for a header on disk 1 where
// the zip64 end record's offset points.
TEST(LooksLikeSplitArchive, ReadsEveryDiskNumberAnArchiveHolds) {
  using zip_test::HandArchiveNamingDisks;
  using zip_test::HandDisks;
  const auto with = [](const std::function<void(HandDisks*)>& set) {
    HandDisks disks;
    set(&disks);
    return HandArchiveNamingDisks(disks);
  };
  const auto zip64 = [](HandDisks* d) { d->zip64_records = true; };
  const auto extra_disk = [](std::uint32_t disk) {
    return [disk](HandDisks* d) {
      d->extra_disk_given = true;
      d->extra_disk = disk;
    };
  };
  // A zip64 extra field naming `disk` after the values marked all ones.
  const auto after = [](bool size, bool compressed, bool offset,
                        std::uint32_t disk) {
    return [=](HandDisks* d) {
      d->extra_disk_given = true;
      d->size_first = size;
      d->compressed_first = compressed;
      d->offset_first = offset;
      d->extra_disk = disk;
    };
  };
  // A locator that points past the end of the file, to no zip64 end record.
  std::string lost_record = with(zip64);
  Put32(&lost_record, lost_record.size() - 22 - 20 + 8, 0x7FFFFFF0);
  struct Row {
    std::string what;
    std::string bytes;
    bool split;
  };
  const Row rows[] = {
      {"one entry, no zip64", with([](HandDisks*) {}), false},
      {"zip64 records naming the first disk alone", with(zip64), false},
      {"a zip64 extra field naming the first disk", with(extra_disk(0)), false},
      {"a zip64 extra field naming disk 1", with(extra_disk(1)), true},
      {"a zip64 extra field naming disk 0xFFFF", with(extra_disk(0xFFFF)),
       true},
      {"a zip64 extra field naming disk 1 after the size",
       with([](HandDisks* d) {
         d->extra_disk_given = true;
         d->size_first = true;
         d->extra_disk = 1;
       }),
       true},
      {"a zip64 extra field naming disk 0 after the size",
       with([](HandDisks* d) {
         d->extra_disk_given = true;
         d->size_first = true;
       }),
       false},
      // Each value zip puts before the disk in the zip64 extra field is
      // read past: the compressed size, the local header's offset, and the
      // three together.
      {"disk 1 after the compressed size", with(after(false, true, false, 1)),
       true},
      {"disk 0 after the compressed size", with(after(false, true, false, 0)),
       false},
      {"disk 1 after the offset", with(after(false, false, true, 1)), true},
      {"disk 0 after the offset", with(after(false, false, true, 0)), false},
      {"disk 1 after the three", with(after(true, true, true, 1)), true},
      {"disk 0 after the three", with(after(true, true, true, 0)), false},
      // The header's fixed part ends in the first block read, its zip64
      // extra field in the next.
      {"a zip64 extra field naming disk 1 across a block's end",
       with([](HandDisks* d) {
         d->extra_disk_given = true;
         d->extra_disk = 1;
         d->name_before = 65436;
       }),
       true},
      {"the same naming the first disk", with([](HandDisks* d) {
         d->extra_disk_given = true;
         d->name_before = 65436;
       }),
       false},
      {"a locator putting the zip64 end record on disk 1",
       with([](HandDisks* d) {
         d->zip64_records = true;
         d->locator_end_disk = 1;
       }),
       true},
      {"a zip64 end record on disk 1", with([](HandDisks* d) {
         d->zip64_records = true;
         d->zip64_end_disk = 1;
       }),
       true},
      {"a zip64 end record putting the directory on disk 1",
       with([](HandDisks* d) {
         d->zip64_records = true;
         d->zip64_directory_disk = 1;
       }),
       true},
      {"a zip64 end record whose offset points at a header on disk 1",
       with([](HandDisks* d) {
         d->zip64_records = true;
         d->zip64_offset_into_name = true;
       }),
       true},
      {"the same header in a name, pointed at by neither record",
       with([](HandDisks* d) { d->zip64_offset_into_name = true; }), false},
      {"a locator pointing past the end of the file", lost_record, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    StringByteSource source(row.bytes);
    bool split = !row.split;
    std::string why;
    EXPECT_TRUE(LooksLikeSplitArchive(&source, &split, &why)) << why;
    EXPECT_EQ(row.split, split);
  }
}
