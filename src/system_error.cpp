// The shapes of the messages that name a file, and whose hold a Windows
// error is.
#include "system_error.h"

#include <cstdint>
#include <filesystem>
#include <string>

#include "windows_constants.h"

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

// The codes are the copies in windows_constants.h, which the Windows build checks against the
// system's own, so this runs on every platform.
bool HeldOpenByAnother(std::uint32_t open_error) {
  return open_error == kErrorSharingViolation ||
         open_error == kErrorLockViolation;
}

// Each error HeldOpenByAnother accepts passes here too; access denied is the one added.
bool MayBeAShortHold(std::uint32_t error) {
  return error == kErrorAccessDenied || HeldOpenByAnother(error);
}
