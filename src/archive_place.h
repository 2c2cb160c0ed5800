#pragma once

// Where the archive's bytes are: sc_loadout.pk3 itself, or, when that is a
// link, the file it leads to (which is updated, and the link stays). Each
// platform asks its own system (archive_place_posix.cpp,
// archive_place_win32.cpp).

#include <filesystem>
#include <string>

// Finds the file the archive name `archive` leads to, links followed (40
// at most), into `target`: where nothing is there yet, `exists` is false and
// `target` is where the new archive is made (a link to nothing yet leads
// there, and stays); otherwise `status` says what it is (a regular file or
// a directory). Only "no such file" means there is none yet; any other
// error (no permission, a loop of links, a failing disk) returns false with
// "cannot read ARCHIVE: " and the system's reason in `why`, so that no new
// archive takes the place of one that could not be looked at.
bool LocateArchive(const std::filesystem::path& archive,
                   std::filesystem::path* target, bool* exists,
                   std::filesystem::file_status* status, std::string* why);
