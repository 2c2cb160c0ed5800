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

TEST(RunCommand, TellsHowTheProgramEnded) {
  using Kind = CommandResult::Kind;
  struct Row {
    std::vector<std::string> arguments;
    Kind kind;
    int value;
  };
  const Row rows[] = {
#ifdef _WIN32
      {{"cmd", "/c", "exit", "0"}, Kind::kExited, 0},
      {{"cmd", "/c", "exit", "3"}, Kind::kExited, 3},
#else
      {{"sh", "-c", "exit 0"}, Kind::kExited, 0},
      {{"sh", "-c", "exit 3"}, Kind::kExited, 3},
      {{"sh", "-c", "exit 127"}, Kind::kExited, 127},
      {{"sh", "-c", "kill -TERM $$"}, Kind::kSignalled, 15},
#endif
      {{"tarvelin-no-such-program-anywhere"}, Kind::kNotFound, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.arguments.back());
    // Whether it is there is known without starting it, as starting it
    // finds it.
    EXPECT_EQ(row.kind != Kind::kNotFound, ProgramIsThere(row.arguments[0]));
    const CommandResult result = RunCommand(row.arguments);
    EXPECT_EQ(row.kind, result.kind);
    EXPECT_EQ(row.value, result.value);
  }
}

#ifndef _WIN32
TEST(RunCommand, PassesEachArgumentAsItIs) {
  ScratchDirectory scratch;
  const CommandResult result = RunCommand(
      {"sh", "-c", "printf '%s|' \"$@\" > args", "sh", "a b", "'c'", "$d"});
  EXPECT_EQ(CommandResult::Kind::kExited, result.kind);
  EXPECT_EQ("a b|'c'|$d|", ReadFile("args"));
}

// A directory named like the program is no program: the shell says "not
// found", and so does RunCommand; a file on PATH it may not run is another
// matter.
TEST(RunCommand, TakesADirectoryOfThatNameForNone) {
  ScratchDirectory scratch;
  const std::string name = "tarvelin-test-program";
  fs::create_directories(scratch.path() / "first" / name);
  fs::create_directories(scratch.path() / "second");
  WriteFile(scratch.path() / "second" / name, "#!/bin/sh\n");
  const char* saved = std::getenv("PATH");
  const std::string previous = saved != nullptr ? saved : "";
  setenv("PATH", (scratch.path() / "first").c_str(), 1);
  const CommandResult directory_only = RunCommand({name});
  const bool directory_there = ProgramIsThere(name);
  setenv("PATH",
         ((scratch.path() / "first").string() + ":" +
          (scratch.path() / "second").string())
             .c_str(),
         1);
  const CommandResult not_executable = RunCommand({name});
  const bool not_executable_there = ProgramIsThere(name);
  setenv("PATH", previous.c_str(), 1);
  EXPECT_FALSE(directory_there);
  EXPECT_TRUE(not_executable_there);
  EXPECT_EQ(CommandResult::Kind::kNotFound, directory_only.kind);
  EXPECT_EQ(CommandResult::Kind::kNotStarted, not_executable.kind);
  EXPECT_EQ("Permission denied", not_executable.reason);
}

TEST(RunCommand, SaysWhyAProgramCouldNotBeStarted) {
  ScratchDirectory scratch;
  WriteFile("not-executable", "#!/bin/sh\n");
  const CommandResult result = RunCommand({"./not-executable"});
  EXPECT_EQ(CommandResult::Kind::kNotStarted, result.kind);
  EXPECT_EQ("Permission denied", result.reason);
}
#endif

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
