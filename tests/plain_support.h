#pragma once

// Helpers that need no GoogleTest, shared by the test programs and the zip
// stand-in.

#include <filesystem>
#include <string>

// The whole file, byte for byte; an empty string if it cannot be read.
std::string ReadFile(const std::filesystem::path& path);

// Creates or replaces the file with exactly these bytes.
void WriteFile(const std::filesystem::path& path, const std::string& bytes);

// `text` as one word for a POSIX shell: in single quotes, each single quote
// in it written as '\''.
std::string ShellQuoted(const std::string& text);
