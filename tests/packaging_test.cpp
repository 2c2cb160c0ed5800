// Tests of the staging directory, the archive step and the command runner.
#include "packaging.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fake_command_runner.h"
#include "loadout.h"
#include "packer.h"
#include "process.h"
#include "test_support.h"
#include "zip_test_writer.h"

namespace fs = std::filesystem;

TEST(PrepareStagingDirectory, CreatesMaps) {
  ScratchDirectory scratch;
  std::string why;
  EXPECT_TRUE(PrepareStagingDirectory(&why)) << why;
  EXPECT_TRUE(fs::is_directory("maps"));
}

TEST(PrepareStagingDirectory, KeepsAnExistingMapsAndItsFiles) {
  ScratchDirectory scratch;
  fs::create_directory("maps");
  WriteFile("maps/other.gsc", "mine");
  std::string why;
  EXPECT_TRUE(PrepareStagingDirectory(&why)) << why;
  EXPECT_EQ("mine", ReadFile("maps/other.gsc"));
}

// A file named maps is there: the script writer says what is wrong with it.
TEST(PrepareStagingDirectory, LeavesAFileNamedMapsToTheScriptWriter) {
  ScratchDirectory scratch;
  WriteFile("maps", "mine");
  std::string why;
  EXPECT_TRUE(PrepareStagingDirectory(&why)) << why;
  EXPECT_EQ("mine", ReadFile("maps"));
}

#ifndef _WIN32
TEST(PrepareStagingDirectory, SaysWhyMapsCannotBeMade) {
  ScratchDirectory scratch;
  fs::create_directory("gone");
  fs::current_path("gone");
  fs::remove(fs::current_path());
  std::string why;
  EXPECT_FALSE(PrepareStagingDirectory(&why));
  EXPECT_EQ("cannot create maps: No such file or directory", why);
  fs::current_path(scratch.path());
}
#endif

namespace {

// The archive step in a fresh directory, with a fake zip.
struct Packaging {
  bool Run() {
    return PackageLoadout(StagedScript(), runner.Runner(), std::cout, &notes,
                          &made_anyway, &why);
  }

  ScratchDirectory scratch;
  FakeCommandRunner runner;
  std::string why;
  std::vector<std::string> notes;
  bool made_anyway = false;
};

}  // namespace

TEST(PackageLoadout, RunsZipThenRemovesScriptAndDirectory) {
  Packaging packaging;
  StageScript("script");
  EXPECT_TRUE(packaging.Run());
  EXPECT_EQ("script", packaging.runner.script_at_zip);
  EXPECT_EQ(ExpectedZipCalls(), packaging.runner.calls);
  EXPECT_TRUE(packaging.notes.empty());
  EXPECT_FALSE(fs::exists("maps"));
}

TEST(PackageLoadout, LeavesOtherFilesAndTheirDirectory) {
  Packaging packaging;
  StageScript("script");
  WriteFile("maps/other.gsc", "mine");
  EXPECT_TRUE(packaging.Run());
  EXPECT_FALSE(fs::exists("maps/_loadout.gsc"));
  EXPECT_EQ("mine", ReadFile("maps/other.gsc"));
}

#ifndef _WIN32
TEST(PackageLoadout, KeepsAMapsThatIsALinkToADirectory) {
  Packaging packaging;
  StageScript("script", /*maps_is_a_link=*/true);
  EXPECT_TRUE(packaging.Run());
  EXPECT_TRUE(fs::is_symlink("maps"));
  EXPECT_FALSE(fs::exists("elsewhere/_loadout.gsc"));
}
#endif

TEST(PackageLoadout, KeepsEverythingWhenZipFails) {
  Packaging packaging;
  StageScript("script");
  packaging.runner.zip.value = 3;
  EXPECT_FALSE(packaging.Run());
  EXPECT_EQ("zip exited with status 3", packaging.why);
  EXPECT_EQ(ExpectedZipCalls(), packaging.runner.calls);
  EXPECT_EQ("script", ReadFile("maps/_loadout.gsc"));
}

// zip carries on past a file it cannot read and still answers 0: the script
// is deleted only once the archive is seen to hold it, byte for byte.
TEST(PackageLoadout, KeepsTheScriptWhenZipSaysSoButTheArchiveLacksIt) {
  struct Row {
    std::string what;
    bool packs;
    std::string archive_script;  // what an archive left beforehand holds
    std::string why;
  };
  const Row rows[] = {
      {"no archive at all", false, "",
       "zip reported success but the archive cannot be read: "},
      {"an archive with an older script", false, "older script",
       "zip reported success but the archive does not hold "
       "maps/_loadout.gsc"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ScratchDirectory scratch;
    StageScript("script");
    if (!row.archive_script.empty()) {
      WriteFile(
          "sc_loadout.pk3",
          zip_test::HandArchive({{"maps/_loadout.gsc", row.archive_script}}));
    }
    FakeCommandRunner interpreter;
    interpreter.packs = row.packs;
    std::string why;
    std::vector<std::string> notes;
    bool made_anyway = false;
    EXPECT_FALSE(PackageLoadout(StagedScript(), interpreter.Runner(), std::cout,
                                &notes, &made_anyway, &why));
    EXPECT_FALSE(made_anyway);
    EXPECT_EQ(0u, why.find(row.why)) << why;
    EXPECT_EQ("script", ReadFile("maps/_loadout.gsc"));
    EXPECT_TRUE(notes.empty());
  }
}

#ifndef _WIN32
// Links inside maps: a link to a file is packed as that file, a link to a
// directory is followed as zip -r follows it, but not one that leads back
// into a directory being listed (here maps itself, and maps/sub through a
// second link), which is passed over with a note; a link to nothing is
// passed over.
TEST(PackWithoutZip, FollowsLinksButNotLoops) {
  ScratchDirectory scratch;
  fs::create_directories("maps/sub");
  fs::create_directories("elsewhere/inner");
  WriteFile("maps/_loadout.gsc", "script");
  WriteFile("outside.txt", "outside");
  WriteFile("elsewhere/inner/deep.txt", "deep");
  fs::create_symlink("../outside.txt", "maps/file-link");
  fs::create_directory_symlink("..", "maps/sub/loop");
  fs::create_directory_symlink("../../maps/sub", "elsewhere/inner/back");
  fs::create_directory_symlink("../elsewhere", "maps/dir-link");
  fs::create_symlink("nowhere", "maps/dangling");
  std::vector<std::string> notes;
  std::string why;
  ASSERT_TRUE(PackWithoutZip(StagedScript(), std::cout, &notes, &why)) << why;
  const std::string archive = ReadFile("sc_loadout.pk3");
  EXPECT_EQ("outside", EntryOf(archive, "maps/file-link"));
  EXPECT_EQ("script", EntryOf(archive, "maps/_loadout.gsc"));
  EXPECT_EQ("deep", EntryOf(archive, "maps/dir-link/inner/deep.txt"));
  EXPECT_NE(std::string::npos, archive.find("maps/dir-link/inner/"));
  // Through the second link, maps/sub once more: its own link still loops.
  EXPECT_NE(std::string::npos, archive.find("maps/dir-link/inner/back/"));
  EXPECT_EQ(std::string::npos, archive.find("maps/sub/loop"));
  EXPECT_EQ(std::string::npos, archive.find("back/loop"));
  EXPECT_EQ(std::string::npos, archive.find("maps/dangling"));
  EXPECT_NE(std::string::npos, archive.find("maps/sub/"));
  std::sort(notes.begin(), notes.end());  // in the order directories are read
  EXPECT_EQ((std::vector<std::string>{
                "maps/dir-link/inner/back/loop leads back into maps, so it "
                "was passed over",
                "maps/sub/loop leads back into maps, so it was passed over"}),
            notes);
  EXPECT_EQ("elsewhere maps outside.txt sc_loadout.pk3", Listing("."));
}
#endif

TEST(PackWithoutZip, AnUnreadableArchiveStaysAsItWas) {
  ScratchDirectory scratch;
  StageScript("script");
  const std::string broken = std::string("PK\3\4", 4) + "cut short";
  WriteFile("sc_loadout.pk3", broken);
  std::vector<std::string> notes;
  std::string why;
  EXPECT_FALSE(PackWithoutZip(StagedScript(), std::cout, &notes, &why));
  EXPECT_EQ(
      "the existing sc_loadout.pk3 cannot be read as a zip archive: no end of "
      "central directory record at the end",
      why);
  EXPECT_EQ(broken, ReadFile("sc_loadout.pk3"));
  EXPECT_EQ("maps sc_loadout.pk3", Listing("."));
}

TEST(PackWithoutZip, AnArchiveThatIsADirectoryIsNotTouched) {
  ScratchDirectory scratch;
  StageScript("script");
  fs::create_directory("sc_loadout.pk3");
  std::vector<std::string> notes;
  std::string why;
  EXPECT_FALSE(PackWithoutZip(StagedScript(), std::cout, &notes, &why));
  EXPECT_EQ("the existing sc_loadout.pk3 is not a file", why);
  EXPECT_TRUE(fs::is_directory("sc_loadout.pk3"));
  EXPECT_EQ("maps sc_loadout.pk3", Listing("."));
}

TEST(PackWithoutZip, TakesTheNextFreeTemporaryName) {
  ScratchDirectory scratch;
  StageScript("script");
  WriteFile("sc_loadout.pk3.tmp0", "someone else's");
  std::vector<std::string> notes;
  std::string why;
  ASSERT_TRUE(PackWithoutZip(StagedScript(), std::cout, &notes, &why)) << why;
  EXPECT_EQ("someone else's", ReadFile("sc_loadout.pk3.tmp0"));
  EXPECT_EQ("maps sc_loadout.pk3 sc_loadout.pk3.tmp0", Listing("."));
  EXPECT_EQ("script", EntryOf(ReadFile("sc_loadout.pk3"), "maps/_loadout.gsc"));
}

#ifndef _WIN32
TEST(PackWithoutZip, AnUpdatedArchiveKeepsItsPermissions) {
  ScratchDirectory scratch;
  fs::create_directory("maps");
  WriteFile("maps/_loadout.gsc", "first");
  std::vector<std::string> notes;
  std::string why;
  ASSERT_TRUE(PackWithoutZip(StagedScript(), std::cout, &notes, &why)) << why;
  const fs::perms mode = fs::perms::owner_read | fs::perms::owner_write;
  fs::permissions("sc_loadout.pk3", mode);
  WriteFile("maps/_loadout.gsc", "second");
  ASSERT_TRUE(PackWithoutZip(StagedScript(), std::cout, &notes, &why)) << why;
  EXPECT_EQ(mode, fs::status("sc_loadout.pk3").permissions());
  EXPECT_EQ("second", EntryOf(ReadFile("sc_loadout.pk3"), "maps/_loadout.gsc"));
}
#endif
