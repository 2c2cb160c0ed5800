// libFuzzer target of the weapon dialogue: any bytes as the player's answers.
//
// Beyond what the sanitizers catch, every input is checked for:
// - the console output: the menu once, then only prompts and messages, in an
//   order the dialogue can produce;
// - the choices: each holds a code its prompt accepts, and a 0 ends the
//   dialogue (the later choices stay 0);
// - agreement with a second reading of the same input, done with strtoll:
//   the same choices and the same number of prompts at each step.
// A hang shows up as a libFuzzer timeout.
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "dialogue.h"
#include "expected_texts.h"
#include "loadout.h"

namespace {

enum Token : int {
  kPrimary = 1,  // the token of a prompt is its place in Outcome::choice
  kSecondary = 2,
  kPistol = 3,
  kSaidNotSecondary,
  kSaidNotPistol,
};

struct TokenText {
  Token token;
  const std::string& text;
};

const TokenText kTokens[] = {
    {kPrimary, kPrimaryPrompt},   {kSecondary, kSecondaryPrompt},
    {kPistol, kPistolPrompt},     {kSaidNotSecondary, kNotSecondary},
    {kSaidNotPistol, kNotPistol},
};

std::string Printable(const std::string& bytes, std::size_t limit) {
  std::string shown;
  for (std::size_t i = 0; i < bytes.size() && i < limit; ++i) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c == '\n') {
      shown += "\\n";
    } else if (c == '\t') {
      shown += "\\t";
    } else if (c < 0x20 || c >= 0x7f) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      shown += escaped;
    } else {
      shown += static_cast<char>(c);
    }
  }
  if (bytes.size() > limit) {
    shown += "...";
  }
  return shown;
}

// The choices of the dialogue under test, for the messages of a failure.
Choices chosen;

[[noreturn]] void Fail(const char* what, const std::string& input,
                       const std::string& output) {
  std::fprintf(stderr,
               "dialogue_fuzzer: %s\n  choices: %d %d %d\n  input (%zu bytes): "
               "%s\n  output (%zu bytes): %s\n",
               what, chosen.primary, chosen.secondary, chosen.pistol,
               input.size(), Printable(input, 400).c_str(), output.size(),
               Printable(output, 2000).c_str());
  std::abort();
}

// What one dialogue should come to: the choices and the number of prompts
// shown for each of them.
struct Outcome {
  int choice[4] = {0, 0, 0, 0};
  int prompts[4] = {0, 0, 0, 0};
};

// Reads the next answer with strtoll in base 10 (leading whitespace, an
// optional sign, digits). A number that does not fit in an int, no number at
// all, or the end of the input is a failed read.
bool ReadWithStrtoll(const std::string& input, std::size_t* pos, int* value) {
  if (*pos >= input.size()) {
    return false;
  }
  // input is a std::string, so c_str() ends in a NUL; an embedded NUL stops
  // strtoll just as the end of the input would.
  const char* begin = input.c_str() + *pos;
  char* end = nullptr;
  errno = 0;
  const long long number = std::strtoll(begin, &end, 10);
  if (end == begin || errno == ERANGE || number < INT_MIN || number > INT_MAX) {
    return false;
  }
  *pos += static_cast<std::size_t>(end - begin);
  *value = static_cast<int>(number);
  return true;
}

bool AcceptedAt(int step, int code, const Outcome& so_far) {
  switch (step) {
    case kPrimary:
      return code == kExitProgram || IsWeaponOfKind(code, WeaponKind::kLongArm);
    case kSecondary:
      return (code == kExitProgram ||
              IsWeaponOfKind(code, WeaponKind::kLongArm)) &&
             code != so_far.choice[1];
    default:
      return code == kExitProgram || IsWeaponOfKind(code, WeaponKind::kPistol);
  }
}

// The dialogue as the README tells it: each prompt is repeated until its
// answer is accepted; a 0 or a failed read ends it.
Outcome ExpectedOutcome(const std::string& input) {
  Outcome expected;
  std::size_t pos = 0;
  for (int step = kPrimary; step <= kPistol; ++step) {
    int code = 0;
    for (;;) {
      ++expected.prompts[step];
      if (!ReadWithStrtoll(input, &pos, &code)) {
        code = kExitProgram;
        break;
      }
      if (AcceptedAt(step, code, expected)) {
        break;
      }
    }
    expected.choice[step] = code;
    if (code == kExitProgram) {
      break;
    }
  }
  return expected;
}

// Splits what follows the menu into prompts and messages and checks their
// order: Primary prompts; then Secondary prompts, each after the first one
// preceded by its message; then Pistol prompts likewise. Returns the number
// of prompts of each kind.
Outcome ParseTranscript(const std::string& input, const std::string& output) {
  const std::size_t menu_size = kMenu.size();
  if (output.compare(0, menu_size, kMenu) != 0) {
    Fail("the output does not start with the menu", input, output);
  }
  Outcome seen;
  int previous = 0;  // 0: nothing yet after the menu
  std::size_t pos = menu_size;
  while (pos < output.size()) {
    const TokenText* match = nullptr;
    for (const TokenText& candidate : kTokens) {
      if (output.compare(pos, candidate.text.size(), candidate.text) == 0) {
        match = &candidate;
        break;
      }
    }
    if (match == nullptr) {
      Fail("the output holds text that is neither a prompt nor a message",
           input, output);
    }
    const int token = match->token;
    bool legal = false;
    switch (token) {
      case kPrimary:
        legal = previous == 0 || previous == kPrimary;
        break;
      case kSecondary:
        legal = previous == kPrimary || previous == kSaidNotSecondary;
        break;
      case kSaidNotSecondary:
        legal = previous == kSecondary;
        break;
      case kPistol:
        legal = previous == kSecondary || previous == kSaidNotPistol;
        break;
      case kSaidNotPistol:
        legal = previous == kPistol;
        break;
      default:
        break;
    }
    if (!legal) {
      Fail("prompt or message out of order", input, output);
    }
    if (token <= kPistol) {
      ++seen.prompts[token];
    }
    previous = token;
    pos += match->text.size();
  }
  // Every message is followed by its prompt again, and the first prompt is
  // always shown.
  if (previous != kPrimary && previous != kSecondary && previous != kPistol) {
    Fail("the output does not end with a prompt", input, output);
  }
  return seen;
}

void CheckChoices(const std::string& input, const std::string& output) {
  const auto long_arm_or_exit = [](int code) {
    return code == kExitProgram || IsWeaponOfKind(code, WeaponKind::kLongArm);
  };
  if (!long_arm_or_exit(chosen.primary)) {
    Fail("primary is neither 0 nor a long arm", input, output);
  }
  if (!long_arm_or_exit(chosen.secondary)) {
    Fail("secondary is neither 0 nor a long arm", input, output);
  }
  if (chosen.pistol != kExitProgram &&
      !IsWeaponOfKind(chosen.pistol, WeaponKind::kPistol)) {
    Fail("pistol is neither 0 nor a pistol", input, output);
  }
  if (chosen.primary == kExitProgram &&
      (chosen.secondary != 0 || chosen.pistol != 0)) {
    Fail("choices after a primary of 0", input, output);
  }
  if (chosen.secondary == kExitProgram && chosen.pistol != 0) {
    Fail("a pistol after a secondary of 0", input, output);
  }
  if (chosen.secondary != kExitProgram && chosen.secondary == chosen.primary) {
    Fail("secondary equals primary", input, output);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::istringstream in(input);
  std::ostringstream out;
  chosen = GetWeapons(in, out);
  const std::string output = out.str();
  const int choice[4] = {0, chosen.primary, chosen.secondary, chosen.pistol};

  CheckChoices(input, output);
  const Outcome seen = ParseTranscript(input, output);

  // The transcript must have stopped where the choices say it did.
  const int last_step = chosen.primary == 0     ? kPrimary
                        : chosen.secondary == 0 ? kSecondary
                                                : kPistol;
  for (int step = kPrimary; step <= kPistol; ++step) {
    if ((seen.prompts[step] > 0) != (step <= last_step)) {
      Fail("the prompts shown do not match the choices", input, output);
    }
  }

  const Outcome expected = ExpectedOutcome(input);
  for (int step = kPrimary; step <= kPistol; ++step) {
    if (choice[step] != expected.choice[step]) {
      Fail("a choice differs from the strtoll reading of the input", input,
           output);
    }
    if (seen.prompts[step] != expected.prompts[step]) {
      Fail("a prompt count differs from the strtoll reading of the input",
           input, output);
    }
  }
  return 0;
}
