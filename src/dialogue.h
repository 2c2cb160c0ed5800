#pragma once

// The weapon dialogue: the banner, the menu, the three prompts and how a
// typed answer is read.

#include <iostream>

#include "loadout.h"

// Shows the banner that opens a run on `out` and flushes it.
void ShowBanner(std::ostream& out);

// Shows the menu on `out`, asks for primary, secondary and pistol on `in` and
// returns the answers. A 0, or input that ends or cannot be read as a number,
// ends the dialogue with kExitProgram for that prompt and those after it.
Choices GetWeapons(std::istream& in = std::cin, std::ostream& out = std::cout);
