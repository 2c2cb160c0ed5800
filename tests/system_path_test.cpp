// Tests of how names are handed to the system: on Windows (under Wine) the
// long form of the current directory's, elsewhere the name as it is; and
// the Windows forms of a name, given the current directory, on every
// platform.
#include "system_path.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <filesystem>
#include <string>

#include "test_support.h"

namespace fs = std::filesystem;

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
#else
// The program's names go to the system as they are, a dot or a space that
// ends one included.
TEST(SystemPath, IsThePathAsItIs) {
  EXPECT_EQ("maps/trail.", SystemPath("maps/trail."));
  EXPECT_EQ("maps/space ", SystemPath("maps/space "));
  EXPECT_EQ("/top/../x", SystemPath("/top/../x"));
}
#endif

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
