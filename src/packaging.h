#pragma once

// The staging directory `maps` and the archive sc_loadout.pk3: with zip where
// it is installed, without it where it is not.

#include <ostream>
#include <string>
#include <vector>

#include "loadout.h"
#include "process.h"

// Makes sure the directory `maps` exists in the current directory. Where
// something of that name is there already (a directory, or a file that the
// script writer will then report), returns true. Returns false with `why`
// ("cannot create maps: <the system's reason>") where `maps` is not there
// and cannot be made (the folder may not be written, say). On Windows a
// script of an earlier run whose name differs in case (maps\_LOADOUT.GSC) is
// removed, so the script is written and packed under its own name, and a
// hidden or system one loses those attributes, so that zip takes it.
bool PrepareStagingDirectory(std::string* why);

// Packs `maps` into sc_loadout.pk3 with zip, run through `run`, and, once
// the archive is seen to hold the script, removes the staged script and, if
// it is empty, the directory. Where zip cannot be run at all, the archive is
// made without it (PackWithoutZip, its lines on `out`) and `notes` says so;
// `notes` also names what could not be removed, and an archive zip made
// that another program holds open, so that it could not be flushed. If the
// archive was not made, or zip said it was but the archive does not hold the
// script, returns false with the reason in `why` and leaves `maps` as it
// was. Where zip made an archive the game cannot read (zip64), or where
// another program holds the archive open so that no new one can take its
// place (ArchiveHeldOpen, looked at before zip or the packer runs, and the
// packer's rename refused for it), `made_anyway` is set and `why` says so
// whole (HeldOpenReason).
//
// Before zip runs, an sc_loadout.pk3 that is not a regular file, or that
// zip would take for a part of a split archive, is refused (zip is not
// started). After zip answers 0 the archive must hold `script`, the bytes
// this run wrote, and every entry outside maps/ it held before, unchanged.
bool PackageLoadout(const ScriptWritten& script, const CommandRunner& run,
                    std::ostream& out, std::vector<std::string>* notes,
                    bool* made_anyway, std::string* why);
