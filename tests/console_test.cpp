// Tests of the weapon selection dialogue and the driver.
#include "console.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "fake_command_runner.h"
#include "loadout.h"
#include "loadout_script.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// The prompts, short for the tables below.
const std::string& P = kPrimaryPrompt;
const std::string& S = kSecondaryPrompt;
const std::string& T = kPistolPrompt;

// Zeroes the whole global slot array before each run. The rows share it, and a dialogue that ends
// early leaves its unreached slots untouched, so without the reset those slots would hold an
// earlier row's choices instead of the expected 0.
void ResetSlots() { std::fill(std::begin(slot), std::end(slot), 0); }

// Builds the result the fake zip reports. The value is an exit status or signal number depending
// on kind, and reason is only filled in for the not-started case.
CommandResult Ended(CommandResult::Kind kind, int value,
                    const std::string& reason) {
  CommandResult result;
  result.kind = kind;
  result.value = value;
  result.reason = reason;
  return result;
}

// One dialogue case: what labels the trace, input is fed to GetWeapons, and primary, secondary and
// pistol are the values expected in slot[1], slot[2] and slot[3] afterwards.
struct DialogueRow {
  std::string what;
  std::string input;
  std::string shown;  // everything after the menu
  int primary, secondary, pistol;
};

}  // namespace

TEST(GetWeapons, TranscriptAndChoicesForEachInput) {
  // Ten thousand sevens cannot fit in an int, so extraction fails and the dialogue ends at Primary
  // with every slot left at 0.
  const std::string many_digits(10000, '7');
  // Five thousand zeros followed by 3 still reads as 3, so the length of the digit run alone is
  // not treated as overflow.
  const std::string zeros_then_three = std::string(5000, '0') + "3";
  // The rows follow a few patterns. A 0 ends the dialogue, and so does any failed extraction (a
  // letter, a lone or doubled sign, overflow, end of input); in both cases later slots stay 0. An
  // int that is read but out of range at Primary, such as 8, 9, -1 or INT_MAX, re-prompts with no
  // message. At Secondary or Pistol, a wrong value adds kNotSecondary or kNotPistol before the
  // prompt is repeated. "0x5" reads as 0 and ends the dialogue.
  const DialogueRow rows[] = {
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
  for (const DialogueRow& row : rows) {
    SCOPED_TRACE(row.what);
    ResetSlots();
    std::istringstream in(row.input);
    std::ostringstream out;
    GetWeapons(in, out);
    // The whole output is compared, so any extra or missing prompt or message fails the row, not
    // just a wrong choice.
    EXPECT_EQ(kMenu + row.shown, out.str());
    EXPECT_EQ(row.primary, slot[1]);
    EXPECT_EQ(row.secondary, slot[2]);
    EXPECT_EQ(row.pistol, slot[3]);
    // The dialogue only ever fills slots 1 to 3, and slot[0] must stay 0 for every row.
    EXPECT_EQ(0, slot[0]);
  }
}

// Reading stops right after the last digit of the pistol choice, so the caller's stream still
// holds everything that follows it.
TEST(GetWeapons, LeavesUnreadWhatFollowsTheNumber) {
  ResetSlots();
  std::istringstream in("3 6 9\nrest");
  std::ostringstream out;
  GetWeapons(in, out);
  std::string rest;
  std::getline(in, rest);  // the line end after 9 is not consumed
  EXPECT_EQ("", rest);
  // The second line is intact, which shows GetWeapons consumed nothing past the first line.
  std::getline(in, rest);
  EXPECT_EQ("rest", rest);
}

namespace {

// A console whose output is shown only when flushed, and whose input records
// what was shown each time the program waits for more input.
class ConsoleOutput : public std::stringbuf {
 public:
  // Holds only the text that has been flushed so far; text written but not yet flushed stays in
  // the stringbuf until the next sync.
  std::string shown;

 protected:
  // Runs on every flush. It moves the buffered text into shown and empties the buffer, so shown
  // grows in flush order and nothing is counted twice. Returning 0 reports success to the stream.
  int sync() override {
    shown += str();
    str("");
    return 0;
  }
};

// Hands out one line per refill and notes what the console had flushed at that moment, which shows
// whether each prompt was visible before the program blocked on input.
class ConsoleInput : public std::streambuf {
 public:
  // Keeps a reference to output, so the ConsoleOutput must outlive this buffer.
  ConsoleInput(std::vector<std::string> lines, const ConsoleOutput& output)
      : lines_(std::move(lines)), output_(output) {}

  // Gets one entry per underflow call, including the final call that finds the lines used up and
  // reports end of input.
  std::vector<std::string> shown_when_waiting;

 protected:
  // Records the flushed output before deciding anything, so even the waiting that ends in eof is
  // logged.
  int_type underflow() override {
    shown_when_waiting.push_back(output_.shown);
    if (next_ == lines_.size()) {
      return traits_type::eof();
    }
    // The line is copied into current_ because the get area points into it, and the next refill
    // overwrites it only after these characters have been consumed.
    current_ = lines_[next_++];
    setg(&current_[0], &current_[0], &current_[0] + current_.size());
    // The first character is returned without advancing gptr, as underflow must leave it for the
    // stream to read.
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
  ResetSlots();
  ConsoleOutput console;
  ConsoleInput typed({"\n", "3\n", "3\n", "6\n", "5\n", "9\n"}, console);
  std::istream in(&typed);
  std::ostream out(&console);
  GetWeapons(in, out);
  // The typed lines are an empty line, 3, 3, 6, 5 and 9. Each entry is the flushed output before
  // one of them is read: the second 3 triggers kNotSecondary, and 5 triggers kNotPistol. There are
  // six entries and no seventh, so reading stops once 9 is parsed without asking for more input.
  const std::vector<std::string> expected = {
      kMenu + P,  // the empty line is skipped without a new prompt
      kMenu + P,
      kMenu + P + S,
      kMenu + P + S + kNotSecondary + S,
      kMenu + P + S + kNotSecondary + S + T,
      kMenu + P + S + kNotSecondary + S + T + kNotPistol + T,
  };
  EXPECT_EQ(expected, typed.shown_when_waiting);
  // The pistol slot keeps the 9 typed after the rejected 5, not the 5 itself.
  EXPECT_EQ(9, slot[3]);
}

namespace {

// One run of the driver in a fresh directory, with the slots at 0 and a fake
// zip that answers `zip`.
struct DriverRun {
  // Every driver run starts with all slots at 0. The fake zip answers with the given result, or
  // with a default CommandResult when none is passed.
  explicit DriverRun(const CommandResult& zip = CommandResult()) {
    ResetSlots();
    runner.zip = zip;
  }

  // Runs the driver with `input` on its standard input; its exit status.
  int Run(const std::string& input,
          const std::vector<std::string>& arguments = {}) {
    // Replaces the stream's contents with input; the tests call Run once per DriverRun.
    in.str(input);
    // The driver sets job_ran through the pointer, which lets the tests tell whether the packing
    // job was attempted.
    return RunTarvelin(arguments, in, out, err, runner.Runner(), &job_ran);
  }

  ScratchDirectory scratch;
  FakeCommandRunner runner;
  std::istringstream in;
  std::ostringstream out;
  std::ostringstream err;
  bool job_ran = false;
};

}  // namespace

// Each input ends the dialogue early: a 0 at any prompt, end of input, a letter, or a rejected 9
// followed by end of input. In every case the exit status is 0, no error is shown, no command runs
// and the scratch directory stays empty.
TEST(RunTarvelin, EarlyEndTouchesNothing) {
  const std::string inputs[] = {"0\n", "3 0\n", "3 6 0\n", "", "x", "9"};
  for (const std::string& input : inputs) {
    SCOPED_TRACE("input: \"" + input + "\"");
    DriverRun run;
    EXPECT_EQ(0, run.Run(input));
    // A find result of 0 means the output starts with the banner, menu and first prompt; anything
    // may follow.
    EXPECT_EQ(0u, run.out.str().find(kBanner + kMenu + P));
    EXPECT_EQ("", run.err.str());
    EXPECT_TRUE(run.runner.calls.empty());
    EXPECT_TRUE(fs::is_empty(run.scratch.path()));
  }
}

TEST(RunTarvelin, WholeJobPacksTheScriptAndCleansUp) {
  DriverRun run;
  EXPECT_EQ(0, run.Run("3 6 9\n"));
  EXPECT_EQ(kBanner + kMenu + P + S + T, run.out.str());
  EXPECT_EQ("", run.err.str());
  // The fake's copy of the script, as it stood when zip was called, must match the expected script
  // for the choices 3, 6 and 9.
  EXPECT_EQ(ScriptFor369(), run.runner.script_at_zip);
  EXPECT_EQ(ExpectedZipCalls(), run.runner.calls);
  // The maps directory made for the script is removed once zip has succeeded.
  EXPECT_FALSE(fs::exists("maps"));
}

TEST(RunTarvelin, EveryWeaponReachesTheScript) {
  struct Row {
    int primary, secondary, pistol;
    const char *primary_id, *secondary_id, *pistol_id;
  };
  // Each of the numbers 1 to 7 appears once as a primary and once as a secondary, and the pistol
  // alternates between 8 and 9. For example, 1 2 8 must give bar, m1carbine and colt in that
  // order.
  const Row rows[] = {
      {1, 2, 8, "bar", "m1carbine", "colt"},
      {2, 1, 9, "m1carbine", "bar", "luger"},
      {3, 4, 8, "m1garand", "thompson", "colt"},
      {4, 3, 9, "thompson", "m1garand", "luger"},
      {5, 6, 8, "fg42", "kar98k", "colt"},
      {6, 7, 9, "kar98k", "mp40", "luger"},
      {7, 5, 8, "mp40", "fg42", "colt"},
  };
  for (const Row& row : rows) {
    const std::string input = std::to_string(row.primary) + " " +
                              std::to_string(row.secondary) + " " +
                              std::to_string(row.pistol) + "\n";
    SCOPED_TRACE("input: " + input);
    DriverRun run;
    ASSERT_EQ(0, run.Run(input));
    const std::string give = "\t\tlevel.player giveWeapon(\"";
    // The expected block uses CRLF line ends and two tabs of indent. It gives the primary,
    // secondary and pistol, then the frag grenade, and finally switches to the primary. Lines
    // ending in " \r\n" must surround it.
    const std::string block =
        "\t\t\r\n" + give + row.primary_id + "\");\r\n" + give +
        row.secondary_id + "\");\r\n" + give + row.pistol_id + "\");\r\n" +
        give + "fraggrenade\");\r\n" + "\t\tlevel.player switchToWeapon(\"" +
        row.primary_id + "\");\r\n";
    EXPECT_NE(std::string::npos,
              run.runner.script_at_zip.find(" \r\n" + block + " \r\n"));
  }
}

TEST(RunTarvelin, ReportsAScriptThatCannotBeWritten) {
  DriverRun run;
  // A plain file named maps blocks the creation of the maps directory, so the script cannot be
  // written.
  WriteFile("maps", "not a directory");
  EXPECT_EQ(1, run.Run("3 6 9\n"));
  EXPECT_EQ(kBanner + kMenu + P + S + T, run.out.str());
  const std::string message = run.err.str();
  EXPECT_EQ(0u, message.find("tarvelin: cannot write maps/_loadout.gsc: "));
  EXPECT_EQ('\n', message.back());
  // The error is exactly one line, and zip is never called. The blocking file is left as it was.
  EXPECT_EQ(1, std::count(message.begin(), message.end(), '\n'));
  EXPECT_TRUE(run.runner.calls.empty());
  EXPECT_EQ("not a directory", ReadFile("maps"));
}

TEST(RunTarvelin, ReportsAFailedZipAndKeepsTheScript) {
  using Kind = CommandResult::Kind;
  struct Row {
    CommandResult zip;
    std::string reason;
  };
  // Each row is a zip that ran, or failed to start, without success. The driver must exit with 1,
  // keep the script on disk, make no archive and still report the job as run.
  const Row rows[] = {
      {Ended(Kind::kExited, 12, ""), "zip exited with status 12"},
      {Ended(Kind::kExited, 127, ""), "zip exited with status 127"},
      {Ended(Kind::kSignalled, 9, ""), "zip was ended by signal 9"},
      // A zip that exists but cannot be started is not replaced.
      {Ended(Kind::kNotStarted, 0, "Permission denied"),
       "zip could not be started: Permission denied"},
      // Nor is one that ran and answered -1, as cmd.exe's own exit does.
      {Ended(Kind::kExited, -1, ""), "zip exited with status -1"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.reason);
    DriverRun run(row.zip);
    EXPECT_EQ(1, run.Run("3 6 9\n"));
    // The signal's name may follow its number.
    const std::string message = run.err.str();
    EXPECT_EQ(0u, message.find(kNotMade + row.reason));
    // The assertion guards the substr below: if the message were shorter than kKept, the
    // subtraction would wrap and substr would throw.
    ASSERT_GE(message.size(), kKept.size());
    EXPECT_EQ(kKept, message.substr(message.size() - kKept.size()));
    EXPECT_EQ(1, std::count(message.begin(), message.end(), '\n'));
    EXPECT_EQ(ScriptFor369(), ReadFile("maps/_loadout.gsc"));
    EXPECT_FALSE(fs::exists("sc_loadout.pk3"));
    EXPECT_TRUE(run.job_ran);
  }
}

TEST(RunTarvelin, MakesTheArchiveItselfWhereZipCannotRun) {
  using Kind = CommandResult::Kind;
  struct Row {
    CommandResult zip;
    std::string note;
  };
  // A missing zip is the one case in which the driver packs the archive itself. It exits with 0
  // and leaves only sc_loadout.pk3 in the scratch directory.
  const Row rows[] = {
      {Ended(Kind::kNotFound, 0, ""),
       "tarvelin: zip was not found; sc_loadout.pk3 was made without it\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.note);
    DriverRun run(row.zip);
    EXPECT_EQ(0, run.Run("3 6 9\n"));
    // The lines zip would have printed, on the same stream as the dialogue.
    EXPECT_EQ(kBanner + kMenu + P + S + T +
                  "  adding: maps/ (stored 0%)\n"
                  "  adding: maps/_loadout.gsc (deflated 68%)\n",
              run.out.str());
    EXPECT_EQ(row.note, run.err.str());
    // Only the archive remains, so the maps directory and script were cleaned up after packing,
    // just as after a successful zip.
    EXPECT_EQ("sc_loadout.pk3", Listing(run.scratch.path()));
    EXPECT_EQ(ScriptFor369(),
              EntryOf(ReadFile("sc_loadout.pk3"), "maps/_loadout.gsc"));
    EXPECT_TRUE(run.job_ran);
  }
}

// Arguments are answered or refused before anything is read or written.
TEST(RunTarvelin, HandlesItsArguments) {
  struct Row {
    std::vector<std::string> arguments;
    int status;
    std::string out_starts;  // "" when nothing may be on stdout
    std::string err;
  };
  const std::string usage = "Usage: tarvelin [--help | --version]\n";
  const std::string see = "; see 'tarvelin --help'\n";
  // The rows show the precedence: an unknown option fails with status 2 even after --help, --help
  // wins over --version, and any positional argument is refused. "/?" asks for help only on
  // Windows.
  const Row rows[] = {
      {{"--help"}, 0, usage, ""},
      {{"-h"}, 0, usage, ""},
      {{"--version"}, 0, "tarvelin " TARVELIN_VERSION "\n", ""},
      {{"--version", "--help"}, 0, usage, ""},
      {{"--bogus"}, 2, "", "tarvelin: unknown option '--bogus'" + see},
      {{"-x"}, 2, "", "tarvelin: unknown option '-x'" + see},
      {{"--help", "--bogus"},
       2,
       "",
       "tarvelin: unknown option '--bogus'" + see},
      {{"3", "6", "9"},
       2,
       "",
       "tarvelin: unexpected argument '3' (the answers are read from "
       "standard input)" +
           see},
      {{"-"},
       2,
       "",
       "tarvelin: unexpected argument '-' (the answers are read from "
       "standard input)" +
           see},
#ifdef _WIN32
      {{"/?"}, 0, usage, ""},
#else
      {{"/?"},
       2,
       "",
       "tarvelin: unexpected argument '/?' (the answers are read from "
       "standard input)" +
           see},
#endif
  };
  for (const Row& row : rows) {
    std::string trace;
    for (const std::string& argument : row.arguments) {
      trace += argument + " ";
    }
    SCOPED_TRACE("arguments: " + trace);
    DriverRun run;
    // Valid answers are supplied on input, so the test can show that they are left unread.
    EXPECT_EQ(row.status, run.Run("3 6 9\n", row.arguments));
    const std::string out = run.out.str();
    if (row.out_starts.empty()) {
      EXPECT_EQ("", out);
    } else {
      EXPECT_EQ(0u, out.find(row.out_starts)) << out;
      EXPECT_EQ('\n', out.back());
    }
    EXPECT_EQ(row.err, run.err.str());
    // The read position must still be 0, because arguments are handled before the dialogue starts.
    EXPECT_EQ(0, run.in.tellg()) << "standard input was read";
    EXPECT_TRUE(run.runner.calls.empty());
    EXPECT_TRUE(fs::is_empty(run.scratch.path()));
    EXPECT_FALSE(run.job_ran);
  }
}

TEST(RunTarvelin, HelpSaysHowToUseIt) {
  std::istringstream in;
  std::ostringstream out;
  std::ostringstream err;
  // The runner and job flag are left to their defaults because --help returns before either is
  // used.
  ASSERT_EQ(0, RunTarvelin({"--help"}, in, out, err));
  const std::string help = out.str();
  for (const char* part :
       {"printf '3 6 9\\n' | tarvelin", "standard input", "maps/_loadout.gsc",
        "sc_loadout.pk3", "zip", "--version", "Exit status", "  0  ", "  1  ",
        "  2  "}) {
    // The part that failed to appear is streamed into the failure message to name it.
    EXPECT_NE(std::string::npos, help.find(part)) << part;
  }
  // Fits an 80-column console.
  std::istringstream lines(help);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_LE(line.size(), 79u) << line;
  }
}

#ifdef _WIN32
// What the console tells us: ctest starts us with piped streams. The console
// window itself is seen by console_window_test.py.
TEST(ReadConsoleFacts, SeesPipedStreamsAsNoConsole) {
  const ConsoleFacts console = ReadConsoleFacts();
  EXPECT_FALSE(console.input_is_console);
  EXPECT_FALSE(console.output_is_console);
  // Even with true as the first argument, ShouldWaitForEnter asks for no wait when neither input
  // nor output is a console.
  EXPECT_FALSE(ShouldWaitForEnter(true, console));
}
#endif
