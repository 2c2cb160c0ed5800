// Tests of the zip reader: where it places entries, and the archives it
// refuses (and so the writer refuses to update).
#include "zip_reader.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "test_support.h"
#include "zip_memory.h"
#include "zip_test_reader.h"
#include "zip_test_writer.h"

using zip_test::Append16;
using zip_test::Append32;
using zip_test::Append64;
using zip_test::Crc32;
using zip_test::Decoded;
using zip_test::Get16;
using zip_test::Get32;
using zip_test::HandArchive;
using zip_test::HandCentral;
using zip_test::HandEnd;
using zip_test::HandEntry;
using zip_test::HandLocal;
using zip_test::kDescriptorFlag;
using zip_test::kEncryptedFlag;
using zip_test::Put16;
using zip_test::Put32;
using zip_test::Size32;
using zip_test::WithEndCounts;
using zip_test::WithGapBeforeEnd;

namespace {

// What ReadZipArchive and UpdateZipArchive make of `zip` as an existing
// archive.
struct Verdict {
  // Set by Judge to ReadZipArchive's answer; it stays false only if the reader refuses.
  bool read = false;
  // Whether UpdateZipArchive built an archive from the same bytes plus one new directory entry.
  bool updated = false;
  // The reason each call gives on refusal, and the update's output. Judge presets the output to
  // kUntouched, so a refused update that still wrote something shows up as a changed value.
  std::string read_why, update_why, out;
};

// Runs the reader and the updater on the same bytes, each on its own, so the two can disagree. The
// ZipArchiveInfo the reader fills in is dropped.
Verdict Judge(const std::string& zip) {
  Verdict verdict;
  ZipArchiveInfo info;
  verdict.read = ReadZipArchive(zip, &info, &verdict.read_why);
  // Preset so ExpectRefused can see whether a failed update wrote anything into out.
  verdict.out = kUntouched;
  // A single directory entry with no data, so a failed update can only come from the existing
  // archive, not from the new input.
  const std::vector<DataInput> inputs = {Directory("maps/")};
  verdict.updated =
      UpdateZipArchive(&zip, inputs, &verdict.out, &verdict.update_why);
  return verdict;
}

// Both refuse, with a reason, and the update leaves `out` as it was.
void ExpectRefused(const std::string& zip) {
  // Both calls must refuse and give a reason, and out must still be kUntouched. An update that had
  // begun writing before refusing fails the last check.
  const Verdict verdict = Judge(zip);
  EXPECT_FALSE(verdict.read);
  EXPECT_NE("", verdict.read_why);
  EXPECT_FALSE(verdict.updated);
  EXPECT_NE("", verdict.update_why);
  EXPECT_EQ(kUntouched, verdict.out);
}

// The content of maps/_loadout.gsc in SmallArchive; each check that reads that entry back compares
// its data against this.
const std::string kSmallScript = CompressibleText("bar");

}  // namespace

// An entry that is not encrypted ends with its data: its data descriptor,
// which an update drops, is not looked at, as zip does not look at it.
TEST(ReadZipArchive, EndsAnEntryWithItsDataPastItsDescriptor) {
  // a.txt: 30 + 5 name + 5 data + 16 descriptor; b.txt: 30 + 5 + 6 + 12.
  const std::string zip = HandArchive(
      {{"a.txt", "first", true, true}, {"b.txt", "second", true, false}});
  ZipArchiveInfo info;
  std::string why;
  ASSERT_TRUE(ReadZipArchive(zip, &info, &why)) << why;
  ASSERT_EQ(2u, info.entries.size());
  // The offsets trace as follows. a.txt's local header is at 0 and its data at 0 + 30 + 5 = 35,
  // ending at 40; its 16-byte descriptor runs to 56. b.txt's header is at 56, its data at 91,
  // ending at 97; its 12-byte descriptor runs to 109.
  EXPECT_EQ(0u, info.entries[0].local_header_offset);
  EXPECT_EQ(35u, info.entries[0].data_offset);
  // 40, not 56: end_offset stops at the data and leaves the descriptor out.
  EXPECT_EQ(40u, info.entries[0].end_offset);
  EXPECT_EQ(56u, info.entries[1].local_header_offset);
  EXPECT_EQ(91u, info.entries[1].data_offset);
  EXPECT_EQ(97u, info.entries[1].end_offset);
  // 109 is 97 + 12, so the descriptors remain in the file; only end_offset skips them.
  EXPECT_EQ(109u, info.central_directory_offset);
  EXPECT_EQ(Crc32("second"), info.entries[1].crc32);
  EXPECT_EQ(6u, info.entries[1].compressed_size);
  // Contents reads the bytes between data_offset and end_offset, and the data is stored as
  // written, so they are the text itself.
  EXPECT_EQ("second", Contents(zip, info.entries[1]));
}

// Refusals.

namespace {

// Where the fields of the small archive the refusals break are: its end
// record, its second entry's central and local headers, its central
// directory; and a zip64 end record (56 bytes) and its locator (20 bytes),
// to be placed where the end record is.
struct Where {
  // The record and locator are built in the test body to match the unbroken archive, so a row that
  // inserts them changes only the one field it means to.
  std::string zip64_record;
  std::string zip64_locator;
  // Offset of the 22-byte end record, which is the file size less 22 since the base has no
  // comment.
  std::size_t end = 0;
  // Offset of the second and last central header, maps/_loadout.gsc's.
  std::size_t central = 0;
  // Offset of that same entry's local header.
  std::size_t local = 0;
  // The directory offset as the end record gives it.
  std::uint32_t directory = 0;
  std::uint32_t directory_size = 0;
  // The size of the whole unbroken file, used to aim offsets past its end.
  std::uint32_t size = 0;
  // The second entry's compressed size from its central header.
  std::uint32_t compressed = 0;
};

// One way to break the archive, which ReadZipArchive and the update both
// must refuse.
struct BrokenCase {
  // Used both as the test's name suffix through CaseName and as the key into kBrokenReasons, so it
  // must be unique and a valid test name.
  const char* name;
  const char* what;
  // Changes a copy of the archive in place, using offsets taken from the unbroken copy. A row that
  // inserts or erases bytes must shift any later offset it writes to.
  void (*corrupt)(std::string*, const Where&);
};

// Lets gtest print a failing parameter by its name rather than as raw bytes.
void PrintTo(const BrokenCase& row, std::ostream* os) { *os << row.name; }

// A parameterised case's name: its row's.
struct CaseName {
  // Used by INSTANTIATE_TEST_SUITE_P to name each instance after its row.
  template <typename Row>
  std::string operator()(const ::testing::TestParamInfo<Row>& test) const {
    return test.param.name;
  }
};

// Every row needs an entry in kBrokenReasons, because the test looks it up with at(), which throws
// on a missing key.
const BrokenCase kBrokenCases[] = {
    {"AnEmptyFile", "an empty file",
     [](std::string* z, const Where& /*w*/) { z->clear(); }},
    {"NotAZip", "not a zip",
     [](std::string* z, const Where& /*w*/) { *z = "hello"; }},
    {"AnEndRecordsSignatureAlone", "an end record's signature alone",
     [](std::string* z, const Where& /*w*/) { *z = "PK\x05\x06"; }},
    {"TheEndRecordCutShort", "the end record cut short",
     [](std::string* z, const Where& /*w*/) { z->resize(z->size() - 1); }},
    {"TheEndRecordCutInHalf", "the end record cut in half",
     [](std::string* z, const Where& /*w*/) { z->resize(z->size() - 11); }},
    {"ACommentLengthPastTheEnd", "a comment length past the end",
     [](std::string* z, const Where& w) { Put16(z, w.end + 20, 5); }},
    {"AnEndRecordsSignatureInTheComment",
     "an end record's signature in the comment",
     [](std::string* z, const Where& w) {
       // Scanning back from the end, this signature in the comment is met before the real one.
       // Only 19 bytes follow it, fewer than a record's 22. The expected reason shows the reader
       // does not then fall back to the earlier, valid record.
       const std::string comment("PK\x05\x06 not a record");
       // Sets the real record's comment length to 19, which matches the bytes appended after it.
       Put16(z, w.end + 20, static_cast<std::uint16_t>(comment.size()));
       *z += comment;
     }},
    {"ALocalHeaderAfterTheDirectory",
     "a local header's signature after the directory",
     [](std::string* z, const Where& w) {
       // A local signature plus 26 zeros, 30 bytes in all, placed between the directory and the
       // end record. The end record is unchanged, so the signature sits at the old w.end, byte 395
       // in the expected reason.
       z->insert(w.end, std::string("PK\x03\x04", 4) + std::string(26, '\0'));
     }},
    {"ASignatureAcrossTwoBlocksAfterTheDirectory",
     "a data descriptor's signature across two blocks after the directory",
     [](std::string* z, const Where& w) {
       // The 65535 filler bytes push the signature to 395 + 65535 = 65930, the byte the expected
       // reason names, far from the end record.
       z->insert(w.end, std::string(65535, 'a') + "PK\x07\x08" +
                            std::string(12, '\0'));
     }},
    {"TheCentralDirectoryStartsPastTheEnd",
     "the central directory starts past the end",
     [](std::string* z, const Where& w) { Put32(z, w.end + 16, w.size + 10); }},
    {"TheCentralDirectoryEndsPastTheEnd",
     "the central directory ends past the end",
     [](std::string* z, const Where& w) {
       // A size 100 larger carries the directory past the file's last byte.
       Put32(z, w.end + 12, w.directory_size + 100);
     }},
    {"TheCentralDirectoryRunsIntoTheEndRecord",
     "the central directory runs into the end record",
     [](std::string* z, const Where& w) {
       // A size one larger makes the directory end on the end record's first byte; the reason
       // given is the same as for passing the file's end.
       Put32(z, w.end + 12, w.directory_size + 1);
     }},
    {"TheCentralDirectoryTakesInTheEndRecord",
     "the central directory takes in the end record",
     [](std::string* z, const Where& w) {
       // A comment length of 22 on the last central header, with the directory size grown to
       // match, makes the directory take in exactly the 22-byte end record.
       Put16(z, w.central + 32, 22);  // the last entry's comment
       Put32(z, w.end + 12, w.directory_size + 22);
     }},
    {"TheCentralDirectorysOffsetAndSizeOverflow32Bits",
     "the central directory's offset and size overflow 32 bits",
     [](std::string* z, const Where& w) {
       // Offset 0xFFFFFF00 plus size 0x200 is 0x100000100. Wrapped to 32 bits it would be 0x100,
       // that is 256, inside this 417-byte file. The row is refused only if the end is computed
       // without wrapping.
       Put32(z, w.end + 16, 0xFFFFFF00);
       Put32(z, w.end + 12, 0x200);
     }},
    {"TheCentralDirectorysOffsetMissesItsFirstHeader",
     "the central directory's offset misses its first header",
     [](std::string* z, const Where& w) {
       // One byte on and one byte shorter, the directory still ends at the end record but starts
       // partway into a header. No signature is found there, so the count falls short of the end
       // record's.
       Put32(z, w.end + 16, w.directory + 1);
       Put32(z, w.end + 12, w.directory_size - 1);
     }},
    {"AWrongCentralHeaderSignature", "a wrong central header signature",
     [](std::string* z, const Where& w) { Put32(z, w.central, 0x02014b51); }},
    {"AnEntrysCommentRunsPastTheCentralDirectory",
     "an entry's comment runs past the central directory",
     [](std::string* z, const Where& w) { Put16(z, w.central + 32, 40); }},
    {"ALocalHeaderPastTheEnd", "a local header past the end",
     [](std::string* z, const Where& w) {
       // The second entry's local offset, 10 bytes past the file's end.
       Put32(z, w.central + 42, w.size + 10);
     }},
    {"ALocalHeaderInTheCentralDirectory",
     "a local header in the central directory",
     [](std::string* z, const Where& w) {
       // A local offset at the directory's start: inside the file but not among the entries, and
       // refused with the same reason as past the end.
       Put32(z, w.central + 42, w.directory);
     }},
    {"ALocalHeaderThatIsNotOne", "a local header that is not one",
     [](std::string* z, const Where& w) { Put32(z, w.local, 0x04034b51); }},
    {"ALocalExtraFieldRunningIntoTheCentralDirectory",
     "a local extra field running into the central directory",
     [](std::string* z, const Where& w) { Put16(z, w.local + 28, 0x100); }},
    {"DataRunningIntoTheCentralDirectory",
     "data running into the central directory",
     [](std::string* z, const Where& w) {
       // Both headers grow by one so they still agree with each other. Per the expected reason,
       // reaching into the directory counts as running past the end of the file.
       Put32(z, w.central + 20, w.compressed + 1);
       Put32(z, w.local + 18, w.compressed + 1);
     }},
    {"DataPastTheEnd", "data past the end",
     [](std::string* z, const Where& w) {
       // Far past the file but below 0xFFFFFFFF, so the size is not taken as the zip64 marker and
       // is refused as data past the end.
       Put32(z, w.central + 20, 0x7FFFFFF0);
       Put32(z, w.local + 18, 0x7FFFFFF0);
     }},
    {"AZip64Locator", "a zip64 locator",
     [](std::string* z, const Where& w) { z->insert(w.end, w.zip64_locator); }},
    {"AZip64EndRecordOnAnotherDisk", "a zip64 end record on another disk",
     [](std::string* z, const Where& w) {
       // Each row copies the record before changing it; byte 16 of a zip64 end record is its disk
       // number.
       std::string record = w.zip64_record;
       Put32(&record, 16, 1);
       // Inserted just before the end record, so the 32-bit record's directory offset and size
       // stay right. Every zip64 row gets the same reason, whichever field disagrees.
       z->insert(w.end, record + w.zip64_locator);
     }},
    {"AZip64EndRecordOfABiggerDirectory",
     "a zip64 end record whose directory does not fit 32 bits",
     [](std::string* z, const Where& w) {
       std::string record = w.zip64_record;
       Put32(&record, 44, 1);  // the high half of the directory's size
       // The 32-bit record still gives the low half, so only the zip64 record's value exceeds 32
       // bits.
       z->insert(w.end, record + w.zip64_locator);
     }},
    {"AZip64EndRecordCountingOtherEntries",
     "a zip64 end record counting other entries than the end record",
     [](std::string* z, const Where& w) {
       std::string record = w.zip64_record;
       // Bytes 24 and 32 hold the 8-byte entry counts, on this disk and in all: 3 against the two
       // entries listed.
       Put32(&record, 24, 3);
       Put32(&record, 32, 3);
       z->insert(w.end, record + w.zip64_locator);
     }},
    {"AZip64LocatorCountingTwoDisks", "a zip64 locator counting two disks",
     [](std::string* z, const Where& w) {
       std::string locator = w.zip64_locator;
       // Byte 16 of the locator is the total number of disks, which is 1 in the plain locator.
       Put32(&locator, 16, 2);
       z->insert(w.end, w.zip64_record + locator);
     }},
    {"ACompressedSizeOf0xFFFFFFFFInAZip64ExtraField",
     "a compressed size of 0xFFFFFFFF, 2^32 in its zip64 extra field",
     [](std::string* z, const Where& w) {
       // The extra field is header id 1 and data length 8, then the 64-bit compressed size 2^32:
       // 12 bytes in all.
       std::string extra;
       Append16(&extra, 1);
       Append16(&extra, 8);
       Append64(&extra, std::uint64_t{1} << 32);
       const std::size_t name_length = Get16(*z, w.central + 28);
       // The name length is read from +28; the extra field goes right after the name, which begins
       // at +46.
       z->insert(w.central + 46 + name_length, extra);
       Put16(z, w.central + 30, Size32(extra));
       // The 32-bit size becomes the marker, so the 2^32 in the extra field is the size meant. The
       // reason is the same as for the marker with no extra field.
       Put32(z, w.central + 20, 0xFFFFFFFF);
       // The end record now starts 12 bytes later, so its size field lies at w.end + 12 + 12. The
       // directory size grows by 12.
       Put32(z, w.end + extra.size() + 12, w.directory_size + Size32(extra));
     }},
    {"AnEntryWithoutAName", "an entry without a name",
     [](std::string* z, const Where& w) {
       // Erasing the 17-byte name pulls the end record back by that much, so its size field lies
       // at w.end - name_length + 12. The reason counts entries from 1, so the second entry is #2.
       const std::size_t name_length = Get16(*z, w.central + 28);
       z->erase(w.central + 46, name_length);
       Put16(z, w.central + 28, 0);
       Put32(z, w.end - name_length + 12,
             w.directory_size - static_cast<std::uint32_t>(name_length));
     }},
    {"0xFFFFEntries", "0xFFFF entries",
     [](std::string* z, const Where& w) {
       // 0xFFFF in both counts, yet the expected reason is a short count, not zip64: the two
       // headers are read against 65535 claimed.
       Put16(z, w.end + 8, 0xFFFF);
       Put16(z, w.end + 10, 0xFFFF);
     }},
    {"ACentralDirectorySizeOf0xFFFFFFFF",
     "a central directory size of 0xFFFFFFFF",
     [](std::string* z, const Where& w) { Put32(z, w.end + 12, 0xFFFFFFFF); }},
    {"ACentralDirectoryOffsetOf0xFFFFFFFF",
     "a central directory offset of 0xFFFFFFFF",
     [](std::string* z, const Where& w) { Put32(z, w.end + 16, 0xFFFFFFFF); }},
    {"ACompressedSizeOf0xFFFFFFFF", "a compressed size of 0xFFFFFFFF",
     [](std::string* z, const Where& w) {
       // The marker goes in both headers of the second entry, with no zip64 extra field behind it.
       Put32(z, w.central + 20, 0xFFFFFFFF);
       Put32(z, w.local + 18, 0xFFFFFFFF);
     }},
    {"AnUncompressedSizeOf0xFFFFFFFF", "an uncompressed size of 0xFFFFFFFF",
     [](std::string* z, const Where& w) {
       // The uncompressed size, at +24 in the central header and +22 in the local header.
       Put32(z, w.central + 24, 0xFFFFFFFF);
       Put32(z, w.local + 22, 0xFFFFFFFF);
     }},
    {"ALocalHeaderOffsetOf0xFFFFFFFF", "a local header offset of 0xFFFFFFFF",
     [](std::string* z, const Where& w) {
       // Only the central header carries a local header offset, so only it is changed.
       Put32(z, w.central + 42, 0xFFFFFFFF);
     }},
    {"ASecondDisk", "a second disk",
     [](std::string* z, const Where& w) { Put16(z, w.end + 4, 1); }},
    {"TheCentralDirectoryOnAnotherDisk",
     "the central directory on another disk",
     [](std::string* z, const Where& w) { Put16(z, w.end + 6, 1); }},
    {"AnEntryOnAnotherDisk", "an entry on another disk",
     [](std::string* z, const Where& w) { Put16(z, w.central + 34, 1); }},
    {"FewerEntriesCountedThanListed", "fewer entries counted than listed",
     [](std::string* z, const Where& w) {
       // A count of 1 leaves the second central header outside the count, which the reason calls
       // holding more than its entries.
       Put16(z, w.end + 8, 1);
       Put16(z, w.end + 10, 1);
     }},
    {"MoreEntriesCountedThanListed", "more entries counted than listed",
     [](std::string* z, const Where& w) {
       // A count of 3 against the two headers present.
       Put16(z, w.end + 8, 3);
       Put16(z, w.end + 10, 3);
     }},
};

// Each row's reason, word for word.
const std::map<std::string, std::string> kBrokenReasons = {
    {"AnEmptyFile", "the file is empty"},
    {"NotAZip", "no end of central directory record at the end"},
    {"AnEndRecordsSignatureAlone",
     "no end of central directory record at the end"},
    {"TheEndRecordCutShort", "no end of central directory record at the end"},
    {"TheEndRecordCutInHalf", "no end of central directory record at the end"},
    {"ACommentLengthPastTheEnd",
     "no end of central directory record at the end"},
    {"AnEndRecordsSignatureInTheComment",
     "no end of central directory record at the end"},
    {"ALocalHeaderAfterTheDirectory",
     "an unexpected signature lies after the central directory, at byte 395"},
    {"ASignatureAcrossTwoBlocksAfterTheDirectory",
     "an unexpected signature lies after the central directory, at byte "
     "65930"},
    {"TheCentralDirectoryStartsPastTheEnd",
     "the central directory ends past the end of the file"},
    {"TheCentralDirectoryEndsPastTheEnd",
     "the central directory ends past the end of the file"},
    {"TheCentralDirectoryRunsIntoTheEndRecord",
     "the central directory ends past the end of the file"},
    {"TheCentralDirectoryTakesInTheEndRecord",
     "the central directory ends past the end of the file"},
    {"TheCentralDirectorysOffsetAndSizeOverflow32Bits",
     "the central directory ends past the end of the file"},
    {"TheCentralDirectorysOffsetMissesItsFirstHeader",
     "the central directory lists fewer entries than it says"},
    {"AWrongCentralHeaderSignature",
     "the central directory lists fewer entries than it says"},
    {"AnEntrysCommentRunsPastTheCentralDirectory",
     "a central directory entry runs past its end"},
    {"ALocalHeaderPastTheEnd",
     "the local header of entry \"maps/_loadout.gsc\" lies outside the file"},
    {"ALocalHeaderInTheCentralDirectory",
     "the local header of entry \"maps/_loadout.gsc\" lies outside the file"},
    {"ALocalHeaderThatIsNotOne",
     "no local header where entry \"maps/_loadout.gsc\" should begin"},
    {"ALocalExtraFieldRunningIntoTheCentralDirectory",
     "the local header of entry \"maps/_loadout.gsc\" runs past the end of "
     "the file"},
    {"DataRunningIntoTheCentralDirectory",
     "the data of entry \"maps/_loadout.gsc\" runs past the end of the file"},
    {"DataPastTheEnd",
     "the data of entry \"maps/_loadout.gsc\" runs past the end of the file"},
    {"AZip64Locator", "a zip64 archive, not supported"},
    {"AZip64EndRecordOnAnotherDisk", "a zip64 archive, not supported"},
    {"AZip64EndRecordOfABiggerDirectory", "a zip64 archive, not supported"},
    {"AZip64EndRecordCountingOtherEntries", "a zip64 archive, not supported"},
    {"AZip64LocatorCountingTwoDisks", "a zip64 archive, not supported"},
    {"0xFFFFEntries", "the central directory lists fewer entries than it says"},
    {"ACentralDirectorySizeOf0xFFFFFFFF", "a zip64 archive, not supported"},
    {"ACentralDirectoryOffsetOf0xFFFFFFFF", "a zip64 archive, not supported"},
    {"ACompressedSizeOf0xFFFFFFFF",
     "entry \"maps/_loadout.gsc\" needs zip64, not supported"},
    {"ACompressedSizeOf0xFFFFFFFFInAZip64ExtraField",
     "entry \"maps/_loadout.gsc\" needs zip64, not supported"},
    {"AnUncompressedSizeOf0xFFFFFFFF",
     "entry \"maps/_loadout.gsc\" needs zip64, not supported"},
    {"ALocalHeaderOffsetOf0xFFFFFFFF",
     "entry \"maps/_loadout.gsc\" needs zip64, not supported"},
    {"ASecondDisk", "an archive split over several disks, not supported"},
    {"TheCentralDirectoryOnAnotherDisk",
     "an archive split over several disks, not supported"},
    {"AnEntryOnAnotherDisk",
     "entry \"maps/_loadout.gsc\" starts on another disk"},
    {"FewerEntriesCountedThanListed",
     "the central directory holds more than its entries"},
    {"MoreEntriesCountedThanListed",
     "the central directory lists fewer entries than it says"},
    {"AnEntryWithoutAName", "entry #2 of the central directory has no name"},
};

// One instance per BrokenCase; GetParam gives the row.
class ReadZipArchiveRefusals : public ::testing::TestWithParam<BrokenCase> {};

}  // namespace

TEST_P(ReadZipArchiveRefusals, RefusesBrokenArchivesAndLeavesOutAlone) {
  // Every offset in Where comes from DecodeByHand, not from ReadZipArchive.
  const std::string base = SmallArchive(kSmallScript);
  Decoded d;
  ASSERT_TRUE(DecodeByHand(base, &d));
  // Each row breaks the second entry, so the archive must have exactly two.
  ASSERT_EQ(2u, d.central.size());
  // The end record is the last 22 bytes, with no comment. Rows that write at w.end + 20, or cut
  // from the end, rely on this.
  ASSERT_EQ(base.size() - 22, d.end.offset);
  Where w;
  w.end = d.end.offset;
  w.central = d.central[1].offset;
  w.local = d.local[1].offset;
  w.directory = d.end.directory_offset;
  w.directory_size = d.end.directory_size;
  w.size = Size32(base);
  w.compressed = d.central[1].compressed_size;
  // The zip64 record holds its signature, the remaining size 44 (56 - 12), versions 45 and 45,
  // both disk numbers 0, both entry counts 2, then the 32-bit record's directory size and offset:
  // 56 bytes.
  Append32(&w.zip64_record, 0x06064b50);
  Append64(&w.zip64_record, 44);
  Append16(&w.zip64_record, 45);
  Append16(&w.zip64_record, 45);
  Append32(&w.zip64_record, 0);
  Append32(&w.zip64_record, 0);
  Append64(&w.zip64_record, 2);
  Append64(&w.zip64_record, 2);
  Append64(&w.zip64_record, w.directory_size);
  Append64(&w.zip64_record, w.directory);
  // The locator holds its signature, disk 0, the record's offset w.end (where the record lands
  // once inserted there) and 1 disk in all: 20 bytes.
  Append32(&w.zip64_locator, 0x07064b50);
  Append32(&w.zip64_locator, 0);
  Append64(&w.zip64_locator, w.end);
  Append32(&w.zip64_locator, 1);

  const BrokenCase& row = GetParam();
  SCOPED_TRACE(row.what);
  std::string zip = base;
  row.corrupt(&zip, w);
  // ExpectRefused runs both reader and update. The reader then runs once more so its reason can be
  // compared word for word.
  ExpectRefused(zip);
  ZipArchiveInfo info;
  std::string why;
  EXPECT_FALSE(ReadZipArchive(zip, &info, &why));
  // at() throws, failing the test, for a row with no reason listed.
  EXPECT_EQ(kBrokenReasons.at(row.name), why);
}

// Instances are named like
// BrokenArchives/ReadZipArchiveRefusals.RefusesBrokenArchivesAndLeavesOutAlone/AnEmptyFile.
INSTANTIATE_TEST_SUITE_P(BrokenArchives, ReadZipArchiveRefusals,
                         ::testing::ValuesIn(kBrokenCases), CaseName());

// What zip reads as the plain archive it describes, and updates into one:
// bytes after the end record (the last signature within the last 128 KiB),
// zip64 end records whose values are the end record's, and a count of
// entries on this disk that is not the count of all (zip reads the second).
TEST(ReadZipArchive, ReadsAsZipDoesBytesAfterTheEndAndSmallZip64Records) {
  const std::string base = SmallArchive(kSmallScript);
  Decoded d;
  ASSERT_TRUE(DecodeByHand(base, &d));
  const std::size_t end = d.end.offset;
  std::string record;
  // The same 56-byte record and 20-byte locator as the refusals build, here left consistent with
  // the 32-bit record.
  Append32(&record, 0x06064b50);
  Append64(&record, 44);
  Append16(&record, 45);
  Append16(&record, 45);
  Append32(&record, 0);
  Append32(&record, 0);
  Append64(&record, 2);
  Append64(&record, 2);
  Append64(&record, d.end.directory_size);
  Append64(&record, d.end.directory_offset);
  std::string locator;
  Append32(&locator, 0x07064b50);
  Append32(&locator, 0);
  Append64(&locator, end);
  Append32(&locator, 1);
  std::string zip64 = base;
  // Inserted at the end record's old offset, so the locator's record offset, end, is right and the
  // directory does not move.
  zip64.insert(end, record + locator);
  std::string all_ones = zip64;
  // The end record now begins 56 + 20 = 76 bytes later.
  const std::size_t moved = end + record.size() + locator.size();
  // Counts and sizes all become their markers, leaving the real values only in the zip64 record.
  Put16(&all_ones, moved + 8, 0xFFFF);
  Put16(&all_ones, moved + 10, 0xFFFF);
  Put32(&all_ones, moved + 12, 0xFFFFFFFF);
  Put32(&all_ones, moved + 16, 0xFFFFFFFF);
  struct Row {
    const char* what;
    std::string zip;
  };
  // In the 128 KiB row, 131050 + 22 = 131072 bytes, so the end record's signature begins exactly
  // 128 KiB before the file's end, the far limit named above. The WithEndCounts rows vary the
  // on-disk count against a total of 2.
  const Row rows[] = {
      {"bytes after the end record", base + "xyz"},
      {"128 KiB less 22 bytes after the end record",
       base + std::string(131050, 'a')},
      {"zip64 end records of the plain values", zip64},
      {"zip64 end records, the end record all ones", all_ones},
      {"zip64 end records and bytes after the end record", zip64 + "xyz"},
      {"fewer entries counted on this disk than in all",
       WithEndCounts(base, 1, 2)},
      {"more entries counted on this disk than in all",
       WithEndCounts(base, 7, 2)},
      {"no entries counted on this disk", WithEndCounts(base, 0, 2)},
      {"bytes between the directory and the end record, a spanning mark "
       "among them",
       WithGapBeforeEnd(base, "some bytes PK00 and more")},
      {"70,000 bytes between the directory and the end record",
       WithGapBeforeEnd(base, std::string(70000, 'K'))},
      {"an end record's signature between the directory and the end record",
       WithGapBeforeEnd(base, std::string("PK\5\6", 4) + std::string(18, 'x'))},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ZipArchiveInfo info;
    std::string why;
    // Each variant must read as the base does: two entries, with the same directory offset and
    // size.
    ASSERT_TRUE(ReadZipArchive(row.zip, &info, &why)) << why;
    ASSERT_EQ(2u, info.entries.size());
    EXPECT_EQ(d.end.directory_offset, info.central_directory_offset);
    EXPECT_EQ(d.end.directory_size, info.central_directory_size);
    std::string out;
    ASSERT_TRUE(UpdateZipArchive(&row.zip, {Directory("other/")}, &out, &why))
        << why;
    // A plain archive of the same entries, its end record last.
    Decoded updated;
    ASSERT_TRUE(DecodeByHand(out, &updated));
    // The output has no zip64 end record, even from a zip64 input.
    EXPECT_EQ(std::string::npos, out.find("PK\6\6"));
    // The end record is the last 22 bytes: trailing bytes and any gap before it are dropped.
    EXPECT_EQ(out.size(), updated.end.offset + 22);
    // Both counts are 3, the two old entries plus other/, whatever counts the input gave.
    EXPECT_EQ(3u, updated.end.entries_on_disk);
    EXPECT_EQ(3u, updated.end.entries_total);
    // Every byte before the old directory is copied unchanged.
    EXPECT_EQ(base.substr(0, d.end.directory_offset),
              out.substr(0, d.end.directory_offset));
    std::string data;
    EXPECT_TRUE(zip_test::EntryNamed(out, "maps/_loadout.gsc", &data, &why))
        << why;
    EXPECT_EQ(kSmallScript, data);
  }
}

// A data descriptor is looked for only where it is kept, after an encrypted
// entry; any other entry flagged for one ends with its data where none
// follows, as zip copies it.
TEST(ReadZipArchive, WantsADataDescriptorOnlyWhereItIsKept) {
  const HandEntry a{"a.txt", "first entry"};
  const HandEntry described{"b.txt", "second entry", true, false};
  // HandLocal writes the flagged entry with a 12-byte descriptor after its data. Cutting it leaves
  // the flag set with no descriptor following.
  std::string local_described = HandLocal(described);
  local_described.resize(local_described.size() - 12);  // no descriptor
  const std::string local_a = HandLocal(a);
  const std::string directory =
      HandCentral(a, 0) + HandCentral(described, local_a.size());
  const std::size_t locals = local_a.size() + local_described.size();
  const std::string plain = local_a + local_described + directory +
                            HandEnd(2, directory.size(), locals);
  ZipArchiveInfo info;
  std::string why;
  ASSERT_TRUE(ReadZipArchive(plain, &info, &why)) << why;
  ASSERT_EQ(2u, info.entries.size());
  // b ends where its data ends, which is also where the directory starts.
  EXPECT_EQ(locals, info.entries[1].end_offset);

  // The same entry encrypted, in both headers.
  std::string encrypted = plain;
  // Local flags sit at +6 of b's local header, which starts at local_a.size().
  Put16(&encrypted, local_a.size() + 6,
        Get16(encrypted, local_a.size() + 6) | kEncryptedFlag);
  // This takes b's central header to start halfway into the directory, the two headers being of
  // equal length; central flags sit at +8.
  Put16(&encrypted, locals + directory.size() / 2 + 8,
        Get16(encrypted, locals + directory.size() / 2 + 8) | kEncryptedFlag);
  // Encrypted, b now needs a descriptor after its data, and none is there.
  EXPECT_FALSE(ReadZipArchive(encrypted, &info, &why));
  EXPECT_EQ(
      "the data descriptor of entry \"b.txt\" is missing or does not match",
      why);
}

TEST(ReadZipArchive, RefusesOverlappingEntries) {
  const HandEntry a{"a.txt", "first entry"};
  const HandEntry b{"b.txt", "second entry"};
  const std::string local_a = HandLocal(a);
  const std::string local_b = HandLocal(b);
  // The hand-made archive is fine as it is; each row breaks one thing.
  ASSERT_TRUE(Judge(HandArchive({a, b})).updated);

  struct Row {
    const char* what;
    std::string zip;
  };
  std::vector<Row> rows;
  {
    // Both central headers point at a's local header.
    const std::string directory = HandCentral(a, 0) + HandCentral(a, 0);
    rows.push_back(
        {"two entries at one local header",
         local_a + directory + HandEnd(2, directory.size(), local_a.size())});
  }
  {
    // a's data is b's whole local record, and b's central header points
    // into it.
    const HandEntry outer{"a.txt", local_b};
    // outer's data is local_b, byte for byte.
    const std::string local_outer = HandLocal(outer);
    const std::string directory =
        HandCentral(outer, 0) + HandCentral(b, 30 + outer.name.size());
    rows.push_back({"an entry inside another's data",
                    local_outer + directory +
                        HandEnd(2, directory.size(), local_outer.size())});
  }
  {
    // a's sizes claim one byte more, which is b's first.
    std::string zip = HandArchive({a, b});
    const std::uint32_t longer = Size32(a.data) + 1;
    // a's local header is at 0, with sizes at +18 and +22. a's central header is the directory's
    // first, right after both local records.
    Put32(&zip, 18, longer);
    Put32(&zip, 22, longer);
    const std::size_t central_a = local_a.size() + local_b.size();
    Put32(&zip, central_a + 20, longer);
    Put32(&zip, central_a + 24, longer);
    // The one byte claimed is the first of b's local signature.
    rows.push_back({"data running into the next local header", zip});
  }
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ExpectRefused(row.zip);
  }
}

// The tests' own reader, which every check above leans on, vouches only for
// what it has checked.
TEST(ZipTestReader, GivesAnEntryOnlyWhenItsBytesCheckOut) {
  const std::string base = SmallArchive(kSmallScript);
  Decoded d;
  ASSERT_TRUE(DecodeByHand(base, &d));
  ASSERT_EQ(2u, d.central.size());
  // Rows change only this central header, maps/_loadout.gsc's, never its local header.
  const std::size_t central = d.central[1].offset;
  const std::uint32_t compressed = d.central[1].compressed_size;
  struct Row {
    const char* what;
    std::function<void(std::string*)> corrupt;
    const char* name;
    bool read;
  };
  const Row rows[] = {
      {"as it is", [](std::string*) {}, "maps/_loadout.gsc", true},
      {"no such entry", [](std::string*) {}, "maps/other.gsc", false},
      {"a wrong CRC",
       [=](std::string* z) {
         // Flipping the CRC's low bit leaves the data intact, but it no longer matches.
         Put32(z, central + 16, Get32(*z, central + 16) ^ 1);
       },
       "maps/_loadout.gsc", false},
      {"an unknown method", [=](std::string* z) { Put16(z, central + 10, 9); },
       "maps/_loadout.gsc", false},
      {"the deflate stream cut short",
       [=](std::string* z) { Put32(z, central + 20, compressed - 1); },
       "maps/_loadout.gsc", false},
      {"one byte more than the data gives",
       [=](std::string* z) {
         // One byte more than inflating gives.
         Put32(z, central + 24, Get32(*z, central + 24) + 1);
       },
       "maps/_loadout.gsc", false},
      {"no end record", [](std::string* z) { z->resize(z->size() - 1); },
       "maps/_loadout.gsc", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::string zip = base;
    row.corrupt(&zip);
    std::string data;
    std::string why;
    // EntryNamed must agree with row.read, and must give a reason whenever it refuses.
    EXPECT_EQ(row.read, zip_test::EntryNamed(zip, row.name, &data, &why))
        << why;
    if (row.read) {
      EXPECT_EQ(kSmallScript, data);
    } else {
      EXPECT_NE("", why);
    }
  }
}

TEST(ReadZipArchive, ReadsNothingPastTheGivenBytes) {
  // The bytes after the view complete a valid archive, so a reader that
  // looks past the view would accept.
  const std::string zip = SmallArchive(kSmallScript);
  Decoded whole;
  ASSERT_TRUE(DecodeByHand(zip, &whole));
  // Each cut leaves 1 to 22 bytes of the end record out of the view, while zip's buffer still
  // holds them right after it.
  for (std::size_t cut = 1; cut <= 22; ++cut) {
    SCOPED_TRACE("the last " + std::to_string(cut) + " bytes left out");
    ZipArchiveInfo info;
    std::string why;
    // The view covers the first size - cut bytes of zip's own buffer, with no copy.
    EXPECT_FALSE(ReadZipArchive(std::string_view(zip.data(), zip.size() - cut),
                                &info, &why));
    EXPECT_NE("", why);
  }
}

#ifndef _WIN32
// zip marks the sizes of what it streams from standard input for zip64, with
// the values in zip64 extra fields and a zip64 end record, all of which fit
// 32 bits: read as the plain archive it is, and updated into one, the
// values in the headers and the extra fields as they were.
TEST(ReadZipArchive, UpdatesTheZip64ArchiveZipStreamsIntoAFile) {
  const std::string missing = MissingTools({"zip"});
  // Skipped where the zip command cannot be found.
  if (!missing.empty()) {
    GTEST_SKIP() << "needs " << missing;
  }
  ScratchDirectory scratch;
  const std::string zip = MakeWithZip("echo hi | zip -q arch.zip -");
  // The entry comes from standard input, which per the comment above zip marks for zip64; this
  // confirms a zip64 end record is present.
  ASSERT_NE(std::string::npos, zip.find("PK\x06\x06"));
  const Verdict verdict = Judge(zip);
  ASSERT_TRUE(verdict.read) << verdict.read_why;
  ASSERT_TRUE(verdict.updated) << verdict.update_why;
  // The update's output has no zip64 end record.
  EXPECT_EQ(std::string::npos, verdict.out.find("PK\x06\x06"));
  Decoded d;
  ASSERT_TRUE(DecodeByHand(verdict.out, &d));
  // zip names an entry taken from standard input "-".
  ASSERT_EQ("-", d.central[0].name);
  // "hi\n" is 3 bytes, and so is its compressed size.
  EXPECT_EQ(3u, d.central[0].uncompressed_size);
  EXPECT_EQ(3u, d.local[0].compressed_size);
  Decoded before;
  ASSERT_TRUE(DecodeByHand(zip, &before));
  // The zip64 extra fields in both headers come through the update unchanged.
  EXPECT_EQ(before.local[0].extra, d.local[0].extra);
  EXPECT_EQ(before.central[0].extra, d.central[0].extra);
  std::string data;
  std::string why;
  // EntryNamed checks the CRC and sizes, so the data must come out exactly as echo wrote it.
  EXPECT_TRUE(zip_test::EntryNamed(verdict.out, "-", &data, &why)) << why;
  EXPECT_EQ("hi\n", data);
}

// Streamed to a pipe, the entry's local header has zip64 sizes and its data
// descriptor is 24 bytes, while the central directory and the end record
// stay 32-bit: the whole descriptor is read, and dropped as zip drops it,
// the CRC and sizes written in the local header.
TEST(ReadZipArchive, DropsAZip64DataDescriptor) {
  const std::string missing = MissingTools({"zip"});
  if (!missing.empty()) {
    GTEST_SKIP() << "needs " << missing;
  }
  ScratchDirectory scratch;
  // Here zip writes to a pipe, and cat copies what it writes into the file.
  const std::string zip = MakeWithZip("echo hi | zip -q - - | cat >arch.zip");
  Decoded d;
  ASSERT_TRUE(DecodeByHand(zip, &d));
  ASSERT_EQ(1u, d.central.size());
  ASSERT_EQ(kDescriptorFlag, d.central[0].flags & kDescriptorFlag);
  // The local header's compressed size is the marker; the real sizes are in the descriptor.
  ASSERT_EQ(0xFFFFFFFF, d.local[0].compressed_size);
  // The descriptor is signature, CRC, then 8-byte compressed and uncompressed sizes: 4 + 4 + 8 + 8
  // = 24. It ends where the directory begins.
  const std::size_t descriptor_end =
      d.local[0].data_offset + d.central[0].compressed_size + 24;
  ASSERT_EQ(descriptor_end, d.end.directory_offset);

  ZipArchiveInfo info;
  std::string why;
  ASSERT_TRUE(ReadZipArchive(zip, &info, &why)) << why;
  ASSERT_EQ(1u, info.entries.size());
  // end_offset stops at the data, 24 bytes before the directory.
  EXPECT_EQ(descriptor_end - 24, info.entries[0].end_offset);
  const Verdict verdict = Judge(zip);
  ASSERT_TRUE(verdict.updated) << verdict.update_why;
  Decoded updated;
  ASSERT_TRUE(DecodeByHand(verdict.out, &updated));
  ASSERT_EQ(2u, updated.local.size());
  // The flag is cleared in the updated local header, which now carries the CRC and size from the
  // central header.
  EXPECT_EQ(0u, updated.local[0].flags & kDescriptorFlag);
  EXPECT_EQ(d.central[0].crc, updated.local[0].crc);
  EXPECT_EQ(d.central[0].compressed_size, updated.local[0].compressed_size);
  // The next entry follows the data.
  EXPECT_EQ(updated.local[0].data_offset + d.central[0].compressed_size,
            updated.local[1].offset);
}

#endif
