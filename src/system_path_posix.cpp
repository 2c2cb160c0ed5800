// How a file's name is handed to the system on POSIX: as it is.
#include <filesystem>

#include "system_path.h"

std::filesystem::path::string_type SystemPath(
    const std::filesystem::path& path) {
  return path.native();
}
