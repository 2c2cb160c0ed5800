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
// that another program holds open, so that it could not be flushed.
// Otherwise returns false, `maps` left as it was, with `why` whole: what
// failed, and what the archive is now ("sc_loadout.pk3 was not made: ..."
// where it is as it was before; where another program holds the archive
// open so that no new one can take its place — ArchiveHeldOpen, looked at
// before zip or the packer runs, and the packer's rename refused for it —
// HeldOpenReason).
//
// Before zip runs, an sc_loadout.pk3 that is not a regular file, or that
// zip would take for a part of a split archive, is refused (zip is not
// started). After zip, whatever it answered, the archive is looked at
// again: zip succeeded only where it answered 0 and the archive holds
// `script`, the bytes this run wrote, once, and every entry outside maps/
// it held before, unchanged. Where not, `why` says whether zip left the
// archive as it was, made none, or updated it, and then what it holds and
// what it lost, naming the first lost entries.
bool PackageLoadout(const ScriptWritten& script, const CommandRunner& run,
                    std::ostream& out, std::vector<std::string>* notes,
                    std::string* why);

// `run`, and after it, where zip ran and did not answer 0, zip's temporary
// file removed: Info-ZIP's name ("zi" and six letters or digits) that was
// not in the current folder before zip started and is there after it ended
// (RemoveZipTemporaryFile). zip removes that file itself where it answers 0
// and where it is ended by SIGINT or SIGTERM (which every signal that ends
// a run reaches it as), but not where it is killed otherwise, meets a full
// disk or cannot rename the file. Only for a run that holds the folder
// lock: no other run of ours has a zip at work in the folder then. After a
// signal that ends the run, the run ends before this would look.
CommandRunner RemovingZipLeftovers(CommandRunner run);
