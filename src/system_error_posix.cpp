// The system's words for an error on POSIX: strerror.
#include <cstring>
#include <string>

#include "system_error.h"

std::string SystemErrorMessage(unsigned long error) {
  return std::strerror(static_cast<int>(error));
}
