// Tests of listing `maps`: the entries made of a tree on disk, in zip -r's
// order, the archive itself left out; and, on every platform, what zip on
// Windows leaves out and how it takes a link, from the attributes alone.
#include "maps_listing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "files.h"
#include "test_support.h"
#include "windows_constants.h"
#include "zip_writer.h"

namespace fs = std::filesystem;

// `maps` itself comes first, each directory before what it holds; each file
// is read through a source of its own, a directory through none. A second
// name of the archive inside `maps` is left out, as zip leaves out its own
// archive.
TEST(ListStagingDirectory,
     ListsEachDirectoryBeforeItsFilesAndLeavesOutTheArchive) {
  ScratchDirectory scratch;
  StageScript("script");
  fs::create_directories("maps/sub");
  WriteFile("maps/sub/inner.txt", "inner");
  WriteFile(kArchiveName, "the archive");
  fs::create_hard_link(kArchiveName, "maps/archive.pk3");
  std::vector<ZipInput> inputs;
  std::deque<FileSource> sources;
  std::vector<std::string> zip_lines;
  std::vector<std::string> notes;
  std::string why;
  ASSERT_TRUE(ListStagingDirectory(&inputs, &sources, &zip_lines, &notes, &why))
      << why;
  EXPECT_TRUE(zip_lines.empty());
  EXPECT_TRUE(notes.empty());
  std::vector<std::string> names;
  for (const ZipInput& input : inputs) {
    names.push_back(input.name);
    EXPECT_EQ(input.IsDirectory(), input.source == nullptr) << input.name;
  }
  ASSERT_EQ(4u, names.size());
  EXPECT_EQ("maps/", names[0]);
  const auto at = [&names](const std::string& name) {
    return static_cast<std::size_t>(
        std::find(names.begin(), names.end(), name) - names.begin());
  };
  EXPECT_LT(at(kScriptFile), names.size());
  EXPECT_LT(at("maps/sub/"), at("maps/sub/inner.txt"));
  EXPECT_EQ(names.size(), at("maps/archive.pk3"));
  EXPECT_EQ(2u, sources.size());
}

// What cannot be listed fails the listing, naming what could not be read.
TEST(ListStagingDirectory, NamesAMissingMaps) {
  ScratchDirectory scratch;
  std::vector<ZipInput> inputs;
  std::deque<FileSource> sources;
  std::vector<std::string> zip_lines;
  std::vector<std::string> notes;
  std::string why;
  EXPECT_FALSE(
      ListStagingDirectory(&inputs, &sources, &zip_lines, &notes, &why));
  EXPECT_EQ(0u, why.find("cannot read maps: ")) << why;
}

// zip -r on POSIX says which names it passes over, on standard output, each
// name as its command line's ./maps leads to it and its bytes as they are;
// of a block device or a socket, and of what it packs, it says no such line.
TEST(ZipPassOverLine, IsWhatZipPrintsForEachNameItPassesOver) {
  struct Row {
    fs::file_type type;
    std::string entry;
    std::string line;
  };
  const Row rows[] = {
      {fs::file_type::fifo, "maps/pipe",
       "\tzip warning: ignoring FIFO (Named Pipe) - use -FI to read: "
       "./maps/pipe"},
      {fs::file_type::character, "maps/sub/null",
       "\tzip warning: ignoring special file: ./maps/sub/null"},
      {fs::file_type::not_found, "maps/gone",
       "\tzip warning: name not matched: ./maps/gone"},
      {fs::file_type::not_found, "maps/new\nline\t\xC3\xA9",
       "\tzip warning: name not matched: ./maps/new\nline\t\xC3\xA9"},
      {fs::file_type::block, "maps/disk", ""},
      {fs::file_type::socket, "maps/socket", ""},
      {fs::file_type::regular, "maps/a.gsc", ""},
      {fs::file_type::directory, "maps/sub", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.entry);
    EXPECT_EQ(row.line, ZipPassOverLine(row.type, row.entry));
  }
}

// zip on Windows, not given -S, leaves hidden and system files and
// directories out; every other attribute keeps a name in.
TEST(ZipLeavesOut, HiddenAndSystemOnly) {
  struct Row {
    std::uint32_t attributes;  // as GetFileAttributesW gives them
    bool left_out;
  };
  const Row rows[] = {
      {0x00, false},         // none
      {0x80, false},         // normal
      {0x01, false},         // read-only
      {0x10, false},         // directory
      {0x20, false},         // archive
      {0x400, false},        // reparse point
      {0x2000, false},       // not content indexed
      {0x02, true},          // hidden
      {0x04, true},          // system
      {0x06, true},          // hidden and system: desktop.ini, Thumbs.db
      {0x12, true},          // a hidden directory
      {0x14, true},          // a system directory
      {0x23, true},          // archive, read-only and hidden
      {0x402, true},         // a hidden link
      {0xFFFFFFF9u, false},  // every other bit
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("attributes 0x" + [&row] {
      std::ostringstream hex;
      hex << std::hex << row.attributes;
      return hex.str();
    }());
    EXPECT_EQ(row.left_out, ZipLeavesOut(row.attributes));
  }
}

// A Windows link or junction is taken as what it leads to, as zip on Windows
// reads through it: a file's bytes (never the link's own empty data), a
// directory followed (a loop is caught by identity while listing), nothing
// when it leads nowhere. Other reparse points are read as they are. Wine
// cannot make links or junctions, so these rows are the Windows cases' only
// test (see doc/windows.md).
TEST(TakeListedAs, LinksAreTakenAsWhatTheyLeadTo) {
  constexpr std::uint32_t kFile = kFileAttributeArchive;
  constexpr std::uint32_t kDirectory = kFileAttributeDirectory;
  constexpr std::uint32_t kReparse = kFileAttributeReparsePoint;
  constexpr std::uint32_t kNowhere = kInvalidFileAttributes;
  constexpr std::uint32_t kSymlink = kReparseTagSymlink;
  constexpr std::uint32_t kJunction = kReparseTagMountPoint;
  constexpr std::uint32_t kCloud = 0x9000001A;  // IO_REPARSE_TAG_CLOUD_A
  constexpr std::uint32_t kDedup = 0x80000013;  // IO_REPARSE_TAG_DEDUP
  struct Row {
    const char* what;
    std::uint32_t attributes, tag, target;
    ListedAs taken;
  };
  const Row rows[] = {
      {"a file", kFile, 0, kFile, ListedAs::kFile},
      {"a directory", kDirectory, 0, kDirectory, ListedAs::kDirectory},
      {"a device", 0x40, 0, 0x40, ListedAs::kPassedOver},
      {"a file link to a file", kFile | kReparse, kSymlink, kFile,
       ListedAs::kFile},
      {"a file link to nothing", kFile | kReparse, kSymlink, kNowhere,
       ListedAs::kPassedOver},
      {"a file link to a directory", kFile | kReparse, kSymlink, kDirectory,
       ListedAs::kDirectory},
      {"a directory link to a directory", kDirectory | kReparse, kSymlink,
       kDirectory, ListedAs::kDirectory},
      {"a directory link to a file", kDirectory | kReparse, kSymlink, kFile,
       ListedAs::kFile},
      {"a directory link in a loop of links", kDirectory | kReparse, kSymlink,
       kNowhere, ListedAs::kPassedOver},
      {"a junction", kDirectory | kReparse, kJunction, kDirectory,
       ListedAs::kDirectory},
      {"a junction to nothing", kDirectory | kReparse, kJunction, kNowhere,
       ListedAs::kPassedOver},
      {"a hidden link's target is not looked at for hiding", 0x402 | kFile,
       kSymlink, kFile, ListedAs::kFile},
      {"a file in the cloud", kFile | kReparse, kCloud, kNowhere,
       ListedAs::kFile},
      {"a deduplicated file", kFile | kReparse, kDedup, kNowhere,
       ListedAs::kFile},
      {"a directory in the cloud", kDirectory | kReparse, kCloud, kNowhere,
       ListedAs::kDirectory},
      // Wine shows a host's directory link so, with no tag.
      {"a reparse point without a tag", kDirectory | kReparse, 0, kDirectory,
       ListedAs::kDirectory},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(row.taken, TakeListedAs(row.attributes, row.tag, row.target));
  }
}
