#pragma once

// The archive without zip: sc_loadout.pk3 made from `maps` by the program
// itself, on top of the zip container.

#include <string>

// Makes sc_loadout.pk3 from `maps` as `zip -r ./sc_loadout.pk3 ./maps`
// would: an existing archive is updated, keeping its other entries as they
// are. The new archive is written to a temporary file beside it and renamed
// over it once complete, so on failure (returns false, reason in `why`) an
// existing archive is left byte for byte and no temporary file remains.
bool PackWithoutZip(std::string* why);
