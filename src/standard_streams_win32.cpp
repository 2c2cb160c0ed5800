// The standard streams on Windows: the descriptors in text mode, the console
// written as UTF-16, closed streams opened on NUL.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>

#include "standard_streams.h"

namespace {

// The handle that _get_osfhandle gives as a number.
HANDLE AsHandle(intptr_t handle) {
  return reinterpret_cast<HANDLE>(handle);  // NOLINT(performance-no-int-to-ptr)
}

}  // namespace

long long TransferStandard(int descriptor, char* bytes, std::size_t size,
                           bool write) {
  const auto piece =
      static_cast<unsigned>(std::min<std::size_t>(size, 1U << 20));
  for (;;) {
    const int done = write ? _write(descriptor, bytes, piece)
                           : _read(descriptor, bytes, piece);
    if (done >= 0 || errno != EINTR) {
      return static_cast<long long>(done);
    }
  }
}

bool IsConsole(int descriptor) {
  const intptr_t handle = _get_osfhandle(descriptor);
  DWORD mode = 0;
  return handle != -1 && handle != -2 &&
         GetConsoleMode(AsHandle(handle), &mode) != 0;
}

bool WriteConsoleText(int descriptor, const std::u16string& text) {
  const auto console = AsHandle(_get_osfhandle(descriptor));
  // In pieces a console takes whatever its version, never between the
  // two halves of a surrogate pair.
  constexpr std::size_t kPiece = 8192;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t piece = std::min(kPiece, text.size() - at);
    if (at + piece < text.size() && text[at + piece - 1] >= 0xD800 &&
        text[at + piece - 1] < 0xDC00) {
      --piece;
    }
    DWORD written = 0;
    if (WriteConsoleW(console, reinterpret_cast<const wchar_t*>(&text[at]),
                      static_cast<DWORD>(piece), &written, nullptr) == 0 ||
        written == 0) {
      return false;
    }
    at += written;
  }
  return true;
}

void OpenMissingStandardStreams() {
  const DWORD handles[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE,
                           STD_ERROR_HANDLE};
  for (int fd = 0; fd <= 2; ++fd) {
    // A process started without a handle has NULL or an invalid value there.
    const intptr_t handle = _get_osfhandle(fd);
    if (handle != -1 && handle != -2 && handle != 0 &&
        (GetFileType(AsHandle(handle)) != FILE_TYPE_UNKNOWN ||
         GetLastError() == NO_ERROR)) {
      continue;
    }
    const int null_device = _open("NUL", fd == 0 ? _O_RDONLY : _O_WRONLY);
    if (null_device < 0) {
      continue;
    }
    if (null_device != fd) {
      _dup2(null_device, fd);
      _close(null_device);
    }
    SetStdHandle(handles[fd], AsHandle(_get_osfhandle(fd)));
  }
}
