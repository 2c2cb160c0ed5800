// Tests of finding the archive's bytes from the name sc_loadout.pk3 on disk.
#include "archive_place.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "test_support.h"

namespace fs = std::filesystem;

// Nothing there is none yet; a file or a directory is that one; through a
// link (POSIX; Wine makes none), the file it leads to, or, for a link to
// nothing yet, the place where the new archive is made.
TEST(LocateArchive, FindsWhatTheNameLeadsTo) {
  struct Row {
    std::string what;
    std::function<void()> arrange;
    fs::path target;
    bool exists;
    bool directory;
  };
  const Row rows[] = {
      {"nothing", [] {}, "sc_loadout.pk3", false, false},
      {"a file", [] { WriteFile("sc_loadout.pk3", "x"); }, "sc_loadout.pk3",
       true, false},
      {"a directory", [] { fs::create_directory("sc_loadout.pk3"); },
       "sc_loadout.pk3", true, true},
#ifndef _WIN32
      {"a link to a file",
       [] {
         fs::create_directory("store");
         WriteFile("store/game.pk3", "x");
         fs::create_symlink("store/game.pk3", "sc_loadout.pk3");
       },
       "store/game.pk3", true, false},
      {"a link to nothing yet",
       [] { fs::create_symlink("store/new.pk3", "sc_loadout.pk3"); },
       "store/new.pk3", false, false},
#endif
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ScratchDirectory scratch;
    row.arrange();
    fs::path target;
    bool exists = false;
    fs::file_status status;
    std::string why;
    ASSERT_TRUE(
        LocateArchive("sc_loadout.pk3", &target, &exists, &status, &why))
        << why;
    EXPECT_EQ(row.target, target);
    EXPECT_EQ(row.exists, exists);
    if (row.exists) {
      EXPECT_EQ(row.directory, fs::is_directory(status));
      EXPECT_EQ(!row.directory, fs::is_regular_file(status));
    }
  }
}
