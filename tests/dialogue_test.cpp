// Tests of the weapon selection dialogue.
#include "dialogue.h"

#include <gtest/gtest.h>

#include <ostream>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "expected_texts.h"
#include "loadout.h"

namespace {

// The prompts, short for the tables below.
const std::string& P = kPrimaryPrompt;
const std::string& S = kSecondaryPrompt;
const std::string& T = kPistolPrompt;

// One case of the transcript test: the bytes fed to GetWeapons, the text expected after the menu,
// and the three choices it must return. The rows show two kinds of bad input: a number that is
// read but is not on offer repeats the prompt, while anything that cannot be read as an int ends
// the dialogue, leaving the choices not yet made at 0.
struct DialogueRow {
  std::string what;
  std::string input;
  std::string shown;  // everything after the menu
  // 0 where the dialogue ended before that choice, as in "0 at Secondary": input "3\n0\n9\n" gives
  // 3, 0, 0 and the 9 is never read.
  int primary, secondary, pistol;
};

// The row's description, for gtest's messages.
void PrintTo(const DialogueRow& row, std::ostream* out) { *out << row.what; }

// The description as a test's name: letters and digits, the rest '_'.
std::string CaseName(const testing::TestParamInfo<DialogueRow>& info) {
  // gtest accepts only letters, digits and '_' in a parameter's name, and fails on two cases with
  // the same name, so the descriptions must stay distinct after mapping: "10,000 digits" becomes
  // "10_000_digits".
  std::string name;
  for (const char c : info.param.what) {
    // Tested by range rather than with std::isalnum, whose answer can depend on the locale.
    const bool letter_or_digit = (c >= 'a' && c <= 'z') ||
                                 (c >= 'A' && c <= 'Z') ||
                                 (c >= '0' && c <= '9');
    name += letter_or_digit ? c : '_';
  }
  return name;
}

std::vector<DialogueRow> DialogueRows() {
  // Ten thousand 7s overflow int, so the read fails and the dialogue ends at Primary; 5000 zeros
  // followed by 3 still read as 3, so length alone is not what fails.
  const std::string many_digits(10000, '7');
  const std::string zeros_then_three = std::string(5000, '0') + "3";
  // The int limits mark where reading stops working: 2147483647 is read and then refused as a
  // choice, so its prompt repeats, while 2147483648 and -2147483649 overflow and end the dialogue.
  return {
      {"three choices", "3 6 9\n", P + S + T, 3, 6, 9},
      {"0 at Primary", "0\n3 6 9\n", P, 0, 0, 0},
      {"0 at Secondary", "3\n0\n9\n", P + S, 3, 0, 0},
      {"0 at Pistol", "3\n6\n0\n", P + S + T, 3, 6, 0},
      {"8, 9 and -1 at Primary repeat silently", "8\n9\n-1\n3\n6\n8\n",
       P + P + P + P + S + T, 3, 6, 8},
      {"primary's code, 8, 9, -1, 12 at Secondary",
       "3\n3\n8\n9\n-1\n12\n6\n9\n",
       P + S + kNotSecondary + S + kNotSecondary + S + kNotSecondary + S +
           kNotSecondary + S + kNotSecondary + S + T,
       3, 6, 9},
      {"5 and 7 at Pistol", "3\n6\n5\n7\n9\n",
       P + S + T + kNotPistol + T + kNotPistol + T, 3, 6, 9},
      {"several numbers on one line", "1 2 8\n", P + S + T, 1, 2, 8},
      {"empty lines and all kinds of whitespace",
       "\n\n \t\n3\r\n\v\f\n6\n\n9\n", P + S + T, 3, 6, 9},
      {"plus sign", "+3 +6 +9", P + S + T, 3, 6, 9},
      {"leading zeros", "007 06 09\n", P + S + T, 7, 6, 9},
      {"5000 leading zeros", zeros_then_three + " 6 9", P + S + T, 3, 6, 9},
      {"3.9 leaves the point unread", "3.9\n6 9\n", P + S, 3, 0, 0},
      {"7a", "7a\n", P + S, 7, 0, 0},
      {"0x5 is 0", "0x5\n", P, 0, 0, 0},
      {"0x5 at Pistol is 0", "3 6 0x5\n", P + S + T, 3, 6, 0},
      {"2147483647 at Primary is rejected", "2147483647\n3 6 9\n",
       P + P + S + T, 3, 6, 9},
      {"2147483647 at Secondary is rejected", "3 2147483647 6 9\n",
       P + S + kNotSecondary + S + T, 3, 6, 9},
      {"2147483647 at Pistol is rejected", "3 6 2147483647 9\n",
       P + S + T + kNotPistol + T, 3, 6, 9},
      {"2147483648 at Primary", "2147483648\n3 6 9\n", P, 0, 0, 0},
      {"2147483648 at Secondary", "3 2147483648 6 9\n", P + S, 3, 0, 0},
      {"2147483648 at Pistol", "3 6 2147483648 9\n", P + S + T, 3, 6, 0},
      {"-2147483649 at Primary", "-2147483649 3 6 9\n", P, 0, 0, 0},
      {"-2147483648 is read and rejected", "-2147483648 1 2 9\n", P + P + S + T,
       1, 2, 9},
      {"10,000 digits", many_digits + " 3 6 9\n", P, 0, 0, 0},
      {"a letter at Primary", "x 3 6 9\n", P, 0, 0, 0},
      {"a sign alone", "- 3 6 9\n", P, 0, 0, 0},
      {"a sign at the end of input", "3 -", P + S, 3, 0, 0},
      {"two signs", "+-3 6 9\n", P, 0, 0, 0},
      {"a NUL byte after a digit", std::string("3\0 6 9\n", 7), P + S, 3, 0, 0},
      {"end of input at Primary", "", P, 0, 0, 0},
      {"end of input at Secondary", "3\n", P + S, 3, 0, 0},
      {"end of input at Pistol", "3 6\n", P + S + T, 3, 6, 0},
      {"a number at the very end of input is kept", "3 6 9", P + S + T, 3, 6,
       9},
      {"rejected, then end of input at Primary", "9\n", P + P, 0, 0, 0},
      {"rejected, then end of input at Secondary", "3 3\n",
       P + S + kNotSecondary + S, 3, 0, 0},
      {"rejected, then end of input at Pistol", "3 6 5\n",
       P + S + T + kNotPistol + T, 3, 6, 0},
      {"rejected, then a letter at Primary", "9 x\n", P + P, 0, 0, 0},
      {"rejected, then a letter at Secondary", "3 12 x\n",
       P + S + kNotSecondary + S, 3, 0, 0},
      {"rejected, then out of range at Pistol", "3 6 5 99999999999\n",
       P + S + T + kNotPistol + T, 3, 6, 0},
  };
}

// Empty: TestWithParam supplies GetParam, and each row of DialogueRows is one instance.
class GetWeaponsTranscript : public testing::TestWithParam<DialogueRow> {};

}  // namespace

// What the player is shown after the menu and the choices returned, for each
// input.
TEST_P(GetWeaponsTranscript, ShowsAndChoosesAsTheInputSays) {
  const DialogueRow& row = GetParam();
  std::istringstream in(row.input);
  std::ostringstream out;
  const Choices chosen = GetWeapons(in, out);
  // GetWeapons prints the menu itself, so each row's expected text is given without it.
  EXPECT_EQ(kMenu + row.shown, out.str());
  EXPECT_EQ(row.primary, chosen.primary);
  EXPECT_EQ(row.secondary, chosen.secondary);
  EXPECT_EQ(row.pistol, chosen.pistol);
}

// CaseName turns each row's description into the case's name, so a failure names its row.
INSTANTIATE_TEST_SUITE_P(GetWeapons, GetWeaponsTranscript,
                         testing::ValuesIn(DialogueRows()), CaseName);

// GetWeapons stops right after the last digit of the third choice, so a caller reading the same
// stream afterwards first gets the rest of that line, here empty, and only then the next line.
TEST(GetWeapons, LeavesUnreadWhatFollowsTheNumber) {
  std::istringstream in("3 6 9\nrest");
  std::ostringstream out;
  GetWeapons(in, out);
  std::string rest;
  std::getline(in, rest);  // the line end after 9 is not consumed
  EXPECT_EQ("", rest);
  std::getline(in, rest);
  EXPECT_EQ("rest", rest);
}

namespace {

// A console whose output is shown only when flushed, and whose input records
// what was shown each time the program waits for more input.
class ConsoleOutput : public std::stringbuf {
 public:
  // Everything flushed so far, gathered over every sync; ConsoleInput copies it each time input
  // runs out.
  std::string shown;

 protected:
  // Called on a flush; it moves the buffered text into shown and empties the buffer, so str()
  // keeps only what has not yet been flushed. 0 reports success.
  int sync() override {
    shown += str();
    str("");
    return 0;
  }
};

class ConsoleInput : public std::streambuf {
 public:
  // Keeps a reference to output, so the ConsoleOutput must outlive this buffer.
  ConsoleInput(std::vector<std::string> lines, const ConsoleOutput& output)
      : lines_(std::move(lines)), output_(output) {}

  // One entry per underflow, including the last one that returns end of file.
  std::vector<std::string> shown_when_waiting;

 protected:
  // An istream built on this buffer has no tied stream, so a prompt reaches shown here only if
  // GetWeapons flushes it before it reads.
  int_type underflow() override {
    shown_when_waiting.push_back(output_.shown);
    // The wait is recorded before this check, so running out of lines also counts as a wait.
    if (next_ == lines_.size()) {
      return traits_type::eof();
    }
    // Copied into current_ so that the get area points into storage owned here, which stays valid
    // until the next underflow; every line the test gives is non-empty.
    current_ = lines_[next_++];
    setg(&current_[0], &current_[0], &current_[0] + current_.size());
    // The first character is returned without being consumed, as underflow must do.
    return traits_type::to_int_type(current_[0]);
  }

 private:
  std::vector<std::string> lines_;
  std::size_t next_ = 0;
  std::string current_;
  const ConsoleOutput& output_;
};

}  // namespace

TEST(GetWeapons, ShowsEachPromptBeforeWaiting) {
  ConsoleOutput console;
  // Traced: "\n" is skipped as whitespace and the program waits again with only P shown; the first
  // 3 sets the primary; the second 3 is refused at Secondary; 6 is taken; 5 is refused at Pistol;
  // 9 is taken. That makes six waits, and none after the 9, because its line end is already
  // buffered.
  ConsoleInput typed({"\n", "3\n", "3\n", "6\n", "5\n", "9\n"}, console);
  std::istream in(&typed);
  std::ostream out(&console);
  const Choices chosen = GetWeapons(in, out);
  const std::vector<std::string> expected = {
      kMenu + P,  // the empty line is skipped without a new prompt
      kMenu + P,
      kMenu + P + S,
      kMenu + P + S + kNotSecondary + S,
      kMenu + P + S + kNotSecondary + S + T,
      kMenu + P + S + kNotSecondary + S + T + kNotPistol + T,
  };
  EXPECT_EQ(expected, typed.shown_when_waiting);
  EXPECT_EQ(9, chosen.pistol);
}
