// Tests of finding and starting a program.
#include "process.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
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

// An environment holding exactly `variables`.
EnvironmentLookup Environment(
    const std::map<std::wstring, std::wstring>& variables) {
  return [variables](const std::wstring& name) -> std::optional<std::wstring> {
    const auto found = variables.find(name);
    if (found == variables.end()) {
      return std::nullopt;
    }
    return found->second;
  };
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
        L"zip",
        Environment({{L"PATH", row.path}, {L"PATHEXT", row.extensions}}),
        [&](const std::wstring& candidate) {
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
      L"zip",
      Environment({{L"PATH", L"C:\\dir;C:\\bin"}, {L"PATHEXT", L".EXE"}}),
      [](const std::wstring& candidate) {
        return candidate == L"C:\\bin\\zip.EXE";  // C:\dir\zip.EXE: a folder
      });
  EXPECT_TRUE(found == L"C:\\bin\\zip.EXE");
}

// NoDefaultCurrentDirectoryInExePath, set to anything (even ""), keeps the
// current directory out of the search, as cmd.exe keeps it out; PATHEXT
// unset or empty means cmd.exe's own list.
TEST(FindProgramAsCmdDoes, ReadsTheEnvironmentAsCmdReadsIt) {
  struct Row {
    const char* what;
    std::map<std::wstring, std::wstring> variables;
    std::wstring found;
  };
  const Row rows[] = {
      {"the current directory first by default",
       {{L"PATH", L"C:\\bin"}},
       L".\\zip.EXE"},
      {"NoDefaultCurrentDirectoryInExePath set",
       {{L"PATH", L"C:\\bin"}, {L"NoDefaultCurrentDirectoryInExePath", L"1"}},
       L"C:\\bin\\zip.EXE"},
      {"NoDefaultCurrentDirectoryInExePath set to nothing",
       {{L"PATH", L"C:\\bin"}, {L"NoDefaultCurrentDirectoryInExePath", L""}},
       L"C:\\bin\\zip.EXE"},
      {"and nothing on PATH",
       {{L"NoDefaultCurrentDirectoryInExePath", L"0"}},
       L""},
      {"PATHEXT empty",
       {{L"PATH", L"C:\\bin"}, {L"PATHEXT", L""}},
       L".\\zip.EXE"},
      {"PATHEXT naming other extensions",
       {{L"PATH", L"C:\\bin"}, {L"PATHEXT", L".PY"}},
       L""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::wstring found = FindProgramAsCmdDoes(
        L"zip", Environment(row.variables), [](const std::wstring& candidate) {
          return candidate == L".\\zip.EXE" || candidate == L"C:\\bin\\zip.EXE";
        });
    EXPECT_EQ(Narrow(row.found), Narrow(found));
  }
}

// What CreateProcessW is given: a program directly, with zip's command line
// as it always was; a batch file through cmd.exe with /d, so the AutoRun
// commands of the registry do not run (one that changes directory would
// move zip), its path quoted inside the outer pair that /s takes off.
TEST(WindowsStartLine, StartsProgramsDirectlyAndBatchFilesWithoutAutoRun) {
  const std::wstring kZipLine = L"zip -r ./sc_loadout.pk3 ./maps";
  const std::wstring kCmd = L"C:\\Windows\\system32\\cmd.exe";
  struct Row {
    std::wstring found;
    std::wstring application;
    std::wstring command_line;
  };
  const Row rows[] = {
      {L"C:\\bin\\zip.EXE", L"C:\\bin\\zip.EXE", kZipLine},
      {L"C:\\bin\\zip.exe", L"C:\\bin\\zip.exe", kZipLine},
      {L"C:\\bin\\zip.Com", L"C:\\bin\\zip.Com", kZipLine},
      {L"C:\\bin\\zip.BAT", kCmd,
       L"\"C:\\Windows\\system32\\cmd.exe\" /d /s /c \"\"C:\\bin\\zip.BAT\" -r "
       L"./sc_loadout.pk3 ./maps\""},
      {L"D:\\Tom & Jerry;x\\zip.cmd", kCmd,
       L"\"C:\\Windows\\system32\\cmd.exe\" /d /s /c \"\"D:\\Tom & "
       L"Jerry;x\\zip.cmd\" "
       L"-r ./sc_loadout.pk3 ./maps\""},
      // Whatever else PATHEXT names, cmd.exe knows what to do with it.
      {L"C:\\bin.exe\\zip.PY", kCmd,
       L"\"C:\\Windows\\system32\\cmd.exe\" /d /s /c \"\"C:\\bin.exe\\zip.PY\" "
       L"-r "
       L"./sc_loadout.pk3 ./maps\""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(Narrow(row.found));
    const StartLine start = WindowsStartLine(row.found, kZipLine, kCmd);
    EXPECT_EQ(Narrow(row.application), Narrow(start.application));
    EXPECT_EQ(Narrow(row.command_line), Narrow(start.command_line));
  }
}
