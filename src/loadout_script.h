#pragma once

// The game's statements of the catalogue's weapons (loadout.h) and the writer
// of maps/_loadout.gsc.

#include <string>

#include "loadout.h"

// The give statement (GetOutput1) and the switch statement (GetOutput2) of
// the weapon numbered `code` in the catalogue; an empty string for a number
// that is no weapon.
std::string GetOutput1(int code);
std::string GetOutput2(int code);

// The loadout block for complete `choices`.
LoadoutBlock BuildLoadoutBlock(const Choices& choices);

// Creates or replaces maps/_loadout.gsc in the current directory with the 100
// lines of the script, block set in as lines 23 to 28, CR LF line ends, and
// closes it. Returns false with the reason in `why` ("cannot write
// maps/_loadout.gsc: " and the system's words) if the file could not be
// created, written or closed. A maps/_loadout.gsc that is a link, a device,
// a pipe or anything but a regular file is refused and left as it is
// ("cannot write maps/_loadout.gsc: it is a symbolic link"). `written` gets
// the CRC-32 and size of the bytes written, computed as they were written.
bool WriteLoadoutScript(const LoadoutBlock& block, ScriptWritten* written,
                        std::string* why);
