#pragma once

// The program's own texts as the player sees them, written out here on their
// own so that any change in the program is a finding. With "\n" line ends;
// the tests and the dialogue fuzzer read them from here alone.

#include <string>

inline const std::string kBanner =
    "\tTarvelin 1.1\n\t  Created by: Quellmarr\n\n";
inline const std::string kMenu =
    "\tPrimary/Secondary\n\t[1] BAR\n\t[2] M1 Carbine\n\t[3] M1 Garand\n"
    "\t[4] Thompson\n\t[5] FG-42\n\t[6] Kar 98k\n\t[7] MP-40\n\n"
    "\tPistol Only!\n\t[8] Colt .45\n\t[9] Luger\n\n\t[0] Exit Program\n\n";

// The prompts, each three in turn, and the complaints of a wrong choice.
inline const std::string kPrimaryPrompt = "Primary   >> ";
inline const std::string kSecondaryPrompt = "Secondary >> ";
inline const std::string kPistolPrompt = "Pistol    >> ";
inline const std::string kPrompts =
    kPrimaryPrompt + kSecondaryPrompt + kPistolPrompt;
inline const std::string kNotSecondary = "Error: This is your primary weapon\n";
inline const std::string kNotPistol = "Error: This is not a pistol\n";

// How the program's message starts when the archive was not made, and how it
// ends when the script is kept.
inline const std::string kNotMade = "tarvelin: sc_loadout.pk3 was not made: ";
inline const std::string kKept = "; the script is kept in maps/_loadout.gsc\n";

// What a run says once when another one is working in its folder.
inline const std::string kWaitingForAnother =
    "tarvelin: another tarvelin is working in this folder; waiting\n";
