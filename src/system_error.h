#pragma once

// The system's words for an error, and the shapes of the messages that name
// a file with them.

#include <filesystem>
#include <string>

// The system's words for an error code: strerror on POSIX, the message of a
// GetLastError code on Windows, without its full stop.
std::string SystemErrorMessage(unsigned long error);

// `path` as messages spell it, in UTF-8: a name inside the folder as the
// program writes it, '/'-separated (maps/_loadout.gsc); a full path as the
// system writes it (on Windows C:\games\sc_loadout.pk3).
std::string PathText(const std::filesystem::path& path);

// The reason for a failed read of `path`, whole: "cannot read PATH: " and
// `reason`. Returns false, for the failing function to return.
bool CannotRead(const std::filesystem::path& path, const std::string& reason,
                std::string* why);

// The reason for a failed write of `path`, whole: "cannot write PATH: " and
// `reason`. Returns false, for the failing function to return.
bool CannotWrite(const std::filesystem::path& path, const std::string& reason,
                 std::string* why);
