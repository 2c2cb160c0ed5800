// Tests of the folder lock: a second taker waits, says so once and gives
// up after its bound; the driver waits for its turn and, given up, writes
// nothing. Two locks of one process exclude each other as two processes do
// (POSIX: each has its own open directory; Windows: its own handle without
// sharing), so these run in one process on both platforms. Whose
// tarvelin.lock the system's answers show is decided on both too.
#include "folder_lock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "driver.h"
#include "fake_command_runner.h"
#include "loadout.h"
#include "test_support.h"
#include "windows_constants.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

using std::chrono::milliseconds;

// Takes `lock` in the current folder at once, as a run already working
// here holds it.
::testing::AssertionResult TakenAtOnce(FolderLock* lock) {
  std::string why;
  if (lock->Take(
          milliseconds(0), [] {}, &why) == FolderLock::Outcome::kTaken) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "the lock was not taken: " << why;
}

}  // namespace

TEST(FolderLock, ASecondTakerWaitsSaysSoOnceAndGivesUp) {
  ScratchDirectory scratch;
  FolderLock first;
  std::string why;
  ASSERT_TRUE(TakenAtOnce(&first));
  FolderLock second;
  int told = 0;
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(FolderLock::Outcome::kTimedOut,
            second.Take(
                milliseconds(300), [&told] { ++told; }, &why));
  EXPECT_GE(std::chrono::steady_clock::now() - started, milliseconds(300));
  EXPECT_EQ(1, told);
  // Nothing is left in the folder by either (on Windows the lock is a file
  // there while it is held).
  first.Release();
  EXPECT_EQ("", Listing(scratch.path()));
}

TEST(FolderLock, TheNextTakerGetsItOnceReleased) {
  ScratchDirectory scratch;
  FolderLock first;
  std::string why;
  ASSERT_TRUE(TakenAtOnce(&first));
  std::thread release([&first] {
    std::this_thread::sleep_for(milliseconds(200));
    first.Release();
  });
  FolderLock second;
  int told = 0;
  EXPECT_EQ(FolderLock::Outcome::kTaken,
            second.Take(
                milliseconds(10000), [&told] { ++told; }, &why));
  release.join();
  EXPECT_EQ(1, told);
  second.Release();
  EXPECT_EQ("", Listing(scratch.path()));
}

TEST(FolderLock, LocksOnlyItsOwnFolder) {
  ScratchDirectory scratch;
  std::filesystem::create_directory("other");
  FolderLock here;
  std::string why;
  ASSERT_TRUE(TakenAtOnce(&here));
  std::filesystem::current_path("other");
  FolderLock there;
  int told = 0;
  EXPECT_EQ(FolderLock::Outcome::kTaken,
            there.Take(
                milliseconds(0), [&told] { ++told; }, &why));
  EXPECT_EQ(0, told);
}

#ifdef _WIN32
// The lock file is opened by its long name, as every file is on Windows: in
// a folder whose name, with the lock file's, is longer than MAX_PATH, the
// lock is taken there and goes with its holder. (Wine opens such a name
// without the long form too; Windows does not.)
TEST(FolderLock, IsTakenWherePathsPassMaxPath) {
  ScratchDirectory scratch;
  const std::size_t used = scratch.path().native().size() + 1;
  ASSERT_LT(used, 240u);
  const std::wstring folder(250 - used, L'f');
  std::filesystem::create_directory(folder);
  std::filesystem::current_path(folder);
  ASSERT_EQ(250u, std::filesystem::current_path().native().size());
  FolderLock first;
  std::string why;
  ASSERT_TRUE(TakenAtOnce(&first));
  EXPECT_EQ("tarvelin.lock", Listing("."));
  FolderLock second;
  EXPECT_EQ(FolderLock::Outcome::kTimedOut, second.Take(
                                                milliseconds(0), [] {}, &why));
  first.Release();
  EXPECT_EQ("", Listing("."));
}
#endif

#ifdef _WIN32
// A file tarvelin.lock no run made is no lock and is never removed: the
// player's own (plain, hidden and system, empty), one another program
// holds, a second process (sharing its reading or not; an empty one held is
// looked at for a while first, as a run may be making it). The lock is not
// to be had, at once and without a wait, with the reason; the file stays as
// it was.
TEST(FolderLock, AFileNoRunMadeIsNoLockAndStays) {
  struct Row {
    const char* what;
    std::string content;
    DWORD attributes;
    const char* share;  // nullptr: not held
    std::string reason;
  };
  const std::string not_ours = "tarvelin.lock is a file tarvelin did not make";
  const std::string held = "tarvelin.lock is open in another program";
  const Row rows[] = {
      {"plain", "my notes", FILE_ATTRIBUTE_NORMAL, nullptr, not_ours},
      {"hidden and system", "mine",
       FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM, nullptr, not_ours},
      {"empty", "", FILE_ATTRIBUTE_NORMAL, nullptr, not_ours},
      {"held sharing its reading", "my notes", FILE_ATTRIBUTE_NORMAL, "read",
       not_ours},
      {"held without sharing its reading", "my notes", FILE_ATTRIBUTE_NORMAL,
       "none", held},
      {"empty, held", "", FILE_ATTRIBUTE_HIDDEN, "read", held},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ScratchDirectory scratch;
    WriteFile("tarvelin.lock", row.content);
    ASSERT_NE(0, SetFileAttributesW(L"tarvelin.lock", row.attributes));
    std::unique_ptr<FileHolder> holder;
    if (row.share != nullptr) {
      holder = std::make_unique<FileHolder>("tarvelin.lock", row.share);
      ASSERT_TRUE(holder->holding());
    }
    FolderLock lock;
    std::string why;
    int told = 0;
    EXPECT_EQ(FolderLock::Outcome::kNoLocks,
              lock.Take(
                  milliseconds(60000), [&told] { ++told; }, &why));
    EXPECT_EQ(0, told);
    EXPECT_EQ(row.reason, why);
    holder.reset();
    EXPECT_EQ(row.content, ReadFile("tarvelin.lock"));
    const DWORD kept =
        FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY;
    EXPECT_EQ(row.attributes & kept,
              GetFileAttributesW(L"tarvelin.lock") & kept);
    SetFileAttributesW(L"tarvelin.lock", FILE_ATTRIBUTE_NORMAL);
  }
}

// A lock of ours that no run holds (the system did not delete it, as after
// a power cut) is removed and the lock taken; the lock a run holds carries
// the mark, so that a run that finds it knows it.
TEST(FolderLock, TakesThePlaceOfALockOfOursNobodyHolds) {
  ScratchDirectory scratch;
  WriteFile("tarvelin.lock", std::string(kLockFileMark));
  FolderLock lock;
  ASSERT_TRUE(TakenAtOnce(&lock));
  const HANDLE file =
      CreateFileW(L"tarvelin.lock", GENERIC_READ,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, file);
  char bytes[64];
  DWORD read = 0;
  EXPECT_NE(0, ReadFile(file, bytes, sizeof bytes, &read, nullptr));
  CloseHandle(file);
  EXPECT_EQ(std::string(kLockFileMark), std::string(bytes, read));
  lock.Release();
  EXPECT_EQ("", Listing(scratch.path()));
}
#endif

// The driver that finds the folder taken waits up to its bound, then gives
// up with one more line and nothing written; zip is never run.
TEST(RunTarvelin, GivesUpWaitingForAnotherRunAndWritesNothing) {
  ScratchDirectory scratch;
  FolderLock other;
  ASSERT_TRUE(TakenAtOnce(&other));
  FakeCommandRunner runner;
  std::istringstream in(kAnswers);
  std::ostringstream out;
  std::ostringstream err;
  bool job_ran = false;
  EXPECT_EQ(kExitFailure, RunTarvelin({}, in, out, err, runner.Runner(),
                                      &job_ran, milliseconds(200)));
  EXPECT_EQ(
      "tarvelin: another tarvelin is working in this folder; waiting\n"
      "tarvelin: another tarvelin kept working in this folder for 0 "
      "seconds; gave up, nothing was written\n",
      err.str());
  EXPECT_TRUE(runner.calls.empty());
  other.Release();
  EXPECT_EQ("", Listing(scratch.path()));
}

// Arguments and an early end take no lock: they answer at once even while
// another run works here.
TEST(RunTarvelin, ArgumentsAndAnEarlyEndTakeNoLock) {
  ScratchDirectory scratch;
  FolderLock other;
  ASSERT_TRUE(TakenAtOnce(&other));
  for (const auto& [arguments, input] :
       {std::pair<std::vector<std::string>, std::string>{{"--version"}, ""},
        {{}, "0\n"},
        {{}, "3 6\n"}}) {
    FakeCommandRunner runner;
    std::istringstream in(input);
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(kExitSuccess,
              RunTarvelin(arguments, in, out, err, runner.Runner(), nullptr,
                          milliseconds(0)));
    EXPECT_EQ("", err.str());
  }
  other.Release();
  EXPECT_EQ("", Listing(scratch.path()));
}

// Only a lock another run holds, is making or has just let go is waited
// for; a lock of ours nobody holds is a leftover; a directory, a read-only
// file, a file without the mark or held by a program that does not share
// its reading, or any other refusal is no run's lock.
TEST(ReadLockRefusal, OnlyAnotherRunsLockIsWaitedFor) {
  struct Case {
    const char* what;
    LockLook look;
    LockRefusal expected;
  };
  constexpr std::uint32_t kNormal = 0x80;
  constexpr std::uint32_t kHiddenFile = kFileAttributeHidden;
  constexpr std::uint32_t kNoAttributes = kInvalidFileAttributes;
  constexpr std::uint32_t kErrorDiskFull = 112;
  const std::string mark(kLockFileMark);
  using R = LockRefusal;
  // create_error, attributes, attributes_error, read_error, content,
  // delete_error
  const Case cases[] = {
      {"a run's", {kErrorFileExists, kHiddenFile, 0, 0, mark, 32}, R::kHeld},
      {"a run's, already exists",
       {kErrorAlreadyExists, kHiddenFile, 0, 0, mark, 32},
       R::kHeld},
      {"a run's being made",
       {kErrorFileExists, kHiddenFile, 0, 0, "", 32},
       R::kBeingMade},
      {"a run's going away",
       {kErrorFileExists, kNoAttributes, kErrorAccessDenied, kErrorAccessDenied,
        "", 0},
       R::kHeld},
      {"going away, made new",
       {kErrorAccessDenied, kNoAttributes, 5, 0, "", 0},
       R::kHeld},
      {"a lock of ours nobody holds",
       {kErrorFileExists, kHiddenFile, 0, 0, mark, 0},
       R::kOwnLeftover},
      {"the player's, plain",
       {kErrorFileExists, kNormal, 0, 0, "my notes", 0},
       R::kNotOurs},
      {"the player's, hidden and system",
       {kErrorFileExists, kHiddenFile | kFileAttributeSystem, 0, 0, "x", 0},
       R::kNotOurs},
      {"the player's, empty",
       {kErrorFileExists, kNormal, 0, 0, "", 0},
       R::kNotOurs},
      {"the player's, held sharing its reading",
       {kErrorFileExists, kNormal, 0, 0, "my notes", 32},
       R::kNotOurs},
      {"longer than the mark",
       {kErrorFileExists, kNormal, 0, 0, mark.substr(0, mark.size() - 1), 32},
       R::kNotOurs},
      {"held by a program that does not share its reading",
       {kErrorFileExists, kNormal, 0, 32, "", 0},
       R::kHeldByAnother},
      {"a run's, held by a program too",
       {kErrorFileExists, kHiddenFile, 0, 33, "", 0},
       R::kHeldByAnother},
      {"going away, or not to be read",
       {kErrorFileExists, kNormal, 0, 5, "", 0},
       R::kBeingMade},
      {"going away, or not to be opened for deletion",
       {kErrorFileExists, kNormal, 0, 0, mark, 5},
       R::kBeingMade},
      {"gone before it was read",
       {kErrorFileExists, kHiddenFile, 0, kErrorFileNotFound, "", 0},
       R::kHeld},
      {"gone before it was opened for deletion",
       {kErrorFileExists, kHiddenFile, 0, 0, mark, kErrorFileNotFound},
       R::kHeld},
      {"not to be read otherwise",
       {kErrorFileExists, kNormal, 0, 1920, "", 0},
       R::kOther},
      {"not to be opened for deletion otherwise",
       {kErrorFileExists, kNormal, 0, 0, mark, 1920},
       R::kOther},
      {"a directory",
       {kErrorFileExists, kFileAttributeDirectory, 0, 0, "", 0},
       R::kDirectory},
      {"a directory, access denied",
       {kErrorAccessDenied, kFileAttributeDirectory | kHiddenFile, 0, 0, "", 0},
       R::kDirectory},
      {"read-only",
       {kErrorFileExists, kFileAttributeReadOnly, 0, 0, "x", 0},
       R::kReadOnly},
      {"read-only, access denied",
       {kErrorAccessDenied, kFileAttributeReadOnly | kHiddenFile, 0, 0, "", 0},
       R::kReadOnly},
      {"a folder that cannot be written in",
       {kErrorAccessDenied, kNoAttributes, kErrorFileNotFound, 0, "", 0},
       R::kOther},
      {"access denied to a file",
       {kErrorAccessDenied, kNormal, 0, 0, "", 0},
       R::kOther},
      {"no path",
       {kErrorAccessDenied, kNoAttributes, kErrorPathNotFound, 0, "", 0},
       R::kOther},
      {"a full disk",
       {kErrorDiskFull, kNoAttributes, kErrorFileNotFound, 0, "", 0},
       R::kOther},
      {"held, made new",
       {kErrorSharingViolation, kHiddenFile, 0, 0, "", 0},
       R::kHeld},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.expected, ReadLockRefusal(c.look));
  }
#ifdef _WIN32
  EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_EXISTS), kErrorFileExists);
  EXPECT_EQ(static_cast<DWORD>(ERROR_ALREADY_EXISTS), kErrorAlreadyExists);
#endif
}
