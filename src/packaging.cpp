// The staging directory `maps`, the zip command, the choice between zip and
// the archive without it, and the clean-up after a made archive.
#include "packaging.h"

#include <exception>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "loadout.h"
#include "packer.h"

namespace fs = std::filesystem;

namespace {

const std::vector<std::string> kZipCommand = {"zip", "-r", "./sc_loadout.pk3",
                                              "./maps"};

// Whether zip cannot run at all, so the archive is made without it.
bool ZipCannotRun(const CommandResult& zip) {
#ifdef _WIN32
  // cmd.exe could not be started or found no zip: either way zip cannot run.
  return zip.kind == CommandResult::Kind::kNotFound ||
         zip.kind == CommandResult::Kind::kNotStarted;
#else
  // Only a zip that is not there at all: one that is there but cannot be
  // started (not executable, say) is the user's to mend.
  return zip.kind == CommandResult::Kind::kNotFound;
#endif
}

// Removes the staged script and, if nothing else is left in it, `maps`.
void RemoveStagedScript() {
  std::error_code ignored;
  fs::remove(kScriptPath, ignored);
  // remove() deletes a directory only while it is empty. A `maps` that is a
  // link to a directory elsewhere is the user's and stays.
  if (fs::is_directory(fs::symlink_status(kStagingDirectory, ignored))) {
    fs::remove(kStagingDirectory, ignored);
  }
}

}  // namespace

void PrepareStagingDirectory() {
  std::error_code ignored;
  fs::create_directory(kStagingDirectory, ignored);
}

bool PackageLoadout(std::string* why, std::string* note,
                    const CommandRunner& run) {
  const CommandResult zip = run(kZipCommand);
  if (ZipCannotRun(zip)) {
    const std::string cause = zip.kind == CommandResult::Kind::kNotFound
                                  ? std::string("zip was not found")
                                  : zip.reason;
    bool made = false;
    try {
      made = PackWithoutZip(why);
    } catch (const std::exception& error) {
      // Files too large to hold, or names this system cannot spell.
      *why = error.what();
    }
    if (!made) {
      *why = cause + "; " + *why;
      return false;
    }
    *note = cause + "; " + kArchivePath + " was made without it";
  } else if (zip.kind == CommandResult::Kind::kNotStarted) {
    *why = "zip could not be started: " + zip.reason;
    return false;
  } else if (zip.kind == CommandResult::Kind::kSignalled) {
    *why = "zip was ended by signal " + DescribeSignal(zip.value);
    return false;
  } else if (zip.value != 0) {
    *why = "zip exited with status " + std::to_string(zip.value);
    return false;
  }
  RemoveStagedScript();
  return true;
}
