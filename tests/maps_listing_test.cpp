// Tests of listing `maps`: the entries made of a tree on disk, in zip -r's
// order, the archive itself left out.
#include "maps_listing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "files.h"
#include "test_support.h"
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
