#pragma once

// What the dialogue, the script writer and the packaging share: the choices,
// the weapon codes, the loadout block and the files of a run.

#include <array>
#include <cstdint>
#include <string>

// The three choices of the dialogue: [1] primary, [2] secondary, [3] pistol.
// [0] is never used. Zero means "not chosen" and ends the run early.
extern int slot[4];

// Weapon codes as typed at the prompts: 1 to 7 are long arms, 8 and 9 are
// pistols, 0 leaves the program.
constexpr int kExitProgram = 0;
constexpr int kFirstLongArm = 1;
constexpr int kLastLongArm = 7;
constexpr int kColt = 8;
constexpr int kLuger = 9;

// The files of a run, relative to the current directory.
inline constexpr char kStagingDirectory[] = "maps";
inline constexpr char kScriptPath[] = "maps/_loadout.gsc";
inline constexpr char kArchivePath[] = "sc_loadout.pk3";

// Six statement lines, without indentation or line end, that become lines 23
// to 28 of the script: [0] stays empty, [1] to [3] give the three weapons,
// [4] gives the grenade, [5] selects the primary.
using LoadoutBlock = std::array<std::string, 6>;

// What this run wrote as the script, as it was written: the archive must
// hold these bytes, whatever the file on the disk holds by then.
struct ScriptWritten {
  std::uint32_t crc32 = 0;
  std::uint64_t size = 0;
};
