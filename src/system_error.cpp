// The shapes of the messages that name a file.
#include "system_error.h"

#include <filesystem>
#include <string>

std::string PathText(const std::filesystem::path& path) {
  return path.is_absolute() ? path.u8string() : path.generic_u8string();
}

bool CannotRead(const std::filesystem::path& path, const std::string& reason,
                std::string* why) {
  *why = "cannot read " + PathText(path) + ": " + reason;
  return false;
}

bool CannotWrite(const std::filesystem::path& path, const std::string& reason,
                 std::string* why) {
  *why = "cannot write " + PathText(path) + ": " + reason;
  return false;
}
