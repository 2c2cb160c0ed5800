#pragma once

// What the packaging asks the system about the staged script and the
// archive's name, each platform its own way (staging_posix.cpp,
// staging_win32.cpp): what sc_loadout.pk3 is before zip runs, `maps`
// made, a script of an earlier run made ready to be written over, and the
// staged script removed once the archive holds it.

#include <filesystem>
#include <string>
#include <vector>

// What a name leads to, as zip would open it.
enum class NameLeadsTo {
  kUnknown,   // nothing, or something that cannot be looked at
  kFile,      // a file zip can read as an archive
  kNotAFile,  // something zip would wait on: a directory, a device, a pipe
};

// What `path` leads to, links followed, by its long name on Windows: on
// POSIX anything but a regular file is kNotAFile; on Windows a directory or
// a device is.
NameLeadsTo LookAtName(const std::filesystem::path& path);

// Creates the directory `maps` in the current directory, by its long name
// on Windows. Something of that name already there is left as it is, for
// the script writer to say what is wrong with it (true). False with `why`
// whole ("cannot create maps: " and the system's words; on Windows
// FormatMessage's, as the folder's lock and the script's open give them)
// where it cannot be made.
bool CreateStagingDirectory(std::string* why);

// Makes the staged script's place ready for this run's script, on Windows:
// a script of an earlier run whose name differs only in case
// (maps\_LOADOUT.GSC) is removed, so that the script is written and packed
// under its own name, and a hidden or system one loses those attributes, so
// that zip takes it and it can be written over. Where that cannot be done,
// the check of the archive says what is missing. Nothing elsewhere, where
// such names are other files.
void TidyEarlierScript();

// Removes the staged script and, if nothing else is left in it, `maps`; a
// `maps` that is a link (or a junction) to a directory elsewhere is the
// user's and stays. What cannot be removed is said in `notes`, one line
// each ("cannot remove NAME: " and the system's words); what is already
// gone is not worth a note.
void RemoveStagedScript(std::vector<std::string>* notes);

// Removes `name`, a file in the current folder that appeared there while
// zip ran and bears the name zip gives its temporary file, where it is
// certainly zip's: on POSIX a regular file with one name that this user
// owns. Nothing on Windows. A failure leaves it.
void RemoveZipTemporaryFile(const std::string& name);
