#pragma once

// How a file's name is handed to the system: on Windows in its long form
// (WindowsLongForm), which no MAX_PATH limits and which keeps a dot or a
// space that ends a name; elsewhere as it is.

#include <filesystem>

// The name the system's calls take for `path`: on Windows its long form
// (WindowsLongForm) against the process's current directory; elsewhere the
// path as it is. Reasons name files as the program knows them, never so.
std::filesystem::path::string_type SystemPath(
    const std::filesystem::path& path);
