// The system's words for an error on Windows: FormatMessageW, in UTF-8.
#include <windows.h>

#include <string>

#include "system_error.h"

std::string SystemErrorMessage(unsigned long error) {
  // In UTF-8, as everything else the program says: the ANSI code page of
  // FormatMessageA would mix two encodings in one line.
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
          FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message;
  const int size = length > 0 ? WideCharToMultiByte(
                                    CP_UTF8, 0, text, static_cast<int>(length),
                                    nullptr, 0, nullptr, nullptr)
                              : 0;
  if (size > 0) {
    message.resize(static_cast<std::size_t>(size));
    WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), &message[0],
                        size, nullptr, nullptr);
  } else {
    message = "error " + std::to_string(error);
  }
  LocalFree(text);
  while (!message.empty() &&
         (message.back() == '\n' || message.back() == '\r' ||
          message.back() == '.' || message.back() == ' ')) {
    message.pop_back();
  }
  return message;
}
