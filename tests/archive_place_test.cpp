// Tests of finding the archive's bytes from the name sc_loadout.pk3 on disk,
// and, on every platform, of where Windows's answers say it is.
#include "archive_place.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "test_support.h"
#include "windows_constants.h"
#include "zip_test_writer.h"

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

namespace {

// A link's reparse data as the system gives it (REPARSE_DATA_BUFFER):
// `tag`, then (a symbolic link's) flags, the name it leads to and a print
// name, each 16-bit unit little-endian.
std::string ReparseData(std::uint32_t tag, const std::wstring& substitute,
                        bool relative = false) {
  const std::wstring print = L"shown";
  std::string names;
  for (const wchar_t c : substitute + print) {
    zip_test::Append16(&names, static_cast<std::uint32_t>(c));
  }
  std::string fields;
  zip_test::Append16(&fields, 0);  // the substitute name's offset and length
  zip_test::Append16(&fields,
                     static_cast<std::uint32_t>(2 * substitute.size()));
  zip_test::Append16(&fields,
                     static_cast<std::uint32_t>(2 * substitute.size()));
  zip_test::Append16(&fields, static_cast<std::uint32_t>(2 * print.size()));
  if (tag == kReparseTagSymlink) {
    zip_test::Append32(&fields, relative ? 1 : 0);
  }
  std::string data;
  zip_test::Append32(&data, tag);
  zip_test::Append16(&data,
                     static_cast<std::uint32_t>(fields.size() + names.size()));
  zip_test::Append16(&data, 0);
  return data + fields + names;
}

}  // namespace

// Where the archive is on Windows, from what the system answers of each
// name on the way: as on Linux, a link's target is updated and the link
// stays; a link to nothing yet leads to where the new archive is made; any
// answer other than "not there" is an error, so that no new archive takes
// the place of one that could not be looked at. Wine cannot make Windows
// links, so the link rows are the Windows cases' only test (see
// doc/windows.md); the plain ones run under Wine too, end to end.
TEST(FindArchive, FollowsLinksAsOnLinux) {
  constexpr std::uint32_t kFile = kFileAttributeArchive;
  constexpr std::uint32_t kDirectory = kFileAttributeDirectory;
  constexpr std::uint32_t kLink = kFileAttributeReparsePoint | kFile;
  constexpr std::uint32_t kSymlink = kReparseTagSymlink;
  constexpr std::uint32_t kJunction = kReparseTagMountPoint;
  constexpr std::uint32_t kNotFound = kErrorFileNotFound;
  constexpr std::uint32_t kNoPath = kErrorPathNotFound;
  constexpr std::uint32_t kLoop = kErrorCantResolveFilename;
  constexpr std::uint32_t kCloud = 0x9000001A;  // IO_REPARSE_TAG_CLOUD_A
  constexpr std::uint32_t kDenied = 5;          // ERROR_ACCESS_DENIED
  constexpr std::uint32_t kSharing = 32;        // ERROR_SHARING_VIOLATION
  constexpr std::uint32_t kNotSupported = 50;   // ERROR_NOT_SUPPORTED
  using Kind = ArchivePlace::Kind;
  const auto plain = [](std::uint32_t attributes) {
    ArchiveLook look;
    look.attributes = attributes;
    return look;
  };
  const auto gone = [](std::uint32_t error) {
    ArchiveLook look;
    look.attributes = kInvalidFileAttributes;
    look.error = error;
    return look;
  };
  const auto link = [](std::uint32_t target, const std::wstring& final_name) {
    ArchiveLook look;
    look.attributes = kLink;
    look.target_attributes = target;
    look.final_name = final_name;
    return look;
  };
  const auto failed_link = [](std::uint32_t error) {
    ArchiveLook look;
    look.attributes = kLink;
    look.target_error = error;
    return look;
  };
  const auto to_nothing = [](const std::string& data,
                             std::uint32_t error = 2) {  // not found
    ArchiveLook look;
    look.attributes = kLink;
    look.target_error = error;
    look.reparse_data = data;
    return look;
  };
  const std::wstring kDeep = std::wstring(300, L'd');
  const std::string relative = ReparseData(kSymlink, L"real.pk3", true);
  std::string damaged = relative;
  damaged.resize(damaged.size() - 1);
  std::string odd = ReparseData(kSymlink, L"real.pk3", true);
  odd[10] = 15;  // the name's length: an odd number of bytes
  std::string beyond = ReparseData(kSymlink, L"real.pk3", true);
  beyond[8] = 40;  // the name's offset: past the names
  std::string shorter = ReparseData(kSymlink, L"real.pk3", true);
  shorter[4] = 6;  // the data's length: shorter than its fields
  struct Row {
    const char* what;
    std::map<std::wstring, ArchiveLook> looks;  // any other name: not there
    std::wstring name;  // where the archive is, or is made
    Kind kind;
    std::uint32_t error;
  };
  const std::wstring kArchive = L"sc_loadout.pk3";
  const Row rows[] = {
      {"no file", {{kArchive, gone(kNotFound)}}, kArchive, Kind::kNone, 0},
      {"no path to it", {{kArchive, gone(kNoPath)}}, kArchive, Kind::kNone, 0},
      {"a file", {{kArchive, plain(kFile)}}, kArchive, Kind::kFile, 0},
      {"a read-only, hidden file",
       {{kArchive, plain(kFile | 0x3)}},
       kArchive,
       Kind::kFile,
       0},
      {"a directory",
       {{kArchive, plain(kDirectory)}},
       kArchive,
       Kind::kDirectory,
       0},
      {"access denied to the name",
       {{kArchive, gone(kDenied)}},
       kArchive,
       Kind::kFailed,
       kDenied},
      {"a name held without sharing",
       {{kArchive, gone(kSharing)}},
       kArchive,
       Kind::kFailed,
       kSharing},
      // A link: its target, by its final name as a person writes it.
      {"a link to a file",
       {{kArchive, link(kFile, LR"(\\?\C:\games\real.pk3)")}},
       LR"(C:\games\real.pk3)",
       Kind::kFile,
       0},
      {"a link to a file on a share",
       {{kArchive, link(kFile, LR"(\\?\UNC\srv\sh\real.pk3)")}},
       LR"(\\srv\sh\real.pk3)",
       Kind::kFile,
       0},
      {"a link to a file whose name ends in a dot",
       {{kArchive, link(kFile, LR"(\\?\C:\games\real.)")}},
       LR"(C:\games\real.)",
       Kind::kFile,
       0},
      {"a link to a file past MAX_PATH",
       {{kArchive, link(kFile, LR"(\\?\C:\)" + kDeep + L"\\real.pk3")}},
       LR"(C:\)" + kDeep + L"\\real.pk3",
       Kind::kFile,
       0},
      {"a link to a file on a volume without a drive letter",
       {{kArchive, link(kFile, LR"(\\?\Volume{0b1c}\real.pk3)")}},
       LR"(\\?\Volume{0b1c}\real.pk3)",
       Kind::kFile,
       0},
      {"a link to a directory",
       {{kArchive, link(kDirectory, LR"(\\?\C:\games\dir)")}},
       LR"(C:\games\dir)",
       Kind::kDirectory,
       0},
      {"a link in a loop of links",
       {{kArchive, failed_link(kLoop)}},
       kArchive,
       Kind::kFailed,
       kLoop},
      {"a link to a file that cannot be opened",
       {{kArchive, failed_link(kDenied)}},
       kArchive,
       Kind::kFailed,
       kDenied},
      {"a link whose final name cannot be read",
       {{kArchive, failed_link(kNotSupported)}},
       kArchive,
       Kind::kFailed,
       kNotSupported},
      // A link to nothing yet: the archive is made where it leads.
      {"a relative link to nothing",
       {{kArchive, to_nothing(relative)}},
       L"real.pk3",
       Kind::kNone,
       0},
      {"a relative link to nothing in a folder that is not there",
       {{kArchive, to_nothing(ReparseData(kSymlink, LR"(gone\real.pk3)", true),
                              kNoPath)}},
       LR"(gone\real.pk3)",
       Kind::kNone,
       0},
      {"an absolute link to nothing",
       {{kArchive,
         to_nothing(ReparseData(kSymlink, LR"(\??\C:\games\real.pk3)"))}},
       LR"(C:\games\real.pk3)",
       Kind::kNone,
       0},
      {"a junction to nothing",
       {{kArchive, to_nothing(ReparseData(kJunction, LR"(\??\D:\gone)"))}},
       LR"(D:\gone)",
       Kind::kNone,
       0},
      {"a relative link to a relative link to nothing",
       {{kArchive, to_nothing(ReparseData(kSymlink, LR"(sub\next.pk3)", true))},
        {LR"(sub\next.pk3)",
         to_nothing(ReparseData(kSymlink, LR"(..\real.pk3)", true))}},
       LR"(sub\..\real.pk3)",
       Kind::kNone,
       0},
      {"a link to nothing whose place is a file now",
       {{kArchive, to_nothing(relative)}, {L"real.pk3", plain(kFile)}},
       L"real.pk3",
       Kind::kFile,
       0},
      {"a link to nothing whose place cannot be looked at",
       {{kArchive, to_nothing(relative)}, {L"real.pk3", gone(kDenied)}},
       L"real.pk3",
       Kind::kFailed,
       kDenied},
      {"links to nothing without end",
       {{kArchive, to_nothing(ReparseData(kSymlink, L"sc_loadout.pk3", true))}},
       kArchive,
       Kind::kFailed,
       kLoop},
      // What cannot say where the link leads: the open's own error.
      {"a link to nothing whose data cannot be read",
       {{kArchive,
         [] {
           ArchiveLook look;
           look.attributes = kLink;
           look.target_error = kNotFound;
           look.reparse_error = kNotSupported;
           return look;
         }()}},
       kArchive,
       Kind::kFailed,
       kNotSupported},
      {"a file in the cloud that is not there",
       {{kArchive, to_nothing(ReparseData(kCloud, L"x"))}},
       kArchive,
       Kind::kFailed,
       kNotFound},
      {"a link's data cut short",
       {{kArchive, to_nothing(damaged)}},
       kArchive,
       Kind::kFailed,
       kNotFound},
      {"a link's name of an odd length",
       {{kArchive, to_nothing(odd)}},
       kArchive,
       Kind::kFailed,
       kNotFound},
      {"a link's name past its data",
       {{kArchive, to_nothing(beyond)}},
       kArchive,
       Kind::kFailed,
       kNotFound},
      {"a link's data shorter than its fields",
       {{kArchive, to_nothing(shorter)}},
       kArchive,
       Kind::kFailed,
       kNotFound},
      {"a link's empty name",
       {{kArchive, to_nothing(ReparseData(kSymlink, L"", true))}},
       kArchive,
       Kind::kFailed,
       kNotFound},
      {"a link without data",
       {{kArchive, to_nothing("")}},
       kArchive,
       Kind::kFailed,
       kNotFound},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    int looks = 0;
    const ArchivePlace place =
        FindArchive(kArchive, [&](const std::wstring& name) {
          ++looks;
          const auto found = row.looks.find(name);
          return found != row.looks.end() ? found->second : gone(kNotFound);
        });
    EXPECT_EQ(row.kind, place.kind);
    EXPECT_TRUE(place.name == row.name)
        << std::string(place.name.begin(), place.name.end());
    EXPECT_EQ(row.error, place.error);
    EXPECT_LE(looks, 41);
  }
}
