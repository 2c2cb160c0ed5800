// Tests of the zip writer: archives made from nothing, archives updated
// (made by the packer itself and by Info-ZIP zip), the limits, the progress
// lines and the streaming.
#include "zip_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "test_support.h"
#include "zip_memory.h"
#include "zip_test_reader.h"
#include "zip_test_writer.h"

using zip_test::CentralRecord;
using zip_test::Crc32;
using zip_test::Decoded;
using zip_test::DosDate;
using zip_test::DosTime;
using zip_test::ExtraIds;
using zip_test::HandArchive;
using zip_test::HandEnd;
using zip_test::kDescriptorFlag;
using zip_test::kEncryptedFlag;
using zip_test::kUtf8Flag;
using zip_test::LocalRecord;
using zip_test::Put16;
using zip_test::Put32;
using zip_test::RawInflate;
using zip_test::Size32;

namespace {

// A directory, a text, a random blob and an empty file, each with its own
// date, time and attributes so that a mix-up shows.
std::vector<DataInput> SampleInputs() {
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

const std::string kSmallScript = CompressibleText("bar");

// The entry's local bytes: header, name, extra field, data and descriptor.
std::string LocalBytes(const std::string& zip, const ZipEntryInfo& entry) {
  return zip.substr(entry.local_header_offset,
                    entry.end_offset - entry.local_header_offset);
}

// The local header and central directory header of the entry whose local
// header is at `offset` in `zip`, decoded by hand.
::testing::AssertionResult HeadersAt(const std::string& zip, std::size_t offset,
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

// The local header says what its central header says of the entry: name,
// flags, method, CRC and sizes.
void ExpectLocalAgrees(const CentralRecord& c, const LocalRecord& l) {
  EXPECT_EQ(c.name, l.name);
  EXPECT_EQ(c.flags, l.flags);
  EXPECT_EQ(c.method, l.method);
  EXPECT_EQ(c.crc, l.crc);
  EXPECT_EQ(c.compressed_size, l.compressed_size);
  EXPECT_EQ(c.uncompressed_size, l.uncompressed_size);
}

// A kept entry, as zip keeps one: its data unchanged, its local header
// rewritten as the central directory gives the entry, with CRC and sizes
// and without flag bit 3 or a data descriptor after the data. An entry whose
// local header agreed with its central header keeps its local bytes, and so
// does an encrypted one (flag bit 0), flag bit 3 and data descriptor too.
void ExpectKept(const std::string& old_zip, const ZipEntryInfo& old_entry,
                const std::string& new_zip, const ZipEntryInfo& new_entry) {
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
  ExpectLocalAgrees(c, l);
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

std::vector<std::string> Names(const ZipArchiveInfo& info) {
  std::vector<std::string> names;
  for (const ZipEntryInfo& entry : info.entries) {
    names.push_back(entry.name);
  }
  return names;
}

const ZipEntryInfo* Find(const ZipArchiveInfo& info, const std::string& name) {
  for (const ZipEntryInfo& entry : info.entries) {
    if (entry.name == name) {
      return &entry;
    }
  }
  return nullptr;
}

}  // namespace

// A fresh archive.

TEST(WriteZipArchive, FreshArchiveReadsBackAsGiven) {
  const std::vector<DataInput> inputs = SampleInputs();
  const std::uint16_t methods[] = {0, 8, 0, 0};  // dir, text, random, empty
  std::string zip = kUntouched;
  std::string why;
  ASSERT_TRUE(UpdateZipArchive(nullptr, inputs, &zip, &why)) << why;

  ZipArchiveInfo info;
  ASSERT_TRUE(ReadZipArchive(zip, &info, &why)) << why;
  Decoded decoded;
  ASSERT_TRUE(DecodeByHand(zip, &decoded));
  ASSERT_EQ(inputs.size(), info.entries.size());
  EXPECT_EQ("", info.comment);
  EXPECT_EQ(decoded.end.directory_offset, info.central_directory_offset);
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const DataInput& input = inputs[i];
    const ZipEntryInfo& entry = info.entries[i];
    SCOPED_TRACE(input.name);
    EXPECT_EQ(input.name, entry.name);
    EXPECT_EQ(methods[i], entry.method);
    EXPECT_EQ(0, entry.flags & kDescriptorFlag);
    EXPECT_EQ(Crc32(input.data), entry.crc32);
    EXPECT_EQ(input.data.size(), entry.uncompressed_size);
    EXPECT_EQ(decoded.local[i].offset, entry.local_header_offset);
    EXPECT_EQ(decoded.local[i].data_offset, entry.data_offset);
    EXPECT_EQ(entry.data_offset + entry.compressed_size, entry.end_offset);
    EXPECT_EQ(decoded.central[i].offset, entry.central_header_offset);
    EXPECT_EQ(decoded.central[i].size, entry.central_header_size);
    EXPECT_EQ(input.data, Contents(zip, entry));
  }
}

TEST(WriteZipArchive, FreshArchiveHasTheRecordsZipWrites) {
  const std::vector<DataInput> inputs = SampleInputs();
  const std::uint16_t methods[] = {0, 8, 0, 0};  // dir, text, random, empty
  std::string zip;
  std::string why;
  ASSERT_TRUE(UpdateZipArchive(nullptr, inputs, &zip, &why)) << why;
  Decoded d;
  ASSERT_TRUE(DecodeByHand(zip, &d));

  // The end record: the last 22 bytes, one disk, every entry, no comment;
  // the central directory right before it, no zip64 locator in between.
  EXPECT_EQ(zip.size() - 22, d.end.offset);
  EXPECT_EQ(0, d.end.disk);
  EXPECT_EQ(0, d.end.directory_disk);
  EXPECT_EQ(inputs.size(), d.end.entries_on_disk);
  EXPECT_EQ(inputs.size(), d.end.entries_total);
  EXPECT_EQ(d.end.offset, d.end.directory_offset + d.end.directory_size);
  EXPECT_EQ("", d.end.comment);
  ASSERT_EQ(inputs.size(), d.central.size());

  std::size_t next_local = 0;  // the entries follow each other from byte 0
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const DataInput& input = inputs[i];
    const CentralRecord& c = d.central[i];
    const LocalRecord& l = d.local[i];
    SCOPED_TRACE(input.name);
    // Central directory header: as given, pointing at its local header.
    EXPECT_EQ(input.name, c.name);
    EXPECT_EQ(input.version_made_by, c.version_made_by);
    EXPECT_EQ(input.external_attributes, c.external_attributes);
    EXPECT_EQ(input.dos_date, c.date);
    EXPECT_EQ(input.dos_time, c.time);
    EXPECT_EQ(methods[i], c.method);
    EXPECT_EQ(Crc32(input.data), c.crc);
    EXPECT_EQ(input.data.size(), c.uncompressed_size);
    EXPECT_EQ(0, c.disk_start);
    EXPECT_EQ(next_local, c.local_header_offset);
    EXPECT_EQ("", c.comment);
    // Flags: not encrypted, no data descriptor, ASCII names.
    EXPECT_EQ(0, c.flags & (1 | kDescriptorFlag | kUtf8Flag));
    // Version needed: 1.0 or 2.0, and 2.0 for deflate; never zip64's 4.5.
    EXPECT_TRUE(c.version_needed == 10 || c.version_needed == 20)
        << c.version_needed;
    if (c.method == 8) {
      EXPECT_EQ(20, c.version_needed);
    }

    // Local header: the same fields, CRC and sizes included.
    ExpectLocalAgrees(c, l);
    EXPECT_EQ(c.version_needed, l.version_needed);
    EXPECT_EQ(c.date, l.date);
    EXPECT_EQ(c.time, l.time);
    for (const std::string* extra : {&c.extra, &l.extra}) {
      for (const std::uint16_t id : ExtraIds(*extra)) {
        EXPECT_NE(0x0001, id) << "zip64 extra block";
        EXPECT_NE(0xFFFF, id) << "extra block past the field";
      }
    }

    // The data: stored as is, or raw deflate that is smaller.
    const std::string stored = zip.substr(l.data_offset, c.compressed_size);
    if (c.method == 0) {
      EXPECT_EQ(input.data, stored);
    } else {
      EXPECT_LT(c.compressed_size, c.uncompressed_size);
      std::string plain;
      EXPECT_TRUE(RawInflate(stored, input.data.size(), &plain));
      EXPECT_EQ(input.data, plain);
    }
    next_local = l.data_offset + c.compressed_size;
  }
  EXPECT_EQ(next_local, d.end.directory_offset);
}

// Updating an archive.

TEST(WriteZipArchive, ReplacesItsOwnEntriesOnEveryUpdate) {
  std::string why;
  std::string first;
  ASSERT_TRUE(UpdateZipArchive(
      nullptr,
      {Directory("maps/"), File("maps/_loadout.gsc", CompressibleText("v1")),
       File("maps/other.gsc", "mine")},
      &first, &why))
      << why;
  ZipArchiveInfo first_info;
  ASSERT_TRUE(ReadZipArchive(first, &first_info, &why)) << why;
  const std::string other_bytes =
      LocalBytes(first, *Find(first_info, "maps/other.gsc"));

  std::string previous = first;
  for (const char* version : {"v2", "v3"}) {
    SCOPED_TRACE(version);
    const std::string script = CompressibleText(version);
    std::string next;
    ASSERT_TRUE(UpdateZipArchive(
        &previous, {Directory("maps/"), File("maps/_loadout.gsc", script)},
        &next, &why))
        << why;
    ZipArchiveInfo info;
    ASSERT_TRUE(ReadZipArchive(next, &info, &why)) << why;
    EXPECT_EQ((std::vector<std::string>{"maps/", "maps/_loadout.gsc",
                                        "maps/other.gsc"}),
              Names(info));
    ASSERT_EQ(3u, info.entries.size());
    EXPECT_EQ(script, Contents(next, info.entries[1]));
    EXPECT_EQ(other_bytes, LocalBytes(next, info.entries[2]));
    EXPECT_EQ("mine", Contents(next, info.entries[2]));
    previous = next;
  }
}

// A directory of many chunks, kept headers and the inputs' own in turns:
// each header where it belongs, whole, with its entry's offset.
TEST(WriteZipArchive, WritesALargeDirectoryInTurns) {
  std::vector<DataInput> old_entries;
  std::vector<DataInput> inputs;
  for (std::size_t i = 0; i < 4000; ++i) {
    const std::string name =
        "d/" + std::string(i % 7 + 1, 'n') + std::to_string(i) + ".txt";
    old_entries.push_back(File(name, "old " + std::to_string(i)));
    if (i % 500 == 0) {
      inputs.push_back(File(name, "new " + std::to_string(i)));
    }
  }
  inputs.push_back(File("added.txt", "added"));
  std::string existing;
  std::string why;
  ASSERT_TRUE(UpdateZipArchive(nullptr, old_entries, &existing, &why)) << why;
  std::string updated;
  ASSERT_TRUE(UpdateZipArchive(&existing, inputs, &updated, &why)) << why;
  Decoded d;
  ASSERT_TRUE(DecodeByHand(updated, &d));
  ASSERT_GT(d.end.directory_size, 3u * 64 * 1024);
  ASSERT_EQ(4001u, d.central.size());
  ZipArchiveInfo info;
  ASSERT_TRUE(ReadZipArchive(updated, &info, &why)) << why;
  for (std::size_t i = 0; i < 4000; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(old_entries[i].name, d.central[i].name);
    EXPECT_EQ(d.local[i].offset, d.central[i].local_header_offset);
    EXPECT_EQ((i % 500 == 0 ? "new " : "old ") + std::to_string(i),
              Contents(updated, info.entries[i]));
  }
  EXPECT_EQ("added.txt", d.central[4000].name);
}

TEST(WriteZipArchive, KeepsEntriesAndCommentsOfArchivesItAccepts) {
  struct Row {
    const char* what;
    std::string zip;
    std::vector<std::string> names;  // after the update with "maps/"
    std::string comment;
  };
  const std::string descriptor_archive = HandArchive(
      {{"a.txt", "first", true, true}, {"b.txt", "second", true, false}});
  const Row rows[] = {
      {"the packer's own",
       SmallArchive(kSmallScript),
       {"maps/", "maps/_loadout.gsc"},
       ""},
      {"an end record alone", HandEnd(0, 0, 0), {"maps/"}, ""},
      {"a comment",
       HandArchive({{"a.txt", "first"}}, "made by hand"),
       {"a.txt", "maps/"},
       "made by hand"},
      {"data descriptors with and without their signature",
       descriptor_archive,
       {"a.txt", "b.txt", "maps/"},
       ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ZipArchiveInfo before;
    std::string why;
    ASSERT_TRUE(ReadZipArchive(row.zip, &before, &why)) << why;
    std::string out;
    ASSERT_TRUE(UpdateZipArchive(&row.zip, {Directory("maps/")}, &out, &why))
        << why;
    ZipArchiveInfo after;
    ASSERT_TRUE(ReadZipArchive(out, &after, &why)) << why;
    EXPECT_EQ(row.names, Names(after));
    EXPECT_EQ(row.comment, after.comment);
    for (const ZipEntryInfo& old_entry : before.entries) {
      if (old_entry.name == "maps/") {
        continue;
      }
      SCOPED_TRACE(old_entry.name);
      const ZipEntryInfo* kept = Find(after, old_entry.name);
      ASSERT_NE(nullptr, kept);
      ExpectKept(row.zip, old_entry, out, *kept);
    }
  }
}

TEST(CheckZipLimits, RefusesInputsItCannotStore) {
  std::vector<DataInput> too_many;
  too_many.reserve(65536);
  for (int i = 0; i < 65536; ++i) {
    too_many.push_back(Directory("d" + std::to_string(i) + "/"));
  }
  std::string one_entry;
  std::string why;
  ASSERT_TRUE(
      UpdateZipArchive(nullptr, {File("kept.txt", "kept")}, &one_entry, &why))
      << why;
  const std::vector<DataInput> one_short(too_many.begin(), too_many.end() - 1);

  // zip.exe's form of two names: the best fit of Ω is O.
  DataInput omega = File("maps/Omega.txt", "2");
  omega.unicode_name = "maps/\xCE\xA9mega.txt";
  // A name whose Unicode Path field would not fit the extra field.
  DataInput long_unicode = File("maps/x", "x");
  long_unicode.unicode_name = std::string(65530, 'u');
  long_unicode.unicode_path = ZipInput::UnicodePath::kAlways;

  struct Row {
    const char* what;
    const std::string* existing;
    std::vector<DataInput> inputs;
    std::string reason;
  };
  const Row rows[] = {
      {"two names stored as one",
       nullptr,
       {File("maps/Omega.txt", "1"), omega},
       "entry \"maps/Omega.txt\" and entry \"maps/\xCE\xA9mega.txt\" would "
       "be stored under one name"},
      {"a Unicode Path field past 65,535 bytes",
       nullptr,
       {long_unicode},
       "an entry name longer than 65,535 bytes"},
      {"two files of one name",
       nullptr,
       {File("maps/a.gsc", "1"), File("maps/a.gsc", "2")},
       "entry \"maps/a.gsc\" is given twice"},
      {"two directories of one name",
       nullptr,
       {Directory("maps/"), File("maps/a.gsc", "1"), Directory("maps/")},
       "entry \"maps/\" is given twice"},
      {"a name of 65,536 bytes",
       nullptr,
       {File(std::string(65536, 'n'), "data")},
       "an entry name longer than 65,535 bytes"},
      {"65,536 entries", nullptr, too_many,
       "with entry \"d65535/\" the archive would hold more than 65,535 "
       "entries, and zip64 archives are not made"},
      {"65,536 entries with the existing one", &one_entry, one_short,
       "with entry \"d65534/\" the archive would hold more than 65,535 "
       "entries, and zip64 archives are not made"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::string out = kUntouched;
    why.clear();
    EXPECT_FALSE(UpdateZipArchive(row.existing, row.inputs, &out, &why));
    EXPECT_EQ(row.reason, why);
    EXPECT_EQ(kUntouched, out);
  }
}

// The most an archive without zip64 holds: a name of 65,535 bytes, and
// 65,535 entries, which zip writes in a plain archive, counted 0xFFFF,
// without zip64 records.
TEST(CheckZipLimits, StoresWhatJustFits) {
  std::vector<DataInput> most;
  most.reserve(65535);
  for (int i = 0; i < 65535; ++i) {
    most.push_back(Directory("d" + std::to_string(i) + "/"));
  }
  std::string one_entry;
  std::string why;
  ASSERT_TRUE(
      UpdateZipArchive(nullptr, {File("kept.txt", "kept")}, &one_entry, &why))
      << why;
  const std::vector<DataInput> one_short(most.begin(), most.end() - 1);
  struct Row {
    const char* what;
    const std::string* existing;
    std::vector<DataInput> inputs;
  };
  const Row rows[] = {
      {"a name of 65,535 bytes",
       nullptr,
       {File(std::string(65535, 'n'), "data")}},
      {"65,535 entries", nullptr, most},
      {"65,535 entries with the existing one", &one_entry, one_short},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::string zip;
    ASSERT_TRUE(UpdateZipArchive(row.existing, row.inputs, &zip, &why)) << why;
    ZipArchiveInfo info;
    ASSERT_TRUE(ReadZipArchive(zip, &info, &why)) << why;
    const std::size_t listed =
        row.inputs.size() + (row.existing != nullptr ? 1 : 0);
    ASSERT_EQ(listed, info.entries.size());
    EXPECT_EQ(row.inputs.back().name, info.entries.back().name);
    Decoded d;
    ASSERT_TRUE(DecodeByHand(zip, &d));
    EXPECT_EQ(listed, d.end.entries_total);
    EXPECT_EQ(listed, d.end.entries_on_disk);
    EXPECT_EQ(std::string::npos, zip.find("PK\6\6"));
    EXPECT_EQ(std::string::npos, zip.find("PK\6\7"));
  }
}

// With Info-ZIP zip and the readers.

#ifndef _WIN32
TEST(WriteZipArchive, KeepsTheEntriesOfAnArchiveZipMade) {
  const std::string missing = MissingTools({"zip"});
  if (!missing.empty()) {
    GTEST_SKIP() << "needs " << missing;
  }
  struct Row {
    const char* what;
    std::string commands;     // leave arch.zip
    std::string add_comment;  // appended to the end record by hand
    std::vector<std::string> names_before;
    bool descriptors;
    std::string comment;
  };
  const Row rows[] = {
      {"streamed to a pipe, so every entry has a data descriptor",
       "echo hi | zip -q -fz- - other.txt maps/_loadout.gsc - | cat "
       ">arch.zip",
       "added by hand",
       {"other.txt", "maps/_loadout.gsc", "-"},
       true,
       "added by hand"},
      {"written to a file, with a comment by zip -z",
       "zip -q arch.zip other.txt maps/_loadout.gsc && "
       "echo 'kept comment' | zip -q -z arch.zip",
       "",
       {"other.txt", "maps/_loadout.gsc"},
       false,
       "kept comment"},
  };
  const std::string script = CompressibleText("new script");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ScratchDirectory scratch;
    std::string existing = MakeWithZip(row.commands);
    if (!row.add_comment.empty()) {
      Put16(&existing, existing.size() - 2, Size32(row.add_comment));
      existing += row.add_comment;
    }
    Decoded d;
    ASSERT_TRUE(DecodeByHand(existing, &d));
    ASSERT_EQ(row.names_before.size(), d.central.size());
    for (const CentralRecord& c : d.central) {
      EXPECT_EQ(row.descriptors, (c.flags & kDescriptorFlag) != 0) << c.name;
    }
    ZipArchiveInfo before;
    std::string why;
    ASSERT_TRUE(ReadZipArchive(existing, &before, &why)) << why;
    EXPECT_EQ(row.names_before, Names(before));

    std::string out;
    ASSERT_TRUE(UpdateZipArchive(
        &existing, {Directory("maps/"), File("maps/_loadout.gsc", script)},
        &out, &why))
        << why;
    ZipArchiveInfo after;
    ASSERT_TRUE(ReadZipArchive(out, &after, &why)) << why;
    // The script is replaced where it was; "maps/" was not there, so it
    // comes last.
    std::vector<std::string> names = row.names_before;
    names.push_back("maps/");
    EXPECT_EQ(names, Names(after));
    EXPECT_EQ(row.comment, after.comment);
    for (const ZipEntryInfo& old_entry : before.entries) {
      SCOPED_TRACE(old_entry.name);
      const ZipEntryInfo* entry = Find(after, old_entry.name);
      ASSERT_NE(nullptr, entry);
      if (old_entry.name == "maps/_loadout.gsc") {
        EXPECT_EQ(0, entry->flags & kDescriptorFlag);
        EXPECT_EQ(script, Contents(out, *entry));
      } else {
        ExpectKept(existing, old_entry, out, *entry);
      }
    }
    EXPECT_EQ(kOtherText, Contents(out, *Find(after, "other.txt")));
  }
}

namespace {

// A parameterised case's name: its row's.
struct CaseName {
  template <typename Row>
  std::string operator()(const ::testing::TestParamInfo<Row>& test) const {
    return test.param.name;
  }
};

// An archive WriteZipArchive made, as the readers must accept it, and the
// files unzip -p must give back from it.
struct ReadersCase {
  const char* name;
  std::string (*make)();  // runs in a scratch directory
  std::vector<DataInput> (*files)();
};

void PrintTo(const ReadersCase& row, std::ostream* os) { *os << row.name; }

DataInput NewScript() {
  return File("maps/_loadout.gsc", CompressibleText("new"));
}

// `existing` (nullptr: none) updated with `inputs`.
std::string Updated(const std::string* existing,
                    const std::vector<DataInput>& inputs) {
  std::string zip;
  std::string why;
  EXPECT_TRUE(UpdateZipArchive(existing, inputs, &zip, &why)) << why;
  return zip;
}

// zip's archive, made by `commands`, updated with the script.
std::string ZipArchiveUpdated(const char* commands) {
  const std::string existing = MakeWithZip(commands);
  return Updated(&existing, {Directory("maps/"), NewScript()});
}

std::vector<DataInput> ScriptAndOther() {
  return {NewScript(), File("other.txt", kOtherText)};
}

const ReadersCase kReadersCases[] = {
    {"Fresh", [] { return Updated(nullptr, SampleInputs()); }, SampleInputs},
    {"ItsOwnArchiveUpdated",
     [] {
       const std::string first = SmallArchive(kSmallScript);
       return Updated(&first, {Directory("maps/"), NewScript()});
     },
     [] { return std::vector<DataInput>{NewScript()}; }},
    {"ZipsArchiveStreamedToAPipeUpdated",
     [] {
       return ZipArchiveUpdated(
           "echo hi | zip -q -fz- - other.txt maps/_loadout.gsc - | cat "
           ">arch.zip");
     },
     ScriptAndOther},
    {"ZipsArchiveWithACommentUpdated",
     [] {
       return ZipArchiveUpdated(
           "zip -q arch.zip other.txt maps/_loadout.gsc && "
           "echo 'a comment' | zip -q -z arch.zip");
     },
     ScriptAndOther},
};

class WriteZipArchiveReaders : public ::testing::TestWithParam<ReadersCase> {};

}  // namespace

TEST_P(WriteZipArchiveReaders, MakesArchivesTheReadersAccept) {
  const std::string missing = MissingTools();
  if (!missing.empty()) {
    GTEST_SKIP() << "needs " << missing;
  }
  const ReadersCase& row = GetParam();
  ScratchDirectory scratch;
  WriteFile("packed.zip", row.make());
  ExpectZipReadersAccept("packed.zip");
  for (const DataInput& file : row.files()) {
    if (file.name.back() == '/') {
      continue;
    }
    SCOPED_TRACE(file.name);
    ASSERT_EQ(0, Shell("/usr/bin/unzip -p packed.zip " +
                       ShellQuoted(file.name) + " >got.bin"));
    EXPECT_EQ(file.data, ReadFile("got.bin"));
  }
}

INSTANTIATE_TEST_SUITE_P(Archives, WriteZipArchiveReaders,
                         ::testing::ValuesIn(kReadersCases), CaseName());
#endif

// Progress lines.

TEST(ZipProgressLine, PrintsWhatZipPrints) {
  // Each line as Info-ZIP zip 3.0 printed it for a file of these sizes.
  struct Row {
    const char* line;
    const char* name;
    std::uint64_t uncompressed, compressed;
    std::uint16_t method;
    bool replaced;
  };
  const Row rows[] = {
      {"  adding: maps/ (stored 0%)", "maps/", 0, 0, 0, false},
      {"  adding: empty (stored 0%)", "empty", 0, 0, 0, false},
      {"  adding: one (stored 0%)", "one", 1, 1, 0, false},
      {"  adding: r100 (stored 0%)", "r100", 100, 100, 0, false},
      {"  adding: half (deflated 26%)", "half", 150, 111, 8, false},
      {"  adding: t1000 (deflated 99%)", "t1000", 1000, 13, 8, false},
      {"  adding: p9999 (deflated 100%)", "p9999", 100000, 114, 8, false},
      {"  adding: big (deflated 100%)", "big", 10000000, 9719, 8, false},
      {"  adding: edge (deflated 0%)", "edge", 5053, 5052, 8, false},
      {"  adding: big2 (deflated 50%)", "big2", 18000000, 9011455, 8, false},
      {"  adding: a.txt (deflated 67%)", "a.txt", 36, 12, 8, false},
      {"updating: two (deflated 86%)", "two", 36, 5, 8, true},
      {"updating: one (stored 0%)", "one", 10, 10, 0, true},
      {"updating: dd/ (stored 0%)", "dd/", 0, 0, 0, true},
      // Control characters as zip shows them; DEL and bytes past ASCII
      // (Latin-1, UTF-8, C1) as they are.
      {"  adding: n^Jx (stored 0%)", "n\nx", 1, 1, 0, false},
      {"  adding: ^A^I^M^[^_ (stored 0%)", "\x01\t\r\x1b\x1f", 1, 1, 0, false},
      {"  adding: d\x7f l\xe9 u\xc3\xa9 c\xc2\x85 (stored 0%)",
       "d\x7f l\xe9 u\xc3\xa9 c\xc2\x85", 1, 1, 0, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    ZipEntryResult result;
    result.replaced = row.replaced;
    result.name = row.name;
    result.method = row.method;
    result.uncompressed_size = row.uncompressed;
    result.compressed_size = row.compressed;
    EXPECT_EQ(row.line, ZipProgressLine(result));
  }
}

// What zip 3.0 printed for an existing entry whose local header disagrees
// with its central one, as it copied the entry (kept) and as it replaced it
// with a file of that name (replaced): the same field spelt apart, the CRC
// of an entry flagged for a data descriptor checked only where replaced.
TEST(ZipLocalHeaderWarnings, AreWhatZipPrints) {
  struct Row {
    const char* what;
    std::uint16_t local_version, local_flags;
    std::uint32_t local_crc;
    std::uint16_t central_flags;
    std::vector<std::string> kept, replaced;
  };
  const std::string version = "\tzip warning: Local Version Needed ";
  const std::string flag =
      "\tzip warning: Local Entry Flag does not match CD: ";
  const std::string crc = "\tzip warning: Local Entry CRC does not match CD: ";
  const Row rows[] = {
      {"agreeing", 20, 0, 0x1234, 0, {}, {}},
      {"agreeing, with a data descriptor", 20, 8, 0x1234, 8, {}, {}},
      {"the version",
       10,
       0,
       0x1234,
       0,
       {version + "To Extract does not match CD: e.txt"},
       {version + "(10) does not match CD (20): e.txt"}},
      {"the version's upper byte",
       0x0314,
       0,
       0x1234,
       0,
       {version + "To Extract does not match CD: e.txt"},
       {version + "(788) does not match CD (20): e.txt"}},
      {"flag bit 1", 20, 2, 0x1234, 0, {flag + "e.txt"}, {flag + "e.txt"}},
      {"flag bit 11", 20, 0x800, 0x1234, 0, {flag + "e.txt"}, {flag + "e.txt"}},
      {"flag bit 3 locally",
       20,
       8,
       0x1234,
       0,
       {flag + "e.txt"},
       {flag + "e.txt"}},
      {"the CRC", 20, 0, 0, 0, {crc + "e.txt"}, {crc + "e.txt"}},
      {"the CRC, a data descriptor flagged in both",
       20,
       8,
       0,
       8,
       {},
       {crc + "e.txt"}},
      {"the CRC, a data descriptor flagged locally",
       20,
       8,
       0,
       0,
       {flag + "e.txt", crc + "e.txt"},
       {flag + "e.txt", crc + "e.txt"}},
      {"the CRC, a data descriptor flagged centrally",
       20,
       0,
       0,
       8,
       {flag + "e.txt"},
       {flag + "e.txt", crc + "e.txt"}},
      {"all three, in zip's order",
       10,
       2,
       1,
       0,
       {version + "To Extract does not match CD: e.txt", flag + "e.txt",
        crc + "e.txt"},
       {version + "(10) does not match CD (20): e.txt", flag + "e.txt",
        crc + "e.txt"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ZipEntryInfo entry;
    entry.name = "e.txt";
    entry.version_needed = 20;
    entry.flags = row.central_flags;
    entry.crc32 = 0x1234;
    entry.local_version_needed = row.local_version;
    entry.local_flags = row.local_flags;
    entry.local_crc32 = row.local_crc;
    EXPECT_EQ(row.kept, ZipLocalHeaderWarnings(entry, false));
    EXPECT_EQ(row.replaced, ZipLocalHeaderWarnings(entry, true));
  }
}

// Which entry of a name listed more than once zip replaced, as zip 3.0 did
// with each of these archives.
TEST(ZipReplacedEntries, FindsTheEntryZipReplaces) {
  struct Row {
    std::vector<std::string> names;
    std::size_t replaced;  // by the input "maps/x"
  };
  const std::string nul("maps/x\0old", 10);
  const Row rows[] = {
      {{"a", "b"}, kNotReplaced},
      {{"maps/x"}, 0},
      {{"maps/x", "a", "maps/x"}, 0},
      {{"maps/x", "zz", "maps/x"}, 2},
      {{"maps/x", "maps/x", "a"}, 0},
      {{"a", "maps/x", "maps/x", "maps/x"}, 1},
      {{"z", "maps/x", "a", "maps/x", "maps/x", "b"}, 1},
      {{"a", nul}, 1},
      {{"maps/x", nul}, 0},
      {{"maps/xy", "maps/x/", "maps"}, kNotReplaced},
  };
  for (const Row& row : rows) {
    std::string names;
    ZipArchiveInfo existing;
    for (const std::string& name : row.names) {
      names += name + " ";
      ZipEntryInfo entry;
      entry.name = name;
      existing.entries.push_back(entry);
    }
    SCOPED_TRACE(names);
    std::vector<ZipInput> inputs(2);
    inputs[0].name = "maps/";
    inputs[1].name = "maps/x";
    std::vector<std::size_t> expected(row.names.size(), kNotReplaced);
    if (row.replaced != kNotReplaced) {
      expected[row.replaced] = 1;
    }
    EXPECT_EQ(expected, ZipReplacedEntries(existing, inputs));
  }
}

// An input stored in another form of its name (zip.exe's OEM form, with the
// name in UTF-8 beside it) also replaces the entry whose Unicode Path field
// names it, as zip.exe finds it, and one an earlier version of the program
// wrote with its UTF-8 name flagged; never one already replaced by its
// stored name, nor one whose field was written for another name.
TEST(ZipReplacedEntries, FindsAnEntryByItsNameInUtf8) {
  const std::string stored = "maps/caf\x82.cfg";
  const std::string utf8 = "maps/caf\xC3\xA9.cfg";
  struct Old {
    std::string name;
    std::string unicode_name;  // as UnicodePathName read it
    std::uint16_t flags;
  };
  struct Row {
    const char* what;
    std::vector<Old> entries;
    std::vector<std::size_t> expected;
  };
  const Row rows[] = {
      {"its stored name", {{stored, utf8, 0}}, {1}},
      {"its stored name without the field", {{stored, "", 0}}, {1}},
      {"another stored name, its name in the field",
       {{"maps/zzz.txt", utf8, 0}},
       {1}},
      {"its UTF-8 name flagged", {{utf8, "", kFlagUtf8Name}}, {1}},
      {"its UTF-8 name unflagged, with no field",
       {{utf8, "", 0}},
       {kNotReplaced}},
      {"the stored name first, the field's later",
       {{"maps/zzz.txt", utf8, 0}, {stored, utf8, 0}},
       {kNotReplaced, 1}},
      {"two fields of its name: the first",
       {{"maps/y", utf8, 0}, {"maps/z", utf8, 0}},
       {1, kNotReplaced}},
      {"another name in the field", {{stored, "maps/cafe.cfg", 0}}, {1}},
      {"another name flagged",
       {{"maps/caf\xC3\xA8.cfg", "", kFlagUtf8Name}},
       {kNotReplaced}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ZipArchiveInfo existing;
    for (const Old& old : row.entries) {
      ZipEntryInfo entry;
      entry.name = old.name;
      entry.unicode_name = old.unicode_name;
      entry.flags = old.flags;
      existing.entries.push_back(entry);
    }
    std::vector<ZipInput> inputs(2);
    inputs[0].name = "maps/";
    inputs[1].name = stored;
    inputs[1].unicode_name = utf8;
    inputs[1].unicode_path = ZipInput::UnicodePath::kAlways;
    EXPECT_EQ(row.expected, ZipReplacedEntries(existing, inputs));
  }
  // On POSIX a name is its own UTF-8: an entry zip.exe wrote is found by
  // its field.
  ZipArchiveInfo existing;
  ZipEntryInfo entry;
  entry.name = stored;
  entry.unicode_name = utf8;
  existing.entries.push_back(entry);
  std::vector<ZipInput> inputs(1);
  inputs[0].name = utf8;
  EXPECT_EQ(std::vector<std::size_t>{0}, ZipReplacedEntries(existing, inputs));
}

TEST(ZipShownName, ShowsFlaggedNamesAsZipDoes) {
  struct Row {
    const char* name;
    bool utf8;
    const char* shown;
  };
  const Row rows[] = {
      {"plain.txt", true, "plain.txt"},
      {"caf\xC3\xA9.txt", true, "caf#U00e9.txt"},
      {"caf\xC3\xA9.txt", false, "caf\xC3\xA9.txt"},
      {"\xE6\x97\xA5\xE6\x9C\xAC", true, "#U65e5#U672c"},
      {"\xF0\x9F\x98\x80x", true, "#L01f600x"},
      // Control characters as they are, unlike the progress line.
      {"a\nb\tc", true, "a\nb\tc"},
      // zip fails on a flagged name that is no UTF-8; its bytes are kept.
      {"bad\xFF\xC3", true, "bad\xFF\xC3"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.shown);
    EXPECT_EQ(row.shown, ZipShownName(row.name, row.utf8));
  }
}

// The warnings inside the line of an entry that replaced one, and a kept
// entry's warnings alone, as zip printed them.
TEST(ZipProgressLine, PutsTheWarningsWhereZipPrintsThem) {
  ZipEntryResult result;
  result.name = "maps/_loadout.gsc";
  result.replaced = true;
  result.method = 8;
  result.uncompressed_size = 90;
  result.compressed_size = 6;
  result.warnings = {
      "\tzip warning: Local Version Needed (10) does not match CD (20): "
      "maps/_loadout.gsc",
      "\tzip warning: Local Entry CRC does not match CD: maps/_loadout.gsc"};
  EXPECT_EQ(
      "updating: maps/_loadout.gsc\n"
      "\tzip warning: Local Version Needed (10) does not match CD (20): "
      "maps/_loadout.gsc\n"
      "\tzip warning: Local Entry CRC does not match CD: maps/_loadout.gsc\n"
      " (deflated 93%)",
      ZipProgressLine(result));
  result.kept = true;
  result.name = "k.txt";
  result.warnings = {"\tzip warning: Local Entry Flag does not match CD: k.txt",
                     "\tzip warning: Local Entry CRC does not match CD: k.txt"};
  EXPECT_EQ(
      "\tzip warning: Local Entry Flag does not match CD: k.txt\n"
      "\tzip warning: Local Entry CRC does not match CD: k.txt",
      ZipProgressLine(result));
}

// Streaming: sources and sinks that count what passes through them.

namespace {

// A source of `size` bytes, byte i being (i * 7 + i / 1000) & 0xFF (or
// given bytes), that counts its reads and can be made to fail.
class CountingSource : public ByteSource {
 public:
  explicit CountingSource(std::string bytes) : bytes_(std::move(bytes)) {}
  std::uint64_t Size() const override { return bytes_.size(); }
  bool ReadAt(std::uint64_t offset, std::size_t n, char* out,
              std::string* why) override {
    largest_read = std::max(largest_read, n);
    bytes_read += n;
    if (offset > bytes_.size() || n > bytes_.size() - offset ||
        offset + n > fail_from) {
      *why = "cannot read it";
      return false;
    }
    bytes_.copy(out, n, static_cast<std::size_t>(offset));
    return true;
  }

  std::size_t largest_read = 0;
  std::uint64_t bytes_read = 0;
  std::uint64_t fail_from = ~std::uint64_t{0};

 private:
  std::string bytes_;
};

// A source that claims a size and is never to be read.
class SizeOnlySource : public ByteSource {
 public:
  explicit SizeOnlySource(std::uint64_t size) : size_(size) {}
  std::uint64_t Size() const override { return size_; }
  bool ReadAt(std::uint64_t /*offset*/, std::size_t /*n*/, char* /*out*/,
              std::string* why) override {
    ADD_FAILURE() << "read before the sizes were checked";
    *why = "not to be read";
    return false;
  }

 private:
  std::uint64_t size_;
};

// A sink into a string that counts its calls.
class CountingSink : public ByteSink {
 public:
  std::uint64_t Position() const override { return bytes.size(); }
  bool Write(std::string_view piece, std::string* /*why*/) override {
    largest_write = std::max(largest_write, piece.size());
    bytes.append(piece.data(), piece.size());
    return true;
  }
  bool WriteAt(std::uint64_t offset, std::string_view piece,
               std::string* why) override {
    largest_write = std::max(largest_write, piece.size());
    if (offset + piece.size() > bytes.size()) {
      *why = "a write past the end";
      return false;
    }
    bytes.replace(static_cast<std::size_t>(offset), piece.size(), piece);
    return true;
  }
  bool Truncate(std::uint64_t size, std::string* why) override {
    ++truncations;
    if (size > bytes.size()) {
      *why = "a truncation past the end";
      return false;
    }
    bytes.resize(static_cast<std::size_t>(size));
    return true;
  }

  std::string bytes;
  std::size_t largest_write = 0;
  int truncations = 0;
};

}  // namespace

TEST(WriteZipArchive, HoldsNoWholeEntryAndReportsEachInput) {
  // An existing archive with a 3 MiB entry to keep and one to replace;
  // inputs of 3 MiB that deflate and of 3 MiB that do not.
  constexpr std::size_t kBig = std::size_t{3} << 20;
  const std::string kept_data = RandomBytes(kBig, 1);
  std::string text;
  while (text.size() < kBig) {
    text += CompressibleText(std::to_string(text.size()));
  }
  const std::string noise = RandomBytes(kBig, 2);
  std::string existing_bytes;
  std::string why;
  ASSERT_TRUE(UpdateZipArchive(
      nullptr,
      {File("kept.bin", kept_data), File("maps/_loadout.gsc", "old script")},
      &existing_bytes, &why))
      << why;

  CountingSource existing(existing_bytes);
  ZipArchiveInfo info;
  ASSERT_TRUE(ReadZipArchive(&existing, &info, &why)) << why;
  // The end record's search, the central directory and the local headers.
  EXPECT_LT(existing.bytes_read, std::uint64_t{70} * 1024);

  CountingSource text_source(text);
  CountingSource noise_source(noise);
  std::vector<DataInput> inputs = {Directory("maps/"),
                                   File("maps/_loadout.gsc", ""),
                                   File("maps/noise.bin", "")};
  inputs[1].source = &text_source;
  inputs[2].source = &noise_source;
  existing.largest_read = 0;
  existing.bytes_read = 0;
  CountingSink sink;
  std::vector<ZipEntryResult> results;
  ASSERT_TRUE(WriteZipArchive(
      &existing, &info, MemoryInputs(inputs).inputs(), &sink,
      [&](const ZipEntryResult& result) { results.push_back(result); }, &why))
      << why;

  // Chunks only, never an entry whole; the largest read of the archive is
  // the end record's search, its 22 bytes and the longest comment.
  constexpr std::size_t kChunk = std::size_t{64} * 1024;
  EXPECT_LE(existing.largest_read, 22 + 0xFFFF);
  EXPECT_LE(text_source.largest_read, kChunk);
  EXPECT_LE(noise_source.largest_read, kChunk);
  EXPECT_LE(sink.largest_write, kChunk);
  // The kept entry is read once, the noise twice (deflated, then stored).
  EXPECT_LT(existing.bytes_read, kBig + kChunk * 2);
  EXPECT_EQ(text.size(), text_source.bytes_read);
  EXPECT_EQ(2 * kBig, noise_source.bytes_read);
  EXPECT_EQ(1, sink.truncations);

  ASSERT_EQ(3u, results.size());
  const char* names[] = {"maps/_loadout.gsc", "maps/", "maps/noise.bin"};
  const bool replaced[] = {true, false, false};
  const std::uint16_t methods[] = {8, 0, 0};
  const std::uint64_t sizes[] = {text.size(), 0, noise.size()};
  for (std::size_t i = 0; i < results.size(); ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(names[i], results[i].name);
    EXPECT_EQ(replaced[i], results[i].replaced);
    EXPECT_EQ(methods[i], results[i].method);
    EXPECT_EQ(sizes[i], results[i].uncompressed_size);
  }
  EXPECT_LT(results[0].compressed_size, text.size() / 10);
  EXPECT_EQ(noise.size(), results[2].compressed_size);

  ZipArchiveInfo after;
  ASSERT_TRUE(ReadZipArchive(sink.bytes, &after, &why)) << why;
  EXPECT_EQ((std::vector<std::string>{"kept.bin", "maps/_loadout.gsc", "maps/",
                                      "maps/noise.bin"}),
            Names(after));
  ExpectKept(existing_bytes, info.entries[0], sink.bytes, after.entries[0]);
  EXPECT_EQ(text, Contents(sink.bytes, after.entries[1]));
  EXPECT_EQ(noise, Contents(sink.bytes, after.entries[3]));
  EXPECT_EQ(results[0].compressed_size, after.entries[1].compressed_size);
}

TEST(CheckZipLimits, RefusesWhatNeedsZip64BeforeReadingAnything) {
  constexpr std::uint64_t k4GiB = std::uint64_t{1} << 32;
  SizeOnlySource four_gib(k4GiB - 1);  // 0xFFFFFFFF means zip64 already
  SizeOnlySource just_under(k4GiB - 2);
  SizeOnlySource two_gib(std::uint64_t{1} << 31);
  SizeOnlySource small(1000);
  const auto file = [](const std::string& name, ByteSource* source) {
    DataInput input = File(name, "");
    input.source = source;
    return input;
  };
  struct Row {
    const char* what;
    std::vector<DataInput> inputs;
    const char* named;  // the file the reason must name
  };
  const Row rows[] = {
      {"a file of 4 GiB", {file("maps/huge.bin", &four_gib)}, "maps/huge.bin"},
      {"a file that fits but not with its headers",
       {file("maps/almost.bin", &just_under)},
       "maps/almost.bin"},
      {"two files that pass 4 GiB together",
       {file("maps/a.bin", &two_gib), file("maps/b.bin", &small),
        file("maps/c.bin", &two_gib)},
       "maps/c.bin"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::string why;
    EXPECT_FALSE(
        CheckZipLimits(nullptr, MemoryInputs(row.inputs).inputs(), &why));
    EXPECT_NE(std::string::npos, why.find(row.named)) << why;
    EXPECT_NE(std::string::npos, why.find("zip64")) << why;
    // As the packer writes one: the limits first, and nothing written.
    std::string out = kUntouched;
    why.clear();
    EXPECT_FALSE(UpdateZipArchive(nullptr, row.inputs, &out, &why));
    EXPECT_NE(std::string::npos, why.find(row.named)) << why;
    EXPECT_EQ(kUntouched, out);
  }
  std::string why;
  EXPECT_TRUE(CheckZipLimits(
      nullptr,
      MemoryInputs({file("maps/a.bin", &two_gib), file("maps/b.bin", &small)})
          .inputs(),
      &why))
      << why;
  // "4 GiB or larger" only where it is; one byte less is refused for the
  // archive it would make.
  SizeOnlySource exactly(k4GiB);
  EXPECT_FALSE(CheckZipLimits(
      nullptr, MemoryInputs({file("maps/huge.bin", &exactly)}).inputs(), &why));
  EXPECT_EQ(
      "entry \"maps/huge.bin\" is 4 GiB or larger, and zip64 archives are "
      "not made",
      why);
  EXPECT_FALSE(CheckZipLimits(
      nullptr, MemoryInputs({file("maps/huge.bin", &four_gib)}).inputs(),
      &why));
  EXPECT_EQ(
      "with entry \"maps/huge.bin\" the archive could reach 4 GiB, and zip64 "
      "archives are not made",
      why);
}

TEST(WriteZipArchive, FailsWhenAFileCannotBeReadToItsEnd) {
  CountingSource shrinking(CompressibleText("shrinks"));
  shrinking.fail_from = 100;
  DataInput input = File("maps/_loadout.gsc", "");
  input.source = &shrinking;
  CountingSink sink;
  std::string why;
  EXPECT_FALSE(WriteZipArchive(nullptr, nullptr, MemoryInputs({input}).inputs(),
                               &sink, {}, &why));
  EXPECT_EQ("cannot read it", why);
}

// Compared with what Info-ZIP zip makes of the same archive.

#ifndef _WIN32
namespace {

// An archive made by zip (its commands leave arch.zip, changed by hand
// where `change` is set), to which zip and the packer then add new.txt.
struct ZipKeepsCase {
  const char* name;
  const char* commands;
  void (*change)(std::string*);  // may be nullptr
  std::size_t prefix;            // bytes kept before entry 1
  const char* password;          // of encrypted entries
};

void PrintTo(const ZipKeepsCase& row, std::ostream* os) { *os << row.name; }

const ZipKeepsCase kZipKeepsCases[] = {
    // A self-extractor's stub, offsets adjusted by zip -A.
    {"SelfExtractorStub",
     "zip -q base.zip other.txt maps/_loadout.gsc && "
     "(printf 'MZ stub bytes 0123456789'; cat base.zip) >arch.zip && "
     "zip -q -A arch.zip",
     nullptr, 24, ""},
    // Data descriptors, streamed to a pipe.
    {"DataDescriptors",
     "zip -q -fz- - other.txt maps/_loadout.gsc | cat >arch.zip", nullptr, 0,
     ""},
    // Flag bit 3 in the local header alone, CRC and sizes zero there.
    {"DescriptorFlagInTheLocalHeaderAlone",
     "zip -q arch.zip other.txt maps/_loadout.gsc",
     [](std::string* z) {
       Decoded d;
       ASSERT_TRUE(DecodeByHand(*z, &d));
       const std::size_t local = d.local[0].offset;
       Put16(z, local + 6, d.local[0].flags | kDescriptorFlag);
       Put32(z, local + 14, 0);
       Put32(z, local + 18, 0);
       Put32(z, local + 22, 0);
     },
     0, ""},
    // Encrypted by zip -P: flag bit 3 and data descriptors.
    {"EncryptedByZip", "zip -q -P pass arch.zip other.txt maps/_loadout.gsc",
     nullptr, 0, "pass"},
    // Encrypted by 7-Zip: CRC and sizes in the local header, no bit 3.
    {"EncryptedBy7Zip",
     "7z a -bd -ppass -tzip arch.zip other.txt maps/_loadout.gsc "
     ">/dev/null",
     nullptr, 0, "pass"},
};

class WriteZipArchiveLikeZip : public ::testing::TestWithParam<ZipKeepsCase> {};

}  // namespace

TEST_P(WriteZipArchiveLikeZip, KeepsEntriesAsZipKeepsThem) {
  const std::string missing = MissingTools();
  if (!missing.empty()) {
    GTEST_SKIP() << "needs " << missing;
  }
  const ZipKeepsCase& row = GetParam();
  ScratchDirectory scratch;
  std::string existing = MakeWithZip(row.commands);
  if (row.change) {
    row.change(&existing);
    WriteFile("arch.zip", existing);
  }
  WriteFile("new.txt", CompressibleText("new"));
  ASSERT_EQ(0, Shell("cp arch.zip zipped.zip && "
                     "zip -q zipped.zip new.txt 2>/dev/null"));
  const std::string theirs = ReadFile("zipped.zip");

  ZipArchiveInfo before;
  std::string why;
  ASSERT_TRUE(ReadZipArchive(existing, &before, &why)) << why;
  EXPECT_EQ(row.prefix, before.prefix_size);
  std::string ours;
  ASSERT_TRUE(UpdateZipArchive(
      &existing, {File("new.txt", CompressibleText("new"))}, &ours, &why))
      << why;
  WriteFile("ours.zip", ours);
  ExpectZipReadersAccept("ours.zip", row.password);

  // The stub as it was, in both; each kept entry's local bytes as zip
  // rewrote them, and its central header but for the offset.
  EXPECT_EQ(existing.substr(0, row.prefix), ours.substr(0, row.prefix));
  EXPECT_EQ(theirs.substr(0, row.prefix), ours.substr(0, row.prefix));
  ZipArchiveInfo zip_after;
  ZipArchiveInfo after;
  ASSERT_TRUE(ReadZipArchive(theirs, &zip_after, &why)) << why;
  ASSERT_TRUE(ReadZipArchive(ours, &after, &why)) << why;
  EXPECT_EQ(Names(zip_after), Names(after));
  Decoded zip_made;
  Decoded made;
  ASSERT_TRUE(DecodeByHand(theirs, &zip_made));
  ASSERT_TRUE(DecodeByHand(ours, &made));
  for (const ZipEntryInfo& old_entry : before.entries) {
    SCOPED_TRACE(old_entry.name);
    const ZipEntryInfo* zip_kept = Find(zip_after, old_entry.name);
    const ZipEntryInfo* kept = Find(after, old_entry.name);
    ASSERT_NE(nullptr, zip_kept);
    ASSERT_NE(nullptr, kept);
    ExpectKept(existing, old_entry, ours, *kept);
    EXPECT_EQ(LocalBytes(theirs, *zip_kept), LocalBytes(ours, *kept));
    std::string zip_central = theirs.substr(zip_kept->central_header_offset,
                                            zip_kept->central_header_size);
    std::string central =
        ours.substr(kept->central_header_offset, kept->central_header_size);
    Put32(&zip_central, 42, 0);
    Put32(&central, 42, 0);
    EXPECT_EQ(zip_central, central);
  }
}

INSTANTIATE_TEST_SUITE_P(ZipMade, WriteZipArchiveLikeZip,
                         ::testing::ValuesIn(kZipKeepsCases), CaseName());
#endif

namespace {

// A file to store whose bytes change between the first read (deflate) and
// the second (stored, as deflate did not make them smaller): the race of a
// file rewritten while it is packed, made certain.
class ChangingSource : public ByteSource {
 public:
  explicit ChangingSource(std::string first) : bytes_(std::move(first)) {}
  std::uint64_t Size() const override { return bytes_.size(); }
  bool ReadAt(std::uint64_t offset, std::size_t n, char* out,
              std::string* /*why*/) override {
    if (offset == 0 && ++reads_from_start_ == 2) {
      bytes_[bytes_.size() / 2] ^= 0x55;
    }
    bytes_.copy(out, n, static_cast<std::size_t>(offset));
    return true;
  }

 private:
  std::string bytes_;
  int reads_from_start_ = 0;
};

// A file that was listed but is no file to store when it is opened.
class GoneSource : public ByteSource {
 public:
  std::uint64_t Size() const override { return 5; }
  bool ReadAt(std::uint64_t /*offset*/, std::size_t /*n*/, char* /*out*/,
              std::string* why) override {
    *why = "read although passed over";
    return false;
  }
  bool Prepare(bool* pass_over, std::string* /*why*/) override {
    *pass_over = true;
    return true;
  }
};

}  // namespace

TEST(WriteZipArchive, AFileThatChangesBetweenItsTwoReadsIsRefused) {
  ChangingSource changing(RandomBytes(300000, 7));
  DataInput input = File("maps/big.bin", "");
  input.source = &changing;
  std::string archive;
  StringByteSink sink(&archive);
  std::string why;
  EXPECT_FALSE(WriteZipArchive(nullptr, nullptr, MemoryInputs({input}).inputs(),
                               &sink, {}, &why));
  EXPECT_EQ("maps/big.bin changed while it was packed", why);
}

TEST(WriteZipArchive, AFileThatIsGoneWhenOpenedIsPassedOver) {
  GoneSource gone;
  DataInput pipe = File("maps/pipe", "");
  pipe.source = &gone;
  const std::vector<DataInput> given = {Directory("maps/"), pipe,
                                        File("maps/file.txt", "kept")};
  const MemoryInputs inputs(given);
  std::string archive;
  StringByteSink sink(&archive);
  std::vector<std::string> reported;
  std::string why;
  ASSERT_TRUE(WriteZipArchive(
      nullptr, nullptr, inputs.inputs(), &sink,
      [&reported](const ZipEntryResult& result) {
        reported.push_back(result.name);
      },
      &why))
      << why;
  EXPECT_EQ((std::vector<std::string>{"maps/", "maps/file.txt"}), reported);
  zip_test::Decoded decoded;
  ASSERT_TRUE(zip_test::Decode(archive, &decoded, &why)) << why;
  ASSERT_EQ(2u, decoded.central.size());
  EXPECT_EQ("maps/file.txt", decoded.central[1].name);
  EXPECT_EQ("kept", EntryOf(archive, "maps/file.txt"));
}
