// The shapes of the messages that name a file.
#include "system_error.h"

#include <filesystem>
#include <string>

bool CannotWrite(const std::filesystem::path& path, const std::string& reason,
                 std::string* why) {
  *why = "cannot write " + path.string() + ": " + reason;
  return false;
}
