#pragma once

// How a file's name is handed to the system: on Windows in its long form,
// which no MAX_PATH limits and which keeps a dot or a space that ends a name.

#include <filesystem>
#include <string>
#include <string_view>

// The form of `path` that the Windows API takes whole, whatever its length
// and whatever its names end in: absolute against `current` (the current
// directory, itself absolute), '\\'-separated, "." and ".." segments
// resolved, empty ones dropped, prefixed with \\?\ (a UNC path
// \\server\share\x as \\?\UNC\server\share\x). Without the prefix Windows
// refuses paths past MAX_PATH (260) and drops a dot or space that ends a
// name. A path that already begins with \\?\, \??\ or \\.\ (or //?/, //./)
// is taken as it is.
// Knows nothing of the system, so it is tested on every platform; the
// program applies it through SystemPath, on Windows only.
std::wstring WindowsLongForm(std::wstring_view path, std::wstring_view current);

// The name the system's calls take for `path`: on Windows its long form
// (WindowsLongForm) against the process's current directory; elsewhere the
// path as it is. Reasons name files as the program knows them, never so.
std::filesystem::path::string_type SystemPath(
    const std::filesystem::path& path);
