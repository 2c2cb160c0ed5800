// The weapon selection dialogue: the banner, the menu made from the
// catalogue, the prompts and the reading of a choice.
#include "dialogue.h"

#include <cstdint>
#include <istream>
#include <ostream>
#include <streambuf>
#include <string>

#include "loadout.h"

namespace {

constexpr char kBanner[] = "\tTarvelin 1.1\n\t  Created by: Quellmarr\n\n";

// The menu's sections, in order, each the catalogue's weapons of one kind
// under its heading.
struct MenuSection {
  WeaponKind kind;
  const char* heading;
};
constexpr MenuSection kMenuSections[] = {
    {WeaponKind::kLongArm, "Primary/Secondary"},
    {WeaponKind::kPistol, "Pistol Only!"},
};
constexpr char kExitName[] = "Exit Program";

constexpr char kPrimaryPrompt[] = "Primary   >> ";
constexpr char kSecondaryPrompt[] = "Secondary >> ";
constexpr char kPistolPrompt[] = "Pistol    >> ";
constexpr char kNotSecondaryMessage[] = "Error: This is your primary weapon\n";
constexpr char kNotPistolMessage[] = "Error: This is not a pistol\n";

bool IsSpace(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' ||
         c == '\r';
}

bool IsDigit(int c) { return c >= '0' && c <= '9'; }

// Reads one decimal integer the way a formatted read in the "C" locale does:
// whitespace skipped across lines, an optional sign directly followed by
// digits, the first non-digit left unread. Unlike operator>>, a failed or
// out-of-range read stores nothing (no 0, no clamped limit). Once a read has
// failed or met the end of input, the stream stays failed and every later
// read returns false at once.
bool ReadChoice(std::istream& in, std::ostream& out, int* value) {
  if (!in.good()) {
    in.setstate(std::ios_base::failbit);
    return false;
  }
  out.flush();  // the prompt must be on the console before we wait
  std::streambuf* buffer = in.rdbuf();
  if (buffer == nullptr) {
    in.setstate(std::ios_base::failbit);
    return false;
  }
  constexpr int kEnd = std::char_traits<char>::eof();
  int c = buffer->sgetc();
  while (c != kEnd && IsSpace(c)) {
    c = buffer->snextc();
  }
  bool negative = false;
  if (c == '+' || c == '-') {
    negative = c == '-';
    c = buffer->snextc();
  }
  if (c == kEnd || !IsDigit(c)) {
    in.setstate(c == kEnd ? std::ios_base::eofbit | std::ios_base::failbit
                          : std::ios_base::failbit);
    return false;
  }
  // The magnitude saturates just above the largest one allowed, so the
  // digits of a number of any length are all consumed without overflow.
  constexpr std::int64_t kLimit = 2147483648;  // magnitude of INT32_MIN
  std::int64_t magnitude = 0;
  while (c != kEnd && IsDigit(c)) {
    if (magnitude <= kLimit) {
      magnitude = magnitude * 10 + (c - '0');
    }
    c = buffer->snextc();
  }
  if (c == kEnd) {
    in.setstate(std::ios_base::eofbit);
  }
  if (magnitude > kLimit || (!negative && magnitude == kLimit)) {
    in.setstate(std::ios_base::failbit);
    return false;
  }
  *value = static_cast<int>(negative ? -magnitude : magnitude);
  return true;
}

// One line of the menu: "\t[3] M1 Garand\n".
std::string MenuLine(int number, const char* name) {
  return "\t[" + std::to_string(number) + "] " + name + "\n";
}

// The menu: each section's heading and weapons, then the way out, each
// followed by an empty line.
std::string Menu() {
  std::string menu;
  for (const MenuSection& section : kMenuSections) {
    menu += std::string("\t") + section.heading + "\n";
    for (const Weapon& weapon : kWeapons) {
      if (weapon.kind == section.kind) {
        menu += MenuLine(weapon.number, weapon.menu_name);
      }
    }
    menu += "\n";
  }
  return menu + MenuLine(kExitProgram, kExitName) + "\n";
}

// Whether a prompt for weapons of `kind` takes `code`: one of them, or 0 to
// leave.
bool TakesAt(WeaponKind kind, int code) {
  return code == kExitProgram || IsWeaponOfKind(code, kind);
}

// Shows `prompt` and reads into `*choice` until `accepted` holds, writing
// `message` before each repeat. A failed read ends the prompt as if 0 had
// been typed, whatever rejected value it held before.
template <typename Test>
void AskFor(std::istream& in, std::ostream& out, const char* prompt,
            const char* message, int* choice, Test accepted) {
  for (;;) {
    out << prompt;
    if (!ReadChoice(in, out, choice)) {
      *choice = kExitProgram;
      return;
    }
    if (accepted(*choice)) {
      return;
    }
    out << message;
    out.flush();
  }
}

}  // namespace

void ShowBanner(std::ostream& out) {
  out << kBanner;
  out.flush();
}

Choices GetWeapons(std::istream& in, std::ostream& out) {
  Choices choices;
  out << Menu();

  AskFor(in, out, kPrimaryPrompt, "", &choices.primary,
         [](int code) { return TakesAt(WeaponKind::kLongArm, code); });
  if (choices.primary == kExitProgram) {
    return choices;
  }
  AskFor(in, out, kSecondaryPrompt, kNotSecondaryMessage, &choices.secondary,
         [&choices](int code) {
           return TakesAt(WeaponKind::kLongArm, code) &&
                  code != choices.primary;
         });
  if (choices.secondary == kExitProgram) {
    return choices;
  }
  AskFor(in, out, kPistolPrompt, kNotPistolMessage, &choices.pistol,
         [](int code) { return TakesAt(WeaponKind::kPistol, code); });
  return choices;
}
