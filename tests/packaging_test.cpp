// Tests of the staging directory, the archive step and the command runner.
#include "packaging.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fake_command_runner.h"
#include "loadout.h"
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
