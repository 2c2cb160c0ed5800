#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "expected_texts.h"
#include "plain_support.h"
#include "zip_test_reader.h"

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

// The bytes the script has for kAnswers (expected_texts.h), the choices
// primary 3, secondary 6, pistol 9, from the golden file
// tests/golden/loadout_369.gsc. If that cannot be read, the current test
// fails and the result is empty.
std::string ScriptForAnswers();

// The names in a directory, sorted, joined by spaces.
std::string Listing(const std::filesystem::path& directory);

// What Listing shows of a directory holding `names`, in any order: for an
// expectation that names a file by a constant, whatever it sorts after.
std::string ListingOf(std::vector<std::string> names);

// The bytes of the entry `name` in a zip archive held in `archive`, read by
// the tests' own reader (zip_test_reader.h). Adds a test failure and returns
// "" if the archive cannot be read or has no such entry.
std::string EntryOf(const std::string& archive, const std::string& name);

// Runs a command line of the test's own with a POSIX sh and returns its exit
// status, or -1 if it did not exit. On Windows the sh is the Linux host's,
// reached through Wine (wine_host.h); where that fails the test fails too.
int Shell(const std::string& command);

// Those of the tools (by default zip, unzip and python3) that are not in
// /usr/bin to be run (on Windows, on the Linux host through Wine), joined by
// ", "; "" when all are. A test that needs them skips, naming them.
std::string MissingTools(std::initializer_list<const char*> tools = {
                             "zip", "unzip", "python3", "7z", "bsdtar"});

// Checks the archive with every zip reader: `unzip -t`, `zip -T`, python's
// zipfile testzip(), `7z t` and `bsdtar -x` (on Windows the Linux host's,
// through Wine), encrypted entries with `password`. Call it only where
// MissingTools() is "".
void ExpectZipReadersAccept(const std::filesystem::path& archive,
                            const std::string& password = "");

// The records of `zip` decoded by the tests' own reader, or a failure that
// says why they cannot be.
::testing::AssertionResult DecodeByHand(const std::string& zip,
                                        zip_test::Decoded* out);

// Files.

// Text that deflate makes much smaller, with CR LF line ends as the script:
// `lines` lines, each naming `tag`.
std::string CompressibleText(const std::string& tag, int lines = 60);

// Bytes deflate cannot make smaller: the same for the same seed, on every
// platform.
std::string RandomBytes(std::size_t size, std::uint32_t seed);

// Gives the file or directory `path` the modification time `modified`
// (seconds since 1970) and an access time an hour from now, so that reading
// it does not move the access time either.
void SetTimes(const std::filesystem::path& path, std::int64_t modified);

// The seconds since 1970 of a local date and time, as mktime makes them.
std::int64_t LocalSeconds(int year, int month, int day, int hour, int minute,
                          int second);

// Lays out maps/_loadout.gsc holding `script` in the current directory, as
// the script writer leaves it: maps a directory, or (POSIX) a link to the
// directory `elsewhere`.
void StageScript(const std::string& script, bool maps_is_a_link = false);

// Info-ZIP zip at work.

// The files MakeWithZip gives zip, as they are on disk.
extern const std::string kOtherText;
extern const std::string kStaleScript;

// Runs the shell commands `commands` in the current directory after writing
// other.txt and maps/_loadout.gsc; returns what they leave in arch.zip.
std::string MakeWithZip(const std::string& commands);

// The path as one word for Shell's sh (on Windows, the host's name for it).
std::string ShellPath(const std::filesystem::path& path);

#ifndef _WIN32
// Runs `work` in a child process and, once it has returned true, kills the
// child with SIGKILL, as a run killed mid-write is: `work` leaves its files
// open and half written. True where the child was so killed; a `work` that
// returns false ends the child without a kill, and the answer is false.
bool KilledAfter(const std::function<bool()>& work);

// What a child process said and how it ended (RunInChild).
struct ChildEnd {
  bool exited = false;  // by _exit, not by a signal or unstarted
  int status = -1;      // its exit status where it exited
  std::string said;     // what it wrote back
};

// Runs `work` in a child process, which writes `*said` back through a pipe
// and exits with `work`'s answer as its status (and 2 where the pipe fails);
// waits for it to end, which is as soon as `work` has returned.
ChildEnd RunInChild(const std::function<int(std::string* said)>& work);

// A file-size limit of `bytes` on this process for as long as the object
// lives, SIGXFSZ ignored so that a write past it fails with EFBIG ("File too
// large") as a full disk would fail it; both set back as they were after.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(std::uint64_t bytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  // Whether the limit was set.
  bool set() const { return set_; }

 private:
  std::uint64_t before_current_ = 0;
  void (*previous_handler_)(int) = nullptr;
  bool set_ = false;
};
#endif

#ifdef _WIN32
// Another program holding a file open (tests/file_holder_win32.cpp): the
// game holding its archive, a virus scanner looking at a new file. Started
// on `file` with the share mode `share` ("none", "read", "read-write",
// "read-write-delete", "delete", "write-delete"), holding it until ended,
// or, given `milliseconds`, that long (from when a file `after` appears,
// given `after`). The constructor returns once it holds the file, or has
// failed to (holding() false, with a test failure); the destructor ends it
// where it still runs.
class FileHolder {
 public:
  FileHolder(const std::filesystem::path& file, const std::string& share,
             unsigned milliseconds = 0,
             const std::filesystem::path& after = {});
  ~FileHolder();
  FileHolder(const FileHolder&) = delete;
  FileHolder& operator=(const FileHolder&) = delete;

  bool holding() const { return holding_; }
  // Waits until it has let the file go and ended by itself (given
  // `milliseconds`); its exit status.
  unsigned long Wait();
  // Ends it, holding the file or not, and waits until it has ended.
  void End();

 private:
  void* process_ = nullptr;  // its HANDLE
  bool holding_ = false;
};
#endif
