// Tests of the archive without zip on real files: trees and archives made on
// disk, packed by PackWithoutZip and, side by side on an identical copy, by
// Info-ZIP zip itself; and the ways an existing sc_loadout.pk3 can or cannot
// be looked at. The archives are judged by the zip readers (unzip, zip -T,
// python's zipfile) and by their raw records, read by the tests' own reader.
#include "packer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <iomanip>
#include <iostream>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "archive_file.h"
#include "fake_command_runner.h"
#include "files.h"
#include "standard_streams.h"
#include "test_support.h"
#include "zip_names.h"
#include "zip_test_reader.h"
#include "zip_test_writer.h"

#ifdef _WIN32
#include <windows.h>

#include "wine_host.h"
#endif

#ifndef _WIN32
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

#ifndef _WIN32
namespace {

// One central directory entry as the tests' own reader decodes it: the name;
// version made by, version needed, flags, method, MS-DOS date and time,
// external attributes, the central extra field's ids; then what the local
// header says: version needed, flags, extra field ids, and whether its CRC,
// sizes and name are the central ones; last the modification time of the
// central extended timestamp. Numbers in text, so that a row can say what
// it expects instead.
struct Entry {
  std::string name;  // the raw bytes
  std::vector<std::string> fields;
};

struct Description {
  std::vector<Entry> entries;  // in the archive's order
  std::string prefix;          // the bytes before the first local header
};

// Field indices of Entry::fields.
enum Field : std::size_t {
  kMadeBy = 1,
  kNeeded,
  kFlags,
  kMethod,
  kDosTime,
  kExternal,
  kExtraIds,
  kLocalNeeded,
  kLocalFlags,
  kLocalExtraIds,
  kLocalAgrees,
  kUnixTime,
};

std::string Hex(std::uint32_t value, int digits) {
  std::ostringstream text;
  text << std::hex << std::setfill('0') << std::setw(digits) << value;
  return text.str();
}

std::string Ids(const std::string& extra) {
  std::string ids;
  for (const std::uint16_t id : zip_test::ExtraIds(extra)) {
    ids += (ids.empty() ? "" : ",") + Hex(id, 4);
  }
  return ids.empty() ? "-" : ids;
}

Description Describe(const fs::path& archive) {
  const std::string zip = ReadFile(archive);
  zip_test::Decoded d;
  EXPECT_TRUE(DecodeByHand(zip, &d)) << archive;
  Description description;
  std::size_t first = d.end.directory_offset;
  for (std::size_t i = 0; i < d.central.size(); ++i) {
    const zip_test::CentralRecord& c = d.central[i];
    const zip_test::LocalRecord& l = d.local[i];
    first = std::min(first, l.offset);
    const bool agrees =
        l.crc == c.crc && l.compressed_size == c.compressed_size &&
        l.uncompressed_size == c.uncompressed_size && l.name == c.name;
    std::int64_t modified = 0;
    const bool timed = zip_test::ExtendedModified(c.extra, &modified);
    description.entries.push_back(
        {c.name,
         {c.name, Hex(c.version_made_by, 1), std::to_string(c.version_needed),
          Hex(c.flags, 1), std::to_string(c.method),
          Hex(c.date, 4) + " " + Hex(c.time, 4), Hex(c.external_attributes, 8),
          Ids(c.extra), std::to_string(l.version_needed), Hex(l.flags, 1),
          Ids(l.extra), agrees ? "local-agrees" : "local-differs",
          timed ? std::to_string(modified) : "-"}});
  }
  description.prefix = std::to_string(first);
  return description;
}

// Modification times, in seconds, of the files below `root`, by the path
// relative to it. Not of directories: unzip leaves a directory it has made
// for a file before it met the directory's own entry with the time it made
// it.
std::map<std::string, std::int64_t> Times(const fs::path& root) {
  std::map<std::string, std::int64_t> times;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    struct stat status {};
    EXPECT_EQ(0, lstat(item.path().c_str(), &status)) << item.path();
    if (!S_ISREG(status.st_mode)) {
      continue;
    }
    times[fs::relative(item.path(), root).string()] = status.st_mtime;
  }
  return times;
}

// Makes an archive named `archive` of the files `names` (created for the
// purpose, then removed) with zip, in the current directory.
void ZipFiles(const fs::path& archive,
              const std::vector<std::pair<std::string, std::string>>& files) {
  std::string names;
  for (const auto& [name, bytes] : files) {
    fs::create_directories(fs::path(name).parent_path().empty()
                               ? fs::path(".")
                               : fs::path(name).parent_path());
    WriteFile(name, bytes);
    names += " " + ShellPath(name);
  }
  ASSERT_EQ(0, Shell("/usr/bin/zip -q " + ShellPath(archive) + names));
  for (const auto& [name, bytes] : files) {
    fs::remove(name);
  }
}

// What the packer or zip printed, one line each, sorted: zip adds new files
// in the order the directory is read, the packer in name order.
std::vector<std::string> SortedLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  std::string line;
  while (std::getline(stream, line)) {
    lines.push_back(line);
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

const std::string kPrefix = "#!/bin/sh\necho a self-extractor's stub\n";

}  // namespace
#endif

namespace {

// The script the packer checks the new archive for.
const std::string kScript = CompressibleText("script");

}  // namespace

#ifndef _WIN32
namespace {

// What the kept entry of a case holds.
const std::string kKeep = "kept entry\n";

// Where the packer means to differ from zip for one entry: zip's line and
// record fields, and the packer's.
struct Difference {
  std::string name;
  std::string zip_line;
  std::string line;
  std::map<Field, std::string> fields;
};

// A tree (and maybe an archive) laid out in the current directory, and what
// is checked of it beyond what every case checks.
struct TreeCase {
  std::string what;
  std::function<void()> arrange;  // in `ours`, the current directory
  // More checks once both have run, given `ours` and `zips`.
  std::function<void(const fs::path&, const fs::path&)> check;
  std::vector<Difference> differences;
};

// A case is shown by what it lays out.
void PrintTo(const TreeCase& tree, std::ostream* out) { *out << tree.what; }

// The case's name in the test's: what it lays out, each run of other
// characters than letters and digits written '_'.
std::string TreeCaseName(const ::testing::TestParamInfo<TreeCase>& info) {
  std::string name;
  for (const char c : info.param.what) {
    if (std::isalnum(static_cast<unsigned char>(c)) != 0) {
      name += c;
    } else if (!name.empty() && name.back() != '_') {
      name += '_';
    }
  }
  return name;
}

std::vector<TreeCase> TreeCases() {
  return {
      {"a new archive of a tree",
       [] {
         StageScript(kScript);
         fs::create_directories("maps/sub/deeper");
         WriteFile("maps/sub/deeper/deep.txt", CompressibleText("deep", 200));
         WriteFile("maps/.hidden", "dot file\n");
       },
       nullptr,
       {}},
      {"an existing archive, one entry replaced in its place",
       [] {
         StageScript(kScript);
         ZipFiles(kArchiveName, {{"before.txt", "before\n"},
                                 {kScriptFile, "stale script\n"},
                                 {"after.txt", CompressibleText("after", 30)}});
         StageScript(kScript);
       },
       [](const fs::path& ours, const fs::path&) {
         EXPECT_EQ("before\n", ReadFile(ours / "unpacked/before.txt"));
         EXPECT_EQ(CompressibleText("after", 30),
                   ReadFile(ours / "unpacked/after.txt"));
       },
       {}},
      {"a symlinked archive",
       [] {
         StageScript(kScript);
         fs::create_directory("store");
         ZipFiles("store/game.pk3", {{"earlier.txt", "earlier\n"}});
         fs::create_symlink("store/game.pk3", kArchiveName);
       },
       [](const fs::path& ours, const fs::path& zips) {
         for (const fs::path& side : {ours, zips}) {
           SCOPED_TRACE(side.filename().string());
           EXPECT_TRUE(fs::is_symlink(side / kArchiveName));
           EXPECT_EQ(fs::path("store/game.pk3"),
                     fs::read_symlink(side / kArchiveName));
           EXPECT_EQ("game.pk3", Listing(side / "store"));
         }
         EXPECT_EQ(kScript, ReadFile(ours / ("unpacked/" + kScriptFile)));
         EXPECT_EQ("earlier\n", ReadFile(ours / "unpacked/earlier.txt"));
       },
       {}},
      {"a hard-linked archive",
       [] {
         StageScript(kScript);
         fs::create_directory("store");
         ZipFiles("store/game.pk3", {{"earlier.txt", "earlier\n"}});
         fs::create_hard_link("store/game.pk3", kArchiveName);
         fs::create_hard_link("store/game.pk3", "backup.pk3");
       },
       [](const fs::path& ours, const fs::path& zips) {
         for (const fs::path& side : {ours, zips}) {
           SCOPED_TRACE(side.filename().string());
           EXPECT_EQ(3u, fs::hard_link_count(side / kArchiveName));
           EXPECT_TRUE(
               fs::equivalent(side / kArchiveName, side / "store/game.pk3"));
           EXPECT_TRUE(
               fs::equivalent(side / kArchiveName, side / "backup.pk3"));
           EXPECT_EQ("game.pk3", Listing(side / "store"));
         }
         const std::string updated = ReadFile(ours / kArchiveName);
         EXPECT_EQ(updated, ReadFile(ours / "backup.pk3"));
         EXPECT_EQ(kScript, EntryOf(updated, kScriptFile));
         EXPECT_EQ("earlier\n", EntryOf(updated, "earlier.txt"));
       },
       {}},
      {"a prefixed archive, offsets adjusted by zip -A",
       [] {
         StageScript(kScript);
         ZipFiles("plain.zip", {{"earlier.txt", "earlier\n"}});
         WriteFile(kArchiveName, kPrefix + ReadFile("plain.zip"));
         fs::remove("plain.zip");
         ASSERT_EQ(0, Shell("/usr/bin/zip -qA " + kArchiveName));
       },
       [](const fs::path& ours, const fs::path& zips) {
         for (const fs::path& side : {ours, zips}) {
           SCOPED_TRACE(side.filename().string());
           EXPECT_EQ(kPrefix,
                     ReadFile(side / kArchiveName).substr(0, kPrefix.size()));
         }
       },
       {}},
      {"a kept entry with a data descriptor the central header does not flag",
       [] {
         StageScript(kScript);
         // Flag bit 3 and a data descriptor after the data in the local
         // header alone; the central header has the CRC and sizes.
         WriteFile(kArchiveName, zip_test::HandArchive(
                                     {{"keep.txt", kKeep, true, true,
                                       /*central_flags_descriptor=*/false}}));
       },
       [](const fs::path& ours, const fs::path&) {
         EXPECT_EQ(kKeep, ReadFile(ours / "unpacked/keep.txt"));
       },
       {}},
      {"a Latin-1 name",
       [] {
         StageScript(kScript);
         WriteFile("maps/caf\xe9.txt", "latin-1\n");
       },
       nullptr,
       {}},
      {"a UTF-8 name",
       [] {
         StageScript(kScript);
         WriteFile("maps/caf\xc3\xa9 \xd0\x98.txt", "utf-8\n");
       },
       nullptr,
       {}},
      {"an odd second",
       [] {
         StageScript(kScript);
         WriteFile("maps/odd.txt", "odd\n");
         SetTimes("maps/odd.txt", 1577872801);  // 2020-01-01 10:00:01 UTC
       },
       nullptr,
       {}},
      {"a time before 1980",
       [] {
         StageScript(kScript);
         WriteFile("maps/old.txt", "old\n");
         SetTimes("maps/old.txt", 170856000);  // 1975-06-01 12:00:00 UTC
       },
       nullptr,
       {}},
      {"a read-only file",
       [] {
         StageScript(kScript);
         WriteFile("maps/read-only.txt", "read only\n");
         fs::permissions("maps/read-only.txt", fs::perms::owner_read |
                                                   fs::perms::group_read |
                                                   fs::perms::others_read);
       },
       nullptr,
       {}},
      {"an incompressible file",
       [] {
         StageScript(kScript);
         WriteFile("maps/random.bin", RandomBytes(30000, 369));
       },
       nullptr,
       {}},
      // zip stores an incompressible file only when it is at most about
      // 32 KiB (what its first read takes in); a larger one stays deflated,
      // larger than the file. The packer stores any file deflate does not
      // make smaller.
      {"an incompressible file larger than zip's first read",
       [] {
         StageScript(kScript);
         WriteFile("maps/random.bin", RandomBytes(300000, 369));
       },
       nullptr,
       {{"maps/random.bin",
         "  adding: maps/random.bin (deflated 0%)",
         "  adding: maps/random.bin (stored 0%)",
         {{kMethod, "0"}, {kNeeded, "10"}, {kLocalNeeded, "10"}}}}},
      {"an empty file",
       [] {
         StageScript(kScript);
         WriteFile("maps/empty.txt", "");
       },
       nullptr,
       {}},
      {"an empty directory",
       [] {
         StageScript(kScript);
         fs::create_directories("maps/empty/");
       },
       nullptr,
       {}},
      {"names with control characters, DEL and a byte past ASCII",
       [] {
         StageScript(kScript);
         WriteFile("maps/new\nline.txt", "newline\n");
         WriteFile("maps/esc\x1b\x01\x7f\x9b.txt", "control\n");
       },
       nullptr,
       {}},
      {"links to a directory outside maps and to one inside it",
       [] {
         StageScript(kScript);
         fs::create_directories("elsewhere/inner");
         WriteFile("elsewhere/inner/s.txt", "through a link\n");
         fs::create_directories("maps/real");
         WriteFile("maps/real/r.txt", "real\n");
         fs::create_directory_symlink("../elsewhere", "maps/lnk");
         fs::create_directory_symlink("real", "maps/again");
       },
       [](const fs::path& ours, const fs::path&) {
         EXPECT_EQ("through a link\n",
                   ReadFile(ours / "unpacked/maps/lnk/inner/s.txt"));
         EXPECT_EQ("real\n", ReadFile(ours / "unpacked/maps/again/r.txt"));
       },
       {}},
      // zip prints a warning line for each and stores none of them; the
      // packer prints the same lines.
      {"a named pipe, a link to a device and links to nothing, two deep",
       [] {
         StageScript(kScript);
         fs::create_directories("maps/sub");
         ASSERT_EQ(0, mkfifo("maps/pipe", 0600));
         ASSERT_EQ(0, mkfifo("maps/sub/pipe", 0600));
         fs::create_symlink("/dev/null", "maps/null");
         fs::create_symlink("nowhere", "maps/gone");
         fs::create_symlink("../nowhere", "maps/sub/gone");
       },
       [](const fs::path& ours, const fs::path&) {
         EXPECT_EQ("_loadout.gsc sub", Listing(ours / "unpacked/maps"));
         EXPECT_EQ("", Listing(ours / "unpacked/maps/sub"));
       },
       {}},
  };
}

// PackWithoutZip against zip -r, one tree each.
class AgainstZip : public ::testing::TestWithParam<TreeCase> {};

}  // namespace

// Each case lays out a tree (and maybe an archive) in `ours`, which is copied
// with cp -a to `zips`; PackWithoutZip runs in `ours`, /usr/bin/zip -r in
// `zips`. Both archives must pass every reader, give back every file, and
// agree entry by entry: flags, versions, attributes, times, extra fields.
TEST_P(AgainstZip, MakesWhatZipMakesOfTheSameTreeAndArchive) {
  const std::string missing = MissingTools();
  if (!missing.empty()) {
    GTEST_SKIP() << "needs " << missing;
  }
  const TreeCase& row = GetParam();
  ScratchDirectory scratch;
  const fs::path ours = scratch.path() / "ours";
  const fs::path zips = scratch.path() / "zips";
  fs::create_directory(ours);
  fs::current_path(ours);
  row.arrange();
  fs::current_path(scratch.path());
  ASSERT_EQ(0, Shell("/bin/cp -a ours zips"));
  const bool had_archive = fs::exists(ours / kArchiveName);
  const Description before =
      had_archive ? Describe(ours / kArchiveName) : Description();

  fs::current_path(ours);
  std::vector<std::string> notes;
  std::string why;
  std::ostringstream printed;
  const bool packed =
      PackWithoutZip(StagedScript(), printed, &notes, nullptr, &why);
  fs::current_path(scratch.path());
  ASSERT_TRUE(packed) << why;
  ASSERT_EQ(0, Shell("cd zips && /usr/bin/zip -r ./" + kArchiveName +
                     " ./maps "
                     ">../zip-out.txt"));
  // zip's warnings of a local header that disagrees with the central one
  // (bit 3, CRC) among them.
  std::vector<std::string> zip_lines =
      SortedLines(ReadFile(scratch.path() / "zip-out.txt"));
  for (const Difference& difference : row.differences) {
    std::replace(zip_lines.begin(), zip_lines.end(), difference.zip_line,
                 difference.line);
  }
  std::sort(zip_lines.begin(), zip_lines.end());
  EXPECT_EQ(zip_lines, SortedLines(printed.str()));

  // Every reader accepts both, and the files come back byte for byte.
  for (const fs::path& side : {ours, zips}) {
    SCOPED_TRACE(side.filename().string());
    const std::string archive = ShellPath(side / kArchiveName);
    ExpectZipReadersAccept(side / kArchiveName);
    ASSERT_EQ(0, Shell("/usr/bin/unzip -q " + archive + " -d " +
                       ShellPath(side / "unpacked")));
    for (const auto& item : fs::recursive_directory_iterator(side / "maps")) {
      if (!item.is_regular_file()) {
        continue;  // directories are compared by their times below
      }
      const std::string name = fs::relative(item.path(), side).generic_string();
      if (std::any_of(name.begin(), name.end(), [](char c) {
            return static_cast<unsigned char>(c) < 0x20;
          })) {
        // unzip renames such a file on the way out: the readers above
        // checked its bytes against its CRC.
        continue;
      }
      SCOPED_TRACE(name);
      EXPECT_EQ(ReadFile(item.path()), ReadFile(side / "unpacked" / name));
      EXPECT_EQ(0,
                Shell("/usr/bin/unzip -p " + archive + " " + ShellPath(name) +
                      " >" + ShellPath(scratch.path() / "piped")));
      EXPECT_EQ(ReadFile(item.path()), ReadFile(scratch.path() / "piped"));
    }
  }

  // Entry by entry, ours against zip's.
  const Description mine = Describe(ours / kArchiveName);
  const Description theirs = Describe(zips / kArchiveName);
  EXPECT_EQ(theirs.prefix, mine.prefix);
  ASSERT_EQ(theirs.entries.size(), mine.entries.size());
  // The old archive's entries stay first, in their order, in both.
  for (std::size_t i = 0; i < before.entries.size(); ++i) {
    SCOPED_TRACE(before.entries[i].name);
    EXPECT_EQ(before.entries[i].name, mine.entries[i].name);
    EXPECT_EQ(before.entries[i].name, theirs.entries[i].name);
  }
  std::map<std::string, std::vector<std::string>> by_name;
  for (const Entry& entry : theirs.entries) {
    by_name[entry.name] = entry.fields;
  }
  for (const Entry& entry : mine.entries) {
    SCOPED_TRACE(entry.name);
    ASSERT_EQ(1u, by_name.count(entry.name));
    std::vector<std::string> expected = by_name[entry.name];
    for (const Difference& difference : row.differences) {
      if (difference.name == entry.name) {
        for (const auto& [field, value] : difference.fields) {
          expected.at(field) = value;
        }
      }
    }
    for (const Field field :
         {kMadeBy, kNeeded, kFlags, kMethod, kDosTime, kExternal, kExtraIds,
          kLocalNeeded, kLocalFlags, kLocalExtraIds, kLocalAgrees, kUnixTime}) {
      SCOPED_TRACE(field);
      EXPECT_EQ(expected.at(field), entry.fields.at(field));
    }
    EXPECT_EQ("local-agrees", entry.fields.at(kLocalAgrees));
    EXPECT_EQ(0u, std::stoul(entry.fields.at(kLocalFlags), nullptr, 16) & 8u);
  }
  // The times unzip restores to files, from the extended timestamps, are
  // the files' own.
  EXPECT_EQ(Times(zips / "unpacked"), Times(ours / "unpacked"));
  for (const auto& [name, seconds] : Times(ours / "unpacked")) {
    SCOPED_TRACE(name);
    struct stat status {};
    if (lstat((ours / name).c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
      EXPECT_EQ(static_cast<std::int64_t>(status.st_mtime), seconds);
    }
  }
  if (row.check) {
    row.check(ours, zips);
  }
}

INSTANTIATE_TEST_SUITE_P(PackWithoutZip, AgainstZip,
                         ::testing::ValuesIn(TreeCases()), TreeCaseName);
#else
TEST(PackWithoutZip, MakesWhatZipMakesOfTheSameTreeAndArchive) {
  GTEST_SKIP() << "compared with Info-ZIP zip and unzip on POSIX only";
}
#endif

#ifndef _WIN32
namespace {

// PackWithoutZip of `script` in a child process, with the ids of nobody when
// `as_nobody`: its result, and `why` on the way back.
bool PackInChild(const ScriptWritten& script, bool as_nobody,
                 std::string* why) {
  const ChildEnd end = RunInChild([&script, as_nobody](std::string* said) {
    if (as_nobody && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 ||
                      setuid(65534) != 0)) {
      return 3;
    }
    std::vector<std::string> notes;
    std::ostringstream ignored;
    return PackWithoutZip(script, ignored, &notes, nullptr, said) ? 0 : 1;
  });
  *why = end.said;
  EXPECT_TRUE(end.exited && end.status <= 1)
      << "the child could not run as asked: " << end.status;
  return end.exited && end.status == 0;
}

// Everything below `root` with its type, link target and bytes.
std::string Snapshot(const fs::path& root) {
  std::string snapshot;
  for (auto walk = fs::recursive_directory_iterator(
           root, fs::directory_options::skip_permission_denied);
       walk != fs::recursive_directory_iterator(); ++walk) {
    const fs::path& path = walk->path();
    snapshot += path.string();
    if (fs::is_symlink(fs::symlink_status(path))) {
      snapshot += " -> " + fs::read_symlink(path).string();
    } else if (fs::is_regular_file(fs::symlink_status(path))) {
      snapshot += ": " + ReadFile(path);
    }
    snapshot += "\n";
  }
  return snapshot;
}

}  // namespace
#endif

// Only "no such file" means there is no archive yet and one is made; any
// other reason sc_loadout.pk3 cannot be looked at is an error that leaves
// everything as it was.
TEST(PackWithoutZip, LooksAtTheExistingArchiveBeforeMakingOne) {
#ifdef _WIN32
  GTEST_SKIP() << "symbolic links and search permission are POSIX cases";
#else
  struct Row {
    std::string what;
    std::function<void()> arrange;
    int error;  // 0: a new archive is made
  };
  // The directory the last row takes the search permission from.
  const fs::path hidden = "hidden";
  const Row rows[] = {
      {"absent", [] {}, 0},
      {"a link loop", [] { fs::create_symlink(kArchiveName, kArchiveName); },
       ELOOP},
      {"a link through a regular file",
       [] {
         WriteFile("afile", "a file\n");
         fs::create_symlink("afile/x", kArchiveName);
       },
       ENOTDIR},
      {"a link into a directory without search permission",
       [] {
         fs::create_directory("hidden");
         WriteFile("hidden/game.pk3", "the game's archive");
         fs::create_symlink("hidden/game.pk3", kArchiveName);
       },
       EACCES},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ScratchDirectory scratch;
    StageScript(kScript);
    row.arrange();
    const std::string before = Snapshot(scratch.path());
    // Root may search any directory: for that row it runs as nobody, which
    // may read maps and the scratch directory but not `hidden`.
    const bool as_nobody = row.error == EACCES && geteuid() == 0;
    if (row.error == EACCES) {
      fs::permissions(hidden, fs::perms::owner_read | fs::perms::owner_write);
    }
    if (as_nobody) {
      fs::permissions(scratch.path(),
                      fs::perms::others_read | fs::perms::others_exec,
                      fs::perm_options::add);
    }
    std::string why;
    const bool packed = PackInChild(StagedScript(), as_nobody, &why);
    std::error_code ignored;
    fs::permissions(hidden, fs::perms::owner_all, fs::perm_options::add,
                    ignored);
    if (row.error == 0) {
      EXPECT_TRUE(packed) << why;
      EXPECT_EQ("maps " + kArchiveName, Listing(scratch.path()));
      EXPECT_EQ(kScript, EntryOf(ReadFile(kArchiveName), kScriptFile));
      continue;
    }
    EXPECT_FALSE(packed);
    EXPECT_EQ(std::string("cannot read " + kArchiveName + ": ") +
                  std::strerror(row.error),
              why);
    EXPECT_EQ(before, Snapshot(scratch.path()));
  }
#endif
}

// A directory inside maps that cannot be read is named in the reason, and
// nothing is made.
TEST(PackWithoutZip, NamesTheDirectoryItCannotRead) {
#ifdef _WIN32
  GTEST_SKIP() << "permissions that deny reading are a POSIX case";
#else
  ScratchDirectory scratch;
  StageScript(kScript);
  fs::create_directories("maps/locked/inner");
  fs::permissions("maps/locked", fs::perms::none);
  // Root may read any directory: it runs as nobody, which may read maps and
  // the scratch directory but not maps/locked.
  const bool as_nobody = geteuid() == 0;
  if (as_nobody) {
    fs::permissions(scratch.path(),
                    fs::perms::others_read | fs::perms::others_exec,
                    fs::perm_options::add);
  }
  std::string why;
  const bool packed = PackInChild(StagedScript(), as_nobody, &why);
  fs::permissions("maps/locked", fs::perms::owner_all);
  EXPECT_FALSE(packed);
  EXPECT_EQ(std::string("cannot read maps/locked: ") + std::strerror(EACCES),
            why);
  EXPECT_EQ("maps", Listing(scratch.path()));
#endif
}

// The entries the packer makes of a tree, record by record, against the
// ones zip makes of the same tree in the same directory: every field of both
// headers, the extra fields byte for byte (times, owner), and the data's CRC
// and sizes. The access times are an hour ahead, so that neither reading
// moves them.
#ifndef _WIN32
TEST(PackWithoutZip, MakesEntriesAsZipDoes) {
  const std::string missing = MissingTools();
  if (!missing.empty()) {
    GTEST_SKIP() << "needs " << missing;
  }
  ScratchDirectory scratch;
  StageScript(kScript);
  fs::create_directories("maps/emptydir");
  const std::string utf8_name = "maps/caf\xC3\xA9.txt";
  const std::string latin1_name = "maps/lat\xE9.txt";
  WriteFile("maps/text.gsc", CompressibleText("zip"));
  WriteFile("maps/odd.txt", "odd second");
  WriteFile("maps/minute.txt", "59 seconds");
  WriteFile("maps/old.txt", "from 1975");
  WriteFile("maps/readonly.txt", "x");
  WriteFile("maps/noise.bin", RandomBytes(3000, 7));
  WriteFile("maps/empty.txt", "");
  WriteFile(utf8_name, "utf-8 name");
  WriteFile(latin1_name, "latin-1 name");
  WriteFile("maps/binary.bin", std::string("abc\x01", 4));
  SetTimes("maps/text.gsc", LocalSeconds(2024, 3, 15, 13, 45, 30));
  SetTimes("maps/odd.txt", LocalSeconds(2024, 3, 15, 13, 45, 31));
  SetTimes("maps/minute.txt", LocalSeconds(2024, 3, 15, 13, 59, 59));
  SetTimes("maps/old.txt", LocalSeconds(1975, 6, 1, 12, 0, 0));
  ASSERT_EQ(0, chmod("maps/readonly.txt", 0444));
  for (const char* path :
       {kScriptPath, "maps/readonly.txt", "maps/noise.bin", "maps/empty.txt",
        "maps/binary.bin", "maps/emptydir", "maps"}) {
    SetTimes(path, LocalSeconds(2023, 12, 31, 23, 59, 59));
  }
  SetTimes(utf8_name, LocalSeconds(2020, 2, 29, 8, 0, 1));
  SetTimes(latin1_name, LocalSeconds(2020, 2, 29, 8, 0, 2));

  std::string why;
  std::ostringstream printed;
  std::vector<std::string> notes;
  ASSERT_TRUE(PackWithoutZip(StagedScript(), printed, &notes, nullptr, &why))
      << why;
  EXPECT_TRUE(notes.empty());
  ASSERT_EQ(0, Shell("/usr/bin/zip -q -r zipped.zip maps"));
  ExpectZipReadersAccept(kArchiveName);

  const std::string ours = ReadFile(kArchiveName);
  const std::string theirs = ReadFile("zipped.zip");
  zip_test::Decoded zip_made;
  zip_test::Decoded made;
  ASSERT_TRUE(DecodeByHand(theirs, &zip_made));
  ASSERT_TRUE(DecodeByHand(ours, &made));
  ASSERT_EQ(13u, zip_made.central.size());
  ASSERT_EQ(zip_made.central.size(), made.central.size());
  // In zip's order too: each directory's names as the system lists them,
  // which is not sorted, a directory's contents right after it.
  std::vector<std::string> zip_order;
  std::vector<std::string> order;
  for (std::size_t i = 0; i < made.central.size(); ++i) {
    zip_order.push_back(zip_made.central[i].name);
    order.push_back(made.central[i].name);
  }
  EXPECT_EQ(zip_order, order);
  for (std::size_t z = 0; z < zip_made.central.size(); ++z) {
    const zip_test::CentralRecord& zc = zip_made.central[z];
    const zip_test::LocalRecord& zl = zip_made.local[z];
    SCOPED_TRACE(zc.name);
    std::size_t i = 0;
    while (i < made.central.size() && made.central[i].name != zc.name) {
      ++i;
    }
    ASSERT_LT(i, made.central.size()) << "not in ours";
    const zip_test::CentralRecord& c = made.central[i];
    const zip_test::LocalRecord& l = made.local[i];
    EXPECT_EQ(zc.version_made_by, c.version_made_by);
    EXPECT_EQ(zc.version_needed, c.version_needed);
    EXPECT_EQ(zl.version_needed, l.version_needed);
    // A name from the disk is stored as its bytes, unflagged, as zip 3.0
    // on Unix stores it; so the UTF-8 one too.
    EXPECT_EQ(zc.flags, c.flags);
    EXPECT_EQ(zl.flags, l.flags);
    EXPECT_EQ(zc.method, c.method);
    EXPECT_EQ(zc.time, c.time);
    EXPECT_EQ(zc.date, c.date);
    EXPECT_EQ(zl.time, l.time);
    EXPECT_EQ(zl.date, l.date);
    EXPECT_EQ(zc.crc, c.crc);
    EXPECT_EQ(zc.uncompressed_size, c.uncompressed_size);
    if (zc.method == 0) {
      EXPECT_EQ(zc.compressed_size, c.compressed_size);
    }
    EXPECT_EQ(zc.internal_attributes, c.internal_attributes);
    EXPECT_EQ(zc.external_attributes, c.external_attributes);
    EXPECT_EQ(zc.extra, c.extra);
    EXPECT_EQ(zl.extra, l.extra);
    EXPECT_EQ(zc.comment, c.comment);
  }
}
#endif

// The lines name each entry by its stored name, as zip prints it: on Windows
// in the OEM code page, shown on a console as that code page's characters;
// to a file or a pipe (a stream not marked as a console) its bytes.
TEST(PackWithoutZip, PrintsStoredNamesAsZipDoes) {
  ScratchDirectory scratch;
  StageScript(kScript);
  const std::string name = "maps/caf\xC3\xA9.cfg";
  WriteFile(fs::u8path(name), "x");
  ZipInput input;
  std::string why;
  ASSERT_TRUE(ZipStoredName(name, &input, &why)) << why;
  const std::string stored = input.name;
#ifdef _WIN32
  ASSERT_NE(name, stored) << "stored in the OEM code page";
#endif
  std::vector<std::string> notes;
  std::ostringstream console;
  MarkShownOnConsole(console);
  ASSERT_TRUE(PackWithoutZip(StagedScript(), console, &notes, nullptr, &why))
      << why;
  EXPECT_NE(std::string::npos,
            console.str().find("  adding: " + name + " (stored 0%)\n"))
      << console.str();
  StageScript(kScript);
  std::ostringstream piped;
  ASSERT_TRUE(PackWithoutZip(StagedScript(), piped, &notes, nullptr, &why))
      << why;
  EXPECT_NE(std::string::npos,
            piped.str().find("updating: " + stored + " (stored 0%)\n"))
      << piped.str();
}

// On Windows an entry takes the file's own attributes (read-only,
// directory) and its times, as zip on Windows stores them; a hidden file is
// left out, as zip leaves it out without -S. Under Wine the hidden bit is
// the user.DOSATTRIB attribute of the file on the Linux host, set there.
#ifdef _WIN32
TEST(PackWithoutZip, TakesAttributesAndTimesFromTheFileOnWindows) {
  ScratchDirectory scratch;
  StageScript(kScript);
  WriteFile("maps/plain.txt", "plain");
  WriteFile("maps/read-only.txt", "read only");
  WriteFile("maps/hidden.txt", "hidden");
  fs::create_directory("maps/sub");
  if (UnderWine()) {
    ASSERT_EQ(0, Shell("/usr/bin/python3 -c \"import os, sys; "
                       "os.setxattr(sys.argv[1], 'user.DOSATTRIB', b'0x2')\" " +
                       ShellPath(fs::absolute("maps/hidden.txt"))));
  } else {
    ASSERT_TRUE(SetFileAttributesW(L"maps\\hidden.txt", FILE_ATTRIBUTE_HIDDEN));
  }
  ASSERT_NE(0u, GetFileAttributesW(L"maps\\hidden.txt") & FILE_ATTRIBUTE_HIDDEN)
      << "the hidden bit did not take";
  ASSERT_TRUE(
      SetFileAttributesW(L"maps\\read-only.txt", FILE_ATTRIBUTE_READONLY));
  // Even seconds: MS-DOS times have two-second steps.
  const std::int64_t when = LocalSeconds(2021, 7, 4, 9, 30, 42);
  for (const char* path : {kScriptPath, "maps/plain.txt", "maps/read-only.txt",
                           "maps/hidden.txt", "maps/sub", "maps"}) {
    SetTimes(path, when);
  }

  std::string why;
  std::ostringstream printed;
  std::vector<std::string> notes;
  const bool packed =
      PackWithoutZip(StagedScript(), printed, &notes, nullptr, &why);
  SetFileAttributesW(L"maps\\read-only.txt", FILE_ATTRIBUTE_NORMAL);
  ASSERT_TRUE(packed) << why;

  zip_test::Decoded d;
  ASSERT_TRUE(DecodeByHand(ReadFile(kArchiveName), &d));
  struct Row {
    const char* name;
    std::uint32_t set, clear;  // attribute bits the entry has, and has not
  };
  const Row rows[] = {
      {"maps/", FILE_ATTRIBUTE_DIRECTORY,
       FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN},
      {"maps/sub/", FILE_ATTRIBUTE_DIRECTORY,
       FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN},
      {kScriptPath, 0,
       FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY |
           FILE_ATTRIBUTE_HIDDEN},
      {"maps/plain.txt", 0,
       FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY |
           FILE_ATTRIBUTE_HIDDEN},
      {"maps/read-only.txt", FILE_ATTRIBUTE_READONLY,
       FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN},
  };
  ASSERT_EQ(std::size(rows), d.central.size());
  for (const zip_test::CentralRecord& c : d.central) {
    EXPECT_NE("maps/hidden.txt", c.name) << "a hidden file is left out";
  }
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::size_t i = 0;
    while (i < d.central.size() && d.central[i].name != row.name) {
      ++i;
    }
    ASSERT_LT(i, d.central.size());
    const zip_test::CentralRecord& c = d.central[i];
    EXPECT_EQ(0u, c.version_made_by >> 8) << "made by MS-DOS";
    EXPECT_EQ(row.set, c.external_attributes & row.set);
    EXPECT_EQ(0u, c.external_attributes & row.clear);
    EXPECT_EQ(0u, c.external_attributes >> 16) << "no Unix mode";
    EXPECT_EQ(zip_test::DosDate(2021, 7, 4), c.date);
    EXPECT_EQ(zip_test::DosTime(9, 30, 42), c.time);
    EXPECT_EQ(c.date, d.local[i].date);
    EXPECT_EQ(c.time, d.local[i].time);
    std::int64_t modified = 0;
    ASSERT_TRUE(zip_test::ExtendedModified(c.extra, &modified));
    EXPECT_EQ(when, modified);
  }
}
#endif

#ifndef _WIN32
// Links inside maps: a link to a file is packed as that file, a link to a
// directory is followed as zip -r follows it, but not one that leads back
// into a directory being listed (here maps itself, and maps/sub through a
// second link), which is passed over with a note; a link to nothing is
// passed over.
TEST(PackWithoutZip, FollowsLinksButNotLoops) {
  ScratchDirectory scratch;
  fs::create_directories("maps/sub");
  fs::create_directories("elsewhere/inner");
  WriteFile(kScriptFile, "script");
  WriteFile("outside.txt", "outside");
  WriteFile("elsewhere/inner/deep.txt", "deep");
  fs::create_symlink("../outside.txt", "maps/file-link");
  fs::create_directory_symlink("..", "maps/sub/loop");
  fs::create_directory_symlink("../../maps/sub", "elsewhere/inner/back");
  fs::create_directory_symlink("../elsewhere", "maps/dir-link");
  fs::create_symlink("nowhere", "maps/dangling");
  std::vector<std::string> notes;
  std::string why;
  ASSERT_TRUE(PackWithoutZip(StagedScript(), std::cout, &notes, nullptr, &why))
      << why;
  const std::string archive = ReadFile(kArchiveName);
  EXPECT_EQ("outside", EntryOf(archive, "maps/file-link"));
  EXPECT_EQ("script", EntryOf(archive, kScriptFile));
  EXPECT_EQ("deep", EntryOf(archive, "maps/dir-link/inner/deep.txt"));
  EXPECT_NE(std::string::npos, archive.find("maps/dir-link/inner/"));
  // Through the second link, maps/sub once more: its own link still loops.
  EXPECT_NE(std::string::npos, archive.find("maps/dir-link/inner/back/"));
  EXPECT_EQ(std::string::npos, archive.find("maps/sub/loop"));
  EXPECT_EQ(std::string::npos, archive.find("back/loop"));
  EXPECT_EQ(std::string::npos, archive.find("maps/dangling"));
  EXPECT_NE(std::string::npos, archive.find("maps/sub/"));
  std::sort(notes.begin(), notes.end());  // in the order directories are read
  EXPECT_EQ((std::vector<std::string>{
                "maps/dir-link/inner/back/loop leads back into maps, so it "
                "was passed over",
                "maps/sub/loop leads back into maps, so it was passed over"}),
            notes);
  EXPECT_EQ("elsewhere maps outside.txt " + kArchiveName, Listing("."));
}
#endif

TEST(PackWithoutZip, AnUnreadableArchiveStaysAsItWas) {
  ScratchDirectory scratch;
  StageScript("script");
  const std::string broken = std::string("PK\3\4", 4) + "cut short";
  WriteFile(kArchiveName, broken);
  std::vector<std::string> notes;
  std::string why;
  EXPECT_FALSE(
      PackWithoutZip(StagedScript(), std::cout, &notes, nullptr, &why));
  EXPECT_EQ("the existing " + kArchiveName +
                " cannot be read as a zip archive: no end of "
                "central directory record at the end",
            why);
  EXPECT_EQ(broken, ReadFile(kArchiveName));
  EXPECT_EQ("maps " + kArchiveName, Listing("."));
}

TEST(PackWithoutZip, AnArchiveThatIsADirectoryIsNotTouched) {
  ScratchDirectory scratch;
  StageScript("script");
  fs::create_directory(kArchiveName);
  std::vector<std::string> notes;
  std::string why;
  EXPECT_FALSE(
      PackWithoutZip(StagedScript(), std::cout, &notes, nullptr, &why));
  EXPECT_EQ("the existing " + kArchiveName + " is not a file", why);
  EXPECT_TRUE(fs::is_directory(kArchiveName));
  EXPECT_EQ("maps " + kArchiveName, Listing("."));
}

// The player's files of the names the temporary archive once had are
// theirs: the run writes beside them and leaves them as they were.
TEST(PackWithoutZip, LeavesThePlayersFilesOfOldTemporaryNames) {
  ScratchDirectory scratch;
  StageScript("script");
  WriteFile(kArchiveName + ".tmp0", "someone else's");
  WriteFile(kArchiveName + ".tmp1", "someone else's too");
  std::vector<std::string> notes;
  std::string why;
  ASSERT_TRUE(PackWithoutZip(StagedScript(), std::cout, &notes, nullptr, &why))
      << why;
  EXPECT_EQ("someone else's", ReadFile(kArchiveName + ".tmp0"));
  EXPECT_EQ("someone else's too", ReadFile(kArchiveName + ".tmp1"));
  EXPECT_EQ("maps " + kArchiveName + " " + kArchiveName + ".tmp0 " +
                kArchiveName + ".tmp1",
            Listing("."));
  EXPECT_EQ("script", EntryOf(ReadFile(kArchiveName), kScriptFile));
}

#ifndef _WIN32
TEST(PackWithoutZip, AnUpdatedArchiveKeepsItsPermissions) {
  ScratchDirectory scratch;
  fs::create_directory("maps");
  WriteFile(kScriptFile, "first");
  std::vector<std::string> notes;
  std::string why;
  ASSERT_TRUE(PackWithoutZip(StagedScript(), std::cout, &notes, nullptr, &why))
      << why;
  const fs::perms mode = fs::perms::owner_read | fs::perms::owner_write;
  fs::permissions(kArchiveName, mode);
  WriteFile(kScriptFile, "second");
  ASSERT_TRUE(PackWithoutZip(StagedScript(), std::cout, &notes, nullptr, &why))
      << why;
  EXPECT_EQ(mode, fs::status(kArchiveName).permissions());
  EXPECT_EQ("second", EntryOf(ReadFile(kArchiveName), kScriptFile));
}
#endif

#ifndef _WIN32
namespace {

// The fields of one header of a hand-made entry, which a row sets apart in
// the local or the central header.
struct HeaderFields {
  std::uint16_t version_needed = 10;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint16_t time = zip_test::DosTime(12, 0, 0);
  std::uint16_t date = zip_test::DosDate(2020, 6, 1);
  std::uint32_t crc = 0;
  std::uint32_t compressed_size = 0;
  std::uint32_t uncompressed_size = 0;
  std::string extra;
};

// A hand-made entry of another program, stored, its headers as given; its
// data descriptor (16 bytes, or 24 with zip64 sizes) after the data where
// `descriptor` is not 0.
struct OtherEntry {
  std::string name;
  std::string data;
  HeaderFields local;
  HeaderFields central;
  std::size_t descriptor = 0;
};

// The fields of an entry whose headers agree: stored `data`, its CRC and
// sizes.
HeaderFields Agreeing(const std::string& data) {
  HeaderFields fields;
  fields.crc = zip_test::Crc32(data);
  fields.compressed_size = zip_test::Size32(data);
  fields.uncompressed_size = fields.compressed_size;
  return fields;
}

OtherEntry Kept(const std::function<void(OtherEntry*)>& change = nullptr) {
  OtherEntry entry{"keep.txt", kKeep, Agreeing(kKeep), Agreeing(kKeep), 0};
  if (change) {
    change(&entry);
  }
  return entry;
}

// A second entry beside Kept(), of another name.
OtherEntry Second() {
  return Kept([](OtherEntry* e) { e->name = "second.txt"; });
}

// The directory maps/, stored empty, as another program lists it.
OtherEntry MapsEntry(const std::function<void(OtherEntry*)>& change = nullptr) {
  OtherEntry entry{"maps/", "", Agreeing(""), Agreeing(""), 0};
  if (change) {
    change(&entry);
  }
  return entry;
}

// A zip64 extra field of the given 8-byte values.
std::string Zip64Extra(const std::vector<std::uint64_t>& values) {
  std::string extra;
  zip_test::Append16(&extra, 0x0001);
  zip_test::Append16(&extra, static_cast<std::uint32_t>(8 * values.size()));
  for (const std::uint64_t value : values) {
    zip_test::Append64(&extra, value);
  }
  return extra;
}

// An unknown extra block, as other programs write their own.
const std::string kOtherExtra("\xAA\xBB\x02\x00xy", 6);

// The entries' local records, their central directory, `between` (zip64
// records) and the end record with `comment`; then `after`.
std::string OtherArchive(const std::vector<OtherEntry>& entries,
                         const std::string& comment = "",
                         const std::string& after = "",
                         bool zip64_records = false,
                         bool all_ones_in_the_end_record = false) {
  std::string zip;
  std::string directory;
  for (const OtherEntry& entry : entries) {
    const std::size_t offset = zip.size();
    for (const bool local : {true, false}) {
      const HeaderFields& f = local ? entry.local : entry.central;
      std::string& out = local ? zip : directory;
      zip_test::Append32(&out, local ? zip_test::kLocalSignature
                                     : zip_test::kCentralSignature);
      if (!local) {
        zip_test::Append16(&out, 0x031E);  // Unix, 3.0
      }
      zip_test::Append16(&out, f.version_needed);
      zip_test::Append16(&out, f.flags);
      zip_test::Append16(&out, f.method);
      zip_test::Append16(&out, f.time);
      zip_test::Append16(&out, f.date);
      zip_test::Append32(&out, f.crc);
      zip_test::Append32(&out, f.compressed_size);
      zip_test::Append32(&out, f.uncompressed_size);
      zip_test::Append16(&out, zip_test::Size32(entry.name));
      zip_test::Append16(&out, zip_test::Size32(f.extra));
      if (!local) {
        zip_test::Append16(&out, 0);  // comment
        zip_test::Append16(&out, 0);  // disk
        zip_test::Append16(&out, 0);  // internal attributes
        zip_test::Append32(&out, 0x81A40000);
        zip_test::Append32(&out, zip_test::Size32(zip.substr(0, offset)));
      }
      out += entry.name + f.extra;
      if (local) {
        out += entry.data;
      }
    }
    if (entry.descriptor != 0) {
      zip_test::Append32(&zip, zip_test::kDescriptorSignature);
      zip_test::Append32(&zip, zip_test::Crc32(entry.data));
      for (int i = 0; i < 2; ++i) {
        if (entry.descriptor == 24) {
          zip_test::Append64(&zip, entry.data.size());
        } else {
          zip_test::Append32(&zip, zip_test::Size32(entry.data));
        }
      }
    }
  }
  const std::size_t directory_offset = zip.size();
  zip += directory;
  if (zip64_records) {
    const std::size_t record_offset = zip.size();
    zip_test::Append32(&zip, 0x06064b50);
    zip_test::Append64(&zip, 44);
    zip_test::Append16(&zip, 45);
    zip_test::Append16(&zip, 45);
    zip_test::Append32(&zip, 0);
    zip_test::Append32(&zip, 0);
    zip_test::Append64(&zip, entries.size());
    zip_test::Append64(&zip, entries.size());
    zip_test::Append64(&zip, directory.size());
    zip_test::Append64(&zip, directory_offset);
    zip_test::Append32(&zip, 0x07064b50);
    zip_test::Append32(&zip, 0);
    zip_test::Append64(&zip, record_offset);
    zip_test::Append32(&zip, 1);
  }
  if (all_ones_in_the_end_record) {
    zip_test::Append32(&zip, zip_test::kEndSignature);
    zip_test::Append32(&zip, 0);
    zip_test::Append32(&zip, 0xFFFFFFFF);
    zip_test::Append32(&zip, 0xFFFFFFFF);
    zip_test::Append32(&zip, 0xFFFFFFFF);
    zip_test::Append16(&zip, zip_test::Size32(comment));
    zip += comment;
  } else {
    zip += zip_test::HandEnd(entries.size(), directory.size(), directory_offset,
                             comment);
  }
  return zip + after;
}

// The exit statuses of the readers at hand, by name, on `archive`.
std::map<std::string, int> ReaderStatuses(const fs::path& archive) {
  const std::string quoted = ShellPath(archive);
  const std::pair<const char*, std::string> readers[] = {
      {"unzip", "/usr/bin/unzip -tq " + quoted},
      {"zip", "/usr/bin/zip -T " + quoted},
      {"python3",
       "/usr/bin/python3 -c 'import sys, zipfile; "
       "sys.exit(zipfile.ZipFile(sys.argv[1]).testzip() is not None)' " +
           quoted},
      {"7z", "/usr/bin/7z t -bd " + quoted},
      {"bsdtar", "/usr/bin/bsdtar -xOf " + quoted},
  };
  std::map<std::string, int> statuses;
  for (const auto& [name, command] : readers) {
    if (MissingTools({name}).empty()) {
      statuses[name] = Shell(command + " >/dev/null 2>&1 </dev/null");
    }
  }
  return statuses;
}

// The bytes of each entry outside maps/ of `zip`, from its local header to
// the next record, and its central header, as the tests' own reader finds
// them; with every entry's name in order, the end record's counts and
// comment, and whether zip64 records are there.
std::vector<std::string> KeptBytes(const std::string& zip) {
  zip_test::Decoded d;
  std::vector<std::string> kept;
  if (!DecodeByHand(zip, &d)) {
    ADD_FAILURE() << "cannot decode";
    return kept;
  }
  std::string names = "names:";
  for (const zip_test::CentralRecord& central : d.central) {
    names += " " + central.name;
  }
  kept.push_back(names);
  std::vector<std::size_t> starts = {d.end.directory_offset};
  for (const zip_test::LocalRecord& local : d.local) {
    starts.push_back(local.offset);
  }
  std::sort(starts.begin(), starts.end());
  for (std::size_t i = 0; i < d.central.size(); ++i) {
    const zip_test::CentralRecord& central = d.central[i];
    if (central.name.rfind("maps/", 0) == 0) {
      continue;
    }
    const std::size_t start = d.local[i].offset;
    const std::size_t next =
        *std::upper_bound(starts.begin(), starts.end(), start);
    kept.push_back(central.name + " local: " + zip.substr(start, next - start));
    kept.push_back(central.name +
                   " central: " + zip.substr(central.offset, central.size));
  }
  kept.push_back(
      "entries: " + std::to_string(d.end.entries_total) +
      ", comment: " + d.end.comment + ", zip64 records: " +
      (zip.find("PK\6\6") != std::string::npos ? "yes" : "no") +
      ", bytes after the end record: " +
      std::to_string(zip.size() - d.end.offset - 22 - d.end.comment.size()));
  return kept;
}

// One archive another program could have made, taken as the existing
// archive by the packer and by zip: either both update it and the entries
// zip kept are the packer's byte for byte, or both refuse it and leave it.
struct OtherCase {
  std::string what;
  std::function<std::string()> archive;  // made in the current directory
  std::string refusal;  // the packer's reason; "" where both update it
  int zip_status = 0;
  bool readers = true;  // false for an entry that claims to be encrypted
};

void PrintTo(const OtherCase& row, std::ostream* out) { *out << row.what; }

std::string FromZip(const std::string& command) {
  fs::create_directory("made");
  WriteFile("made/a.txt", kKeep);
  EXPECT_EQ(0, Shell("cd made && " + command));
  std::string zip = ReadFile("made/a.zip");
  fs::remove_all("made");
  return zip;
}

std::vector<OtherCase> OtherCases() {
  return {
      // Each local-header field that can disagree with the central one.
      {"the method, stored locally and deflated centrally",
       [] {
         return OtherArchive({Kept([](OtherEntry* e) {
           e->central.method = 8;
           e->central.version_needed = 20;
         })});
       },
       ""},
      {"the method, stored locally and shrunk centrally",
       [] {
         return OtherArchive(
             {Kept([](OtherEntry* e) { e->central.method = 1; })});
       },
       ""},
      {"the version needed",
       [] {
         return OtherArchive(
             {Kept([](OtherEntry* e) { e->local.version_needed = 45; })});
       },
       ""},
      {"flag bit 1 locally",
       [] {
         return OtherArchive({Kept([](OtherEntry* e) { e->local.flags = 2; })});
       },
       ""},
      {"flag bit 1 centrally",
       [] {
         return OtherArchive(
             {Kept([](OtherEntry* e) { e->central.flags = 2; })});
       },
       ""},
      {"the UTF-8 flag locally",
       [] {
         return OtherArchive(
             {Kept([](OtherEntry* e) { e->local.flags = 0x802; })});
       },
       ""},
      {"the UTF-8 flag centrally",
       [] {
         return OtherArchive(
             {Kept([](OtherEntry* e) { e->central.flags = 0x800; })});
       },
       ""},
      {"the encrypted flag locally",
       [] {
         return OtherArchive({Kept([](OtherEntry* e) { e->local.flags = 1; })});
       },
       "", 0, false},
      {"the CRC of an encrypted entry",
       [] {
         return OtherArchive({Kept([](OtherEntry* e) {
           e->local.flags = 1;
           e->central.flags = 1;
           e->local.crc = 0;
         })});
       },
       "", 0, false},
      {"flag bit 3 of an encrypted entry, locally",
       [] {
         return OtherArchive({Kept([](OtherEntry* e) {
           e->local.flags = 9;
           e->central.flags = 1;
           e->descriptor = 16;
         })});
       },
       "", 0, false},
      {"the sizes of an encrypted entry with a data descriptor",
       [] {
         return OtherArchive({Kept([](OtherEntry* e) {
           e->local.flags = 9;
           e->central.flags = 9;
           e->local.compressed_size = 0;
           e->local.uncompressed_size = 0;
           e->descriptor = 16;
         })});
       },
       "", 0, false},
      {"the time",
       [] {
         return OtherArchive({Kept([](OtherEntry* e) {
           e->local.time = zip_test::DosTime(8, 30, 10);
         })});
       },
       ""},
      {"the date",
       [] {
         return OtherArchive({Kept([](OtherEntry* e) {
           e->local.date = zip_test::DosDate(2001, 2, 3);
         })});
       },
       ""},
      {"the CRC",
       [] {
         return OtherArchive({Kept([](OtherEntry* e) { e->local.crc = 0; })});
       },
       ""},
      {"the compressed size",
       [] {
         return OtherArchive(
             {Kept([](OtherEntry* e) { e->local.compressed_size = 3; })});
       },
       ""},
      {"the uncompressed size",
       [] {
         return OtherArchive(
             {Kept([](OtherEntry* e) { e->local.uncompressed_size = 7; })});
       },
       ""},
      {"an extra field locally",
       [] {
         return OtherArchive(
             {Kept([](OtherEntry* e) { e->local.extra = kOtherExtra; })});
       },
       ""},
      {"an extra field centrally",
       [] {
         return OtherArchive(
             {Kept([](OtherEntry* e) { e->central.extra = kOtherExtra; })});
       },
       ""},
      {"flag bit 3 centrally, without a data descriptor",
       [] {
         return OtherArchive(
             {Kept([](OtherEntry* e) { e->central.flags = 8; })});
       },
       ""},
      {"flag bit 3 locally, with a data descriptor",
       [] {
         return OtherArchive({Kept([](OtherEntry* e) {
           e->local.flags = 8;
           e->descriptor = 16;
         })});
       },
       ""},
      {"a data descriptor flagged in both headers",
       [] {
         return OtherArchive({Kept([](OtherEntry* e) {
           e->local = HeaderFields();
           e->local.flags = 8;
           e->central.flags = 8;
           e->descriptor = 16;
         })});
       },
       ""},
      // Bytes after the end record, which zip finds within the last 128 KiB.
      {"bytes after the end record",
       [] { return OtherArchive({Kept()}, "", "xyz"); }, ""},
      {"bytes after the comment",
       [] {
         return OtherArchive({Kept()}, "a comment", std::string(100, '\0'));
       },
       ""},
      {"more than 64 KiB after the end record",
       [] { return OtherArchive({Kept()}, "", std::string(70000, 'a')); }, ""},
      {"a comment length shorter than the bytes after the record",
       [] {
         std::string zip = OtherArchive({Kept()}, "hello");
         zip_test::Put16(&zip, zip.size() - 7, 2);
         return zip;
       },
       ""},
      // zip64 records and fields whose values fit 32 bits.
      {"zip64 end records of the plain values",
       [] { return OtherArchive({Kept()}, "", "", true); }, ""},
      {"zip64 end records, the end record all ones",
       [] { return OtherArchive({Kept()}, "", "", true, true); }, ""},
      {"a central zip64 extra field for sizes given as all ones",
       [] {
         return OtherArchive({Kept([](OtherEntry* e) {
           e->central.compressed_size = 0xFFFFFFFF;
           e->central.uncompressed_size = 0xFFFFFFFF;
           e->central.extra = Zip64Extra({kKeep.size(), kKeep.size()});
         })});
       },
       ""},
      {"a streamed entry: zip64 local sizes and a 24-byte data descriptor",
       [] {
         return OtherArchive({Kept([](OtherEntry* e) {
           e->local = HeaderFields();
           e->local.version_needed = 45;
           e->local.flags = 8;
           e->local.compressed_size = 0xFFFFFFFF;
           e->local.uncompressed_size = 0xFFFFFFFF;
           e->local.extra = Zip64Extra({0, 0});
           e->central.version_needed = 45;
           e->central.flags = 8;
           e->descriptor = 24;
         })});
       },
       ""},
      // A zip64 local header gives its descriptor 8-byte sizes; some
      // writers leave them 4-byte, and zip does not look.
      {"a zip64 local header, a descriptor of 4-byte sizes",
       [] {
         return OtherArchive({Kept([](OtherEntry* e) {
                                e->local.version_needed = 45;
                                e->local.flags = e->central.flags = 8;
                                e->local.crc = 0;
                                e->local.compressed_size = 0;
                                e->local.uncompressed_size = 0;
                                e->local.extra = Zip64Extra({0, 0});
                                e->descriptor = 16;
                              }),
                              Second()});
       },
       ""},
      {"an archive of zip -fz",
       [] { return FromZip("zip -q -fz a.zip a.txt"); }, ""},
      // The entry a file replaces, its local header disagreeing: zip warns
      // of it in the middle of its updating line.
      {"the version of the entry replaced",
       [] {
         return OtherArchive({Kept([](OtherEntry* e) {
           e->name = kScriptFile;
           e->local.version_needed = 20;
         })});
       },
       ""},
      {"the CRC of the entry replaced, a data descriptor flagged in both",
       [] {
         return OtherArchive({Kept(), Kept([](OtherEntry* e) {
                                e->name = kScriptFile;
                                e->local.flags = 8;
                                e->central.flags = 8;
                                e->local.crc = 0;
                                e->descriptor = 16;
                              })});
       },
       ""},
      {"the flags and CRC of the entry replaced and of a kept one",
       [] {
         const auto differing = [](OtherEntry* e) {
           e->local.flags = 2;
           e->local.crc = 1;
         };
         return OtherArchive({Kept(differing), MapsEntry(differing), Second()});
       },
       ""},
      {"the version of a kept entry named in UTF-8",
       [] {
         return OtherArchive({Kept([](OtherEntry* e) {
           e->name = "caf\xC3\xA9 \xE6\x97\xA5\xF0\x9F\x98\x80.txt";
           e->local.flags = e->central.flags = 0x800;
           e->local.version_needed = 20;
         })});
       },
       ""},
      // A name listed more than once: zip replaces the one its search
      // finds (here the second of two, the first of three), keeps the others.
      {"maps/ listed twice",
       [] {
         return OtherArchive({MapsEntry(), Second(), MapsEntry()});
       },
       ""},
      {"maps/ listed three times",
       [] {
         return OtherArchive({Second(), MapsEntry(), MapsEntry(), MapsEntry()});
       },
       ""},
      // zip compares names as C strings: this one is the script's.
      {"the script under a name that goes on past a NUL",
       [] {
         return OtherArchive({Second(), Kept([](OtherEntry* e) {
                                e->name = kScriptFile + std::string("\0old", 4);
                              })});
       },
       ""},

      // The end record's counts: zip reads the count of all entries alone.
      {"fewer entries counted on this disk than in all",
       [] {
         return zip_test::WithEndCounts(OtherArchive({Kept(), Second()}), 1, 2);
       },
       ""},
      {"more entries counted on this disk than in all",
       [] { return zip_test::WithEndCounts(OtherArchive({Kept()}), 2, 1); },
       ""},
      // What zip refuses, and the archive without zip with it.
      {"an entry without a name",
       [] { return OtherArchive({Kept([](OtherEntry* e) { e->name = ""; })}); },
       "entry #1 of the central directory has no name", 3},
      {"a second entry without a name",
       [] {
         return OtherArchive(
             {Kept(), Kept([](OtherEntry* e) { e->name = ""; })});
       },
       "entry #2 of the central directory has no name", 3},
      {"an end record's signature in the last bytes",
       [] {
         return OtherArchive({Kept()}, "", std::string("PK\5\6\0\0\0\0\0", 9));
       },
       "no end of central directory record at the end", 2},
      {"more than 128 KiB after the end record",
       [] { return OtherArchive({Kept()}, "", std::string(131051, 'a')); },
       "no end of central directory record at the end", 3},
      // zip takes the last end record signature, even in a comment.
      {"an end record's signature in the comment",
       [] { return OtherArchive({Kept()}, "PK\5\6 not a record"); },
       "no end of central directory record at the end", 2},
      {"an end record in the comment",
       [] {
         const std::string zip = OtherArchive({Kept()});
         std::string record = zip.substr(zip.size() - 22);
         zip_test::Put32(&record, 16, 0);
         return OtherArchive({Kept()}, record);
       },
       "the central directory lists fewer entries than it says", 3},
      // Bytes between the directory and the end record, where zip goes on
      // looking for records.
      {"bytes between the directory and the end record",
       [] {
         return zip_test::WithGapBeforeEnd(OtherArchive({Kept()}),
                                           "some bytes PK00 here");
       },
       ""},
      {"an end record's signature after the directory",
       [] {
         return zip_test::WithGapBeforeEnd(
             OtherArchive({Kept()}),
             std::string("PK\5\6", 4) + std::string(24, '\0'));
       },
       ""},
      {"a local header's signature after the directory",
       [] {
         return zip_test::WithGapBeforeEnd(
             OtherArchive({Kept()}),
             std::string("PK\3\4", 4) + std::string(24, '\0'));
       },
       "an unexpected signature lies after the central directory, at byte "
       "103",
       3},
      {"a central header's signature after the directory",
       [] {
         return zip_test::WithGapBeforeEnd(
             OtherArchive({Kept()}),
             std::string("PK\1\2", 4) + std::string(42, '\0'));
       },
       "an unexpected signature lies after the central directory, at byte "
       "103",
       3},
      {"more entries counted in all than listed",
       [] { return zip_test::WithEndCounts(OtherArchive({Kept()}), 1, 2); },
       "the central directory lists fewer entries than it says", 3},
      {"fewer entries counted in all than listed",
       [] {
         return zip_test::WithEndCounts(OtherArchive({Kept(), Second()}), 2, 1);
       },
       "the central directory holds more than its entries", 3},
  };
}

std::string OtherCaseName(const ::testing::TestParamInfo<OtherCase>& info) {
  std::string name;
  for (const char c : info.param.what) {
    if (std::isalnum(static_cast<unsigned char>(c)) != 0) {
      name += c;
    } else if (!name.empty() && name.back() != '_') {
      name += '_';
    }
  }
  return name;
}

class FromAnotherProgram : public ::testing::TestWithParam<OtherCase> {};

}  // namespace

// The archive is laid out in `ours` and copied to `zips`; PackWithoutZip
// runs in `ours`, /usr/bin/zip -r in `zips`. Where zip updates it, the
// entries it kept are the packer's byte for byte (local header, data,
// central header), both end records alike, and each reader reads the
// packer's archive as it reads zip's; where zip refuses it, so does the
// packer, in its own words, and both leave it as it was.
TEST_P(FromAnotherProgram, KeepsWhatZipKeepsAndRefusesWhatZipRefuses) {
  const std::string missing = MissingTools({"zip", "unzip"});
  if (!missing.empty()) {
    GTEST_SKIP() << "needs " << missing;
  }
  const OtherCase& row = GetParam();
  ScratchDirectory scratch;
  const fs::path ours = scratch.path() / "ours";
  const fs::path zips = scratch.path() / "zips";
  fs::create_directory(ours);
  fs::current_path(ours);
  const std::string before = row.archive();
  WriteFile(kArchiveName, before);
  StageScript(kScript);
  fs::current_path(scratch.path());
  ASSERT_EQ(0, Shell("/bin/cp -a ours zips"));
  const std::map<std::string, int> read_before =
      row.readers ? ReaderStatuses(ours / kArchiveName)
                  : std::map<std::string, int>();

  fs::current_path(ours);
  std::vector<std::string> notes;
  std::string why;
  std::ostringstream printed;
  const bool packed =
      PackWithoutZip(StagedScript(), printed, &notes, nullptr, &why);
  fs::current_path(scratch.path());
  const int zip_status = Shell("cd zips && /usr/bin/zip -r ./" + kArchiveName +
                               " ./maps "
                               ">../zip-out.txt 2>&1 </dev/null");
  EXPECT_EQ(row.zip_status, zip_status) << ReadFile("zip-out.txt");
  if (!row.refusal.empty()) {
    EXPECT_FALSE(packed);
    EXPECT_EQ("the existing " + kArchiveName +
                  " cannot be read as a zip archive: " + row.refusal,
              why);
    EXPECT_EQ(before, ReadFile(ours / kArchiveName));
    EXPECT_EQ(before, ReadFile(zips / kArchiveName));
    return;
  }
  ASSERT_TRUE(packed) << why;
  // zip's lines, its warnings among them, where zip prints them.
  EXPECT_EQ(ReadFile("zip-out.txt"), printed.str());
  const std::string mine = ReadFile(ours / kArchiveName);
  const std::string theirs = ReadFile(zips / kArchiveName);
  EXPECT_EQ(KeptBytes(theirs), KeptBytes(mine));
  EXPECT_EQ(kScript, EntryOf(mine, kScriptFile));
  if (row.readers) {
    const std::map<std::string, int> read_ours =
        ReaderStatuses(ours / kArchiveName);
    EXPECT_EQ(ReaderStatuses(zips / kArchiveName), read_ours);
    for (const auto& [reader, status] : read_before) {
      if (status == 0) {
        EXPECT_EQ(0, read_ours.at(reader)) << reader;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(PackWithoutZip, FromAnotherProgram,
                         ::testing::ValuesIn(OtherCases()), OtherCaseName);

// An entry named "-", as zip names what it reads from standard input: zip
// writes its local header again in zip64 form (version 45, sizes all ones,
// a zip64 extra field) while its central header keeps the sizes, which
// readers that check the one against the other refuse. The packer writes it
// as any other entry, as it was.
TEST(PackWithoutZip, WritesAnEntryNamedDashAsAnyOther) {
  const std::string missing = MissingTools({"zip", "unzip"});
  if (!missing.empty()) {
    GTEST_SKIP() << "needs " << missing;
  }
  ScratchDirectory scratch;
  const std::string before =
      OtherArchive({Kept([](OtherEntry* e) { e->name = "-"; }), Second()});
  WriteFile(kArchiveName, before);
  StageScript(kScript);
  fs::create_directory("zips");
  ASSERT_EQ(0, Shell("/bin/cp -a maps " + kArchiveName + " zips/"));
  std::vector<std::string> notes;
  std::string why;
  std::ostringstream printed;
  ASSERT_TRUE(PackWithoutZip(StagedScript(), printed, &notes, nullptr, &why))
      << why;
  ASSERT_EQ(0,
            Shell("cd zips && /usr/bin/zip -qr ./" + kArchiveName + " ./maps"));
  zip_test::Decoded ours;
  zip_test::Decoded zips;
  ASSERT_TRUE(DecodeByHand(ReadFile(kArchiveName), &ours));
  ASSERT_TRUE(DecodeByHand(ReadFile("zips/" + kArchiveName), &zips));
  ASSERT_EQ("-", zips.central[0].name);
  EXPECT_EQ(0xFFFFFFFFu, zips.local[0].compressed_size);
  EXPECT_EQ(45u, zips.local[0].version_needed);
  ASSERT_EQ("-", ours.central[0].name);
  EXPECT_EQ(10u, ours.local[0].version_needed);
  EXPECT_EQ(ours.central[0].compressed_size, ours.local[0].compressed_size);
  EXPECT_EQ(ours.central[0].uncompressed_size, ours.local[0].uncompressed_size);
  EXPECT_EQ(before.substr(0, ours.local[1].offset),
            ReadFile(kArchiveName).substr(0, ours.local[1].offset));
  ExpectZipReadersAccept(scratch.path() / kArchiveName);
}

// An archive that lists the script twice: zip replaces one and keeps the
// other, so readers that take the last entry of a name may load the old
// script; the packer refuses it and leaves it as it was.
TEST(PackWithoutZip, RefusesAnArchiveWhereAnOldScriptWouldStay) {
  const std::string missing = MissingTools({"zip"});
  if (!missing.empty()) {
    GTEST_SKIP() << "needs " << missing;
  }
  ScratchDirectory scratch;
  const auto old_script = [](OtherEntry* e) { e->name = kScriptFile; };
  const std::string before =
      OtherArchive({Kept(old_script), Second(), Kept(old_script)});
  WriteFile(kArchiveName, before);
  StageScript(kScript);
  std::vector<std::string> notes;
  std::string why;
  std::ostringstream printed;
  EXPECT_FALSE(PackWithoutZip(StagedScript(), printed, &notes, nullptr, &why));
  EXPECT_EQ("the existing " + kArchiveName + " holds " + kScriptFile +
                " more than once, "
                "and updated it would hold an old script beside the new one",
            why);
  EXPECT_EQ("", printed.str());
  EXPECT_EQ(before, ReadFile(kArchiveName));
  ASSERT_TRUE(fs::exists(kScriptFile));
  // What zip makes of it.
  ASSERT_EQ(0, Shell("/usr/bin/zip -qr ./" + kArchiveName + " ./maps"));
  zip_test::Decoded d;
  ASSERT_TRUE(DecodeByHand(ReadFile(kArchiveName), &d));
  std::vector<std::string> scripts;
  for (std::size_t i = 0; i < d.central.size(); ++i) {
    if (d.central[i].name == kScriptFile) {
      scripts.push_back(d.central[i].crc == zip_test::Crc32(kScript) ? "new"
                                                                     : "old");
    }
  }
  // zip finds the second by its search among the names sorted.
  EXPECT_EQ((std::vector<std::string>{"old", "new"}), scripts);
}

// An encrypted entry flagged as named in UTF-8, past ASCII, as 7-Zip writes
// one. zip writes its local name as it shows it (caf#U00e9, cut to the
// name's length), which Python's zipfile refuses; the packer keeps the
// local header as it was, and every reader still reads the entry.
TEST(PackWithoutZip, KeepsTheLocalNameOfAnEncryptedUtf8Entry) {
  const std::string missing = MissingTools({"7z", "python3"});
  if (!missing.empty()) {
    GTEST_SKIP() << "needs " << missing;
  }
  ScratchDirectory scratch;
  fs::create_directory("made");
  WriteFile("made/caf\xC3\xA9.txt", kKeep);
  ASSERT_EQ(0, Shell("cd made && 7z a -tzip -mcu=on -ppw ../a.zip . "
                     ">/dev/null"));
  const std::string before = ReadFile("a.zip");
  WriteFile(kArchiveName, before);
  StageScript(kScript);
  std::vector<std::string> notes;
  std::string why;
  std::ostringstream printed;
  ASSERT_TRUE(PackWithoutZip(StagedScript(), printed, &notes, nullptr, &why))
      << why;
  const std::string after = ReadFile(kArchiveName);
  EXPECT_NE(std::string::npos, after.find("caf\xC3\xA9.txt"));
  EXPECT_EQ(std::string::npos, after.find("caf#U00e9"));
  EXPECT_EQ(0, Shell("python3 -c \"import zipfile; "
                     "z = zipfile.ZipFile('" +
                     kArchiveName +
                     "'); "
                     "z.setpassword(b'pw'); "
                     "assert z.read('caf\xC3\xA9.txt') == b'kept entry\\n'\""));
}

// 65,533 entries, maps/ and the script: 65,535, which zip writes as a plain
// archive, its end record counting 0xFFFF, without zip64 records. So does
// the packer, the same bytes but for the new entries' times.
TEST(PackWithoutZip, Writes65535EntriesAsZipDoes) {
  const std::string missing = MissingTools({"zip", "unzip"});
  if (!missing.empty()) {
    GTEST_SKIP() << "needs " << missing;
  }
  ScratchDirectory scratch;
  const fs::path ours = scratch.path() / "ours";
  const fs::path zips = scratch.path() / "zips";
  fs::create_directory(ours);
  fs::current_path(ours);
  const std::string before = zip_test::HandArchiveOfMany(65533);
  WriteFile(kArchiveName, before);
  StageScript(kScript);
  fs::current_path(scratch.path());
  ASSERT_EQ(0, Shell("/bin/cp -a ours zips"));
  fs::current_path(ours);
  std::vector<std::string> notes;
  std::string why;
  std::ostringstream printed;
  const bool packed =
      PackWithoutZip(StagedScript(), printed, &notes, nullptr, &why);
  fs::current_path(scratch.path());
  ASSERT_TRUE(packed) << why;
  ASSERT_EQ(0,
            Shell("cd zips && /usr/bin/zip -qr ./" + kArchiveName + " ./maps"));
  const std::string mine = ReadFile(ours / kArchiveName);
  const std::string theirs = ReadFile(zips / kArchiveName);
  zip_test::Decoded d;
  ASSERT_TRUE(DecodeByHand(mine, &d));
  EXPECT_EQ(65535u, d.central.size());
  // The kept entries, then the end record (counts, directory size and
  // offset), as zip wrote them.
  const std::size_t kept_end = d.local[65533].offset;
  EXPECT_EQ(theirs.substr(0, kept_end), mine.substr(0, kept_end));
  ASSERT_GE(mine.size(), 22u);
  ASSERT_GE(theirs.size(), 22u);
  EXPECT_EQ(theirs.substr(theirs.size() - 22), mine.substr(mine.size() - 22));
  EXPECT_EQ(std::string("\xFF\xFF\xFF\xFF", 4),
            mine.substr(mine.size() - 14, 4));
  for (const std::string* zip : {&mine, &theirs}) {
    EXPECT_EQ(std::string::npos, zip->find("PK\6\6"));
    EXPECT_EQ(std::string::npos, zip->find("PK\6\7"));
  }
  EXPECT_EQ(kScript, EntryOf(mine, kScriptFile));
  EXPECT_EQ(ReaderStatuses(zips / kArchiveName),
            ReaderStatuses(ours / kArchiveName));
}
#endif

#ifdef _WIN32
// ReplaceFileW stopping half way and MoveFileExW never putting the new
// archive in place (stand-ins for both, as Wine cannot fail so): the new
// archive, the only copy of the old one's other entries now, is kept under
// the name the reason gives, and the script stays in maps.
TEST(PackWithoutZip, KeepsTheNewArchiveWhereAReplacementStopsHalfWay) {
  ScratchDirectory scratch;
  StageScript("old script");
  WriteFile(fs::path("maps") / "keep.txt", "kept");
  std::vector<std::string> notes;
  std::string why;
  ASSERT_TRUE(PackWithoutZip(StagedScript(), std::cout, &notes, nullptr, &why))
      << why;
  fs::remove(fs::path("maps") / "keep.txt");
  StageScript("new script");
  SetPlacementCalls(
      [](const fs::path& /*from*/, const fs::path& to) -> unsigned long {
        return DeleteFileW(to.c_str()) != 0 ? 1176 : GetLastError();
      },
      [](const fs::path& /*from*/, const fs::path& /*to*/) -> unsigned long {
        return 32;  // ERROR_SHARING_VIOLATION: a scanner holds the new one
      });
  const bool packed =
      PackWithoutZip(StagedScript(), std::cout, &notes, nullptr, &why);
  SetPlacementCalls(nullptr, nullptr);
  EXPECT_FALSE(packed);
  std::string kept;
  for (const auto& entry : fs::directory_iterator(".")) {
    if (entry.path().filename().string() != "maps") {
      kept = entry.path().filename().string();
    }
  }
  ASSERT_NE("", kept);
  EXPECT_NE(std::string::npos,
            why.find("; the old " + kArchiveName +
                     " is gone and the new one is kept "
                     "as " +
                     kept + ": rename it to " + kArchiveName))
      << why;
  const std::string archive = ReadFile(kept);
  EXPECT_EQ("new script", EntryOf(archive, kScriptFile));
  EXPECT_EQ("kept", EntryOf(archive, "maps/keep.txt"));
  EXPECT_EQ("new script", ReadFile(fs::path("maps") / "_loadout.gsc"));
  fs::permissions(kept, fs::perms::owner_write, fs::perm_options::add);
}
#endif
