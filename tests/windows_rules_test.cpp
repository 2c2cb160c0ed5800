// Tests of the pure Windows decisions, on every platform: the system's
// answers are given as parameters, row by row.
#include "windows_rules.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <sstream>
#include <string>

#include "zip_test_writer.h"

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
// test (see the README).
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
// links, so the link rows are the Windows cases' only test (see the
// README); the plain ones run under Wine too, end to end.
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
