// Where the archive is on POSIX: the name's links followed one by one.
#include <filesystem>
#include <string>
#include <system_error>

#include "archive_place.h"
#include "system_error.h"

namespace fs = std::filesystem;

bool LocateArchive(const fs::path& archive, fs::path* target, bool* exists,
                   fs::file_status* status, std::string* why) {
  *target = archive;
  std::error_code error;
  for (int links = 0; links < 40; ++links) {
    const fs::file_status own = fs::symlink_status(*target, error);
    if (error == std::errc::no_such_file_or_directory) {
      *exists = false;
      return true;
    }
    if (error) {
      break;
    }
    if (!fs::is_symlink(own)) {
      *status = fs::status(*target, error);
      if (error) {
        break;
      }
      *exists = true;
      return true;
    }
    const fs::path next = fs::read_symlink(*target, error);
    if (error) {
      break;
    }
    *target = next.is_absolute() ? next : target->parent_path() / next;
  }
  if (!error) {
    error = std::make_error_code(std::errc::too_many_symbolic_link_levels);
  }
  // The reason the system gives for the name itself, as a stat would.
  std::error_code direct;
  static_cast<void>(fs::status(archive, direct));
  return CannotRead(archive,
                    direct && direct != std::errc::no_such_file_or_directory
                        ? direct.message()
                        : error.message(),
                    why);
}
