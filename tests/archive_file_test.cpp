// Tests of the archive's own file: the temporary archive (a signal removes
// it, a later run removes what a killed one left), the copy into an
// existing file and when a refused flush is only a note, on both platforms
// (under Wine for Windows); and, on both, which errors are another
// program's hold and what follows a replacement that failed.
#include "archive_file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "test_support.h"

#ifdef _WIN32
#include <windows.h>

#include "system_error.h"
#include "windows_constants.h"
#endif

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace fs = std::filesystem;

namespace {

// The archive's temporary file as the tests look into it.
class TemporaryArchiveSeen : public TemporaryArchive {
 public:
  using FileSink::open_file;
};

// Turns unnamed files off (where there are any) for the life of the object,
// to reach the named file other file systems get.
class NamedFilesOnly {
 public:
  NamedFilesOnly() { AllowUnnamedFiles(false); }
  ~NamedFilesOnly() { AllowUnnamedFiles(true); }
  NamedFilesOnly(const NamedFilesOnly&) = delete;
  NamedFilesOnly& operator=(const NamedFilesOnly&) = delete;
};

// A leftover's name beside sc_loadout.pk3.
const char kLeftover[] = ".sc_loadout.pk3.tarvelin-0123456789ab";

// An archive of no entries, which reads whole: its end record alone.
const std::string kEmptyArchive = "PK\5\6" + std::string(18, '\0');

// RemoveStaleTemporaryArchives where the archive reads whole: nothing to
// finish, nothing refused.
void RemoveStale() {
  std::string finished;
  std::string why;
  EXPECT_TRUE(RemoveStaleTemporaryArchives("sc_loadout.pk3", &finished, &why))
      << why;
  EXPECT_EQ("", finished);
}

}  // namespace

// The names only this program gives, and nothing else.
TEST(OwnFileName, IsADotNameWithTheProgramsNameAndTwelveDigits) {
  EXPECT_EQ(fs::path(".sc_loadout.pk3.tarvelin-00000000beef"),
            OwnFileName("sc_loadout.pk3", 0xBEEF));
  EXPECT_EQ(fs::path("maps") / "._loadout.gsc.tarvelin-123456789abc",
            OwnFileName(fs::path("maps") / "_loadout.gsc", 0xF123456789ABCULL));
  struct Row {
    const char* name;
    bool own;
  };
  const Row rows[] = {
      {".sc_loadout.pk3.tarvelin-0123456789ab", true},
      {".sc_loadout.pk3.tarvelin-ffffffffffff", true},
      {"sc_loadout.pk3.tarvelin-0123456789ab", false},
      {".sc_loadout.pk3.tarvelin-0123456789a", false},
      {".sc_loadout.pk3.tarvelin-0123456789abc", false},
      {".sc_loadout.pk3.tarvelin-0123456789AB", false},
      {".sc_loadout.pk3.tarvelin-0123456789ag", false},
      {".other.pk3.tarvelin-0123456789ab", false},
      {"sc_loadout.pk3.tmp0", false},
      {"sc_loadout.pk3.tmp99", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.own, IsOwnFileName(row.name, "sc_loadout.pk3"));
  }
  EXPECT_NE(RandomForName(), RandomForName());
}

// The temporary archive has a name only this program gives (on Linux none
// at all until it is finished); the player's files of other names, the old
// sc_loadout.pk3.tmpN included, are never touched.
TEST(TemporaryArchive, IsWrittenUnderNoNameAPlayerGives) {
  for (const bool named : {false, true}) {
    SCOPED_TRACE(named ? "named" : "unnamed where the system allows");
    ScratchDirectory scratch;
    AllowUnnamedFiles(!named);
    WriteFile("sc_loadout.pk3.tmp0", "the player's");
    WriteFile("sc_loadout.pk3", "the old archive");
    TemporaryArchive temporary;
    std::string why;
    ASSERT_TRUE(temporary.Create("sc_loadout.pk3", 0600, &why)) << why;
    ASSERT_TRUE(temporary.Write("the new archive", &why)) << why;
#ifdef __linux__
    EXPECT_EQ(named, !temporary.name().empty());
#endif
    std::string listed = "sc_loadout.pk3 sc_loadout.pk3.tmp0";
    if (!temporary.name().empty()) {
      EXPECT_TRUE(IsOwnFileName(temporary.name().filename().u8string(),
                                "sc_loadout.pk3"))
          << temporary.name();
      listed = temporary.name().filename().u8string() + " " + listed;
    }
    EXPECT_EQ(listed, Listing(scratch.path()));
    ASSERT_TRUE(temporary.Finish(0600, &why)) << why;
    ASSERT_TRUE(
        IsOwnFileName(temporary.name().filename().u8string(), "sc_loadout.pk3"))
        << temporary.name();
    EXPECT_EQ("the new archive", ReadFile(temporary.name()));
    PlacementFailure failure = PlacementFailure::kOther;
    ASSERT_TRUE(PutInPlace(temporary.name(), "sc_loadout.pk3", &failure, &why))
        << why;
    temporary.Release();
    EXPECT_EQ("the new archive", ReadFile("sc_loadout.pk3"));
    EXPECT_EQ("the player's", ReadFile("sc_loadout.pk3.tmp0"));
    EXPECT_EQ("sc_loadout.pk3 sc_loadout.pk3.tmp0", Listing(scratch.path()));
  }
  AllowUnnamedFiles(true);
}

// What a signal handler (or a console control event) calls: the temporary
// archive being written goes, whatever was written to it; a released one
// is no longer ours.
TEST(RemoveTemporaryArchiveNow, RemovesTheArchiveBeingWritten) {
  ScratchDirectory scratch;
  const NamedFilesOnly named;
  {
    TemporaryArchive temporary;
    std::string why;
    ASSERT_TRUE(temporary.Create("new.pk3", 0600, &why)) << why;
    ASSERT_TRUE(temporary.Write("some bytes", &why)) << why;
    ASSERT_TRUE(fs::exists(temporary.name()));
    RemoveTemporaryArchiveNow();
    EXPECT_FALSE(fs::exists(temporary.name()));
  }
  {
    TemporaryArchive temporary;
    std::string why;
    ASSERT_TRUE(temporary.Create("new.pk3", 0600, &why)) << why;
    ASSERT_TRUE(temporary.Finish(0600, &why)) << why;
    fs::rename(temporary.name(), "new.pk3");
    temporary.Release();
    WriteFile(temporary.name(), "someone else's");
    RemoveTemporaryArchiveNow();
    EXPECT_EQ("someone else's", ReadFile(temporary.name()));
  }
}

// Left-over temporary archives go, beside the archive and beside the file a
// link leads to; one being written, one kept read-only (Windows), names that
// only look alike and the old names sc_loadout.pk3.tmpN stay. Where the
// archive is not there, nothing goes.
TEST(RemoveStaleTemporaryArchives, RemovesOnlyWhatNoRunIsWriting) {
  ScratchDirectory scratch;
  const NamedFilesOnly named;
  const char* const theirs[] = {
      "sc_loadout.pk3.tmp0",
      "sc_loadout.pk3.tmp99",
      "sc_loadout.pk3.tarvelin-0123456789ab",
      ".sc_loadout.pk3.tarvelin-0123456789a",
      ".sc_loadout.pk3.tarvelin-0123456789ag",
      ".other.pk3.tarvelin-0123456789ab",
  };
  for (const char* name : theirs) {
    WriteFile(name, "the player's");
  }
  WriteFile(kLeftover, "left by a killed run");
  TemporaryArchive writing;
  std::string why;
  ASSERT_TRUE(writing.Create("sc_loadout.pk3", 0600, &why)) << why;
  const std::string before = Listing(scratch.path());
  RemoveStale();
  EXPECT_EQ(before, Listing(scratch.path())) << "no archive there";

  WriteFile("sc_loadout.pk3", kEmptyArchive);
  RemoveStale();
  EXPECT_FALSE(fs::exists(kLeftover));
  EXPECT_TRUE(fs::exists(writing.name()));
  for (const char* name : theirs) {
    EXPECT_EQ("the player's", ReadFile(name)) << name;
  }
#ifdef _WIN32
  WriteFile(kLeftover, "a new archive kept");
  fs::permissions(kLeftover, fs::perms::owner_write, fs::perm_options::remove);
  RemoveStale();
  EXPECT_TRUE(fs::exists(kLeftover));
  fs::permissions(kLeftover, fs::perms::owner_write, fs::perm_options::add);
#else
  fs::create_directory("elsewhere");
  WriteFile(fs::path("elsewhere") / "real.pk3", kEmptyArchive);
  fs::remove("sc_loadout.pk3");
  fs::create_symlink(fs::path("elsewhere") / "real.pk3", "sc_loadout.pk3");
  WriteFile(kLeftover, "left by a killed run");
  const fs::path beside_target =
      fs::path("elsewhere") / ".real.pk3.tarvelin-0123456789ab";
  WriteFile(beside_target, "left by a killed run");
  RemoveStale();
  EXPECT_FALSE(fs::exists(kLeftover));
  EXPECT_FALSE(fs::exists(beside_target));
  EXPECT_EQ("real.pk3", Listing("elsewhere"));
#endif
}

#ifndef _WIN32
// A run killed by SIGKILL while it writes the temporary archive: the
// unnamed file leaves nothing; a named one (a file system without unnamed
// files) is left under a name only this program gives, which the next run
// removes, and the player's files of the old names stay.
TEST(TemporaryArchive, AKilledWriterLeavesNothingOrOnlyItsOwnName) {
  for (const bool named : {false, true}) {
    SCOPED_TRACE(named ? "named" : "unnamed");
    ScratchDirectory scratch;
    WriteFile("sc_loadout.pk3", kEmptyArchive);
    WriteFile("sc_loadout.pk3.tmp0", "the player's");
    ASSERT_TRUE(KilledAfter([named] {
      AllowUnnamedFiles(!named);
      // Left open, half written, by the kill.
      static TemporaryArchive temporary;
      std::string why;
      return temporary.Create("sc_loadout.pk3", 0600, &why) &&
             temporary.Write(std::string(100000, 'n'), &why);
    }));
    std::string left;
    for (const auto& entry : fs::directory_iterator(".")) {
      const std::string name = entry.path().filename().string();
      if (IsOwnFileName(name, "sc_loadout.pk3")) {
        left = name;
      }
    }
#ifdef __linux__
    EXPECT_EQ(named, !left.empty()) << left;
#endif
    RemoveStale();
    EXPECT_EQ("sc_loadout.pk3 sc_loadout.pk3.tmp0", Listing(scratch.path()));
    EXPECT_EQ("the player's", ReadFile("sc_loadout.pk3.tmp0"));
    EXPECT_EQ(kEmptyArchive, ReadFile("sc_loadout.pk3"));
  }
}
#endif

// CopyInto's failure is its own, and the player's file of an old temporary
// name beside the archive is never touched.
TEST(CopyInto, ReportsItsOwnFailureAndLeavesThePlayersFiles) {
  ScratchDirectory scratch;
  WriteFile("sc_loadout.pk3.tmp0", "someone else's");
  std::string why;
  bool damaged = false;
  TemporaryArchive temporary;
  ASSERT_TRUE(temporary.Create("sc_loadout.pk3", 0600, &why)) << why;
  ASSERT_TRUE(temporary.Write("new archive", &why)) << why;
  ASSERT_TRUE(temporary.Finish(0600, &why)) << why;

  // A name inside the folder is spelled with '/' on every platform.
  const fs::path nowhere = fs::path("missing") / "sc_loadout.pk3";
  const std::string named = "cannot write missing/sc_loadout.pk3: ";
  EXPECT_FALSE(CopyInto(temporary.name(), nowhere, &damaged, &why));
  EXPECT_EQ(0u, why.find(named)) << why;
  EXPECT_LT(named.size(), why.size()) << why;
  EXPECT_EQ("someone else's", ReadFile("sc_loadout.pk3.tmp0"));
  temporary.Discard();
  EXPECT_EQ("sc_loadout.pk3.tmp0", Listing(scratch.path()));
}

TEST(CopyInto, LeavesExactlyTheNewBytesInTheFile) {
  ScratchDirectory scratch;
  WriteFile("new.pk3", std::string(200000, 'n'));
  struct Row {
    const char* what;
    std::string before;
  };
  const Row rows[] = {
      {"a shorter file", "old"},
      {"a longer file", std::string(300000, 'o')},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    WriteFile("sc_loadout.pk3", row.before);
    std::string why;
    bool damaged = false;
    ASSERT_TRUE(CopyInto("new.pk3", "sc_loadout.pk3", &damaged, &why)) << why;
    EXPECT_EQ(std::string(200000, 'n'), ReadFile("sc_loadout.pk3"));
  }
}

// The temporary archive it was to copy is gone: the reason names that
// file, and the archive is left as it was.
TEST(CopyInto, NamesTheTemporaryArchiveItCannotRead) {
  ScratchDirectory scratch;
  WriteFile("sc_loadout.pk3", "old archive");
  std::string why;
  bool damaged = false;
  EXPECT_FALSE(
      CopyInto("sc_loadout.pk3.tmp0", "sc_loadout.pk3", &damaged, &why));
  const std::string named = "cannot read sc_loadout.pk3.tmp0: ";
  EXPECT_EQ(0u, why.find(named)) << why;
  EXPECT_LT(named.size(), why.size()) << why;
  EXPECT_EQ("old archive", ReadFile("sc_loadout.pk3"));
}

// Only another program's hold on the archive makes its flush a note rather
// than a failure: Windows's sharing and lock violations and access denied.
TEST(FlushRefused, OnlyAnotherProgramsHold) {
  struct Row {
    unsigned long error;
    bool refused;
  };
  const Row rows[] = {
      {5, true},      // ERROR_ACCESS_DENIED
      {32, true},     // ERROR_SHARING_VIOLATION
      {33, true},     // ERROR_LOCK_VIOLATION
      {0, false},     // none
      {2, false},     // ERROR_FILE_NOT_FOUND
      {6, false},     // ERROR_INVALID_HANDLE
      {21, false},    // ERROR_NOT_READY
      {112, false},   // ERROR_DISK_FULL
      {1117, false},  // ERROR_IO_DEVICE
      {1224, false},  // ERROR_USER_MAPPED_FILE
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("error " + std::to_string(row.error));
    EXPECT_EQ(row.refused, FlushRefused(row.error));
  }
}

#ifndef _WIN32
// An archive written in place that cannot be written to its end (here the
// file size limit of the process stops it halfway, as a full disk would):
// the reason says that the archive is damaged and where the complete one is.
TEST(CopyInto, SaysTheArchiveIsDamagedWhenWritingFailsHalfway) {
  ScratchDirectory scratch;
  WriteFile("new.pk3", std::string(300000, 'n'));
  WriteFile("sc_loadout.pk3", std::string(1000, 'o'));
  const ChildEnd end = RunInChild([](std::string* said) {
    const FileSizeLimit limit(100000);
    bool damaged = false;
    if (!limit.set() || CopyInto("new.pk3", "sc_loadout.pk3", &damaged, said) ||
        !damaged) {
      return 2;
    }
    return 1;
  });
  ASSERT_TRUE(end.exited);
  ASSERT_EQ(1, end.status) << end.said;
  const std::string& why = end.said;
  EXPECT_EQ(
      "cannot write sc_loadout.pk3: File too large; sc_loadout.pk3 was being "
      "written in place, so it is damaged; the complete new archive is kept "
      "as new.pk3, from which the next run writes it again",
      why);
  EXPECT_EQ(std::string(100000, 'n'), ReadFile("sc_loadout.pk3"));
}
#endif

#ifndef _WIN32
// The temporary archive is created no wider than 0600 nor than the old
// archive, and the finished archive ends with the old archive's mode, or
// for a new one with 0666 less the umask, whatever it was created with.
TEST(TemporaryArchive, IsCreatedNarrowAndFinishedWithTheArchivesMode) {
  struct Row {
    bool exists;
    unsigned old_mode;  // or, for a new archive, the umask
    unsigned created;
    unsigned finished;
  };
  const Row rows[] = {
      {false, 022, 0600, 0644}, {false, 077, 0600, 0600},
      {true, 0644, 0600, 0644}, {true, 0440, 0400, 0440},
      {true, 0640, 0600, 0640}, {true, 0400, 0400, 0400},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.exists) + " " +
                 std::to_string(row.old_mode));
    ScratchDirectory scratch;
    fs::file_status old;
    mode_t mask = 022;
    if (row.exists) {
      WriteFile("sc_loadout.pk3", "the old archive");
      fs::permissions("sc_loadout.pk3", static_cast<fs::perms>(row.old_mode));
      old = fs::status("sc_loadout.pk3");
    } else {
      mask = static_cast<mode_t>(row.old_mode);
    }
    const mode_t before = umask(mask);
    const unsigned creation = CreationMode(old, row.exists);
    const unsigned final_mode = FinalMode(old, row.exists);
    umask(before);
    for (const bool named : {false, true}) {
      SCOPED_TRACE(named ? "named" : "unnamed where the system allows");
      AllowUnnamedFiles(!named);
      TemporaryArchiveSeen temporary;
      std::string why;
      const mode_t previous = umask(mask);
      const bool created = temporary.Create("sc_loadout.pk3", creation, &why);
      umask(previous);
      ASSERT_TRUE(created) << why;
      struct stat status {};
      ASSERT_EQ(0, fstat(static_cast<int>(temporary.open_file()), &status));
      EXPECT_EQ(row.created, status.st_mode & 07777U);
      ASSERT_TRUE(temporary.Finish(final_mode, &why)) << why;
      EXPECT_EQ(row.finished, static_cast<unsigned>(
                                  fs::status(temporary.name()).permissions()));
    }
    AllowUnnamedFiles(true);
  }
}
#endif

#ifdef _WIN32
// ReplaceFileW stopping half way, ERROR_UNABLE_TO_MOVE_REPLACEMENT (the old
// archive deleted, the new one still under its own name), which Wine cannot
// be made to do, through stand-ins for the two calls: MoveFileExW is tried
// again until it puts the new archive in place; where it never does, the
// new archive is kept, read-only, under the name the reason gives, and no
// later run removes it.
TEST(PutInPlace, AReplacementThatStopsHalfWayNeverLosesTheNewArchive) {
  struct Row {
    const char* what;
    unsigned move_failures;
    bool placed;
  };
  const Row rows[] = {
      {"moved at once", 0, true},
      {"moved on the last try", kPlacementTries - 1, true},
      {"never moved", kPlacementTries, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ScratchDirectory scratch;
    WriteFile("sc_loadout.pk3", "the old archive");
    TemporaryArchive temporary;
    std::string why;
    ASSERT_TRUE(temporary.Create("sc_loadout.pk3", 0, &why)) << why;
    ASSERT_TRUE(temporary.Write("the new archive", &why)) << why;
    ASSERT_TRUE(temporary.Finish(0, &why)) << why;
    unsigned moves = 0;
    SetPlacementCalls(
        [](const fs::path& /*from*/, const fs::path& to) -> unsigned long {
          return DeleteFileW(to.c_str()) != 0 ? kErrorUnableToMoveReplacement
                                              : GetLastError();
        },
        [&](const fs::path& from, const fs::path& to) -> unsigned long {
          if (moves++ < row.move_failures) {
            return kErrorSharingViolation;  // a scanner holds the new one
          }
          return MoveFileExW(from.c_str(), to.c_str(),
                             MOVEFILE_REPLACE_EXISTING) != 0
                     ? 0
                     : GetLastError();
        });
    PlacementFailure failure = PlacementFailure::kOther;
    const bool placed =
        PutInPlace(temporary.name(), "sc_loadout.pk3", &failure, &why);
    SetPlacementCalls(nullptr, nullptr);
    EXPECT_EQ(row.placed, placed) << why;
    if (!row.placed) {
      EXPECT_EQ(PlacementFailure::kNewKept, failure);
    }
    temporary.Release();
    if (row.placed) {
      EXPECT_EQ("the new archive", ReadFile("sc_loadout.pk3"));
      EXPECT_EQ("sc_loadout.pk3", Listing(scratch.path()));
      continue;
    }
    const std::string name = temporary.name().filename().string();
    EXPECT_EQ("cannot rename " + name + " to sc_loadout.pk3: " +
                  SystemErrorMessage(kErrorSharingViolation) +
                  "; the old sc_loadout.pk3 is gone and the new one is kept "
                  "as " +
                  name + ": rename it to sc_loadout.pk3",
              why);
    EXPECT_EQ(name, Listing(scratch.path()));
    EXPECT_EQ("the new archive", ReadFile(name));
    RemoveStale();
    WriteFile("sc_loadout.pk3", kEmptyArchive);
    RemoveStale();
    EXPECT_EQ("the new archive", ReadFile(name));
    fs::permissions(name, fs::perms::owner_write, fs::perm_options::add);
  }
}

// The old archive held open by another program (here a second handle
// without sharing its deletion): the reason says so, in the words a player
// is given, and the old archive stays.
TEST(PutInPlace, SaysWhereTheOldArchiveIsHeldOpen) {
  ScratchDirectory scratch;
  WriteFile("sc_loadout.pk3", "the old archive");
  TemporaryArchive temporary;
  std::string why;
  ASSERT_TRUE(temporary.Create("sc_loadout.pk3", 0, &why)) << why;
  ASSERT_TRUE(temporary.Finish(0, &why)) << why;
  const HANDLE held =
      CreateFileW(L"sc_loadout.pk3", GENERIC_READ, FILE_SHARE_READ, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, held);
  EXPECT_TRUE(ArchiveHeldOpen("sc_loadout.pk3", false));
  PlacementFailure failure = PlacementFailure::kOther;
  EXPECT_FALSE(PutInPlace(temporary.name(), "sc_loadout.pk3", &failure, &why));
  CloseHandle(held);
  EXPECT_EQ(PlacementFailure::kHeldOpen, failure);
  EXPECT_EQ(
      "sc_loadout.pk3 is open in another program (is the game running?); "
      "close it and run tarvelin again",
      why);
  EXPECT_FALSE(ArchiveHeldOpen("sc_loadout.pk3", false));
  EXPECT_EQ("the old archive", ReadFile("sc_loadout.pk3"));
}

// Another program, a second process, holding the new archive (a virus
// scanner's look as soon as it is closed) or the old one (the game) with
// a share mode that stops the replacement: a hold of half a second is
// waited out and the new archive put in place; one that lasts is said, as
// the hold on that archive, and the old archive stays as it was.
TEST(PutInPlace, WaitsOutAShortHoldOnEitherArchive) {
  struct Row {
    const char* what;
    bool hold_new;
    const char* share;
    unsigned milliseconds;  // 0: held all along
  };
  const Row rows[] = {
      {"the new one read, half a second", true, "read", 500},
      {"the new one, no sharing, half a second", true, "none", 500},
      {"the old one read, half a second", false, "read", 500},
      {"the old one, delete shared, read not, half a second", false, "delete",
       500},
      {"the new one held", true, "read-write", 0},
      {"the old one held", false, "read", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ScratchDirectory scratch;
    WriteFile("sc_loadout.pk3", "the old archive");
    TemporaryArchive temporary;
    std::string why;
    ASSERT_TRUE(temporary.Create("sc_loadout.pk3", 0, &why)) << why;
    ASSERT_TRUE(temporary.Write("the new archive", &why)) << why;
    ASSERT_TRUE(temporary.Finish(0, &why)) << why;
    FileHolder holder(row.hold_new ? temporary.name() : "sc_loadout.pk3",
                      row.share, row.milliseconds);
    ASSERT_TRUE(holder.holding());
    PlacementFailure failure = PlacementFailure::kOther;
    const bool placed =
        PutInPlace(temporary.name(), "sc_loadout.pk3", &failure, &why);
    if (row.milliseconds > 0) {
      EXPECT_EQ(0u, holder.Wait());  // it let go by itself
      EXPECT_TRUE(placed) << why;
      temporary.Release();
      EXPECT_EQ("the new archive", ReadFile("sc_loadout.pk3"));
      EXPECT_EQ("sc_loadout.pk3", Listing(scratch.path()));
      continue;
    }
    EXPECT_FALSE(placed);
    // The old one held is the game's to let go; the new one, a scanner's.
    EXPECT_EQ(
        row.hold_new ? PlacementFailure::kOther : PlacementFailure::kHeldOpen,
        failure);
    EXPECT_EQ(row.hold_new
                  ? "another program (a virus scanner?) held the new "
                    "sc_loadout.pk3 open for 2 seconds, so it could not be "
                    "put in place; run tarvelin again"
                  : "sc_loadout.pk3 is open in another program (is the game "
                    "running?); close it and run tarvelin again",
              why);
    holder.End();
    temporary.Discard();
    EXPECT_EQ("the old archive", ReadFile("sc_loadout.pk3"));
    EXPECT_EQ("sc_loadout.pk3", Listing(scratch.path()));
  }
}

// The look before a run packs: a holder that shares the archive's deletion
// but not its reading stops the read, and is a hold too; one that shares
// both is none for the packer, but is one where zip is to replace it, which
// it cannot do while the old archive is open at all.
TEST(ArchiveHeldOpen, IsAnyShareModeThatStopsTheReplacementOrTheRead) {
  ScratchDirectory scratch;
  WriteFile("sc_loadout.pk3", "the old archive");
  for (const char* share : {"none", "read", "read-write", "delete",
                            "write-delete", "read-write-delete"}) {
    SCOPED_TRACE(share);
    FileHolder holder("sc_loadout.pk3", share);
    ASSERT_TRUE(holder.holding());
    EXPECT_EQ(std::string(share) != "read-write-delete",
              ArchiveHeldOpen("sc_loadout.pk3", false));
    EXPECT_TRUE(ArchiveHeldOpen("sc_loadout.pk3", true));
  }
  EXPECT_FALSE(ArchiveHeldOpen("sc_loadout.pk3", false));
  EXPECT_FALSE(ArchiveHeldOpen("sc_loadout.pk3", true));
}

// The temporary archive stays marked for deletion by the system while it
// is flushed, so that a run ended then leaves nothing, and is no longer once
// finished. Seen through a stand-in for FlushFileBuffers: where the flush
// fails, the file is closed at once and the system deletes it, before it is
// discarded by name (had the mark gone before the flush, it would stay).
TEST(TemporaryArchive, IsFlushedWhileStillMarkedForDeletion) {
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "the flush fails" : "flushed");
    ScratchDirectory scratch;
    TemporaryArchive temporary;
    std::string why;
    ASSERT_TRUE(temporary.Create("sc_loadout.pk3", 0, &why)) << why;
    ASSERT_TRUE(temporary.Write("the new archive", &why)) << why;
    int flushes = 0;
    SetFlushCall([&](std::intptr_t file) -> unsigned long {
      ++flushes;
      if (fails) {
        return ERROR_WRITE_FAULT;
      }
      return FlushFileBuffers(reinterpret_cast<HANDLE>(file)) != 0
                 ? 0
                 : GetLastError();
    });
    const bool finished = temporary.Finish(0, &why);
    SetFlushCall(nullptr);
    EXPECT_EQ(1, flushes);
    EXPECT_EQ(!fails, finished) << why;
    if (fails) {
      EXPECT_EQ("cannot write sc_loadout.pk3: " +
                    SystemErrorMessage(ERROR_WRITE_FAULT),
                why);
      EXPECT_EQ("", Listing(scratch.path()));
      continue;
    }
    // Closed and unmarked: it stays.
    EXPECT_EQ("the new archive", ReadFile(temporary.name()));
    temporary.Discard();
  }
}
#endif

// After a failed try: where the old archive is gone from its name
// (ReplaceFileW stopped half way, or anything else took it), MoveFileExW
// again, then keep the new one; where it is there and the failure may be a
// short hold on either archive, the whole replacement again for
// kPlacementTries tries; then, or at once for any other failure, discard
// the new one, saying which archive another program holds.
TEST(DecideFailedPlacement, NeverDiscardsTheNewArchiveWhereTheOldIsGone) {
  struct Case {
    std::uint32_t replace_error;
    std::uint32_t move_error;
    bool old_existed;
    bool old_there;
    bool old_held;
    bool new_held;
    unsigned tries;
    FailedPlacement expected;
  };
  using F = FailedPlacement;
  constexpr unsigned kLast = kPlacementTries;
  const Case cases[] = {
      // ERROR_UNABLE_TO_MOVE_REPLACEMENT: the old one gone, the new one under
      // its own name.
      {1176, 32, true, false, false, false, 1, F::kMoveAgain},
      {1176, 32, true, false, false, true, kLast - 1, F::kMoveAgain},
      {1176, 32, true, false, false, false, kLast, F::kNewKept},
      {1176, 5, true, false, false, true, kLast, F::kNewKept},
      // ERROR_UNABLE_TO_MOVE_REPLACEMENT_2: the old one under another name.
      {1177, 32, true, false, false, false, 1, F::kMoveAgain},
      {1177, 2, true, false, false, false, kLast, F::kNewKept},
      // Gone by any other way.
      {0, 2, true, false, false, false, 1, F::kMoveAgain},
      {5, 5, true, false, false, false, kLast, F::kNewKept},
      // The old one still there after all: waited for while held, then
      // nothing lost by discarding.
      {1176, 2, true, true, false, false, 1, F::kOldKept},
      {1177, 32, true, true, true, false, 1, F::kReplaceAgain},
      {1177, 32, true, true, true, false, kLast, F::kHeldOpen},
      // ReplaceFileW not tried (the old one held), or failing whole.
      {0, 32, true, true, true, false, 1, F::kReplaceAgain},
      {0, 32, true, true, true, false, kLast - 1, F::kReplaceAgain},
      {0, 32, true, true, true, false, kLast, F::kHeldOpen},
      {0, 32, true, true, true, true, kLast, F::kHeldOpen},
      {0, 2, true, true, false, false, 1, F::kOldKept},
      {1175, 2, true, true, false, false, 1, F::kOldKept},
      // A scanner holding the new one: the replacement or the rename
      // refused, said at last as its hold.
      {1175, 32, true, true, false, true, 1, F::kReplaceAgain},
      {32, 32, true, true, false, true, kLast - 1, F::kReplaceAgain},
      {32, 32, true, true, false, true, kLast, F::kNewHeldOpen},
      // A hold that neither probe saw (access denied, a lock): waited for,
      // then said in the system's words.
      {5, 5, true, true, false, false, 1, F::kReplaceAgain},
      {0, 33, true, true, false, false, 1, F::kReplaceAgain},
      {5, 5, true, true, false, false, kLast, F::kOldKept},
      // No old archive: nothing to lose, a held new one waited for.
      {0, 2, false, false, false, false, 1, F::kOldKept},
      {0, 32, false, false, false, true, 1, F::kReplaceAgain},
      {0, 32, false, false, false, true, kLast, F::kNewHeldOpen},
      {0, 5, false, false, false, false, kLast, F::kOldKept},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.replace_error) + " " +
                 std::to_string(c.move_error) + " " +
                 std::to_string(c.old_existed) + std::to_string(c.old_there) +
                 std::to_string(c.old_held) + std::to_string(c.new_held) + " " +
                 std::to_string(c.tries));
    PlacementAnswers answers;
    answers.replace_error = c.replace_error;
    answers.move_error = c.move_error;
    answers.old_existed = c.old_existed;
    answers.old_there = c.old_there;
    answers.old_held = c.old_held;
    answers.new_held = c.new_held;
    EXPECT_EQ(c.expected, DecideFailedPlacement(answers, c.tries));
  }
  // About two seconds in all.
  EXPECT_EQ(2000u, (kPlacementTries - 1) * kPlacementWaitMilliseconds);
}
