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
#include <sstream>
#include <string>
#include <utility>

#include "zip_test_writer.h"

#ifdef _WIN32
#include <windows.h>
#endif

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

// --- Listing and the archive ---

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

// zip on Windows, not given -S, leaves hidden and system files and
// directories out; every other attribute keeps a name in.
TEST(ZipLeavesOut, HiddenAndSystemOnly) {
  struct Row {
    std::uint32_t attributes;  // as GetFileAttributesW gives them
    bool left_out;
  };
  const Row rows[] = {
      {0x00, false},         // none
      {0x80, false},         // normal
      {0x01, false},         // read-only
      {0x10, false},         // directory
      {0x20, false},         // archive
      {0x400, false},        // reparse point
      {0x2000, false},       // not content indexed
      {0x02, true},          // hidden
      {0x04, true},          // system
      {0x06, true},          // hidden and system: desktop.ini, Thumbs.db
      {0x12, true},          // a hidden directory
      {0x14, true},          // a system directory
      {0x23, true},          // archive, read-only and hidden
      {0x402, true},         // a hidden link
      {0xFFFFFFF9u, false},  // every other bit
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("attributes 0x" + [&row] {
      std::ostringstream hex;
      hex << std::hex << row.attributes;
      return hex.str();
    }());
    EXPECT_EQ(row.left_out, ZipLeavesOut(row.attributes));
  }
}

// A Windows link or junction is taken as what it leads to, as zip on Windows
// reads through it: a file's bytes (never the link's own empty data), a
// directory followed (a loop is caught by identity while listing), nothing
// when it leads nowhere. Other reparse points are read as they are. Wine
// cannot make links or junctions, so these rows are the Windows cases' only
// test (see doc/windows.md).
TEST(TakeListedAs, LinksAreTakenAsWhatTheyLeadTo) {
  constexpr std::uint32_t kFile = kFileAttributeArchive;
  constexpr std::uint32_t kDirectory = kFileAttributeDirectory;
  constexpr std::uint32_t kReparse = kFileAttributeReparsePoint;
  constexpr std::uint32_t kNowhere = kInvalidFileAttributes;
  constexpr std::uint32_t kSymlink = kReparseTagSymlink;
  constexpr std::uint32_t kJunction = kReparseTagMountPoint;
  constexpr std::uint32_t kCloud = 0x9000001A;  // IO_REPARSE_TAG_CLOUD_A
  constexpr std::uint32_t kDedup = 0x80000013;  // IO_REPARSE_TAG_DEDUP
  struct Row {
    const char* what;
    std::uint32_t attributes, tag, target;
    ListedAs taken;
  };
  const Row rows[] = {
      {"a file", kFile, 0, kFile, ListedAs::kFile},
      {"a directory", kDirectory, 0, kDirectory, ListedAs::kDirectory},
      {"a device", 0x40, 0, 0x40, ListedAs::kPassedOver},
      {"a file link to a file", kFile | kReparse, kSymlink, kFile,
       ListedAs::kFile},
      {"a file link to nothing", kFile | kReparse, kSymlink, kNowhere,
       ListedAs::kPassedOver},
      {"a file link to a directory", kFile | kReparse, kSymlink, kDirectory,
       ListedAs::kDirectory},
      {"a directory link to a directory", kDirectory | kReparse, kSymlink,
       kDirectory, ListedAs::kDirectory},
      {"a directory link to a file", kDirectory | kReparse, kSymlink, kFile,
       ListedAs::kFile},
      {"a directory link in a loop of links", kDirectory | kReparse, kSymlink,
       kNowhere, ListedAs::kPassedOver},
      {"a junction", kDirectory | kReparse, kJunction, kDirectory,
       ListedAs::kDirectory},
      {"a junction to nothing", kDirectory | kReparse, kJunction, kNowhere,
       ListedAs::kPassedOver},
      {"a hidden link's target is not looked at for hiding", 0x402 | kFile,
       kSymlink, kFile, ListedAs::kFile},
      {"a file in the cloud", kFile | kReparse, kCloud, kNowhere,
       ListedAs::kFile},
      {"a deduplicated file", kFile | kReparse, kDedup, kNowhere,
       ListedAs::kFile},
      {"a directory in the cloud", kDirectory | kReparse, kCloud, kNowhere,
       ListedAs::kDirectory},
      // Wine shows a host's directory link so, with no tag.
      {"a reparse point without a tag", kDirectory | kReparse, 0, kDirectory,
       ListedAs::kDirectory},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(row.taken, TakeListedAs(row.attributes, row.tag, row.target));
  }
}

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

// Only a lock another run holds, is making or has just let go is waited
// for; a lock of ours nobody holds is a leftover; a directory, a read-only
// file, a file without the mark or held by a program that does not share
// its reading, or any other refusal is no run's lock.
TEST(ReadLockRefusal, OnlyAnotherRunsLockIsWaitedFor) {
  struct Case {
    const char* what;
    LockLook look;
    LockRefusal expected;
  };
  constexpr std::uint32_t kNormal = 0x80;
  constexpr std::uint32_t kHiddenFile = kFileAttributeHidden;
  constexpr std::uint32_t kNoAttributes = kInvalidFileAttributes;
  constexpr std::uint32_t kErrorDiskFull = 112;
  const std::string mark(kLockFileMark);
  using R = LockRefusal;
  // create_error, attributes, attributes_error, read_error, content,
  // delete_error
  const Case cases[] = {
      {"a run's", {kErrorFileExists, kHiddenFile, 0, 0, mark, 32}, R::kHeld},
      {"a run's, already exists",
       {kErrorAlreadyExists, kHiddenFile, 0, 0, mark, 32},
       R::kHeld},
      {"a run's being made",
       {kErrorFileExists, kHiddenFile, 0, 0, "", 32},
       R::kBeingMade},
      {"a run's going away",
       {kErrorFileExists, kNoAttributes, kErrorAccessDenied, kErrorAccessDenied,
        "", 0},
       R::kHeld},
      {"going away, made new",
       {kErrorAccessDenied, kNoAttributes, 5, 0, "", 0},
       R::kHeld},
      {"a lock of ours nobody holds",
       {kErrorFileExists, kHiddenFile, 0, 0, mark, 0},
       R::kOwnLeftover},
      {"the player's, plain",
       {kErrorFileExists, kNormal, 0, 0, "my notes", 0},
       R::kNotOurs},
      {"the player's, hidden and system",
       {kErrorFileExists, kHiddenFile | kFileAttributeSystem, 0, 0, "x", 0},
       R::kNotOurs},
      {"the player's, empty",
       {kErrorFileExists, kNormal, 0, 0, "", 0},
       R::kNotOurs},
      {"the player's, held sharing its reading",
       {kErrorFileExists, kNormal, 0, 0, "my notes", 32},
       R::kNotOurs},
      {"longer than the mark",
       {kErrorFileExists, kNormal, 0, 0, mark.substr(0, mark.size() - 1), 32},
       R::kNotOurs},
      {"held by a program that does not share its reading",
       {kErrorFileExists, kNormal, 0, 32, "", 0},
       R::kHeldByAnother},
      {"a run's, held by a program too",
       {kErrorFileExists, kHiddenFile, 0, 33, "", 0},
       R::kHeldByAnother},
      {"going away, or not to be read",
       {kErrorFileExists, kNormal, 0, 5, "", 0},
       R::kBeingMade},
      {"going away, or not to be opened for deletion",
       {kErrorFileExists, kNormal, 0, 0, mark, 5},
       R::kBeingMade},
      {"gone before it was read",
       {kErrorFileExists, kHiddenFile, 0, kErrorFileNotFound, "", 0},
       R::kHeld},
      {"gone before it was opened for deletion",
       {kErrorFileExists, kHiddenFile, 0, 0, mark, kErrorFileNotFound},
       R::kHeld},
      {"not to be read otherwise",
       {kErrorFileExists, kNormal, 0, 1920, "", 0},
       R::kOther},
      {"not to be opened for deletion otherwise",
       {kErrorFileExists, kNormal, 0, 0, mark, 1920},
       R::kOther},
      {"a directory",
       {kErrorFileExists, kFileAttributeDirectory, 0, 0, "", 0},
       R::kDirectory},
      {"a directory, access denied",
       {kErrorAccessDenied, kFileAttributeDirectory | kHiddenFile, 0, 0, "", 0},
       R::kDirectory},
      {"read-only",
       {kErrorFileExists, kFileAttributeReadOnly, 0, 0, "x", 0},
       R::kReadOnly},
      {"read-only, access denied",
       {kErrorAccessDenied, kFileAttributeReadOnly | kHiddenFile, 0, 0, "", 0},
       R::kReadOnly},
      {"a folder that cannot be written in",
       {kErrorAccessDenied, kNoAttributes, kErrorFileNotFound, 0, "", 0},
       R::kOther},
      {"access denied to a file",
       {kErrorAccessDenied, kNormal, 0, 0, "", 0},
       R::kOther},
      {"no path",
       {kErrorAccessDenied, kNoAttributes, kErrorPathNotFound, 0, "", 0},
       R::kOther},
      {"a full disk",
       {kErrorDiskFull, kNoAttributes, kErrorFileNotFound, 0, "", 0},
       R::kOther},
      {"held, made new",
       {kErrorSharingViolation, kHiddenFile, 0, 0, "", 0},
       R::kHeld},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.expected, ReadLockRefusal(c.look));
  }
#ifdef _WIN32
  EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_EXISTS), kErrorFileExists);
  EXPECT_EQ(static_cast<DWORD>(ERROR_ALREADY_EXISTS), kErrorAlreadyExists);
#endif
}

// --- The command line and the exit status ---

// The help switches a Windows user types, the slash ones in any case; other
// switches, and words that merely begin like them, are no help switches.
TEST(IsWindowsHelpSwitch, TakesTheSwitchesWindowsUsersType) {
  for (const char* help : {"/?", "-?", "/h", "/H", "/help", "/HELP", "/Help"}) {
    EXPECT_TRUE(IsWindowsHelpSwitch(help)) << help;
  }
  for (const char* other :
       {"", "?", "/", "-", "/??", "?/", "/hh", "/helps", "/hel", "-help",
        "--help?", "/V", "/v", "h", "help", "/?x", " /?", "/h ", "\\?"}) {
    EXPECT_FALSE(IsWindowsHelpSwitch(other)) << other;
  }
}

// A program's own status in decimal; the system's, above 0x7FFFFFFF, in hex
// as Windows writes it, named where it is one a crash, a missing library or
// Ctrl+C gives.
TEST(WindowsExitStatusText, ShowsTheSystemsStatusesInHexWithTheirNames) {
  struct Row {
    std::uint32_t status;
    std::string text;
  };
  const Row rows[] = {
      {0, "0"},
      {12, "12"},
      {9009, "9009"},
      {0x7FFFFFFF, "2147483647"},
      {0x80000000, "0x80000000"},
      {kStatusBreakpoint, "0x80000003 (breakpoint)"},
      {kStatusAccessViolation, "0xC0000005 (access violation)"},
      {kStatusInPageError, "0xC0000006 (in-page error)"},
      {kStatusIllegalInstruction, "0xC000001D (illegal instruction)"},
      {kStatusNoMemory, "0xC0000017 (out of memory)"},
      {kStatusInvalidImageFormat, "0xC000007B (invalid image format)"},
      {kStatusIntegerDivideByZero, "0xC0000094 (integer division by zero)"},
      {kStatusStackOverflow, "0xC00000FD (stack overflow)"},
      {kStatusDllNotFound, "0xC0000135 (a DLL was not found)"},
      {kStatusEntryPointNotFound, "0xC0000139 (an entry point was not found)"},
      {kStatusControlCExit, "0xC000013A (ended by Ctrl+C)"},
      {kStatusDllInitFailed, "0xC0000142 (a DLL failed to start)"},
      {kStatusHeapCorruption, "0xC0000374 (heap corruption)"},
      {kStatusStackBufferOverrun, "0xC0000409 (stack buffer overrun)"},
      {0xC0000001, "0xC0000001"},
      {0xE06D7363, "0xE06D7363"},
      {0xFFFFFFFF, "0xFFFFFFFF"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(row.text, WindowsExitStatusText(row.status)) << row.status;
  }
#ifdef _WIN32
  // The constants are the system's own.
  const std::pair<std::uint32_t, DWORD> same[] = {
      {kStatusBreakpoint, STATUS_BREAKPOINT},
      {kStatusAccessViolation, STATUS_ACCESS_VIOLATION},
      {kStatusInPageError, STATUS_IN_PAGE_ERROR},
      {kStatusIllegalInstruction, STATUS_ILLEGAL_INSTRUCTION},
      {kStatusNoMemory, STATUS_NO_MEMORY},
      {kStatusIntegerDivideByZero, STATUS_INTEGER_DIVIDE_BY_ZERO},
      {kStatusStackOverflow, STATUS_STACK_OVERFLOW},
      {kStatusDllNotFound, STATUS_DLL_NOT_FOUND},
      {kStatusEntryPointNotFound, STATUS_ENTRYPOINT_NOT_FOUND},
      {kStatusControlCExit, STATUS_CONTROL_C_EXIT},
      {kStatusDllInitFailed, STATUS_DLL_INIT_FAILED},
      {kStatusHeapCorruption, STATUS_HEAP_CORRUPTION},
      {kStatusStackBufferOverrun, STATUS_STACK_BUFFER_OVERRUN},
  };
  for (const auto& [ours, systems] : same) {
    EXPECT_EQ(systems, ours);
  }
#endif
}

// Only a sharing or lock violation is another program's hold on the
// archive; access denied and the rest are said in the system's words.
TEST(HeldOpenByAnother, OnlySharingAndLockViolations) {
  struct Case {
    std::uint32_t error;
    bool held;
  };
  const Case cases[] = {
      {32, true},                 // ERROR_SHARING_VIOLATION
      {33, true},                 // ERROR_LOCK_VIOLATION
      {0, false},    {2, false},  // ERROR_FILE_NOT_FOUND
      {5, false},                 // ERROR_ACCESS_DENIED
      {3, false},                 // ERROR_PATH_NOT_FOUND
      {1176, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(c.held, HeldOpenByAnother(c.error));
  }
}

// A sharing or lock violation and access denied may be a short hold, worth
// a wait; nothing else is.
TEST(MayBeAShortHold, SharingLockAndAccessDenied) {
  for (const std::uint32_t error : {5u, 32u, 33u}) {
    EXPECT_TRUE(MayBeAShortHold(error)) << error;
  }
  for (const std::uint32_t error : {0u, 2u, 3u, 112u, 1175u, 1176u, 1177u}) {
    EXPECT_FALSE(MayBeAShortHold(error)) << error;
  }
}

// After a failed try: where the old archive is gone from its name
// (ReplaceFileW stopped half way, or anything else took it), MoveFileExW
// again, then keep the new one; where it is there and the failure may be a
// short hold on either archive, the whole replacement again for
// kPlacementTries tries; then, or at once for any other failure, discard
// the new one, saying which archive another program holds.
TEST(DecideFailedPlacement, NeverDiscardsTheNewArchiveWhereTheOldIsGone) {
  struct Case {
    std::uint32_t replace_error;
    std::uint32_t move_error;
    bool old_existed;
    bool old_there;
    bool old_held;
    bool new_held;
    unsigned tries;
    FailedPlacement expected;
  };
  using F = FailedPlacement;
  constexpr unsigned kLast = kPlacementTries;
  const Case cases[] = {
      // ERROR_UNABLE_TO_MOVE_REPLACEMENT: the old one gone, the new one under
      // its own name.
      {1176, 32, true, false, false, false, 1, F::kMoveAgain},
      {1176, 32, true, false, false, true, kLast - 1, F::kMoveAgain},
      {1176, 32, true, false, false, false, kLast, F::kNewKept},
      {1176, 5, true, false, false, true, kLast, F::kNewKept},
      // ERROR_UNABLE_TO_MOVE_REPLACEMENT_2: the old one under another name.
      {1177, 32, true, false, false, false, 1, F::kMoveAgain},
      {1177, 2, true, false, false, false, kLast, F::kNewKept},
      // Gone by any other way.
      {0, 2, true, false, false, false, 1, F::kMoveAgain},
      {5, 5, true, false, false, false, kLast, F::kNewKept},
      // The old one still there after all: waited for while held, then
      // nothing lost by discarding.
      {1176, 2, true, true, false, false, 1, F::kOldKept},
      {1177, 32, true, true, true, false, 1, F::kReplaceAgain},
      {1177, 32, true, true, true, false, kLast, F::kHeldOpen},
      // ReplaceFileW not tried (the old one held), or failing whole.
      {0, 32, true, true, true, false, 1, F::kReplaceAgain},
      {0, 32, true, true, true, false, kLast - 1, F::kReplaceAgain},
      {0, 32, true, true, true, false, kLast, F::kHeldOpen},
      {0, 32, true, true, true, true, kLast, F::kHeldOpen},
      {0, 2, true, true, false, false, 1, F::kOldKept},
      {1175, 2, true, true, false, false, 1, F::kOldKept},
      // A scanner holding the new one: the replacement or the rename
      // refused, said at last as its hold.
      {1175, 32, true, true, false, true, 1, F::kReplaceAgain},
      {32, 32, true, true, false, true, kLast - 1, F::kReplaceAgain},
      {32, 32, true, true, false, true, kLast, F::kNewHeldOpen},
      // A hold that neither probe saw (access denied, a lock): waited for,
      // then said in the system's words.
      {5, 5, true, true, false, false, 1, F::kReplaceAgain},
      {0, 33, true, true, false, false, 1, F::kReplaceAgain},
      {5, 5, true, true, false, false, kLast, F::kOldKept},
      // No old archive: nothing to lose, a held new one waited for.
      {0, 2, false, false, false, false, 1, F::kOldKept},
      {0, 32, false, false, false, true, 1, F::kReplaceAgain},
      {0, 32, false, false, false, true, kLast, F::kNewHeldOpen},
      {0, 5, false, false, false, false, kLast, F::kOldKept},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.replace_error) + " " +
                 std::to_string(c.move_error) + " " +
                 std::to_string(c.old_existed) + std::to_string(c.old_there) +
                 std::to_string(c.old_held) + std::to_string(c.new_held) + " " +
                 std::to_string(c.tries));
    PlacementAnswers answers;
    answers.replace_error = c.replace_error;
    answers.move_error = c.move_error;
    answers.old_existed = c.old_existed;
    answers.old_there = c.old_there;
    answers.old_held = c.old_held;
    answers.new_held = c.new_held;
    EXPECT_EQ(c.expected, DecideFailedPlacement(answers, c.tries));
  }
  // About two seconds in all.
  EXPECT_EQ(2000u, (kPlacementTries - 1) * kPlacementWaitMilliseconds);
}

// Ctrl-C, Ctrl-Break and a closed console window end the run at once while
// no program runs; while zip runs, only after zip has ended (or, for a
// closed window, when the system ends the run). Logoff and shutdown are
// left to the system.
TEST(DecideConsoleEvent, WaitsForTheProgramThatRuns) {
  struct Case {
    std::uint32_t event;
    bool program_runs;
    ConsoleEventAction expected;
  };
  using A = ConsoleEventAction;
  const Case cases[] = {
      {0, false, A::kEndNow},
      {1, false, A::kEndNow},
      {2, false, A::kEndNow},
      {0, true, A::kNoteAndWait},
      {1, true, A::kNoteAndWait},
      {2, true, A::kWaitThenLetEnd},
      {5, false, A::kNotOurs},  // CTRL_LOGOFF_EVENT
      {5, true, A::kNotOurs},
      {6, false, A::kNotOurs},  // CTRL_SHUTDOWN_EVENT
      {6, true, A::kNotOurs},
      {3, true, A::kNotOurs},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, DecideConsoleEvent(c.event, c.program_runs))
        << c.event << " " << c.program_runs;
  }
  // Under the 5 s after which the system ends a process on a close event.
  EXPECT_LT(kCloseWaitMilliseconds, 5000u);
#ifdef _WIN32
  // The constants are the system's own.
  EXPECT_EQ(static_cast<DWORD>(CTRL_C_EVENT), kCtrlCEvent);
  EXPECT_EQ(static_cast<DWORD>(CTRL_BREAK_EVENT), kCtrlBreakEvent);
  EXPECT_EQ(static_cast<DWORD>(CTRL_CLOSE_EVENT), kCtrlCloseEvent);
#endif
}
