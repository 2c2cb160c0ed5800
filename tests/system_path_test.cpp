// Tests of how names are handed to the system: on Windows (under Wine) the
// long form of the current directory's, elsewhere the name as it is.
#include "system_path.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "test_support.h"
#include "windows_rules.h"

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
