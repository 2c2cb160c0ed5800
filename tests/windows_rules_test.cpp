// Tests of the pure Windows decisions, on every platform: the system's
// answers are given as parameters.
#include "windows_rules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cwchar>
#include <map>
#include <optional>
#include <set>
#include <string>

// --- Names and programs ---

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

// A name the system gives back in long form is written as a person writes
// it where nothing is lost on the way back: its long form is the same name
// again, so the file the program opens by it is the one the system named.
TEST(WindowsPlainForm, TurnsBackOnlyWhatLeadsToTheSameName) {
  struct Row {
    const wchar_t* path;
    const wchar_t* form;
  };
  const std::wstring kLong = std::wstring(300, L'y');
  const std::wstring long_final = LR"(\\?\C:\games\)" + kLong + L"\\real.pk3";
  const std::wstring long_plain = LR"(C:\games\)" + kLong + L"\\real.pk3";
  const Row rows[] = {
      {LR"(\\?\C:\games\cod\real.pk3)", LR"(C:\games\cod\real.pk3)"},
      {LR"(\\?\UNC\server\share\game\real.pk3)",
       LR"(\\server\share\game\real.pk3)"},
      {LR"(\??\C:\games\real.pk3)", LR"(C:\games\real.pk3)"},
      {LR"(\??\UNC\srv\sh\x)", LR"(\\srv\sh\x)"},
      {LR"(\\?\C:\maps\trail.)", LR"(C:\maps\trail.)"},
      {LR"(\\?\C:\maps\space )", LR"(C:\maps\space )"},
      {LR"(\\?\D:\)", LR"(D:\)"},
      {long_final.c_str(), long_plain.c_str()},
      // Kept: no drive or share to write, or a form that would not lead
      // back to the same name.
      {LR"(\\?\Volume{0b1c2d3e-0000-0000-0000-100000000000}\x)",
       LR"(\\?\Volume{0b1c2d3e-0000-0000-0000-100000000000}\x)"},
      {LR"(\\?\C:\a\..\b)", LR"(\\?\C:\a\..\b)"},
      {LR"(\\?\C:\a\.\b)", LR"(\\?\C:\a\.\b)"},
      {LR"(\\?\C:\a\\b)", LR"(\\?\C:\a\\b)"},
      {LR"(\\?\C:\a/b)", LR"(\\?\C:\a/b)"},
      {LR"(\\?\UNC\srv\sh)", LR"(\\?\UNC\srv\sh)"},
      {LR"(\\?\C:)", LR"(\\?\C:)"},
      {LR"(\\.\pipe\x)", LR"(\\.\pipe\x)"},
      // Already without the prefix: as it is.
      {LR"(C:\x)", LR"(C:\x)"},
      {L"sc_loadout.pk3", L"sc_loadout.pk3"},
      {L"", L""},
  };
  for (const Row& row : rows) {
    const std::wstring path = row.path;
    const std::wstring form = WindowsPlainForm(path);
    EXPECT_TRUE(form == row.form)
        << std::string(path.begin(), path.end()) << " -> "
        << std::string(form.begin(), form.end());
    if (form != path) {
      // The name the program hands the system for it, from any folder.
      EXPECT_TRUE(WindowsLongForm(form, LR"(E:\elsewhere)") ==
                  LR"(\\?\)" + path.substr(4))
          << std::string(path.begin(), path.end());
    }
  }
}

// A name read from the system into a buffer that grows to the size the
// system asks for: past MAX_PATH in a second call, never cut short.
TEST(ReadGrowingName, GrowsTheBufferToTheSizeAsked) {
  struct Row {
    const char* what;
    std::size_t length;  // of the name the call gives
    std::size_t growth;  // how much longer it is at each call
    bool fails;
    bool read;
    int calls;
  };
  const Row rows[] = {
      {"a short name", 40, 0, false, true, 1},
      {"one unit short of MAX_PATH", 259, 0, false, true, 1},
      {"MAX_PATH with its end", 260, 0, false, true, 2},
      {"past MAX_PATH", 300, 0, false, true, 2},
      {"the longest name", 32767, 0, false, true, 2},
      {"a name that grows once while read", 300, 50, false, true, 3},
      {"a name that keeps growing", 300, 1000, false, false, 4},
      {"a failing call", 40, 0, true, false, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::wstring given;
    int calls = 0;
    const auto call = [&](wchar_t* buffer, std::uint32_t size) {
      ++calls;
      if (row.fails) {
        return std::uint32_t{0};
      }
      // One that grows once has stopped by the third call.
      if (calls <= 2 || row.growth >= 1000) {
        given.assign(
            row.length + static_cast<std::size_t>(calls - 1) * row.growth,
            L'n');
        given.back() = L'e';
      }
      if (size <= given.size()) {
        return static_cast<std::uint32_t>(given.size() + 1);
      }
      std::copy(given.begin(), given.end(), buffer);
      buffer[given.size()] = L'\0';
      return static_cast<std::uint32_t>(given.size());
    };
    std::wstring name = L"stale";
    EXPECT_EQ(row.read, ReadGrowingName(call, &name));
    EXPECT_EQ(row.calls, calls);
    if (row.read) {
      EXPECT_EQ(given.size(), name.size());
      EXPECT_TRUE(name == given);
    } else {
      EXPECT_TRUE(name.empty());
    }
  }
}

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
