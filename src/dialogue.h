#pragma once

// The weapon dialogue: the banner, the menu, the three prompts and how a
// typed answer is read. The choices go to `slot` (loadout.h).

#include <iostream>

// Shows the banner that opens a run on `out` and flushes it.
void ShowBanner(std::ostream& out);

// Shows the menu on `out`, asks for primary, secondary and pistol on `in` and
// leaves the answers in slot[1] to slot[3]. A 0, or input that ends or cannot
// be read as a number, ends the dialogue with 0 in the slot of that prompt.
void GetWeapons(std::istream& in = std::cin, std::ostream& out = std::cout);
