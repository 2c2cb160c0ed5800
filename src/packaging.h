#pragma once

// The staging directory `maps` and the archive sc_loadout.pk3: with zip where
// it is installed, without it where it is not.

#include <ostream>
#include <string>
#include <vector>

#include "process.h"

// Tries to create the directory `maps` in the current directory. Any failure
// (it exists already, as a directory or not; no permission) is passed over
// without a word: writing the script into it then fails and says why.
void PrepareStagingDirectory();

// Packs `maps` into sc_loadout.pk3 with zip, run through `run`, and, once
// the archive is seen to hold the script, removes the staged script and, if
// it is empty, the directory. Where zip cannot be run at all, the archive is
// made without it (PackWithoutZip, its lines on `out`) and `notes` says so;
// `notes` also names what could not be removed. If the archive was not
// made, or zip said it was but the archive does not hold the script, returns
// false with the reason in `why` and leaves `maps` as it was. Where zip made
// an archive the game cannot read (zip64), `made_anyway` is set and `why`
// says so whole.
bool PackageLoadout(const CommandRunner& run, std::ostream& out,
                    std::vector<std::string>* notes, bool* made_anyway,
                    std::string* why);
