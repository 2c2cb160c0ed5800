#pragma once

// What the dialogue, the script writer and the packaging share: the weapon
// catalogue, the choices, the loadout block and the files of a run.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

// Where a weapon may be chosen: at the Primary and Secondary prompts, or at
// the Pistol prompt.
enum class WeaponKind { kLongArm, kPistol };

// One weapon of the menu: the number typed for it, the prompts that take
// it, its name in the menu and its name in the game's statements.
struct Weapon {
  int number;
  WeaponKind kind;
  const char* menu_name;
  const char* game_name;
};

// The catalogue, in the menu's order. The menu, the prompts' checks and the
// script's statements are all made from it.
inline constexpr Weapon kWeapons[] = {
    {1, WeaponKind::kLongArm, "BAR", "bar"},
    {2, WeaponKind::kLongArm, "M1 Carbine", "m1carbine"},
    {3, WeaponKind::kLongArm, "M1 Garand", "m1garand"},
    {4, WeaponKind::kLongArm, "Thompson", "thompson"},
    {5, WeaponKind::kLongArm, "FG-42", "fg42"},
    {6, WeaponKind::kLongArm, "Kar 98k", "kar98k"},
    {7, WeaponKind::kLongArm, "MP-40", "mp40"},
    {8, WeaponKind::kPistol, "Colt .45", "colt"},
    {9, WeaponKind::kPistol, "Luger", "luger"},
};

// The number that leaves the program at any prompt.
constexpr int kExitProgram = 0;

// The weapon typed as `number`, or nullptr where no weapon has that number.
constexpr const Weapon* FindWeapon(int number) {
  for (const Weapon& weapon : kWeapons) {
    if (weapon.number == number) {
      return &weapon;
    }
  }
  return nullptr;
}

// Whether `number` is a weapon of `kind`.
constexpr bool IsWeaponOfKind(int number, WeaponKind kind) {
  const Weapon* weapon = FindWeapon(number);
  return weapon != nullptr && weapon->kind == kind;
}

// The choices of one dialogue, by the numbers typed. A prompt the dialogue
// ended at, or never reached, holds kExitProgram.
struct Choices {
  int primary = kExitProgram;
  int secondary = kExitProgram;
  int pistol = kExitProgram;

  // Whether every prompt got a weapon, so that the run goes on.
  bool Complete() const {
    return primary != kExitProgram && secondary != kExitProgram &&
           pistol != kExitProgram;
  }
};

// The files of a run, relative to the current directory, each name spelt
// here alone: the staging directory, the script's name in it, the archive.
// CMake reads the three from this file.
inline constexpr char kStagingDirectory[] = "maps";
inline constexpr char kScriptName[] = "_loadout.gsc";
inline constexpr char kArchivePath[] = "sc_loadout.pk3";

// `directory` and `name` joined by '/', as a NUL-terminated array.
template <std::size_t kDirectory, std::size_t kName>
constexpr std::array<char, kDirectory + kName> JoinedPath(
    const char (&directory)[kDirectory], const char (&name)[kName]) {
  std::array<char, kDirectory + kName> joined{};
  std::size_t at = 0;
  for (std::size_t i = 0; i + 1 < kDirectory; ++i) {
    joined[at++] = directory[i];
  }
  joined[at++] = '/';
  for (std::size_t i = 0; i + 1 < kName; ++i) {
    joined[at++] = name[i];
  }
  return joined;
}

// The script's path, and its name in the archive: "maps/_loadout.gsc".
inline constexpr std::array kScriptPathText =
    JoinedPath(kStagingDirectory, kScriptName);
inline constexpr const char* kScriptPath = kScriptPathText.data();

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
