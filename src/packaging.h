#pragma once

// The staging directory `maps` and the archive sc_loadout.pk3: with zip where
// it is installed, without it where it is not.

#include <string>

#include "process.h"

// Makes sure the directory `maps` exists in the current directory.
void PrepareStagingDirectory();

// Packs `maps` into sc_loadout.pk3 with zip, then removes the staged script
// and, if it is empty, the directory. Where zip cannot be run at all, the
// archive is made without it (PackWithoutZip) and `note` says so. If the
// archive was not made, returns false with the reason in `why` and leaves
// `maps` as it was.
bool PackageLoadout(std::string* why, std::string* note,
                    const CommandRunner& run = RunCommand);
