// Tests of how names are handed to the system: the long form Windows takes
// whole, worked out on every platform, and applied on Windows (under Wine).
#include "system_path.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <filesystem>
#include <string>

#include "test_support.h"

namespace fs = std::filesystem;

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
