#pragma once

// The Windows constants the program's Windows decisions are made with, named
// once, so that those decisions compile and are tested on every platform.
// Each is the value of windows.h's name beside it; system_error_win32.cpp
// holds each to it, so a wrong copy fails the Windows build.

#include <cstdint>

// MAX_PATH: the longest name, its end included, that the Windows API takes
// without the long-form prefix.
inline constexpr std::uint32_t kMaxPath = 260;

// --- The system's errors (GetLastError) ---

inline constexpr std::uint32_t kErrorFileNotFound = 2;  // ERROR_FILE_NOT_FOUND
inline constexpr std::uint32_t kErrorPathNotFound = 3;  // ERROR_PATH_NOT_FOUND
inline constexpr std::uint32_t kErrorAccessDenied = 5;  // ERROR_ACCESS_DENIED
// ERROR_SHARING_VIOLATION and ERROR_LOCK_VIOLATION: another program holds
// the file, or a range of it, without sharing what was asked.
inline constexpr std::uint32_t kErrorSharingViolation = 32;
inline constexpr std::uint32_t kErrorLockViolation = 33;
// ERROR_FILE_EXISTS and ERROR_ALREADY_EXISTS: what creating a file that is
// there answers.
inline constexpr std::uint32_t kErrorFileExists = 80;
inline constexpr std::uint32_t kErrorAlreadyExists = 183;
// ERROR_UNABLE_TO_MOVE_REPLACEMENT and ERROR_UNABLE_TO_MOVE_REPLACEMENT_2:
// the answers of ReplaceFileW after which the old file may no longer be
// under its name while the new one is still under its own.
inline constexpr std::uint32_t kErrorUnableToMoveReplacement = 1176;
inline constexpr std::uint32_t kErrorUnableToMoveReplacement2 = 1177;
// ERROR_CANT_RESOLVE_FILENAME: what Windows says of a loop of links.
inline constexpr std::uint32_t kErrorCantResolveFilename = 1921;

// --- File attributes (FILE_ATTRIBUTE_*), as GetFileAttributesW and
// FindFirstFileExW give them ---

inline constexpr std::uint32_t kFileAttributeReadOnly = 0x1;
inline constexpr std::uint32_t kFileAttributeHidden = 0x2;
inline constexpr std::uint32_t kFileAttributeSystem = 0x4;
inline constexpr std::uint32_t kFileAttributeDirectory = 0x10;
inline constexpr std::uint32_t kFileAttributeArchive = 0x20;
inline constexpr std::uint32_t kFileAttributeDevice = 0x40;
inline constexpr std::uint32_t kFileAttributeReparsePoint = 0x400;
// What GetFileAttributesW answers where it fails (INVALID_FILE_ATTRIBUTES).
inline constexpr std::uint32_t kInvalidFileAttributes = 0xFFFFFFFF;

// --- Links ---

// The reparse tags of a symbolic link (IO_REPARSE_TAG_SYMLINK) and of a
// junction (IO_REPARSE_TAG_MOUNT_POINT).
inline constexpr std::uint32_t kReparseTagSymlink = 0xA000000C;
inline constexpr std::uint32_t kReparseTagMountPoint = 0xA0000003;
// A symbolic link's flag: its name is relative to the link's directory
// (SYMLINK_FLAG_RELATIVE).
inline constexpr std::uint32_t kSymlinkFlagRelative = 1;

// --- Statuses (NTSTATUS) Windows ends a process with: a crash, a missing
// library, Ctrl+C (STATUS_*) ---

inline constexpr std::uint32_t kStatusBreakpoint = 0x80000003;
inline constexpr std::uint32_t kStatusAccessViolation = 0xC0000005;
inline constexpr std::uint32_t kStatusInPageError = 0xC0000006;
inline constexpr std::uint32_t kStatusIllegalInstruction = 0xC000001D;
inline constexpr std::uint32_t kStatusNoMemory = 0xC0000017;
inline constexpr std::uint32_t kStatusInvalidImageFormat = 0xC000007B;
inline constexpr std::uint32_t kStatusIntegerDivideByZero = 0xC0000094;
inline constexpr std::uint32_t kStatusStackOverflow = 0xC00000FD;
inline constexpr std::uint32_t kStatusDllNotFound = 0xC0000135;
inline constexpr std::uint32_t kStatusEntryPointNotFound = 0xC0000139;
inline constexpr std::uint32_t kStatusControlCExit = 0xC000013A;
inline constexpr std::uint32_t kStatusDllInitFailed = 0xC0000142;
inline constexpr std::uint32_t kStatusHeapCorruption = 0xC0000374;
inline constexpr std::uint32_t kStatusStackBufferOverrun = 0xC0000409;

// --- The console's events (CTRL_C_EVENT, CTRL_BREAK_EVENT,
// CTRL_CLOSE_EVENT) ---

inline constexpr std::uint32_t kCtrlCEvent = 0;
inline constexpr std::uint32_t kCtrlBreakEvent = 1;
inline constexpr std::uint32_t kCtrlCloseEvent = 2;
