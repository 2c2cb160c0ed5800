#pragma once

// The program's own texts as the player sees them, written out here on their
// own so that any change in the program is a finding. With "\n" line ends;
// the tests and the dialogue fuzzer read them from here alone.

#include <string>

#include "loadout.h"

inline const std::string kBanner =
    "\tTarvelin 1.1\n\t  Created by: Quellmarr\n\n";
inline const std::string kMenu =
    "\tPrimary/Secondary\n\t[1] BAR\n\t[2] M1 Carbine\n\t[3] M1 Garand\n"
    "\t[4] Thompson\n\t[5] FG-42\n\t[6] Kar 98k\n\t[7] MP-40\n\n"
    "\tPistol Only!\n\t[8] Colt .45\n\t[9] Luger\n\n\t[0] Exit Program\n\n";

// The answers that choose `primary`, `secondary` and `pistol`, on one line,
// as the tests give them where the dialogue itself is not what they test.
inline std::string AnswersFor(int primary, int secondary, int pistol) {
  return std::to_string(primary) + " " + std::to_string(secondary) + " " +
         std::to_string(pistol) + "\n";
}

// The answers the tests give where the choices themselves do not matter.
// The script they make is ScriptForAnswers() (test_support.h).
inline const std::string kAnswers = AnswersFor(3, 6, 9);

// The prompts, each three in turn, and the complaints of a wrong choice.
inline const std::string kPrimaryPrompt = "Primary   >> ";
inline const std::string kSecondaryPrompt = "Secondary >> ";
inline const std::string kPistolPrompt = "Pistol    >> ";
inline const std::string kPrompts =
    kPrimaryPrompt + kSecondaryPrompt + kPistolPrompt;
inline const std::string kNotSecondary = "Error: This is your primary weapon\n";
inline const std::string kNotPistol = "Error: This is not a pistol\n";

// The names of a run's files, taken from the program (loadout.h) so that a
// name changed there is changed here: the archive, the script, maps.
inline const std::string kArchiveName = kArchivePath;
inline const std::string kScriptFile = kScriptPath;
inline const std::string kMapsName = kStagingDirectory;

// How the program's message starts when the archive was not made, and how it
// ends when the script is kept.
inline const std::string kNotMade =
    "tarvelin: " + kArchiveName + " was not made: ";
inline const std::string kKept =
    "; the script is kept in " + kScriptFile + "\n";

// What a run says once when another one is working in its folder.
inline const std::string kWaitingForAnother =
    "tarvelin: another tarvelin is working in this folder; waiting\n";
