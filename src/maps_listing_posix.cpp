// Listing `maps` and reading each entry's facts on POSIX: std::filesystem and
// stat.
#include <limits.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "files.h"
#include "files_posix.h"
#include "maps_listing.h"
#include "system_error.h"
#include "zip_format.h"
#include "zip_writer.h"

namespace fs = std::filesystem;

bool ReadFileFacts(const fs::path& path, ZipInput* input, std::uint64_t* size,
                   FileIdentity* identity, std::string* why) {
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) {
    return CannotRead(path, std::strerror(errno), why);
  }
  *identity = IdentityOf(status);
  input->has_unix_times = true;
  input->modified = status.st_mtime;
  input->accessed = status.st_atime;
  std::tm local{};  // before 1980 as far as zip is concerned, if unknown
  if (localtime_r(&status.st_mtime, &local) == nullptr) {
    local = std::tm{};
  }
  ToDosDateTime(local, &input->dos_date, &input->dos_time);
  *size =
      S_ISDIR(status.st_mode) ? 0 : static_cast<std::uint64_t>(status.st_size);
  // Unix host, zip format version 3.0, as zip on Unix writes it.
  input->version_made_by = 3 << 8 | 30;
  input->external_attributes =
      UnixExternalAttributes(static_cast<std::uint32_t>(status.st_mode));
  input->has_unix_ids = true;
  input->uid = static_cast<std::uint32_t>(status.st_uid);
  input->gid = static_cast<std::uint32_t>(status.st_gid);
  return true;
}

// A link to nothing, or round in a loop of links, is passed over as zip
// passes it over; sockets, pipes and devices are no files to pack. zip's
// line for each name it passes over is given as zip gives it.
bool ListDirectory(const fs::path& directory, const std::string& name,
                   Ancestors* ancestors, std::vector<std::string>* found,
                   std::vector<std::string>* zip_lines,
                   std::vector<std::string>* notes, std::string* why) {
  std::error_code error;
  fs::directory_iterator walk(directory, error);
  for (; !error && walk != fs::directory_iterator(); walk.increment(error)) {
    const fs::path& path = walk->path();
    // Names relative to the current directory, '/'-separated: the name's
    // own bytes.
    std::string entry = name + path.filename().u8string();
    // zip's name for it, "./maps/...", past the system's limit: zip's stat
    // fails, and zip says it matched nothing and leaves it out.
    if (ZipNameOf(entry).size() >= PATH_MAX) {
      zip_lines->push_back(ZipPassOverLine(fs::file_type::not_found, entry));
      continue;
    }
    const fs::file_status own = walk->symlink_status(error);
    if (error) {
      break;
    }
    // What zip's stat sees: through a link, what it leads to.
    fs::file_type type = own.type();
    if (fs::is_symlink(own)) {
      const fs::file_status target = fs::status(path, error);
      if (error == std::errc::no_such_file_or_directory ||
          error == std::errc::too_many_symbolic_link_levels) {
        error.clear();
        type = fs::file_type::not_found;
      } else if (error) {
        return CannotRead(path, error.message(), why);
      } else {
        type = target.type();
      }
    }
    if (type == fs::file_type::regular) {
      found->push_back(std::move(entry));
    } else if (type == fs::file_type::directory) {
      if (!ListSubdirectory(path, std::move(entry), ancestors, found, zip_lines,
                            notes, why)) {
        return false;
      }
    } else if (std::string line = ZipPassOverLine(type, entry); !line.empty()) {
      zip_lines->push_back(std::move(line));
    }
  }
  if (error) {
    return CannotRead(directory, error.message(), why);
  }
  return true;
}
