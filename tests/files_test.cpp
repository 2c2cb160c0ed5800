// Tests of files on disk: a file to store that was swapped after it was
// listed, the temporary archive (a signal removes it, a later run removes
// what a killed one left) and the copy into an existing file, on both
// platforms (under Wine for Windows); the system's words for an error.
#include "files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <string>

#include "test_support.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

// A source for `path` as the packer makes one when it lists the file.
struct Listed {
  explicit Listed(const fs::path& path) {
    bool exists = false;
    std::string why;
    EXPECT_TRUE(IdentifyFile(path, &identity, &exists, &why)) << why;
    EXPECT_TRUE(exists);
    size = fs::file_size(path);
  }
  FileIdentity identity;
  std::uint64_t size = 0;
};

}  // namespace

#ifndef _WIN32
// A pipe put in the place of a listed file is passed over at once, never
// waited on.
TEST(FileSource, AFileSwappedForAPipeIsPassedOver) {
  ScratchDirectory scratch;
  WriteFile("data.txt", "listed");
  const Listed listed("data.txt");
  FileSource source("data.txt", listed.size, true, listed.identity);
  fs::remove("data.txt");
  ASSERT_EQ(0, mkfifo("data.txt", 0600));
  bool pass_over = false;
  std::string why;
  EXPECT_TRUE(source.Prepare(&pass_over, &why)) << why;
  EXPECT_TRUE(pass_over);
}
#endif

// Another regular file put in its place is not what was listed: its bytes
// would not match the size and facts taken from the first.
TEST(FileSource, AFileReplacedByAnotherIsAnError) {
  ScratchDirectory scratch;
  WriteFile("data.txt", "listed");
  WriteFile("other.txt", "listed");
  const Listed listed("data.txt");
  FileSource source("data.txt", listed.size, true, listed.identity);
  fs::remove("data.txt");
  fs::rename("other.txt", "data.txt");
  bool pass_over = false;
  std::string why;
  EXPECT_FALSE(source.Prepare(&pass_over, &why));
  EXPECT_FALSE(pass_over);
  EXPECT_EQ("data.txt changed while it was packed", why);
}

TEST(FileSource, TheListedFileIsReadAsItIs) {
  ScratchDirectory scratch;
  WriteFile("data.txt", "listed");
  const Listed listed("data.txt");
  FileSource source("data.txt", listed.size, true, listed.identity);
  bool pass_over = true;
  std::string why;
  ASSERT_TRUE(source.Prepare(&pass_over, &why)) << why;
  EXPECT_FALSE(pass_over);
  std::string bytes(6, '\0');
  ASSERT_TRUE(source.ReadAt(0, 6, &bytes[0], &why)) << why;
  EXPECT_EQ("listed", bytes);
}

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

  const fs::path nowhere = fs::path("missing") / "sc_loadout.pk3";
  EXPECT_FALSE(CopyInto("sc_loadout.pk3.tmp1", nowhere, &why));
  EXPECT_EQ(0u, why.find("cannot write " + nowhere.string() + ": ")) << why;
  EXPECT_LT(("cannot write " + nowhere.string() + ": ").size(), why.size())
      << why;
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

// Every name the program gives Windows is first made absolute and prefixed,
// so that no MAX_PATH applies and names ending in a dot or a space keep it.
TEST(WindowsLongForm, MakesEveryPathAbsoluteAndPrefixed) {
  struct Row {
    const wchar_t* current;
    const wchar_t* path;
    const wchar_t* form;
  };
  const wchar_t* const kGame = LR"(C:\games\cod)";
  const Row rows[] = {
      {kGame, L"maps", LR"(\\?\C:\games\cod\maps)"},
      {kGame, L"maps/sub/x.txt", LR"(\\?\C:\games\cod\maps\sub\x.txt)"},
      {kGame, L"maps\\sub//x.txt", LR"(\\?\C:\games\cod\maps\sub\x.txt)"},
      {kGame, L"./maps/../sc_loadout.pk3",
       LR"(\\?\C:\games\cod\sc_loadout.pk3)"},
      {kGame, L"../../../../x", LR"(\\?\C:\x)"},
      {kGame, L".", LR"(\\?\C:\games\cod)"},
      {kGame, L"maps/", LR"(\\?\C:\games\cod\maps)"},
      // Names that Win32 without the prefix would cut short.
      {kGame, L"maps/trail.", LR"(\\?\C:\games\cod\maps\trail.)"},
      {kGame, L"maps/space ", LR"(\\?\C:\games\cod\maps\space )"},
      {kGame, L"maps/.../x. /y", LR"(\\?\C:\games\cod\maps\...\x. \y)"},
      // Already in the system's own form: as it is.
      {kGame, LR"(\\?\C:\already\x.)", LR"(\\?\C:\already\x.)"},
      {kGame, LR"(\\?\UNC\srv\sh\x)", LR"(\\?\UNC\srv\sh\x)"},
      {kGame, LR"(\??\C:\x)", LR"(\??\C:\x)"},
      {kGame, LR"(\\.\pipe\x)", LR"(\\.\pipe\x)"},
      {kGame, L"//?/C:/x", L"//?/C:/x"},
      // Absolute: UNC, another drive, the current drive's root.
      {kGame, LR"(\\server\share\game\maps)",
       LR"(\\?\UNC\server\share\game\maps)"},
      {kGame, L"//server/share/game/./maps",
       LR"(\\?\UNC\server\share\game\maps)"},
      {kGame, LR"(D:\other\file)", LR"(\\?\D:\other\file)"},
      {kGame, L"D:/other//file", LR"(\\?\D:\other\file)"},
      {kGame, LR"(C:\)", LR"(\\?\C:\)"},
      {kGame, LR"(\top\x)", LR"(\\?\C:\top\x)"},
      // Relative to a drive: its current directory where that is ours.
      {kGame, L"c:maps", LR"(\\?\C:\games\cod\maps)"},
      {kGame, L"D:maps", LR"(\\?\D:\maps)"},
      // From a UNC folder; ".." never leaves the share.
      {LR"(\\server\share\game)", L"maps",
       LR"(\\?\UNC\server\share\game\maps)"},
      {LR"(\\server\share\game)", LR"(\x)", LR"(\\?\UNC\server\share\x)"},
      {LR"(\\server\share\game)", LR"(..\..\x)", LR"(\\?\UNC\server\share\x)"},
      // From a current directory in long form.
      {LR"(\\?\C:\deep\dir)", L"maps", LR"(\\?\C:\deep\dir\maps)"},
      {LR"(\\?\UNC\srv\sh\d)", L"a", LR"(\\?\UNC\srv\sh\d\a)"},
      {kGame, L"", L""},
  };
  for (const Row& row : rows) {
    const std::wstring form = WindowsLongForm(row.path, row.current);
    EXPECT_TRUE(form == row.form)
        << std::string(row.path, row.path + std::wcslen(row.path)) << " -> "
        << std::string(form.begin(), form.end());
  }
}

#ifdef _WIN32
// The program's relative names are turned into the long form of the current
// directory's.
TEST(SystemPath, IsTheLongFormOfTheCurrentDirectorysName) {
  ScratchDirectory scratch;
  const std::wstring current = fs::current_path().native();
  EXPECT_TRUE(SystemPath("maps/trail.") ==
              WindowsLongForm(current + L"\\maps\\trail.", L""));
  EXPECT_EQ(0u, SystemPath("maps").rfind(LR"(\\?\)", 0));
}
#endif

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

#ifdef _WIN32
// The system's words come in UTF-8, as everything else the program says,
// whatever the ANSI code page: read back as UTF-8 they are the system's own
// text, without the full stop and line end. The test command runs this once
// more with Wine in Russian (code page 1251), where the words are not ASCII.
TEST(SystemErrorMessage, IsUtf8WhateverTheCodePage) {
  const std::string text = SystemErrorMessage(ERROR_FILE_NOT_FOUND);
  ASSERT_FALSE(text.empty());
  const int size =
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                          static_cast<int>(text.size()), nullptr, 0);
  ASSERT_LT(0, size) << "not UTF-8: " << text;
  std::wstring read_back(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                      static_cast<int>(text.size()), &read_back[0], size);
  wchar_t system[512];
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, ERROR_FILE_NOT_FOUND, 0, system, 512, nullptr);
  ASSERT_LT(0u, length);
  std::wstring expected(system, length);
  expected.erase(expected.find_last_not_of(L".\r\n ") + 1);
  EXPECT_TRUE(expected == read_back);
  if (std::getenv("TARVELIN_MESSAGES_NOT_ASCII") != nullptr) {
    EXPECT_NE(65001u, GetACP());
    EXPECT_TRUE(std::any_of(text.begin(), text.end(), [](char c) {
      return (c & 0x80) != 0;
    })) << text;
  }
}
#endif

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
