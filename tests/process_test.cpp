// Tests of finding and starting a program.
#include "process.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

std::string Narrow(const std::wstring& wide) {
  std::string narrow;
  for (const wchar_t c : wide) {
    narrow += c < 0x80 ? static_cast<char>(c) : '?';
  }
  return narrow;
}

}  // namespace

// cmd.exe's search, with the environment and the file system given: the
// current directory first, then PATH in order, each extension in turn.
TEST(FindProgramAsCmdDoes, SearchesWhereCmdSearches) {
  struct Row {
    const char* what;
    std::wstring path;
    std::wstring extensions;
    std::set<std::wstring> files;
    std::wstring found;
  };
  const std::wstring kUser = L"C:\\Users\\\x0418\x0432\x0430\x043d";
  const Row rows[] = {
      {"nothing anywhere", L"C:\\bin;D:\\tools", kDefaultPathExt, {}, L""},
      {"the current directory comes first",
       L"C:\\bin",
       kDefaultPathExt,
       {L".\\zip.EXE", L"C:\\bin\\zip.EXE"},
       L".\\zip.EXE"},
      {"PATH in its order",
       L"C:\\one;C:\\two",
       kDefaultPathExt,
       {L"C:\\two\\zip.EXE", L"C:\\one\\zip.BAT"},
       L"C:\\one\\zip.BAT"},
      {"extensions in their order within one directory",
       L"C:\\bin",
       L".EXE;.CMD",
       {L"C:\\bin\\zip.CMD", L"C:\\bin\\zip.EXE"},
       L"C:\\bin\\zip.EXE"},
      {"a directory name outside any code page",
       kUser + L"\\AppData\\Local\\Microsoft\\WindowsApps",
       kDefaultPathExt,
       {kUser + L"\\AppData\\Local\\Microsoft\\WindowsApps\\zip.EXE"},
       kUser + L"\\AppData\\Local\\Microsoft\\WindowsApps\\zip.EXE"},
      {"a quoted entry holding ';'",
       L"C:\\bin;\"D:\\odd;name\";E:\\x",
       kDefaultPathExt,
       {L"D:\\odd;name\\zip.CMD"},
       L"D:\\odd;name\\zip.CMD"},
      {"empty entries are skipped",
       L";;C:\\bin;;",
       kDefaultPathExt,
       {L"\\zip.EXE", L"C:\\bin\\zip.EXE"},
       L"C:\\bin\\zip.EXE"},
      {"a directory ending in a separator",
       L"C:\\bin\\",
       kDefaultPathExt,
       {L"C:\\bin\\zip.EXE"},
       L"C:\\bin\\zip.EXE"},
      {"only the extensions given",
       L"C:\\bin",
       L".COM",
       {L"C:\\bin\\zip.EXE", L"C:\\bin\\zip"},
       L""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::set<std::wstring> asked;
    const std::wstring found = FindProgramAsCmdDoes(
        L"zip", row.path, row.extensions, [&](const std::wstring& candidate) {
          asked.insert(candidate);
          return row.files.count(candidate) > 0;
        });
    EXPECT_EQ(Narrow(row.found), Narrow(found));
    EXPECT_TRUE(row.found == found);
    EXPECT_FALSE(asked.empty());
  }
}

// A file that exists but is not a program (a directory named zip.exe) is
// passed over: the file test decides, not the name.
TEST(FindProgramAsCmdDoes, TakesOnlyWhatTheFileTestAccepts) {
  const std::wstring found = FindProgramAsCmdDoes(
      L"zip", L"C:\\dir;C:\\bin", L".EXE", [](const std::wstring& candidate) {
        return candidate == L"C:\\bin\\zip.EXE";  // C:\dir\zip.EXE: a folder
      });
  EXPECT_TRUE(found == L"C:\\bin\\zip.EXE");
}
