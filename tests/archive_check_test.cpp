// Tests of the look at the archive zip updates: the entries kept outside
// maps/, and the script found in what zip made.
#include "archive_check.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "loadout.h"
#include "zip_memory.h"
#include "zip_test_reader.h"
#include "zip_test_writer.h"

using zip_test::HandArchive;
using zip_test::HandEntry;

namespace {

struct Listed {
  std::string name;
  std::uint32_t crc32;
  std::uint32_t compressed_size;
  std::uint32_t uncompressed_size;
};

EntryList ListOf(const std::vector<Listed>& entries) {
  EntryList list;
  for (const Listed& entry : entries) {
    list.Add(entry.name, entry.crc32, entry.compressed_size,
             entry.uncompressed_size);
  }
  return list;
}

}  // namespace

TEST(IsOutsideMaps, TakesOnlyWhatLiesUnderMapsSlash) {
  // Only a name that begins with exactly "maps/" counts as inside, the bare "maps/" directory
  // entry and nested paths included.
  for (const char* inside : {"maps/", "maps/_loadout.gsc", "maps/a/b"}) {
    EXPECT_FALSE(IsOutsideMaps(inside)) << inside;
  }
  // "maps" without its slash, "mapsx/", another case, the empty name and a "maps/" that is not at
  // the start are all outside.
  for (const char* outside :
       {"maps", "mapsx/a", "Maps/a", "other.txt", "", "d/maps/a"}) {
    EXPECT_TRUE(IsOutsideMaps(outside)) << outside;
  }
}

// Every entry kept before must be there after with its name, CRC-32 and
// sizes, wherever zip put it; the first one missing is named.
TEST(EntryList, CountsTheEntriesTheNewListDoesNotHold) {
  // Sizes are equal across the four, so each is told apart by its name and CRC-32.
  const Listed a{"a.txt", 1, 10, 20};
  const Listed b{"b.txt", 2, 10, 20};
  const Listed c{"c.txt", 3, 10, 20};
  const Listed d{"d.txt", 4, 10, 20};
  struct Row {
    const char* what;
    std::vector<Listed> before;
    std::vector<Listed> now;
    std::size_t missing;
    std::string first;
  };
  // A kept entry counts as present only where name, CRC-32, compressed size and size all match;
  // the name is compared whole and with its case, so "B.txt" and "a" do not stand for "b.txt" and
  // "ab". The last row shows the matching is not one to one: both copies of a in the old list are
  // found in the single a of the new one.
  const Row rows[] = {
      {"the same, in the same order", {a, b, c, d}, {a, b, c, d}, 0, ""},
      {"the same, in another order", {a, b, c, d}, {d, c, b, a}, 0, ""},
      {"more entries now", {a, c}, {a, b, c, d}, 0, ""},
      {"nothing kept", {}, {a}, 0, ""},
      {"all gone", {a, b}, {}, 2, "a.txt"},
      {"one gone between others", {a, b, c, d}, {a, c, d}, 1, "b.txt"},
      {"moved and one gone", {a, b, c, d}, {c, d, a}, 1, "b.txt"},
      {"two gone, the first named", {a, b, c, d}, {b, d}, 2, "a.txt"},
      {"another CRC-32", {a, b}, {a, {"b.txt", 9, 10, 20}}, 1, "b.txt"},
      {"another compressed size",
       {a, b},
       {a, {"b.txt", 2, 11, 20}},
       1,
       "b.txt"},
      {"another size", {a, b}, {a, {"b.txt", 2, 10, 21}}, 1, "b.txt"},
      {"a name in another case", {a, b}, {a, {"B.txt", 2, 10, 20}}, 1, "b.txt"},
      {"a name cut short", {{"ab", 5, 1, 1}}, {{"a", 5, 1, 1}}, 1, "ab"},
      {"two equal entries, one left", {a, a}, {a}, 0, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const EntryList before = ListOf(row.before);
    const EntryList now = ListOf(row.now);
    std::vector<std::string> first;
    EXPECT_EQ(row.missing, before.CountMissingFrom(now, 1, &first));
    // first stays empty where nothing is missing, so it is compared as "".
    EXPECT_EQ(row.first, first.empty() ? "" : first[0]);
  }
}

TEST(ReadOtherEntries, KeepsTheEntriesOutsideMaps) {
  const std::string zip = HandArchive(
      {HandEntry{"other.txt", "kept"}, HandEntry{"maps/", ""},
       HandEntry{"maps/old.gsc", "old"}, HandEntry{"d/e.txt", "e"}});
  zip_test::Decoded d;
  std::string why;
  ASSERT_TRUE(zip_test::Decode(zip, &d, &why)) << why;
  StringByteSource source(zip);
  EntryList other;
  ASSERT_TRUE(ReadOtherEntries(&source, &other, &why)) << why;
  // Of the four entries, "maps/" and "maps/old.gsc" are dropped, leaving two.
  EXPECT_EQ(2u, other.size());
  // The CRC-32s come from the decoded central directory; the sizes 4 and 1 are the lengths of
  // "kept" and "e".
  const EntryList expected = ListOf({{"other.txt", d.central[0].crc, 4, 4},
                                     {"d/e.txt", d.central[3].crc, 1, 1}});
  std::vector<std::string> first;
  // Checked both ways, so neither list holds an entry the other lacks.
  EXPECT_EQ(0u, expected.CountMissingFrom(other, 1, &first));
  EXPECT_EQ(0u, other.CountMissingFrom(expected, 1, &first));

  // A source that is no archive makes the read fail with a reason set.
  StringByteSource junk("not an archive at all, not even close to one");
  EXPECT_FALSE(ReadOtherEntries(&junk, &other, &why));
  EXPECT_NE("", why);
}

// What zip made is read once: its directory, and the local header of the
// script alone, whose data must lie in the archive.
TEST(ArchiveHoldsScript, FindsTheScriptThisRunWrote) {
  const std::string base =
      HandArchive({HandEntry{"other.txt", "kept"}, HandEntry{"maps/", ""},
                   HandEntry{"maps/_loadout.gsc", "the script"}});
  zip_test::Decoded d;
  std::string why;
  ASSERT_TRUE(zip_test::Decode(base, &d, &why)) << why;
  // The size 10 is the length of "the script".
  const ScriptWritten script{d.central[2].crc, 10};
  // Offsets taken from the decoded base; the row lambdas capture them by reference to patch bytes
  // of their own copy.
  const std::size_t script_local = d.local[2].offset;
  const std::size_t other_local = d.local[0].offset;
  const std::size_t end = d.end.offset;
  struct Row {
    const char* what;
    std::function<void(std::string*, ScriptWritten*)> change;
    std::string why;
    bool holds;
    ArchiveRead read;
  };
  const Row rows[] = {
      {"as zip made it", [](std::string*, ScriptWritten*) {}, "", true,
       ArchiveRead::kWhole},
      {"another script's CRC-32",
       [](std::string*, ScriptWritten* s) { s->crc32 ^= 1; },
       "the archive does not hold maps/_loadout.gsc", false,
       ArchiveRead::kWhole},
      {"another script's size",
       [](std::string*, ScriptWritten* s) { s->size = 11; },
       "the archive does not hold maps/_loadout.gsc", false,
       ArchiveRead::kWhole},
      {"the script's local header damaged",
       [&](std::string* z, ScriptWritten*) {
         // Overwrites the four signature bytes at the script's local header, so that header no
         // longer reads.
         zip_test::Put32(z, script_local, 0x04034b51);
       },
       "the archive cannot be read: ", false, ArchiveRead::kNot},
      {"the script's local header names another",
       [&](std::string* z, ScriptWritten*) {
         (*z)[script_local + 30 + 5] = 'X';
       },
       "the archive cannot be read: the local header of entry "
       "\"maps/_loadout.gsc\" gives another name",
       false, ArchiveRead::kNot},
      {"the script's data running into the directory",
       [&](std::string* z, ScriptWritten*) {
         // Offset 28 of a local header is its extra field length; 200 more bytes there push the
         // script's data start past the bytes it owns, into the central directory.
         zip_test::Put16(z, script_local + 28, 200);
       },
       "the archive cannot be read: ", false, ArchiveRead::kNot},
      // The other entries are compared by their central headers alone.
      {"another entry's local header damaged",
       [&](std::string* z, ScriptWritten*) {
         zip_test::Put32(z, other_local, 0x04034b51);
       },
       "", true, ArchiveRead::kWhole},
      {"a zip64 end record",
       [&](std::string* z, ScriptWritten*) {
         // Both entry counts of the end record set to 0xFFFF, and a zip64 locator inserted before
         // it, make an archive the reader reports as kZip64.
         zip_test::Put16(z, end + 8, 0xFFFF);
         zip_test::Put16(z, end + 10, 0xFFFF);
         std::string locator("PK\6\7", 4);
         zip_test::Append32(&locator, 0);
         zip_test::Append64(&locator, end);
         zip_test::Append32(&locator, 1);
         z->insert(end, locator);
       },
       "the archive cannot be read: a zip64 archive, not supported", false,
       ArchiveRead::kZip64},
      {"no archive at all",
       [](std::string* z, ScriptWritten*) { *z = "no archive"; },
       "the archive cannot be read: ", false, ArchiveRead::kNot},
  };
  // Each row starts from fresh copies of base and script, so no row's change reaches the next.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::string zip = base;
    ScriptWritten written = script;
    row.change(&zip, &written);
    StringByteSource source(zip);
    EntryList other;
    // Starts at a value most rows do not expect, so a call that leaves read unset shows up in
    // those rows.
    ArchiveRead read = ArchiveRead::kZip64;
    why.clear();
    EXPECT_EQ(row.holds, ArchiveHoldsScript(&source, kScriptPath, written,
                                            &other, &read, &why));
    // A reason passes when it begins with the row's text; an empty expected text matches any
    // reason, which is why holding rows also check for an empty one below.
    EXPECT_EQ(0u, why.find(row.why)) << why;
    EXPECT_EQ(row.read, read);
    if (row.holds) {
      EXPECT_EQ("", why);
      std::vector<std::string> first;
      // Only other.txt is handed back: the script and the "maps/" entry lie under maps/.
      EXPECT_EQ(0u, ListOf({{"other.txt", d.central[0].crc, 4, 4}})
                        .CountMissingFrom(other, 1, &first));
      EXPECT_EQ(1u, other.size());
    }
  }
}

// The script must be there once: readers part on which of two entries of a
// name they take (zip updates the first, Python's reader takes the last).
TEST(ArchiveHoldsScript, RefusesAnArchiveHoldingTheScriptMoreThanOnce) {
  const HandEntry script{"maps/_loadout.gsc", "the script"};
  // "old script" is 10 bytes like "the script", so the two copies differ only in their CRC-32.
  const HandEntry old{"maps/_loadout.gsc", "old script"};
  const HandEntry other{"other.txt", "kept"};
  zip_test::Decoded d;
  std::string why;
  ASSERT_TRUE(zip_test::Decode(HandArchive({script}), &d, &why)) << why;
  const ScriptWritten written{d.central[0].crc, 10};
  struct Row {
    const char* what;
    std::vector<HandEntry> entries;
    std::string why;
  };
  // The matching copy of the script being among the entries does not help: any name given more
  // than once is refused, with its count in the reason. A name differing only in case is another
  // entry, so the last row holds.
  const Row rows[] = {
      {"the new script, then the old",
       {other, script, old},
       "the archive holds maps/_loadout.gsc 2 times"},
      {"the old script, then the new",
       {old, other, script},
       "the archive holds maps/_loadout.gsc 2 times"},
      {"the new script twice",
       {script, script},
       "the archive holds maps/_loadout.gsc 2 times"},
      {"three times",
       {old, script, old},
       "the archive holds maps/_loadout.gsc 3 times"},
      {"once, with a name that differs in case",
       {script, HandEntry{"maps/_LOADOUT.gsc", "old script"}},
       ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string zip = HandArchive(row.entries);
    StringByteSource source(zip);
    EntryList other_entries;
    ArchiveRead read = ArchiveRead::kNot;
    why.clear();
    EXPECT_EQ(row.why.empty(), ArchiveHoldsScript(&source, kScriptPath, written,
                                                  &other_entries, &read, &why));
    EXPECT_EQ(row.why, why);
    // Even where the script is refused, the whole archive was read first.
    EXPECT_EQ(ArchiveRead::kWhole, read);
  }
}

// An archive of 65,535 entries, as zip writes it (a count of 0xFFFF and no
// zip64 records), is read after zip as any other: no zip64 archive.
TEST(ArchiveHoldsScript, ReadsAnArchiveOf65535Entries) {
  const HandEntry script{"maps/_loadout.gsc", "the script"};
  zip_test::Decoded d;
  std::string why;
  ASSERT_TRUE(zip_test::Decode(HandArchive({script}), &d, &why)) << why;
  // 65,533 filler entries plus "maps/" and the script make the 65,535 entries of a count of
  // 0xFFFF.
  const std::string many =
      zip_test::HandArchiveOfMany(65533, {HandEntry{"maps/", ""}, script});
  StringByteSource source(many);
  EntryList other;
  ArchiveRead read = ArchiveRead::kZip64;
  EXPECT_TRUE(ArchiveHoldsScript(&source, kScriptPath,
                                 ScriptWritten{d.central[0].crc, 10}, &other,
                                 &read, &why))
      << why;
  EXPECT_EQ(ArchiveRead::kWhole, read);
  // Every filler entry lies outside maps/, so all 65,533 are kept.
  EXPECT_EQ(65533u, other.size());
}

namespace {

// `zip` with zip64 end records of its own plain values before its end
// record, as streaming writers leave them.
std::string WithSmallZip64Records(const std::string& zip) {
  zip_test::Decoded d;
  std::string why;
  EXPECT_TRUE(zip_test::Decode(zip, &d, &why)) << why;
  // The record follows the zip64 end record layout: a remaining size of 44, two version fields,
  // two disk numbers, then the entry counts, directory size and directory offset copied from the
  // plain end record, so it says nothing the end record does not.
  std::string records("PK\6\6", 4);
  zip_test::Append64(&records, 44);
  zip_test::Append16(&records, 45);
  zip_test::Append16(&records, 45);
  zip_test::Append32(&records, 0);
  zip_test::Append32(&records, 0);
  zip_test::Append64(&records, d.end.entries_total);
  zip_test::Append64(&records, d.end.entries_total);
  zip_test::Append64(&records, d.end.directory_size);
  zip_test::Append64(&records, d.end.directory_offset);
  records.append("PK\6\7", 4);
  zip_test::Append32(&records, 0);
  // The locator points at the old end record offset, which is where the zip64 record itself lands
  // once the block is inserted there.
  zip_test::Append64(&records, d.end.offset);
  zip_test::Append32(&records, 1);
  std::string with = zip;
  with.insert(d.end.offset, records);
  return with;
}

}  // namespace

// Before zip, the entries outside maps/ are read from any archive zip
// updates: bytes after the end record, zip64 records and fields whose
// values fit 32 bits. After zip, an archive with zip64 records is what
// zip made when it had to: a zip64 one.
TEST(ReadOtherEntries, ReadsWhatZipUpdatesAndTheLookAfterZipDoesNot) {
  const HandEntry script{"maps/_loadout.gsc", "the script"};
  const HandEntry other{"other.txt", "kept"};
  const std::string base = HandArchive({other, script});
  zip_test::Decoded d;
  std::string why;
  ASSERT_TRUE(zip_test::Decode(base, &d, &why)) << why;
  const ScriptWritten written{d.central[1].crc, 10};
  const std::string small_zip64 = WithSmallZip64Records(base);
  struct Row {
    const char* what;
    std::string zip;
    std::string after_zip;  // ArchiveHoldsScript's reason, "" where it holds
  };
  const Row rows[] = {
      {"bytes after the end record", base + "trailer", ""},
      {"zip64 end records of the plain values", small_zip64,
       "the archive cannot be read: a zip64 archive, not supported"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    StringByteSource source(row.zip);
    EntryList before;
    why.clear();
    // Both forms give ReadOtherEntries the same single entry outside maps/.
    ASSERT_TRUE(ReadOtherEntries(&source, &before, &why)) << why;
    std::vector<std::string> missing;
    EXPECT_EQ(0u, ListOf({{"other.txt", d.central[0].crc, 4, 4}})
                      .CountMissingFrom(before, 1, &missing));
    EXPECT_TRUE(missing.empty());
    EXPECT_EQ(1u, before.size());
    EntryList after;
    ArchiveRead read = ArchiveRead::kNot;
    EXPECT_EQ(
        row.after_zip.empty(),
        ArchiveHoldsScript(&source, kScriptPath, written, &after, &read, &why));
    // The reason is only compared where a refusal is expected; where the script is found, why may
    // hold leftovers and is not checked.
    EXPECT_EQ(row.after_zip, row.after_zip.empty() ? "" : why);
    // The same archive with zip64 records reads whole before zip but is reported as kZip64 after
    // it.
    EXPECT_EQ(row.after_zip.empty() ? ArchiveRead::kWhole : ArchiveRead::kZip64,
              read);
  }
}

// The checksum tells two archives of one size apart by their central
// directories (an entry's CRC-32 differs), and a file that is no archive by
// its last bytes; the same bytes give the same checksum.
TEST(ArchiveContentChecksum, TellsArchivesOfOneSizeApart) {
  // Each call must succeed, even for bytes that are no archive, and hands back the checksum alone.
  const auto checksum = [](const std::string& bytes) {
    StringByteSource source(bytes);
    std::uint32_t crc = 0;
    std::string why;
    EXPECT_TRUE(ArchiveContentChecksum(&source, &crc, &why)) << why;
    return crc;
  };
  const std::string first = HandArchive({{"maps/_loadout.gsc", "first\n"}});
  const std::string second = HandArchive({{"maps/_loadout.gsc", "other\n"}});
  // "first\n" and "other\n" are both 6 bytes, so the two archives have one size and differ only in
  // data and in the script's CRC-32.
  ASSERT_EQ(first.size(), second.size());
  EXPECT_EQ(checksum(first), checksum(std::string(first)));
  EXPECT_NE(checksum(first), checksum(second));
  // Past the last 128 KiB, only the directory and what follows count.
  const std::string large_first =
      HandArchive({{"big.bin", std::string(300000, 'a')},
                   {"maps/_loadout.gsc", "first\n"}});
  std::string large_second = large_first;
  // Byte 100 lies inside big.bin's 300,000 bytes, far more than 128 KiB before the end, so the
  // change is not seen.
  large_second[100] = 'b';
  EXPECT_EQ(checksum(large_first), checksum(large_second));
  // Changing the script changes its CRC-32 in the central directory, which is within the bytes
  // read.
  EXPECT_NE(checksum(large_first),
            checksum(HandArchive({{"big.bin", std::string(300000, 'a')},
                                  {"maps/_loadout.gsc", "other\n"}})));
  // Two non-archives are told apart by their last bytes, "first" and "other".
  EXPECT_NE(checksum("no archive, first"), checksum("no archive, other"));
}
