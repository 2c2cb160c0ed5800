// Tests of the zip writer: archives made from nothing, archives updated
// (made by the packer itself and by Info-ZIP zip), the limits, the progress
// lines and the streaming.
#include "zip_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "test_support.h"
#include "zip_cases.h"
#include "zip_memory.h"
#include "zip_test_reader.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#endif

using namespace zip_cases;  // NOLINT(google-build-using-namespace)

// A fresh archive.

TEST(UpdateZipArchive, FreshArchiveReadsBackAsGiven) {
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

TEST(UpdateZipArchive, FreshArchiveHasTheRecordsZipWrites) {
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
    EXPECT_EQ(c.name, l.name);
    EXPECT_EQ(c.version_needed, l.version_needed);
    EXPECT_EQ(c.flags, l.flags);
    EXPECT_EQ(c.method, l.method);
    EXPECT_EQ(c.date, l.date);
    EXPECT_EQ(c.time, l.time);
    EXPECT_EQ(c.crc, l.crc);
    EXPECT_EQ(c.compressed_size, l.compressed_size);
    EXPECT_EQ(c.uncompressed_size, l.uncompressed_size);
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

TEST(UpdateZipArchive, ReplacesItsOwnEntriesOnEveryUpdate) {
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

TEST(UpdateZipArchive, KeepsEntriesAndCommentsOfArchivesItAccepts) {
  struct Row {
    const char* what;
    std::string zip;
    std::vector<std::string> names;  // after the update with "maps/"
    std::string comment;
  };
  const std::string descriptor_archive = HandArchive(
      {{"a.txt", "first", true, true}, {"b.txt", "second", true, false}});
  const Row rows[] = {
      {"the packer's own", SmallArchive(), {"maps/", "maps/_loadout.gsc"}, ""},
      {"an end record alone", HandEnd(0, 0, 0), {"maps/"}, ""},
      {"a comment",
       HandArchive({{"a.txt", "first"}}, "made by hand"),
       {"a.txt", "maps/"},
       "made by hand"},
      {"an end record's signature inside the comment",
       HandArchive({{"a.txt", "first"}}, "PK\x05\x06 not a record"),
       {"a.txt", "maps/"},
       "PK\x05\x06 not a record"},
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

TEST(UpdateZipArchive, RefusesInputsItCannotStore) {
  std::vector<DataInput> too_many;
  too_many.reserve(65535);
  for (int i = 0; i < 65535; ++i) {
    too_many.push_back(Directory("d" + std::to_string(i) + "/"));
  }
  std::string one_entry;
  std::string why;
  ASSERT_TRUE(
      UpdateZipArchive(nullptr, {File("kept.txt", "kept")}, &one_entry, &why))
      << why;
  const std::vector<DataInput> one_short(too_many.begin(), too_many.end() - 1);

  struct Row {
    const char* what;
    const std::string* existing;
    std::vector<DataInput> inputs;
  };
  const Row rows[] = {
      {"two files of one name",
       nullptr,
       {File("maps/a.gsc", "1"), File("maps/a.gsc", "2")}},
      {"two directories of one name",
       nullptr,
       {Directory("maps/"), File("maps/a.gsc", "1"), Directory("maps/")}},
      {"a name of 65,536 bytes",
       nullptr,
       {File(std::string(65536, 'n'), "data")}},
      {"65,535 entries", nullptr, too_many},
      {"65,535 entries with the existing one", &one_entry, one_short},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::string out = kUntouched;
    why.clear();
    EXPECT_FALSE(UpdateZipArchive(row.existing, row.inputs, &out, &why));
    EXPECT_NE("", why);
    EXPECT_EQ(kUntouched, out);
  }
}

TEST(UpdateZipArchive, StoresWhatJustFits) {
  std::vector<DataInput> most;
  most.reserve(65534);
  for (int i = 0; i < 65534; ++i) {
    most.push_back(Directory("d" + std::to_string(i) + "/"));
  }
  struct Row {
    const char* what;
    std::vector<DataInput> inputs;
  };
  const Row rows[] = {
      {"a name of 65,535 bytes", {File(std::string(65535, 'n'), "data")}},
      {"65,534 entries", most},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::string zip;
    std::string why;
    ASSERT_TRUE(UpdateZipArchive(nullptr, row.inputs, &zip, &why)) << why;
    ZipArchiveInfo info;
    ASSERT_TRUE(ReadZipArchive(zip, &info, &why)) << why;
    ASSERT_EQ(row.inputs.size(), info.entries.size());
    EXPECT_EQ(row.inputs.back().name, info.entries.back().name);
  }
}

// With Info-ZIP zip and the readers.

#ifndef _WIN32
TEST(UpdateZipArchive, KeepsTheEntriesOfAnArchiveZipMade) {
  if (!HaveCommand("zip")) {
    GTEST_SKIP() << "no zip on PATH";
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

TEST(UpdateZipArchive, MakesArchivesTheReadersAccept) {
  const bool have_zip = HaveCommand("zip");
  const bool have_unzip = HaveCommand("unzip");
  const bool have_python = HaveCommand("python3");
  if (!have_zip && !have_unzip && !have_python) {
    GTEST_SKIP() << "none of zip, unzip and python3 on PATH";
  }
  struct Row {
    std::string what;
    std::function<std::string()> make;  // runs in a scratch directory
    std::vector<DataInput> files;       // what unzip -p must give back
  };
  const DataInput script = File("maps/_loadout.gsc", CompressibleText("new"));
  std::vector<Row> rows;
  rows.push_back(
      {"fresh",
       [] {
         std::string zip;
         std::string why;
         EXPECT_TRUE(UpdateZipArchive(nullptr, SampleInputs(), &zip, &why))
             << why;
         return zip;
       },
       SampleInputs()});
  rows.push_back({"its own archive updated",
                  [script] {
                    const std::string first = SmallArchive();
                    std::string zip;
                    std::string why;
                    EXPECT_TRUE(UpdateZipArchive(
                        &first, {Directory("maps/"), script}, &zip, &why))
                        << why;
                    return zip;
                  },
                  {script}});
  if (have_zip) {
    for (const char* commands :
         {"echo hi | zip -q -fz- - other.txt maps/_loadout.gsc - | cat "
          ">arch.zip",
          "zip -q arch.zip other.txt maps/_loadout.gsc && "
          "echo 'a comment' | zip -q -z arch.zip"}) {
      rows.push_back(
          {std::string("zip's archive updated: ") + commands,
           [script, commands] {
             const std::string existing = MakeWithZip(commands);
             std::string zip;
             std::string why;
             EXPECT_TRUE(UpdateZipArchive(
                 &existing, {Directory("maps/"), script}, &zip, &why))
                 << why;
             return zip;
           },
           {script, File("other.txt", kOtherText)}});
    }
  }

  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ScratchDirectory scratch;
    WriteFile("packed.zip", row.make());
    if (have_unzip) {
      EXPECT_EQ(0, Shell("unzip -tqq packed.zip"));
      for (const DataInput& file : row.files) {
        if (file.name.back() == '/') {
          continue;
        }
        SCOPED_TRACE(file.name);
        ASSERT_EQ(0, Shell("unzip -p packed.zip '" + file.name + "' >got.bin"));
        EXPECT_EQ(file.data, ReadFile("got.bin"));
      }
    }
    if (have_zip) {
      EXPECT_EQ(0, Shell("zip -T -q packed.zip >/dev/null"));
    }
    if (have_python) {
      EXPECT_EQ(0, Shell("python3 -c \"import zipfile,sys; "
                         "sys.exit(zipfile.ZipFile(sys.argv[1]).testzip() is "
                         "not None)\" packed.zip"));
    }
  }
  std::string missing;
  for (const auto& [name, present] :
       {std::pair<const char*, bool>{"zip", have_zip},
        {"unzip", have_unzip},
        {"python3", have_python}}) {
    if (!present) {
      missing += std::string(missing.empty() ? "" : ", ") + name;
    }
  }
  if (!missing.empty()) {
    GTEST_SKIP() << "the checks that need these were not run, as they are "
                    "not on PATH: "
                 << missing;
  }
}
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

// Streaming: sources and sinks that count what passes through them.

namespace {

// A source of `size` bytes, byte i being (i * 7 + i / 1000) & 0xFF (or
// given bytes), that counts its reads and can be made to fail.
class CountingSource : public ZipSource {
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
class SizeOnlySource : public ZipSource {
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
class CountingSink : public ZipSink {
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

TEST(WriteZipArchive, RefusesWhatNeedsZip64BeforeReadingAnything) {
  constexpr std::uint64_t k4GiB = std::uint64_t{1} << 32;
  SizeOnlySource four_gib(k4GiB - 1);  // 0xFFFFFFFF means zip64 already
  SizeOnlySource just_under(k4GiB - 2);
  SizeOnlySource two_gib(std::uint64_t{1} << 31);
  SizeOnlySource small(1000);
  const auto file = [](const std::string& name, ZipSource* source) {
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

// Compared with what Info-ZIP zip makes of the same files.

#ifndef _WIN32
namespace {

// Gives `path` the local time as its modification time and an access time
// an hour ahead, so that reading it (by zip) does not move the access time.
void SetTimes(const std::string& path, int year, int month, int day, int hour,
              int minute, int second) {
  std::tm local{};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  local.tm_isdst = -1;
  timespec times[2];
  times[0].tv_sec = std::time(nullptr) + 3600;
  times[0].tv_nsec = 0;
  times[1].tv_sec = std::mktime(&local);
  times[1].tv_nsec = 0;
  ASSERT_EQ(0, utimensat(AT_FDCWD, path.c_str(), times, 0)) << path;
}

// The input the packer makes of a file or directory, from its status: the
// same fields zip takes. The bytes are read separately.
DataInput InputFromStatus(const std::string& name) {
  DataInput input;
  input.name = name;
  struct stat status {};
  EXPECT_EQ(0, lstat(name.c_str(), &status)) << name;
  const std::time_t modified = status.st_mtime;
  std::tm local{};
  localtime_r(&modified, &local);
  ToDosDateTime(local, &input.dos_date, &input.dos_time);
  input.version_made_by = 0x031E;
  input.external_attributes = UnixExternalAttributes(status.st_mode);
  input.has_unix_times = true;
  input.modified = status.st_mtime;
  input.accessed = status.st_atime;
  input.has_unix_ids = true;
  input.uid = status.st_uid;
  input.gid = status.st_gid;
  return input;
}

// unzip -t, zip -T and Python's testzip, where present, all accept `path`.
// Whether unzip, zip and Python take the archive at `path` whole, its
// encrypted entries (if any) with `password`.
void ExpectReadersAccept(const std::string& path,
                         const std::string& password = "") {
  const std::string unzip_password =
      password.empty() ? "" : "-P '" + password + "' ";
  if (HaveCommand("unzip")) {
    EXPECT_EQ(
        0, Shell("unzip -tqq " + unzip_password + "'" + path + "' </dev/null"))
        << "unzip -t";
  }
  if (HaveCommand("zip")) {
    const std::string unzip_command =
        password.empty() ? "" : "-TT 'unzip -tqq " + unzip_password + "' ";
    EXPECT_EQ(0, Shell("zip -T " + unzip_command + "-q '" + path +
                       "' >/dev/null </dev/null"))
        << "zip -T";
  }
  if (HaveCommand("python3")) {
    EXPECT_EQ(0, Shell("python3 -c \"import zipfile,sys; "
                       "z = zipfile.ZipFile(sys.argv[1]); "
                       "z.setpassword(sys.argv[2].encode()); "
                       "sys.exit(z.testzip() is not None)\" '" +
                       path + "' '" + password + "'"))
        << "python3 testzip";
  }
}

}  // namespace

TEST(UpdateZipArchive, MakesEntriesAsZipDoes) {
  if (!HaveCommand("zip")) {
    GTEST_SKIP() << "no zip on PATH";
  }
  ScratchDirectory scratch;
  std::filesystem::create_directories("d/emptydir");
  const std::string utf8_name = "d/caf\xC3\xA9.txt";
  const std::string latin1_name = "d/lat\xE9.txt";
  WriteFile("d/text.gsc", CompressibleText("zip"));
  WriteFile("d/odd.txt", "odd second");
  WriteFile("d/minute.txt", "59 seconds");
  WriteFile("d/old.txt", "from 1975");
  WriteFile("d/readonly.txt", "x");
  WriteFile("d/noise.bin", RandomBytes(3000, 7));
  WriteFile("d/empty.txt", "");
  WriteFile(utf8_name, "utf-8 name");
  WriteFile(latin1_name, "latin-1 name");
  WriteFile("d/binary.bin", std::string("abc\x01", 4));
  SetTimes("d/text.gsc", 2024, 3, 15, 13, 45, 30);
  SetTimes("d/odd.txt", 2024, 3, 15, 13, 45, 31);
  SetTimes("d/minute.txt", 2024, 3, 15, 13, 59, 59);
  SetTimes("d/old.txt", 1975, 6, 1, 12, 0, 0);
  ASSERT_EQ(0, chmod("d/readonly.txt", 0444));
  for (const char* path : {"d/readonly.txt", "d/noise.bin", "d/empty.txt",
                           "d/binary.bin", "d/emptydir", "d"}) {
    SetTimes(path, 2023, 12, 31, 23, 59, 59);
  }
  SetTimes(utf8_name, 2020, 2, 29, 8, 0, 1);
  SetTimes(latin1_name, 2020, 2, 29, 8, 0, 2);

  // The packer's inputs, from the status before zip reads anything.
  const std::vector<std::string> names = {
      "d/",        "d/text.gsc",     "d/odd.txt",    "d/minute.txt",
      "d/old.txt", "d/readonly.txt", "d/noise.bin",  "d/empty.txt",
      utf8_name,   latin1_name,      "d/binary.bin", "d/emptydir/"};
  std::vector<DataInput> inputs;
  inputs.reserve(names.size());
  for (const std::string& name : names) {
    inputs.push_back(InputFromStatus(name));
  }
  ASSERT_EQ(0, Shell("zip -q -r zipped.zip d"));
  for (DataInput& input : inputs) {
    if (input.name.back() != '/') {
      input.data = ReadFile(input.name);
    }
  }
  std::string ours;
  std::string why;
  ASSERT_TRUE(UpdateZipArchive(nullptr, inputs, &ours, &why)) << why;
  WriteFile("ours.zip", ours);
  ExpectReadersAccept("ours.zip");

  const std::string theirs = ReadFile("zipped.zip");
  Decoded zip_made;
  Decoded made;
  ASSERT_TRUE(DecodeByHand(theirs, &zip_made));
  ASSERT_TRUE(DecodeByHand(ours, &made));
  ASSERT_EQ(names.size(), zip_made.central.size());
  ASSERT_EQ(names.size(), made.central.size());
  for (std::size_t z = 0; z < zip_made.central.size(); ++z) {
    const CentralRecord& zc = zip_made.central[z];
    const LocalRecord& zl = zip_made.local[z];
    SCOPED_TRACE(zc.name);
    std::size_t i = 0;
    while (i < made.central.size() && made.central[i].name != zc.name) {
      ++i;
    }
    ASSERT_LT(i, made.central.size()) << "not in ours";
    const CentralRecord& c = made.central[i];
    const LocalRecord& l = made.local[i];
    EXPECT_EQ(zc.version_made_by, c.version_made_by);
    EXPECT_EQ(zc.version_needed, c.version_needed);
    EXPECT_EQ(zl.version_needed, l.version_needed);
    // zip 3.0 on Unix never sets bit 11; ours does for a name that is UTF-8
    // beyond ASCII, so that readers elsewhere decode it as such.
    const std::uint16_t utf8 = zc.name == utf8_name ? kUtf8Flag : 0;
    EXPECT_EQ(zc.flags | utf8, c.flags);
    EXPECT_EQ(zl.flags | utf8, l.flags);
    EXPECT_EQ(zc.method, c.method);
    EXPECT_EQ(zc.time, c.time);
    EXPECT_EQ(zc.date, c.date);
    EXPECT_EQ(zl.time, l.time);
    EXPECT_EQ(zl.date, l.date);
    EXPECT_EQ(zc.crc, c.crc);
    EXPECT_EQ(zc.uncompressed_size, c.uncompressed_size);
    if (zc.method == 0) {
      EXPECT_EQ(zc.compressed_size, c.compressed_size);
    }
    EXPECT_EQ(zc.internal_attributes, c.internal_attributes);
    EXPECT_EQ(zc.external_attributes, c.external_attributes);
    EXPECT_EQ(zc.extra, c.extra);
    EXPECT_EQ(zl.extra, l.extra);
    EXPECT_EQ(zc.comment, c.comment);
  }
}

TEST(UpdateZipArchive, KeepsEntriesAsZipKeepsThem) {
  if (!HaveCommand("zip")) {
    GTEST_SKIP() << "no zip on PATH";
  }
  // Each row leaves arch.zip; zip and the packer then add new.txt to it.
  struct Row {
    const char* what;
    std::string commands;
    std::function<void(std::string*)> change;  // by hand, may be empty
    std::size_t prefix;                        // bytes kept before entry 1
    std::string password;                      // of encrypted entries
    const char* needs;                         // the program that makes it
  };
  const Row rows[] = {
      {"a self-extractor's stub, offsets adjusted by zip -A",
       "zip -q base.zip other.txt maps/_loadout.gsc && "
       "(printf 'MZ stub bytes 0123456789'; cat base.zip) >arch.zip && "
       "zip -q -A arch.zip",
       {},
       24,
       "",
       "zip"},
      {"data descriptors, streamed to a pipe",
       "zip -q -fz- - other.txt maps/_loadout.gsc | cat >arch.zip",
       {},
       0,
       "",
       "zip"},
      {"flag bit 3 in the local header alone, CRC and sizes zero there",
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
       0, "", "zip"},
      {"encrypted by zip -P: flag bit 3 and data descriptors",
       "zip -q -P pass arch.zip other.txt maps/_loadout.gsc",
       {},
       0,
       "pass",
       "zip"},
      {"encrypted by 7-Zip: CRC and sizes in the local header, no bit 3",
       "7z a -bd -ppass -tzip arch.zip other.txt maps/_loadout.gsc "
       ">/dev/null",
       {},
       0,
       "pass",
       "7z"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    if (!HaveCommand(row.needs)) {
      continue;  // that maker alone is missing: the other rows still run
    }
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
    ExpectReadersAccept("ours.zip", row.password);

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
}
#endif
