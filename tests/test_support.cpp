// Scaffolding shared by the test binaries.
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "zip_test_reader.h"

#ifdef _WIN32
#include "wine_host.h"
#else
#include <sys/wait.h>
#endif

namespace fs = std::filesystem;

namespace {

// Resolved before any test changes directory: under Wine the Unix path of
// the source tree only names the file from the Z: drive ctest starts us on.
const fs::path kGoldenScript =
    fs::absolute(fs::path(TARVELIN_GOLDEN_DIR) / "loadout_369.gsc");

}  // namespace

ScratchDirectory::ScratchDirectory() : previous_(fs::current_path()) {
  static std::atomic<unsigned> counter{0};
  const auto stamp =
      std::chrono::steady_clock::now().time_since_epoch().count();
  for (;;) {
    path_ =
        fs::temp_directory_path() / ("tarvelin-test-" + std::to_string(stamp) +
                                     "-" + std::to_string(counter++));
    if (fs::create_directory(path_)) {
      break;
    }
  }
  fs::current_path(path_);
}

ScratchDirectory::~ScratchDirectory() {
  std::error_code ignored;
  fs::current_path(previous_, ignored);
  if (::testing::Test::HasFailure()) {
    std::cerr << "kept test directory " << path_.string() << '\n';
    return;
  }
  fs::remove_all(path_, ignored);
}

const std::string kBanner = "\tTarvelin 1.1\n\t  Created by: Quellmarr\n\n";
const std::string kMenu =
    "\tPrimary/Secondary\n\t[1] BAR\n\t[2] M1 Carbine\n\t[3] M1 Garand\n"
    "\t[4] Thompson\n\t[5] FG-42\n\t[6] Kar 98k\n\t[7] MP-40\n\n"
    "\tPistol Only!\n\t[8] Colt .45\n\t[9] Luger\n\n\t[0] Exit Program\n\n";
const std::string kNotMade = "tarvelin: sc_loadout.pk3 was not made: ";
const std::string kKept = "; the script is kept in maps/_loadout.gsc\n";

std::string ScriptFor369() {
  // An empty result would only show as a mismatch; say what is missing.
  if (!std::ifstream(kGoldenScript, std::ios_base::binary)) {
    ADD_FAILURE() << "tarvelin: reading the golden script "
                  << kGoldenScript.string() << ": cannot open it";
    return "";
  }
  std::string bytes = ReadFile(kGoldenScript);
  if (bytes.empty()) {
    ADD_FAILURE() << "tarvelin: reading the golden script "
                  << kGoldenScript.string() << ": it is empty";
  }
  return bytes;
}

std::string Listing(const fs::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  std::string listing;
  for (const std::string& name : names) {
    listing += (listing.empty() ? "" : " ") + name;
  }
  return listing;
}

std::string EntryOf(const std::string& archive, const std::string& name) {
  std::string bytes;
  std::string why;
  if (!zip_test::EntryNamed(archive, name, &bytes, &why)) {
    ADD_FAILURE() << "reading \"" << name << "\" from the archive: " << why;
    return "";
  }
  return bytes;
}

int Shell(const std::string& command) {
#ifdef _WIN32
  std::string why;
  const int status = RunHostShell(command, fs::current_path(), &why);
  if (status < 0) {
    ADD_FAILURE() << why;
  }
  return status;
#else
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
}

std::string ShellPath(const fs::path& path) {
#ifdef _WIN32
  return HostQuoted(path);
#else
  return ShellQuoted(path.string());
#endif
}

void ExpectZipReadersAccept(const fs::path& archive) {
  const std::string quoted = ShellPath(archive);
  EXPECT_EQ(0, Shell("/usr/bin/unzip -tq " + quoted + " >/dev/null"))
      << "unzip -t " << archive;
  EXPECT_EQ(0, Shell("/usr/bin/zip -T " + quoted + " >/dev/null"))
      << "zip -T " << archive;
  EXPECT_EQ(0, Shell("/usr/bin/python3 -c 'import sys, zipfile; "
                     "sys.exit(zipfile.ZipFile(sys.argv[1]).testzip() "
                     "is not None)' " +
                     quoted))
      << "python's zipfile " << archive;
}
