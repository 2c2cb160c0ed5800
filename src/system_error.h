#pragma once

// The system's words for an error, and the shapes of the messages that name
// a file with them.

#include <cstdint>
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

// --- Whose hold a Windows error is, decided on every platform ---

// Whether CreateFileW's error `open_error`, met opening a file (the archive
// the way replacing it needs, DELETE access and every sharing allowed; the
// folder's lock file), means that another program has it open and does not
// share that: a sharing or lock violation, whatever share mode it chose.
// Access denied is not: a read-only file, or one the player may not
// delete, says so in its own words.
bool HeldOpenByAnother(std::uint32_t open_error);

// Whether the system's error `error`, met putting a file in the place of
// another or opening one of the two the way that needs, may be another
// program's short hold on either (a virus scanner's look at a new file, the
// game's at the old): a sharing or lock violation, or access denied (also
// what a file another program is deleting answers). Worth a wait and
// another try; only HeldOpenByAnother is said to be one.
bool MayBeAShortHold(std::uint32_t error);
