// Tests of the staging directory and the archive step: zip run, checked and
// cleaned up after.
#include "packaging.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "archive_file.h"
#include "fake_command_runner.h"
#include "loadout.h"
#include "process.h"
#include "test_support.h"
#include "zip_test_writer.h"

#ifdef _WIN32
#include <windows.h>
#endif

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
                          &why);
  }

  ScratchDirectory scratch;
  FakeCommandRunner runner;
  std::string why;
  std::vector<std::string> notes;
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
  EXPECT_FALSE(fs::exists(kScriptFile));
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
  EXPECT_EQ(kArchiveName + " was not made: zip exited with status 3",
            packaging.why);
  EXPECT_EQ(ExpectedZipCalls(), packaging.runner.calls);
  EXPECT_EQ("script", ReadFile(kScriptFile));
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
      {"no archive at all", false, "", "zip made no " + kArchiveName},
      {"an archive with an older script", false, "older script",
       kArchiveName +
           " was not made: zip reported success but the archive "
           "does not hold " +
           kScriptFile},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ScratchDirectory scratch;
    StageScript("script");
    if (!row.archive_script.empty()) {
      WriteFile(kArchiveName,
                zip_test::HandArchive({{kScriptFile, row.archive_script}}));
    }
    FakeCommandRunner interpreter;
    interpreter.packs = row.packs;
    std::string why;
    std::vector<std::string> notes;
    EXPECT_FALSE(PackageLoadout(StagedScript(), interpreter.Runner(), std::cout,
                                &notes, &why));
    EXPECT_EQ(0u, why.find(row.why)) << why;
    EXPECT_EQ("script", ReadFile(kScriptFile));
    EXPECT_TRUE(notes.empty());
  }
}

#ifdef _WIN32
// Another program opening the archive after the look before the packer, just
// as the new archive is to take its place (a stand-in for ReplaceFileW opens
// it without sharing its deletion and answers as Windows does): the packer's
// refused rename is said as the look before would have said it, whole, with
// no temporary name; the old archive and the script stay.
TEST(PackageLoadout, AnArchiveOpenedByAnotherProgramMidRunIsSaidSo) {
  Packaging packaging;
  WriteFile(kArchiveName, zip_test::HandArchive({{"other.txt", "other"}}));
  const std::string before = ReadFile(kArchiveName);
  StageScript("script");
  packaging.runner.zip.kind = CommandResult::Kind::kNotFound;
  HANDLE game = INVALID_HANDLE_VALUE;
  SetPlacementCalls(
      [&game](const fs::path& /*from*/, const fs::path& to) -> unsigned long {
        game = CreateFileW(to.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        return ERROR_SHARING_VIOLATION;
      },
      nullptr);
  const bool packed = packaging.Run();
  SetPlacementCalls(nullptr, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, game);
  CloseHandle(game);
  EXPECT_FALSE(packed);
  EXPECT_EQ(kArchiveName +
                " is open in another program (is the game running?); "
                "close it and run tarvelin again",
            packaging.why);
  EXPECT_EQ(before, ReadFile(kArchiveName));
  EXPECT_EQ(ListingOf({"maps", kArchiveName}), Listing("."));
  EXPECT_EQ("script", ReadFile(kScriptFile));
}
#endif
