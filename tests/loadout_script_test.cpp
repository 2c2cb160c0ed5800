// Tests of the weapon catalogue and the script writer.
#include "loadout_script.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "files.h"
#include "system_error.h"
#include "test_support.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

TEST(GetOutput, GivesAndSelectsEachWeaponByItsGameName) {
  const char* const game_names[] = {"bar",      "m1carbine", "m1garand",
                                    "thompson", "fg42",      "kar98k",
                                    "mp40",     "colt",      "luger"};
  for (int code = 1; code <= 9; ++code) {
    const std::string name = game_names[code - 1];
    SCOPED_TRACE("code " + std::to_string(code));
    EXPECT_EQ("level.player giveWeapon(\"" + name + "\");", GetOutput1(code));
    EXPECT_EQ("level.player switchToWeapon(\"" + name + "\");",
              GetOutput2(code));
  }
}

TEST(GetOutput, IsEmptyForCodesOutsideTheCatalogue) {
  for (int code : {0, 10, -1, 2147483647, -2147483647 - 1}) {
    SCOPED_TRACE("code " + std::to_string(code));
    EXPECT_EQ("", GetOutput1(code));
    EXPECT_EQ("", GetOutput2(code));
  }
}

namespace {

LoadoutBlock BlockFor369() {
  return {"",
          "level.player giveWeapon(\"m1garand\");",
          "level.player giveWeapon(\"kar98k\");",
          "level.player giveWeapon(\"luger\");",
          "level.player giveWeapon(\"fraggrenade\");",
          "level.player switchToWeapon(\"m1garand\");"};
}

// The script for the choices 3, 6 and 9, where what it wrote is not the
// question.
bool WriteScriptFor369(std::string* why) {
  ScriptWritten written;
  return WriteLoadoutScript(BlockFor369(), &written, why);
}

}  // namespace

TEST(BuildLoadoutBlock, HoldsTheChosenWeaponsInOrder) {
  Choices choices;
  choices.primary = 3;
  choices.secondary = 6;
  choices.pistol = 9;
  EXPECT_EQ(BlockFor369(), BuildLoadoutBlock(choices));
}

TEST(WriteLoadoutScript, WritesTheWholeScriptWithCrLf) {
  ScratchDirectory scratch;
  fs::create_directory("maps");
  std::string why;
  ASSERT_TRUE(WriteScriptFor369(&why)) << why;
  const std::string script = ReadFile("maps/_loadout.gsc");
  EXPECT_EQ(ScriptForAnswers(), script);
  EXPECT_EQ(2577u, script.size());
  EXPECT_EQ(100, std::count(script.begin(), script.end(), '\n'));
  EXPECT_EQ(100, std::count(script.begin(), script.end(), '\r'));
  EXPECT_EQ(std::string::npos, script.find("\r\r"));
  EXPECT_EQ("\r\n", script.substr(script.size() - 2));
}

TEST(WriteLoadoutScript, ReplacesAnExistingLongerScript) {
  ScratchDirectory scratch;
  fs::create_directory("maps");
  WriteFile("maps/_loadout.gsc", std::string(10000, 'x'));
  std::string why;
  ASSERT_TRUE(WriteScriptFor369(&why)) << why;
  EXPECT_EQ(ScriptForAnswers(), ReadFile("maps/_loadout.gsc"));
}

TEST(WriteLoadoutScript, FailsWithAReasonWhereNoFileCanBeMade) {
  ScratchDirectory scratch;
  std::string why;
  EXPECT_FALSE(WriteScriptFor369(&why));  // no maps at all
  EXPECT_NE("", why);
  EXPECT_TRUE(fs::is_empty(scratch.path()));

  WriteFile("maps", "a file, not a directory");
  why.clear();
  EXPECT_FALSE(WriteScriptFor369(&why));
  EXPECT_NE("", why);
  EXPECT_EQ("a file, not a directory", ReadFile("maps"));
}

// A script that cannot be written is refused with one reason, naming what
// is in the way where the system's words would not: a maps that is a file,
// a directory under the script's name; where maps is not there, the
// system's own words (on Windows FormatMessage's, as for the folder's
// lock).
TEST(WriteLoadoutScript, SaysWhyItCannotBeWrittenOnce) {
#ifdef _WIN32
  const std::string not_a_folder = "maps is not a folder";
  const std::string no_maps = SystemErrorMessage(ERROR_PATH_NOT_FOUND);
  const std::string a_folder = "it is a folder";
#else
  const std::string not_a_folder = "Not a directory";
  const std::string no_maps = "No such file or directory";
  const std::string a_folder = "Is a directory";
#endif
  struct Row {
    std::string what;
    std::function<void()> plant;
    std::string reason;
  };
  const Row rows[] = {
      {"maps is a file", [] { WriteFile("maps", "mine"); }, not_a_folder},
      {"no maps", [] {}, no_maps},
      {"a directory under the script's name",
       [] { fs::create_directories("maps/_loadout.gsc"); }, a_folder},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ScratchDirectory scratch;
    row.plant();
    std::string why;
    EXPECT_FALSE(WriteScriptFor369(&why));
    EXPECT_EQ("cannot write maps/_loadout.gsc: " + row.reason, why);
  }
}

// A maps that cannot be written: the system's reason, on Windows its own
// words for it ("Access denied"), the same as for the folder's lock.
TEST(WriteLoadoutScript, SaysWhyAMapsThatCannotBeWrittenIsRefused) {
  ScratchDirectory scratch;
  fs::create_directory("maps");
  const std::string maps = ShellPath(fs::current_path() / "maps");
#ifdef _WIN32
  // Wine runs as root: maps is made immutable on the host instead.
  if (Shell("chattr +i " + maps + " 2>/dev/null") != 0) {
    GTEST_SKIP() << "chattr +i is not allowed here";
  }
  const std::string denied = SystemErrorMessage(ERROR_ACCESS_DENIED);
#else
  if (geteuid() == 0) {
    GTEST_SKIP() << "root may write anywhere; "
                    "EndToEnd.AFolderThatCannotBeWrittenIsOneLine runs this "
                    "as nobody";
  }
  ASSERT_EQ(0, Shell("chmod a-w " + maps));
  const std::string denied = "Permission denied";
#endif
  std::string why;
  const bool written = WriteScriptFor369(&why);
#ifdef _WIN32
  EXPECT_EQ(0, Shell("chattr -i " + maps));
#else
  EXPECT_EQ(0, Shell("chmod u+w " + maps));
#endif
  EXPECT_FALSE(written);
  EXPECT_EQ("cannot write maps/_loadout.gsc: " + denied, why);
  EXPECT_TRUE(fs::is_empty("maps"));
}

#ifndef _WIN32
// A write that fails is reported with the system's reason: a file size
// limit stands in for a full disk (a link to /dev/full is refused below).
TEST(WriteLoadoutScript, ReportsAFailedWrite) {
  ScratchDirectory scratch;
  fs::create_directory("maps");
  std::string why;
  bool written = true;
  {
    const FileSizeLimit limit(100);
    ASSERT_TRUE(limit.set());
    written = WriteScriptFor369(&why);
  }
  EXPECT_FALSE(written);
  EXPECT_EQ("cannot write maps/_loadout.gsc: File too large", why);
}

// What was planted under the script's name is refused and left as it is:
// never followed, never emptied, never waited on.
TEST(WriteLoadoutScript, RefusesWhatIsNotARegularFile) {
  struct Row {
    std::string what;
    std::function<void()> plant;
    std::string why;
  };
  const Row rows[] = {
      {"a link to a file",
       [] { fs::create_symlink("../important.txt", "maps/_loadout.gsc"); },
       "cannot write maps/_loadout.gsc: it is a symbolic link"},
      {"a link to nothing",
       [] { fs::create_symlink("../nothing.txt", "maps/_loadout.gsc"); },
       "cannot write maps/_loadout.gsc: it is a symbolic link"},
      {"a link to a full disk",
       [] { fs::create_symlink("/dev/full", "maps/_loadout.gsc"); },
       "cannot write maps/_loadout.gsc: it is a symbolic link"},
      {"a named pipe without a reader",
       [] { ASSERT_EQ(0, mkfifo("maps/_loadout.gsc", 0600)); },
       "cannot write maps/_loadout.gsc: it is a named pipe"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ScratchDirectory scratch;
    fs::create_directory("maps");
    WriteFile("important.txt", "precious");
    row.plant();
    std::string why;
    ScriptWritten written;
    EXPECT_FALSE(WriteLoadoutScript(BlockFor369(), &written, &why));
    EXPECT_EQ(row.why, why);
    EXPECT_EQ("precious", ReadFile("important.txt"));
    EXPECT_FALSE(fs::exists("nothing.txt"));
    EXPECT_FALSE(fs::is_regular_file(fs::symlink_status("maps/_loadout.gsc")));
  }
}

// A pipe that has a reader opens at once; it is refused all the same, and
// nothing reaches the reader.
TEST(WriteLoadoutScript, RefusesAPipeWithAReader) {
  ScratchDirectory scratch;
  fs::create_directory("maps");
  ASSERT_EQ(0, mkfifo("maps/_loadout.gsc", 0600));
  const int reader = open("maps/_loadout.gsc", O_RDONLY | O_NONBLOCK);
  ASSERT_NE(-1, reader);
  std::string why;
  EXPECT_FALSE(WriteScriptFor369(&why));
  EXPECT_EQ("cannot write maps/_loadout.gsc: it is a named pipe", why);
  char byte = 0;
  EXPECT_EQ(0, read(reader, &byte, 1));  // no writer left, nothing written
  close(reader);
}
#endif

// The CRC-32 and size handed on are those of the bytes written.
TEST(WriteLoadoutScript, GivesTheCrcAndSizeOfWhatItWrote) {
  ScratchDirectory scratch;
  fs::create_directory("maps");
  std::string why;
  ScriptWritten written;
  ASSERT_TRUE(WriteLoadoutScript(BlockFor369(), &written, &why)) << why;
  const std::string script = ScriptForAnswers();
  EXPECT_EQ(script.size(), written.size);
  EXPECT_EQ(static_cast<std::uint32_t>(
                crc32(0L, reinterpret_cast<const Bytef*>(script.data()),
                      static_cast<uInt>(script.size()))),
            written.crc32);
}

// A script that is one of several names of a file (a hard link, as tools
// that deploy files by linking leave it) is written as a new file put in
// its place: the other name keeps its bytes. The new file has no name until
// it is complete where the system allows, and otherwise one only this
// program gives; a leftover of such a name, from a run that ended before it
// could rename it, goes, and the player's file of the name the new file
// once had (_loadout.gsc.tarvelin-new) stays.
TEST(WriteLoadoutScript, WritesANewFileWhereTheScriptHasOtherNames) {
  for (const bool named : {false, true}) {
    SCOPED_TRACE(named ? "named" : "unnamed where the system allows");
    AllowUnnamedFiles(!named);
    ScratchDirectory scratch;
    fs::create_directory("maps");
    WriteFile("keep.txt", "the player's own bytes\n");
    fs::create_hard_link("keep.txt", "maps/_loadout.gsc");
    WriteFile("maps/_loadout.gsc.tarvelin-new", "the player's");
    WriteFile("maps/._loadout.gsc.tarvelin-0123456789ab", "half a script");
    std::string why;
    ScriptWritten written;
    ASSERT_TRUE(WriteLoadoutScript(BlockFor369(), &written, &why)) << why;
    EXPECT_EQ("the player's own bytes\n", ReadFile("keep.txt"));
    EXPECT_EQ(ScriptForAnswers(), ReadFile("maps/_loadout.gsc"));
    EXPECT_EQ(1u, fs::hard_link_count("keep.txt"));
    EXPECT_EQ(1u, fs::hard_link_count("maps/_loadout.gsc"));
    EXPECT_EQ(ScriptForAnswers().size(), written.size);
    EXPECT_EQ("the player's", ReadFile("maps/_loadout.gsc.tarvelin-new"));
    EXPECT_EQ("_loadout.gsc _loadout.gsc.tarvelin-new", Listing("maps"));
  }
  AllowUnnamedFiles(true);
}

#ifndef _WIN32
// A run killed by SIGKILL while it writes the new file for a script with
// other names: the unnamed file leaves nothing; a named one leaves a file
// of a name only this program gives, which the next run's script writer
// removes. The script's names keep the player's bytes.
TEST(WriteLoadoutScript, AKilledWriteOfANewScriptLeavesNothingAPlayerNames) {
  for (const bool named : {false, true}) {
    SCOPED_TRACE(named ? "named" : "unnamed");
    ScratchDirectory scratch;
    fs::create_directory("maps");
    WriteFile("keep.txt", "the player's own bytes\n");
    fs::create_hard_link("keep.txt", "maps/_loadout.gsc");
    ASSERT_TRUE(KilledAfter([named] {
      AllowUnnamedFiles(!named);
      // Left open, half written, by the kill.
      static PlainFileWriter file;
      std::string why;
      return file.Open("maps/_loadout.gsc", &why) &&
             file.Write("half a script", &why);
    }));
    std::string left;
    for (const auto& entry : fs::directory_iterator("maps")) {
      if (entry.path().filename() != "_loadout.gsc") {
        left = entry.path().filename().string();
      }
    }
#ifdef __linux__
    EXPECT_EQ(named, !left.empty()) << left;
#endif
    if (!left.empty()) {
      EXPECT_TRUE(IsOwnFileName(left, "_loadout.gsc")) << left;
    }
    EXPECT_EQ("the player's own bytes\n", ReadFile("maps/_loadout.gsc"));
    std::string why;
    ScriptWritten script;
    ASSERT_TRUE(WriteLoadoutScript(BlockFor369(), &script, &why)) << why;
    EXPECT_EQ("_loadout.gsc", Listing("maps"));
    EXPECT_EQ("the player's own bytes\n", ReadFile("keep.txt"));
  }
}
#endif

#ifndef _WIN32
// A write that fails into the new file leaves both names as they were and
// no new file behind; the reason names the script.
TEST(WriteLoadoutScript, AFailedWriteLeavesAScriptWithOtherNamesAsItWas) {
  ScratchDirectory scratch;
  fs::create_directory("maps");
  WriteFile("keep.txt", "the player's own bytes\n");
  fs::create_hard_link("keep.txt", "maps/_loadout.gsc");
  std::string why;
  bool written = true;
  {
    const FileSizeLimit limit(100);
    ASSERT_TRUE(limit.set());
    written = WriteScriptFor369(&why);
  }
  EXPECT_FALSE(written);
  EXPECT_EQ("cannot write maps/_loadout.gsc: File too large", why);
  EXPECT_EQ("the player's own bytes\n", ReadFile("keep.txt"));
  EXPECT_EQ("the player's own bytes\n", ReadFile("maps/_loadout.gsc"));
  EXPECT_EQ(2u, fs::hard_link_count("keep.txt"));
  EXPECT_EQ("_loadout.gsc", Listing("maps"));
}
#endif
