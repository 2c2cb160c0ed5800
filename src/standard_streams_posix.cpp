// The standard streams on POSIX: the descriptors read and written as they
// are, no console of Windows's kind, closed ones opened on /dev/null.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <string>

#include "standard_streams.h"

long long TransferStandard(int descriptor, char* bytes, std::size_t size,
                           bool write) {
  const auto piece =
      static_cast<unsigned>(std::min<std::size_t>(size, 1U << 20));
  for (;;) {
    const ssize_t done = write ? ::write(descriptor, bytes, piece)
                               : ::read(descriptor, bytes, piece);
    if (done >= 0 || errno != EINTR) {
      return static_cast<long long>(done);
    }
  }
}

bool IsConsole(int descriptor) {
  static_cast<void>(descriptor);
  return false;
}

bool WriteConsoleText(int descriptor, const std::u16string& text) {
  static_cast<void>(descriptor);
  static_cast<void>(text);
  return false;
}

void OpenMissingStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
      continue;
    }
    // The lowest free descriptor is taken, so this is `fd` itself.
    const int null_device = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (null_device >= 0 && null_device != fd) {
      dup2(null_device, fd);
      close(null_device);
    }
  }
}
