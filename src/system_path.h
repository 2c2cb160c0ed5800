#pragma once

// How a file's name is handed to the system: on Windows in its long form
// (WindowsLongForm), which no MAX_PATH limits and which keeps a dot or a
// space that ends a name; elsewhere as it is. The Windows forms are made in
// system_path.cpp, on every platform.

#include <filesystem>
#include <string>
#include <string_view>

// The name the system's calls take for `path`: on Windows its long form
// (WindowsLongForm) against the process's current directory; elsewhere the
// path as it is. Reasons name files as the program knows them, never so.
std::filesystem::path::string_type SystemPath(
    const std::filesystem::path& path);

// --- The Windows forms of a name, decided on every platform ---

// The prefix of a long-form name (\\?\), which no MAX_PATH limits.
inline constexpr std::wstring_view kLongFormPrefix = L"\\\\?\\";

// The form of `path` that the Windows API takes whole, whatever its length
// and whatever its names end in: absolute against `current` (the current
// directory, itself absolute), '\\'-separated, "." and ".." segments
// resolved, empty ones dropped, prefixed with \\?\ (a UNC path
// \\server\share\x as \\?\UNC\server\share\x). Without the prefix Windows
// refuses paths past MAX_PATH (260) and drops a dot or space that ends a
// name. A path that already begins with \\?\, \??\ or \\.\ (or //?/, //./)
// is taken as it is. The program applies it through SystemPath, on Windows
// only.
std::wstring WindowsLongForm(std::wstring_view path, std::wstring_view current);

// The form of `path` as it is written without the prefix, where `path` is the
// long form of a drive's or a UNC path (\\?\C:\x as C:\x,
// \\?\UNC\server\share\x as \\server\share\x, the same with \??\): a
// form whose WindowsLongForm is `path` again, with \\?\. Any other path
// (\\?\Volume{...}, a relative one, one already without the prefix) as it
// is. For names the system gives back (GetFinalPathNameByHandleW), so that
// reasons name files as a person writes them.
std::wstring WindowsPlainForm(std::wstring_view path);
