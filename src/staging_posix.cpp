// The staged script and the archive's name on POSIX, through std::filesystem;
// zip's temporary file through lstat.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "loadout.h"
#include "staging.h"

namespace fs = std::filesystem;

namespace {

// Whether removing a file failed for a reason worth a note: one already
// gone is not.
bool WorthANote(const std::error_code& error) {
  return error && error != std::errc::no_such_file_or_directory;
}

}  // namespace

NameLeadsTo LookAtName(const fs::path& path) {
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  if (error) {
    return NameLeadsTo::kUnknown;
  }
  return fs::is_regular_file(status) ? NameLeadsTo::kFile
                                     : NameLeadsTo::kNotAFile;
}

bool CreateStagingDirectory(std::string* why) {
  std::error_code error;
  fs::create_directory(kStagingDirectory, error);
  if (error && error != std::errc::file_exists) {
    *why = std::string("cannot create ") + kStagingDirectory + ": " +
           error.message();
    return false;
  }
  return true;
}

void TidyEarlierScript() {}

void RemoveStagedScript(std::vector<std::string>* notes) {
  std::error_code error;
  fs::remove(kScriptPath, error);
  if (WorthANote(error)) {
    notes->push_back(std::string("cannot remove ") + kScriptPath + ": " +
                     error.message());
    return;
  }
  // Only an empty `maps` goes, looked at first.
  const fs::file_status status = fs::symlink_status(kStagingDirectory, error);
  if (!error && fs::is_directory(status) &&
      fs::is_empty(kStagingDirectory, error) && !error) {
    fs::remove(kStagingDirectory, error);
  }
  if (WorthANote(error)) {
    notes->push_back(std::string("cannot remove ") + kStagingDirectory + ": " +
                     error.message());
  }
}

void RemoveZipTemporaryFile(const std::string& name) {
  struct stat status {};
  if (lstat(name.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
      status.st_nlink == 1 && status.st_uid == geteuid()) {
    unlink(name.c_str());
  }
}
