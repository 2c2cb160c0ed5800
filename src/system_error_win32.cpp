// The system's words for an error on Windows: FormatMessageW, in UTF-8.
// And the Windows constants the shared files decide with, held to the
// system's own.

// windows.h leaves the statuses (STATUS_*) to ntstatus.h, which names them
// all.
#define WIN32_NO_STATUS
#include <windows.h>
#undef WIN32_NO_STATUS
#include <ntstatus.h>

#include <cstdint>
#include <string>

#include "system_error.h"
#include "windows_constants.h"

std::string SystemErrorMessage(unsigned long error) {
  // In UTF-8, as everything else the program says: the ANSI code page of
  // FormatMessageA would mix two encodings in one line.
  wchar_t* text = nullptr;
  // FORMAT_MESSAGE_ALLOCATE_BUFFER makes FormatMessageW allocate the text itself, which is why the
  // pointer's address is passed cast as the buffer; IGNORE_INSERTS leaves any %1 placeholder
  // unexpanded, since no arguments are given, and language 0 lets the system choose.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
          FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message;
  // Two calls: the first, with no buffer, gives the UTF-8 size; the length is passed explicitly,
  // so no terminating null is converted.
  const int size = length > 0 ? WideCharToMultiByte(
                                    CP_UTF8, 0, text, static_cast<int>(length),
                                    nullptr, 0, nullptr, nullptr)
                              : 0;
  if (size > 0) {
    message.resize(static_cast<std::size_t>(size));
    WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), &message[0],
                        size, nullptr, nullptr);
  } else {
    // A code the system has no text for, or text that cannot be converted, still gives a line,
    // such as "error 12345".
    message = "error " + std::to_string(error);
  }
  // The buffer is released on either branch.
  LocalFree(text);
  // System messages end in a full stop and CR LF; all of these are stripped, so the message reads
  // well after the ": " that CannotRead and CannotWrite put before it.
  while (!message.empty() &&
         (message.back() == '\n' || message.back() == '\r' ||
          message.back() == '.' || message.back() == ' ')) {
    message.pop_back();
  }
  return message;
}

// Each constant of windows_constants.h is the system's own: a wrong copy
// fails this build.
static_assert(kMaxPath == static_cast<std::uint32_t>(MAX_PATH));
// Each system value is cast to std::uint32_t so the comparison is by the same 32 bits whatever the
// macro's own type.
static_assert(kErrorFileNotFound ==
              static_cast<std::uint32_t>(ERROR_FILE_NOT_FOUND));
static_assert(kErrorPathNotFound ==
              static_cast<std::uint32_t>(ERROR_PATH_NOT_FOUND));
static_assert(kErrorAccessDenied ==
              static_cast<std::uint32_t>(ERROR_ACCESS_DENIED));
// These codes feed HeldOpenByAnother and MayBeAShortHold on every platform, so a wrong copy would
// misjudge a Windows error; here it stops the build instead.
static_assert(kErrorSharingViolation ==
              static_cast<std::uint32_t>(ERROR_SHARING_VIOLATION));
static_assert(kErrorLockViolation ==
              static_cast<std::uint32_t>(ERROR_LOCK_VIOLATION));
static_assert(kErrorFileExists ==
              static_cast<std::uint32_t>(ERROR_FILE_EXISTS));
static_assert(kErrorAlreadyExists ==
              static_cast<std::uint32_t>(ERROR_ALREADY_EXISTS));
static_assert(kErrorUnableToMoveReplacement ==
              static_cast<std::uint32_t>(ERROR_UNABLE_TO_MOVE_REPLACEMENT));
static_assert(kErrorUnableToMoveReplacement2 ==
              static_cast<std::uint32_t>(ERROR_UNABLE_TO_MOVE_REPLACEMENT_2));
static_assert(kErrorCantResolveFilename ==
              static_cast<std::uint32_t>(ERROR_CANT_RESOLVE_FILENAME));
// The attribute bits are those GetFileAttributesW and the find functions report.
static_assert(kFileAttributeReadOnly ==
              static_cast<std::uint32_t>(FILE_ATTRIBUTE_READONLY));
static_assert(kFileAttributeHidden ==
              static_cast<std::uint32_t>(FILE_ATTRIBUTE_HIDDEN));
static_assert(kFileAttributeSystem ==
              static_cast<std::uint32_t>(FILE_ATTRIBUTE_SYSTEM));
static_assert(kFileAttributeDirectory ==
              static_cast<std::uint32_t>(FILE_ATTRIBUTE_DIRECTORY));
static_assert(kFileAttributeArchive ==
              static_cast<std::uint32_t>(FILE_ATTRIBUTE_ARCHIVE));
static_assert(kFileAttributeDevice ==
              static_cast<std::uint32_t>(FILE_ATTRIBUTE_DEVICE));
static_assert(kFileAttributeReparsePoint ==
              static_cast<std::uint32_t>(FILE_ATTRIBUTE_REPARSE_POINT));
// INVALID_FILE_ATTRIBUTES is every bit of a DWORD set, so its copy must match as an unsigned
// value.
static_assert(kInvalidFileAttributes ==
              static_cast<std::uint32_t>(INVALID_FILE_ATTRIBUTES));
// Reparse tags and the relative-link flag belong to reparse-point data and are compared bit for
// bit.
static_assert(kReparseTagSymlink ==
              static_cast<std::uint32_t>(IO_REPARSE_TAG_SYMLINK));
static_assert(kReparseTagMountPoint ==
              static_cast<std::uint32_t>(IO_REPARSE_TAG_MOUNT_POINT));
static_assert(kSymlinkFlagRelative ==
              static_cast<std::uint32_t>(SYMLINK_FLAG_RELATIVE));
// The statuses are signed NTSTATUS values with the top bit set; the cast makes them the unsigned
// 32-bit codes the kStatus copies hold.
static_assert(kStatusBreakpoint ==
              static_cast<std::uint32_t>(STATUS_BREAKPOINT));
static_assert(kStatusAccessViolation ==
              static_cast<std::uint32_t>(STATUS_ACCESS_VIOLATION));
static_assert(kStatusInPageError ==
              static_cast<std::uint32_t>(STATUS_IN_PAGE_ERROR));
static_assert(kStatusIllegalInstruction ==
              static_cast<std::uint32_t>(STATUS_ILLEGAL_INSTRUCTION));
static_assert(kStatusNoMemory == static_cast<std::uint32_t>(STATUS_NO_MEMORY));
static_assert(kStatusInvalidImageFormat ==
              static_cast<std::uint32_t>(STATUS_INVALID_IMAGE_FORMAT));
static_assert(kStatusIntegerDivideByZero ==
              static_cast<std::uint32_t>(STATUS_INTEGER_DIVIDE_BY_ZERO));
static_assert(kStatusStackOverflow ==
              static_cast<std::uint32_t>(STATUS_STACK_OVERFLOW));
static_assert(kStatusDllNotFound ==
              static_cast<std::uint32_t>(STATUS_DLL_NOT_FOUND));
static_assert(kStatusEntryPointNotFound ==
              static_cast<std::uint32_t>(STATUS_ENTRYPOINT_NOT_FOUND));
static_assert(kStatusControlCExit ==
              static_cast<std::uint32_t>(STATUS_CONTROL_C_EXIT));
static_assert(kStatusDllInitFailed ==
              static_cast<std::uint32_t>(STATUS_DLL_INIT_FAILED));
static_assert(kStatusHeapCorruption ==
              static_cast<std::uint32_t>(STATUS_HEAP_CORRUPTION));
static_assert(kStatusStackBufferOverrun ==
              static_cast<std::uint32_t>(STATUS_STACK_BUFFER_OVERRUN));
// Console control events, the values a console control handler receives.
static_assert(kCtrlCEvent == static_cast<std::uint32_t>(CTRL_C_EVENT));
static_assert(kCtrlBreakEvent == static_cast<std::uint32_t>(CTRL_BREAK_EVENT));
static_assert(kCtrlCloseEvent == static_cast<std::uint32_t>(CTRL_CLOSE_EVENT));
