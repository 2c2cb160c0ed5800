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
  WriteFile("sc_loadout.pk3", "the archive");
  fs::create_hard_link("sc_loadout.pk3", "maps/archive.pk3");
  std::vector<ZipInput> inputs;
  std::deque<FileSource> sources;
  std::vector<std::string> notes;
  std::string why;
  ASSERT_TRUE(ListStagingDirectory(&inputs, &sources, &notes, &why)) << why;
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
  EXPECT_LT(at("maps/_loadout.gsc"), names.size());
  EXPECT_LT(at("maps/sub/"), at("maps/sub/inner.txt"));
  EXPECT_EQ(names.size(), at("maps/archive.pk3"));
  EXPECT_EQ(2u, sources.size());
}

// What cannot be listed fails the listing, naming what could not be read.
TEST(ListStagingDirectory, NamesAMissingMaps) {
  ScratchDirectory scratch;
  std::vector<ZipInput> inputs;
  std::deque<FileSource> sources;
  std::vector<std::string> notes;
  std::string why;
  EXPECT_FALSE(ListStagingDirectory(&inputs, &sources, &notes, &why));
  EXPECT_EQ(0u, why.find("cannot read maps: ")) << why;
}
