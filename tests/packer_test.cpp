// Tests of the archive without zip on real files: trees and archives made on
// disk, packed by PackWithoutZip and, side by side on an identical copy, by
// Info-ZIP zip itself; and the ways an existing sc_loadout.pk3 can or cannot
// be looked at. The archives are judged by the zip readers at hand (unzip,
// zip -T, python's zipfile) and by their raw records, read by a short python
// script of the test's own.
#include "packer.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

#ifndef _WIN32
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

#ifndef _WIN32
namespace {

bool ToolsPresent() {
  for (const char* tool :
       {"/usr/bin/zip", "/usr/bin/unzip", "/usr/bin/python3", "/bin/cp"}) {
    if (access(tool, X_OK) != 0) {
      return false;
    }
  }
  return true;
}

// One line per central directory entry, in the archive's order, tab
// separated: the name in hex, version made by, version needed, flags,
// method, MS-DOS date and time, external attributes, the central extra
// field's ids; then what the local header says: version needed, flags,
// extra field ids, and whether its CRC and sizes are the central ones; last
// the modification time of the central extended timestamp.
// Then one line "prefix N": the bytes before the first local header.
const char kDescribe[] = R"(import struct, sys
data = open(sys.argv[1], 'rb').read()
end = data.rfind(b'PK\5\6')
count, size, offset = struct.unpack('<HII', data[end + 10:end + 20])
def ids(extra):
    found, at = [], 0
    while at + 4 <= len(extra):
        kind, length = struct.unpack('<HH', extra[at:at + 4])
        found.append('%04x' % kind)
        at += 4 + length
    return ','.join(found) or '-'
def unix_time(extra):
    at = 0
    while at + 4 <= len(extra):
        kind, length = struct.unpack('<HH', extra[at:at + 4])
        if kind == 0x5455 and length >= 5:
            return str(struct.unpack('<i', extra[at + 5:at + 9])[0])
        at += 4 + length
    return '-'
at, first = offset, offset
for _ in range(count):
    (sig, made, need, flags, method, time, date, crc, csize, usize, nlen, elen,
     clen, disk, internal, external, local) = struct.unpack(
         '<IHHHHHHIIIHHHHHII', data[at:at + 46])
    name = data[at + 46:at + 46 + nlen]
    extra = data[at + 46 + nlen:at + 46 + nlen + elen]
    at += 46 + nlen + elen + clen
    first = min(first, local)
    (lsig, lneed, lflags, lmethod, ltime, ldate, lcrc, lcsize, lusize, lnlen,
     lelen) = struct.unpack('<IHHHHHIIIHH', data[local:local + 30])
    lextra = data[local + 30 + lnlen:local + 30 + lnlen + lelen]
    same = (lsig == 0x04034b50 and (lcrc, lcsize, lusize) == (crc, csize, usize)
            and data[local + 30:local + 30 + lnlen] == name)
    print('\t'.join([name.hex(), '%x' % made, str(need), '%x' % flags,
                     str(method), '%04x %04x' % (date, time), '%08x' % external,
                     ids(extra), str(lneed), '%x' % lflags, ids(lextra),
                     'local-agrees' if same else 'local-differs',
                     unix_time(extra)]))
print('prefix', first)
)";

// An archive's entries as kDescribe sees them.
struct Entry {
  std::string name;  // the raw bytes
  std::vector<std::string> fields;
};

struct Description {
  std::vector<Entry> entries;
  std::string prefix;
};

std::string FromHex(const std::string& hex) {
  std::string bytes;
  for (std::size_t at = 0; at + 1 < hex.size(); at += 2) {
    bytes += static_cast<char>(std::stoi(hex.substr(at, 2), nullptr, 16));
  }
  return bytes;
}

Description Describe(const fs::path& archive, const fs::path& scratch) {
  WriteFile(scratch / "describe.py", kDescribe);
  const fs::path listing = scratch / "description.txt";
  EXPECT_EQ(0, Shell("/usr/bin/python3 " + ShellPath(scratch / "describe.py") +
                     " " + ShellPath(archive) + " >" + ShellPath(listing)))
      << archive;
  Description description;
  std::istringstream lines(ReadFile(listing));
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("prefix ", 0) == 0) {
      description.prefix = line.substr(7);
      continue;
    }
    Entry entry;
    std::istringstream fields(line);
    std::string field;
    while (std::getline(fields, field, '\t')) {
      entry.fields.push_back(field);
    }
    entry.name = FromHex(entry.fields.at(0));
    description.entries.push_back(entry);
  }
  return description;
}

// Field indices of a kDescribe line.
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

// Whether `name` holds bytes above 0x7F and all of them form UTF-8.
bool NonAsciiUtf8(const std::string& name) {
  bool non_ascii = false;
  for (std::size_t at = 0; at < name.size();) {
    const auto lead = static_cast<unsigned char>(name[at]);
    std::size_t length = 0;
    if (lead < 0x80) {
      length = 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
    } else {
      return false;
    }
    if (at + length > name.size()) {
      return false;
    }
    for (std::size_t i = 1; i < length; ++i) {
      if ((static_cast<unsigned char>(name[at + i]) & 0xC0) != 0x80) {
        return false;
      }
    }
    non_ascii = non_ascii || length > 1;
    at += length;
  }
  return non_ascii;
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

// Sets a file's access and modification time to `seconds` since 1970.
void SetTime(const fs::path& path, std::int64_t seconds) {
  struct timespec times[2] = {};
  times[0].tv_sec = static_cast<time_t>(seconds);
  times[1].tv_sec = static_cast<time_t>(seconds);
  ASSERT_EQ(0, utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW))
      << path << ": " << std::strerror(errno);
}

// Bytes that do not deflate, the same every time for the same seed.
std::string RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937 engine(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) {
    c = static_cast<char>(engine() & 0xFF);
  }
  return bytes;
}

// Text that deflates well.
std::string Text(std::size_t lines) {
  std::string text;
  for (std::size_t i = 0; i < lines; ++i) {
    text +=
        "\tlevel.player giveWeapon(\"item" + std::to_string(i % 7) + "\");\n";
  }
  return text;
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

// The base of every tree: maps holding the staged script, which the packer
// checks the new archive for.
void StageScript() {
  fs::create_directories("maps");
  WriteFile("maps/_loadout.gsc", Text(60));
}

// Appends a little-endian field.
void Append(std::string* bytes, std::uint32_t value, int size) {
  for (int i = 0; i < size; ++i) {
    bytes->push_back(static_cast<char>(value >> (8 * i) & 0xFF));
  }
}

// An archive of one stored entry "keep.txt" whose local header has flag bit
// 3 with CRC and sizes zero, its data followed by a data descriptor (with
// signature), while its central header has no bit 3 and the real values.
std::string ArchiveWithDataDescriptor(const std::string& data) {
  const std::string name = "keep.txt";
  const auto crc = static_cast<std::uint32_t>(
      crc32(crc32(0L, nullptr, 0), reinterpret_cast<const Bytef*>(data.data()),
            static_cast<uInt>(data.size())));
  const auto size = static_cast<std::uint32_t>(data.size());
  std::string local;
  Append(&local, 0x04034b50, 4);
  Append(&local, 10, 2);    // version needed
  Append(&local, 8, 2);     // flags: bit 3
  Append(&local, 0, 2);     // stored
  Append(&local, 0, 2);     // time
  Append(&local, 0x21, 2);  // date: 1980-01-01
  Append(&local, 0, 4);     // CRC, in the descriptor
  Append(&local, 0, 4);     // compressed size, in the descriptor
  Append(&local, 0, 4);     // size, in the descriptor
  Append(&local, static_cast<std::uint32_t>(name.size()), 2);
  Append(&local, 0, 2);
  local += name + data;
  Append(&local, 0x08074b50, 4);
  Append(&local, crc, 4);
  Append(&local, size, 4);
  Append(&local, size, 4);
  std::string central;
  Append(&central, 0x02014b50, 4);
  Append(&central, 3 << 8 | 30, 2);
  Append(&central, 10, 2);
  Append(&central, 0, 2);  // flags: no bit 3
  Append(&central, 0, 2);
  Append(&central, 0, 2);
  Append(&central, 0x21, 2);
  Append(&central, crc, 4);
  Append(&central, size, 4);
  Append(&central, size, 4);
  Append(&central, static_cast<std::uint32_t>(name.size()), 2);
  Append(&central, 0, 2);
  Append(&central, 0, 2);
  Append(&central, 0, 2);
  Append(&central, 0, 2);
  Append(&central, 0100644U << 16, 4);
  Append(&central, 0, 4);
  central += name;
  std::string end;
  Append(&end, 0x06054b50, 4);
  Append(&end, 0, 4);
  Append(&end, 1, 2);
  Append(&end, 1, 2);
  Append(&end, static_cast<std::uint32_t>(central.size()), 4);
  Append(&end, static_cast<std::uint32_t>(local.size()), 4);
  Append(&end, 0, 2);
  return local + central + end;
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

// Each row lays out a tree (and maybe an archive) in `ours`, which is copied
// with cp -a to `zips`; PackWithoutZip runs in `ours`, /usr/bin/zip -r in
// `zips`. Both archives must pass every reader, give back every file, and
// agree entry by entry: flags, versions, attributes, times, extra fields.
TEST(PackWithoutZip, MakesWhatZipMakesOfTheSameTreeAndArchive) {
#ifdef _WIN32
  GTEST_SKIP() << "compared with Info-ZIP zip and unzip on POSIX only";
#else
  if (!ToolsPresent()) {
    GTEST_SKIP() << "needs /usr/bin/zip, /usr/bin/unzip, /usr/bin/python3";
  }
  const std::string keep = "kept entry\n";
  // Where the packer means to differ from zip for one entry: zip's line and
  // record fields, and the packer's.
  struct Difference {
    std::string name;
    std::string zip_line;
    std::string line;
    std::map<Field, std::string> fields;
  };
  struct Row {
    std::string what;
    std::function<void()> arrange;  // in `ours`, the current directory
    // More checks once both have run, given `ours` and `zips`.
    std::function<void(const fs::path&, const fs::path&)> check;
    std::vector<Difference> differences;
  };
  const Row rows[] = {
      {"a new archive of a tree",
       [] {
         StageScript();
         fs::create_directories("maps/sub/deeper");
         WriteFile("maps/sub/deeper/deep.txt", Text(200));
         WriteFile("maps/.hidden", "dot file\n");
       },
       nullptr,
       {}},
      {"an existing archive, one entry replaced in its place",
       [] {
         StageScript();
         ZipFiles("sc_loadout.pk3", {{"before.txt", "before\n"},
                                     {"maps/_loadout.gsc", "stale script\n"},
                                     {"after.txt", Text(30)}});
         StageScript();
       },
       [](const fs::path& ours, const fs::path&) {
         EXPECT_EQ("before\n", ReadFile(ours / "unpacked/before.txt"));
         EXPECT_EQ(Text(30), ReadFile(ours / "unpacked/after.txt"));
       },
       {}},
      {"a symlinked archive",
       [] {
         StageScript();
         fs::create_directory("store");
         ZipFiles("store/game.pk3", {{"earlier.txt", "earlier\n"}});
         fs::create_symlink("store/game.pk3", "sc_loadout.pk3");
       },
       [](const fs::path& ours, const fs::path& zips) {
         for (const fs::path& side : {ours, zips}) {
           SCOPED_TRACE(side.filename().string());
           EXPECT_TRUE(fs::is_symlink(side / "sc_loadout.pk3"));
           EXPECT_EQ(fs::path("store/game.pk3"),
                     fs::read_symlink(side / "sc_loadout.pk3"));
           EXPECT_EQ("game.pk3", Listing(side / "store"));
         }
         EXPECT_EQ(Text(60), ReadFile(ours / "unpacked/maps/_loadout.gsc"));
         EXPECT_EQ("earlier\n", ReadFile(ours / "unpacked/earlier.txt"));
       },
       {}},
      {"a hard-linked archive",
       [] {
         StageScript();
         fs::create_directory("store");
         ZipFiles("store/game.pk3", {{"earlier.txt", "earlier\n"}});
         fs::create_hard_link("store/game.pk3", "sc_loadout.pk3");
         fs::create_hard_link("store/game.pk3", "backup.pk3");
       },
       [](const fs::path& ours, const fs::path& zips) {
         for (const fs::path& side : {ours, zips}) {
           SCOPED_TRACE(side.filename().string());
           EXPECT_EQ(3u, fs::hard_link_count(side / "sc_loadout.pk3"));
           EXPECT_TRUE(fs::equivalent(side / "sc_loadout.pk3",
                                      side / "store/game.pk3"));
           EXPECT_TRUE(
               fs::equivalent(side / "sc_loadout.pk3", side / "backup.pk3"));
           EXPECT_EQ("game.pk3", Listing(side / "store"));
         }
         const std::string updated = ReadFile(ours / "sc_loadout.pk3");
         EXPECT_EQ(updated, ReadFile(ours / "backup.pk3"));
         EXPECT_EQ(Text(60), EntryOf(updated, "maps/_loadout.gsc"));
         EXPECT_EQ("earlier\n", EntryOf(updated, "earlier.txt"));
       },
       {}},
      {"a prefixed archive, offsets adjusted by zip -A",
       [] {
         StageScript();
         ZipFiles("plain.zip", {{"earlier.txt", "earlier\n"}});
         WriteFile("sc_loadout.pk3", kPrefix + ReadFile("plain.zip"));
         fs::remove("plain.zip");
         ASSERT_EQ(0, Shell("/usr/bin/zip -qA sc_loadout.pk3"));
       },
       [](const fs::path& ours, const fs::path& zips) {
         for (const fs::path& side : {ours, zips}) {
           SCOPED_TRACE(side.filename().string());
           EXPECT_EQ(
               kPrefix,
               ReadFile(side / "sc_loadout.pk3").substr(0, kPrefix.size()));
         }
       },
       {}},
      {"a kept entry with a data descriptor the central header does not flag",
       [keep] {
         StageScript();
         WriteFile("sc_loadout.pk3", ArchiveWithDataDescriptor(keep));
       },
       [keep](const fs::path& ours, const fs::path&) {
         EXPECT_EQ(keep, ReadFile(ours / "unpacked/keep.txt"));
       },
       {}},
      {"a Latin-1 name",
       [] {
         StageScript();
         WriteFile("maps/caf\xe9.txt", "latin-1\n");
       },
       nullptr,
       {}},
      {"a UTF-8 name",
       [] {
         StageScript();
         WriteFile("maps/caf\xc3\xa9 \xd0\x98.txt", "utf-8\n");
       },
       nullptr,
       {}},
      {"an odd second",
       [] {
         StageScript();
         WriteFile("maps/odd.txt", "odd\n");
         SetTime("maps/odd.txt", 1577872801);  // 2020-01-01 10:00:01 UTC
       },
       nullptr,
       {}},
      {"a time before 1980",
       [] {
         StageScript();
         WriteFile("maps/old.txt", "old\n");
         SetTime("maps/old.txt", 170856000);  // 1975-06-01 12:00:00 UTC
       },
       nullptr,
       {}},
      {"a read-only file",
       [] {
         StageScript();
         WriteFile("maps/read-only.txt", "read only\n");
         fs::permissions("maps/read-only.txt", fs::perms::owner_read |
                                                   fs::perms::group_read |
                                                   fs::perms::others_read);
       },
       nullptr,
       {}},
      {"an incompressible file",
       [] {
         StageScript();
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
         StageScript();
         WriteFile("maps/random.bin", RandomBytes(300000, 369));
       },
       nullptr,
       {{"maps/random.bin",
         "  adding: maps/random.bin (deflated 0%)",
         "  adding: maps/random.bin (stored 0%)",
         {{kMethod, "0"}, {kNeeded, "10"}, {kLocalNeeded, "10"}}}}},
      {"an empty file",
       [] {
         StageScript();
         WriteFile("maps/empty.txt", "");
       },
       nullptr,
       {}},
      {"an empty directory",
       [] {
         StageScript();
         fs::create_directories("maps/empty/");
       },
       nullptr,
       {}},
      {"names with control characters, DEL and a byte past ASCII",
       [] {
         StageScript();
         WriteFile("maps/new\nline.txt", "newline\n");
         WriteFile("maps/esc\x1b\x01\x7f\x9b.txt", "control\n");
       },
       nullptr,
       {}},
      {"links to a directory outside maps and to one inside it",
       [] {
         StageScript();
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
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ScratchDirectory scratch;
    const fs::path ours = scratch.path() / "ours";
    const fs::path zips = scratch.path() / "zips";
    fs::create_directory(ours);
    fs::current_path(ours);
    row.arrange();
    fs::current_path(scratch.path());
    ASSERT_EQ(0, Shell("/bin/cp -a ours zips"));
    const bool had_archive = fs::exists(ours / "sc_loadout.pk3");
    const Description before =
        had_archive ? Describe(ours / "sc_loadout.pk3", scratch.path())
                    : Description();

    fs::current_path(ours);
    std::vector<std::string> notes;
    std::string why;
    std::ostringstream printed;
    const bool packed = PackWithoutZip(printed, &notes, &why);
    fs::current_path(scratch.path());
    ASSERT_TRUE(packed) << why;
    ASSERT_EQ(0, Shell("cd zips && /usr/bin/zip -r ./sc_loadout.pk3 ./maps "
                       ">../zip-out.txt"));
    // zip warns of a local header that disagrees with the central one
    // (bit 3, CRC), then writes it anew as the packer does silently.
    std::vector<std::string> zip_lines;
    for (const std::string& line :
         SortedLines(ReadFile(scratch.path() / "zip-out.txt"))) {
      if (line.rfind("\tzip warning: Local Entry ", 0) != 0) {
        zip_lines.push_back(line);
      }
    }
    for (const Difference& difference : row.differences) {
      std::replace(zip_lines.begin(), zip_lines.end(), difference.zip_line,
                   difference.line);
    }
    std::sort(zip_lines.begin(), zip_lines.end());
    EXPECT_EQ(zip_lines, SortedLines(printed.str()));

    // Every reader accepts both, and the files come back byte for byte.
    for (const fs::path& side : {ours, zips}) {
      SCOPED_TRACE(side.filename().string());
      const std::string archive = ShellPath(side / "sc_loadout.pk3");
      ExpectZipReadersAccept(side / "sc_loadout.pk3");
      ASSERT_EQ(0, Shell("/usr/bin/unzip -q " + archive + " -d " +
                         ShellPath(side / "unpacked")));
      for (const auto& item : fs::recursive_directory_iterator(side / "maps")) {
        if (!item.is_regular_file()) {
          continue;  // directories are compared by their times below
        }
        const std::string name =
            fs::relative(item.path(), side).generic_string();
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
    const Description mine = Describe(ours / "sc_loadout.pk3", scratch.path());
    const Description theirs =
        Describe(zips / "sc_loadout.pk3", scratch.path());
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
      if (NonAsciiUtf8(entry.name)) {
        // zip on Unix leaves bit 11 clear for names from the disk; the
        // packer says a UTF-8 name is UTF-8.
        expected[kFlags] = "800";
        expected[kLocalFlags] = "800";
      }
      for (const Difference& difference : row.differences) {
        if (difference.name == entry.name) {
          for (const auto& [field, value] : difference.fields) {
            expected.at(field) = value;
          }
        }
      }
      for (const Field field : {kMadeBy, kNeeded, kFlags, kMethod, kDosTime,
                                kExternal, kExtraIds, kLocalNeeded, kLocalFlags,
                                kLocalExtraIds, kLocalAgrees, kUnixTime}) {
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
      if (lstat((ours / name).c_str(), &status) == 0 &&
          S_ISREG(status.st_mode)) {
        EXPECT_EQ(static_cast<std::int64_t>(status.st_mtime), seconds);
      }
    }
    if (row.check) {
      row.check(ours, zips);
    }
  }
#endif
}

#ifndef _WIN32
namespace {

// PackWithoutZip in a child process, with the ids of nobody when `as_nobody`:
// its result, and `why` on the way back.
bool PackInChild(bool as_nobody, std::string* why) {
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) {
    *why = "pipe failed";
    return false;
  }
  const pid_t child = fork();
  if (child == 0) {
    close(pipe_ends[0]);
    if (as_nobody && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 ||
                      setuid(65534) != 0)) {
      _exit(3);
    }
    std::vector<std::string> notes;
    std::string reason;
    std::ostringstream ignored;
    const bool packed = PackWithoutZip(ignored, &notes, &reason);
    const ssize_t written = write(pipe_ends[1], reason.data(), reason.size());
    _exit(packed ? 0 : written >= 0 ? 1 : 2);
  }
  close(pipe_ends[1]);
  why->clear();
  char buffer[512];
  for (ssize_t got; (got = read(pipe_ends[0], buffer, sizeof buffer)) > 0;) {
    why->append(buffer, static_cast<std::size_t>(got));
  }
  close(pipe_ends[0]);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) <= 1)
      << "the child could not run as asked: " << status;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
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
      {"a link loop",
       [] { fs::create_symlink("sc_loadout.pk3", "sc_loadout.pk3"); }, ELOOP},
      {"a link through a regular file",
       [] {
         WriteFile("afile", "a file\n");
         fs::create_symlink("afile/x", "sc_loadout.pk3");
       },
       ENOTDIR},
      {"a link into a directory without search permission",
       [] {
         fs::create_directory("hidden");
         WriteFile("hidden/game.pk3", "the game's archive");
         fs::create_symlink("hidden/game.pk3", "sc_loadout.pk3");
       },
       EACCES},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ScratchDirectory scratch;
    StageScript();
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
    const bool packed = PackInChild(as_nobody, &why);
    std::error_code ignored;
    fs::permissions(hidden, fs::perms::owner_all, fs::perm_options::add,
                    ignored);
    if (row.error == 0) {
      EXPECT_TRUE(packed) << why;
      EXPECT_EQ("maps sc_loadout.pk3", Listing(scratch.path()));
      EXPECT_EQ(Text(60),
                EntryOf(ReadFile("sc_loadout.pk3"), "maps/_loadout.gsc"));
      continue;
    }
    EXPECT_FALSE(packed);
    EXPECT_EQ(
        std::string("cannot read sc_loadout.pk3: ") + std::strerror(row.error),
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
  StageScript();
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
  const bool packed = PackInChild(as_nobody, &why);
  fs::permissions("maps/locked", fs::perms::owner_all);
  EXPECT_FALSE(packed);
  EXPECT_EQ(std::string("cannot read maps/locked: ") + std::strerror(EACCES),
            why);
  EXPECT_EQ("maps", Listing(scratch.path()));
#endif
}
