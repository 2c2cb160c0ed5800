// Tests of the archive's own file: the temporary archive (a signal removes
// it, a later run removes what a killed one left), the copy into an
// existing file and when a refused flush is only a note, on both platforms
// (under Wine for Windows).
#include "archive_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "test_support.h"

#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

// What a signal handler (or a console control event) calls: the temporary
// archive being written goes, whatever was written to it; a released one
// is no longer ours.
TEST(RemoveTemporaryArchiveNow, RemovesTheArchiveBeingWritten) {
  ScratchDirectory scratch;
  {
    TemporaryArchive temporary;
    bool taken = false;
    std::string why;
    ASSERT_TRUE(temporary.Create("new.pk3.tmp0", 0600, &taken, &why)) << why;
    ASSERT_TRUE(temporary.Write("some bytes", &why)) << why;
    RemoveTemporaryArchiveNow();
    EXPECT_FALSE(fs::exists("new.pk3.tmp0"));
  }
  {
    TemporaryArchive temporary;
    bool taken = false;
    std::string why;
    ASSERT_TRUE(temporary.Create("new.pk3.tmp0", 0600, &taken, &why)) << why;
    ASSERT_TRUE(temporary.Finish(0600, &why)) << why;
    fs::rename("new.pk3.tmp0", "new.pk3");
    temporary.Release();
    WriteFile("new.pk3.tmp0", "someone else's");
    RemoveTemporaryArchiveNow();
    EXPECT_EQ("someone else's", ReadFile("new.pk3.tmp0"));
  }
}

// Left-over temporary archives go; one being written, and names that only
// look alike, stay.
TEST(RemoveStaleTemporaryArchives, RemovesOnlyWhatNoRunIsWriting) {
  ScratchDirectory scratch;
  WriteFile("sc_loadout.pk3.tmp0", "left by a killed run");
  WriteFile("sc_loadout.pk3.tmp99", "left by a killed run");
  WriteFile("sc_loadout.pk3.tmp100", "not one of ours");
  WriteFile("sc_loadout.pk3.tmpx", "not one of ours");
  TemporaryArchive writing;
  bool taken = false;
  std::string why;
  ASSERT_TRUE(writing.Create("sc_loadout.pk3.tmp1", 0600, &taken, &why)) << why;
  RemoveStaleTemporaryArchives("sc_loadout.pk3");
  EXPECT_EQ("sc_loadout.pk3.tmp1 sc_loadout.pk3.tmp100 sc_loadout.pk3.tmpx",
            Listing(scratch.path()));
}

// The packer tries .tmp0, finds it taken and moves on to .tmp1 with the same
// `why`; what a later failure reports must be that failure alone, not the
// taken name's reason still standing in `why`.
TEST(CopyInto, ReportsItsOwnFailureAfterATakenTemporaryName) {
  ScratchDirectory scratch;
  WriteFile("sc_loadout.pk3.tmp0", "someone else's");
  std::string why;
  bool name_taken = false;
  TemporaryArchive taken;
  EXPECT_FALSE(taken.Create("sc_loadout.pk3.tmp0", 0600, &name_taken, &why));
  EXPECT_TRUE(name_taken);
  EXPECT_EQ(0u, why.find("cannot write sc_loadout.pk3.tmp0: ")) << why;
  const std::string taken_reason = why;

  TemporaryArchive temporary;
  name_taken = false;
  ASSERT_TRUE(temporary.Create("sc_loadout.pk3.tmp1", 0600, &name_taken, &why));
  EXPECT_FALSE(name_taken);
  ASSERT_TRUE(temporary.Write("new archive", &why)) << why;
  ASSERT_TRUE(temporary.Finish(0600, &why)) << why;

  // A name inside the folder is spelled with '/' on every platform.
  const fs::path nowhere = fs::path("missing") / "sc_loadout.pk3";
  const std::string named = "cannot write missing/sc_loadout.pk3: ";
  EXPECT_FALSE(CopyInto("sc_loadout.pk3.tmp1", nowhere, &why));
  EXPECT_EQ(0u, why.find(named)) << why;
  EXPECT_LT(named.size(), why.size()) << why;
  EXPECT_EQ(std::string::npos, why.find(taken_reason)) << why;
  EXPECT_EQ("someone else's", ReadFile("sc_loadout.pk3.tmp0"));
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
    ASSERT_TRUE(CopyInto("new.pk3", "sc_loadout.pk3", &why)) << why;
    EXPECT_EQ(std::string(200000, 'n'), ReadFile("sc_loadout.pk3"));
  }
}

// The temporary archive it was to copy is gone: the reason names that
// file, and the archive is left as it was.
TEST(CopyInto, NamesTheTemporaryArchiveItCannotRead) {
  ScratchDirectory scratch;
  WriteFile("sc_loadout.pk3", "old archive");
  std::string why;
  EXPECT_FALSE(CopyInto("sc_loadout.pk3.tmp0", "sc_loadout.pk3", &why));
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
// the reason says that the archive is damaged and the old one gone.
TEST(CopyInto, SaysTheArchiveIsDamagedWhenWritingFailsHalfway) {
  ScratchDirectory scratch;
  WriteFile("new.pk3", std::string(300000, 'n'));
  WriteFile("sc_loadout.pk3", std::string(1000, 'o'));
  int pipe_ends[2];
  ASSERT_EQ(0, pipe(pipe_ends));
  const pid_t child = fork();
  if (child == 0) {
    close(pipe_ends[0]);
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{100000, 100000};
    std::string why;
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0 ||
        CopyInto("new.pk3", "sc_loadout.pk3", &why)) {
      _exit(2);
    }
    _exit(write(pipe_ends[1], why.data(), why.size()) >= 0 ? 1 : 2);
  }
  close(pipe_ends[1]);
  std::string why;
  char buffer[512];
  for (ssize_t got; (got = read(pipe_ends[0], buffer, sizeof buffer)) > 0;) {
    why.append(buffer, static_cast<std::size_t>(got));
  }
  close(pipe_ends[0]);
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  EXPECT_EQ(
      "cannot write sc_loadout.pk3: File too large; sc_loadout.pk3 was being "
      "written in place, so it is damaged and the old archive is gone",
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
    TemporaryArchive temporary;
    bool taken = false;
    std::string why;
    const bool created =
        temporary.Create("sc_loadout.pk3.tmp0", creation, &taken, &why);
    umask(before);
    ASSERT_TRUE(created) << why;
    EXPECT_EQ(
        row.created,
        static_cast<unsigned>(fs::status("sc_loadout.pk3.tmp0").permissions()));
    ASSERT_TRUE(temporary.Finish(final_mode, &why)) << why;
    EXPECT_EQ(
        row.finished,
        static_cast<unsigned>(fs::status("sc_loadout.pk3.tmp0").permissions()));
  }
}
#endif
