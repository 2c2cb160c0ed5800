#pragma once

#include <filesystem>
#include <string>

#include "plain_support.h"

// Scaffolding shared by the test binaries.

// Enters a fresh directory under the system's temporary directory for the
// life of the object. On destruction it returns to where it was and removes
// the directory, unless the current test has failed: then the directory is
// kept and its path printed, so what the program left can be looked at.
class ScratchDirectory {
 public:
  ScratchDirectory();
  ~ScratchDirectory();
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path previous_;
  std::filesystem::path path_;
};

// The program's banner and menu as it writes them, with "\n" line ends.
extern const std::string kBanner;
extern const std::string kMenu;

// How the program's message starts when the archive was not made, and how it
// ends when the script is kept.
extern const std::string kNotMade;
extern const std::string kKept;

// The bytes the script has for the choices primary 3, secondary 6, pistol 9,
// from the golden file tests/golden/loadout_369.gsc. If that cannot be read,
// the current test fails and the result is empty.
std::string ScriptFor369();

// The names in a directory, sorted, joined by spaces.
std::string Listing(const std::filesystem::path& directory);

// The bytes of the entry `name` in a zip archive held in `archive`, read by
// the tests' own reader (zip_test_reader.h). Adds a test failure and returns
// "" if the archive cannot be read or has no such entry.
std::string EntryOf(const std::string& archive, const std::string& name);

// Runs a command line of the test's own with a POSIX sh and returns its exit
// status, or -1 if it did not exit. On Windows the sh is the Linux host's,
// reached through Wine (wine_host.h); where that fails the test fails too.
int Shell(const std::string& command);

// Checks the archive with every zip reader at hand: `unzip -t`, `zip -T` and
// python's zipfile testzip() (on Windows the Linux host's, through Wine).
void ExpectZipReadersAccept(const std::filesystem::path& archive);

// The path as one word for Shell's sh (on Windows, the host's name for it).
std::string ShellPath(const std::filesystem::path& path);
