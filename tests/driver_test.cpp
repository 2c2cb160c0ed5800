// Tests of the driver: the arguments, the order of a run and its reports.
#include "driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "expected_texts.h"
#include "fake_command_runner.h"
#include "loadout.h"
#include "loadout_script.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// The first prompt, short for the expectation below.
const std::string& P = kPrimaryPrompt;

// Builds the answer for the fake zip: value is the exit status or the signal number according to
// kind, and reason is the text given for a zip that could not be started.
CommandResult Ended(CommandResult::Kind kind, int value,
                    const std::string& reason) {
  CommandResult result;
  result.kind = kind;
  result.value = value;
  result.reason = reason;
  return result;
}

// One run of the driver in a fresh directory, with a fake zip that answers
// `zip`.
struct DriverRun {
  // A default CommandResult makes the fake zip succeed, as the runs that expect status 0 show.
  explicit DriverRun(const CommandResult& zip = CommandResult()) {
    runner.zip = zip;
  }

  // Runs the driver with `input` on its standard input; its exit status.
  int Run(const std::string& input,
          const std::vector<std::string>& arguments = {}) {
    // Each DriverRun serves one run; str replaces whatever the stream held before.
    in.str(input);
    // Passes &job_ran so the tests can see whether the job was carried out. It is set even when
    // zip fails, and it stays false when the arguments are answered or refused.
    return RunTarvelin(arguments, in, out, err, runner.Runner(), &job_ran);
  }

  // The tests look up relative names such as "maps" and check scratch.path() for emptiness, so
  // they rely on the run's files landing in this directory.
  ScratchDirectory scratch;
  FakeCommandRunner runner;
  std::istringstream in;
  std::ostringstream out;
  std::ostringstream err;
  bool job_ran = false;
};

}  // namespace

// Each input ends the dialogue before all three choices are made: 0 at each prompt, no input, a
// letter, or a refused 9 followed by end of input. Every one exits 0 without calling zip or
// writing anything.
TEST(RunTarvelin, EarlyEndTouchesNothing) {
  const std::string inputs[] = {"0\n", "3 0\n", "3 6 0\n", "", "x", "9"};
  for (const std::string& input : inputs) {
    SCOPED_TRACE("input: \"" + input + "\"");
    DriverRun run;
    EXPECT_EQ(0, run.Run(input));
    // Position 0 means the output begins with the banner, the menu and the first prompt; what
    // follows differs from input to input.
    EXPECT_EQ(0u, run.out.str().find(kBanner + kMenu + P));
    EXPECT_EQ("", run.err.str());
    EXPECT_TRUE(run.runner.calls.empty());
    EXPECT_TRUE(fs::is_empty(run.scratch.path()));
  }
}

TEST(RunTarvelin, WholeJobPacksTheScriptAndCleansUp) {
  DriverRun run;
  EXPECT_EQ(0, run.Run(kAnswers));
  EXPECT_EQ(kBanner + kMenu + kPrompts, run.out.str());
  EXPECT_EQ("", run.err.str());
  // The script is taken at the moment zip runs, since a successful run deletes it and the maps
  // directory afterwards, as the last check shows.
  EXPECT_EQ(ScriptForAnswers(), run.runner.script_at_zip);
  EXPECT_EQ(ExpectedZipCalls(), run.runner.calls);
  EXPECT_FALSE(fs::exists("maps"));
}

// Between them the rows put each of the numbers 1 to 7 at Primary and at Secondary, and 8 and 9 at
// Pistol, so every menu number is traced to its weapon's name in the script.
TEST(RunTarvelin, EveryWeaponReachesTheScript) {
  struct Row {
    int primary, secondary, pistol;
    const char *primary_id, *secondary_id, *pistol_id;
  };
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
    // The expected block: tab-indented lines ending in "\r\n", the three chosen weapons, a frag
    // grenade every time, then a switch to the primary. The " \r\n" around it in the search makes
    // a partial match fail.
    const std::string block =
        "\t\t\r\n" + give + row.primary_id + "\");\r\n" + give +
        row.secondary_id + "\");\r\n" + give + row.pistol_id + "\");\r\n" +
        give + "fraggrenade\");\r\n" + "\t\tlevel.player switchToWeapon(\"" +
        row.primary_id + "\");\r\n";
    EXPECT_NE(std::string::npos,
              run.runner.script_at_zip.find(" \r\n" + block + " \r\n"));
  }
}

// A plain file named "maps" blocks the staging directory, so the script cannot be written. The run
// exits 1 with a single line that begins with the script's name and then gives the reason, calls
// no zip and leaves the file as it was.
TEST(RunTarvelin, ReportsAScriptThatCannotBeWritten) {
  DriverRun run;
  WriteFile("maps", "not a directory");
  EXPECT_EQ(1, run.Run(kAnswers));
  EXPECT_EQ(kBanner + kMenu + kPrompts, run.out.str());
  const std::string message = run.err.str();
  EXPECT_EQ(0u, message.find("tarvelin: cannot write " + kScriptFile + ": "));
  EXPECT_EQ('\n', message.back());
  EXPECT_EQ(1, std::count(message.begin(), message.end(), '\n'));
  EXPECT_TRUE(run.runner.calls.empty());
  EXPECT_EQ("not a directory", ReadFile("maps"));
}

// Each way zip can fail gives status 1 and a single line that begins with kNotMade and the reason
// and ends with kKept. The written script stays in place, no archive is made, and job_ran is still
// true.
TEST(RunTarvelin, ReportsAFailedZipAndKeepsTheScript) {
  using Kind = CommandResult::Kind;
  struct Row {
    CommandResult zip;
    std::string reason;
  };
  const Row rows[] = {
      {Ended(Kind::kExited, 12, ""), "zip exited with status 12"},
      {Ended(Kind::kExited, 127, ""), "zip exited with status 127"},
      {Ended(Kind::kSignalled, 9, ""), "zip was ended by signal 9"},
      // A zip that exists but cannot be started is not replaced.
      {Ended(Kind::kNotStarted, 0, "Permission denied"),
       "zip could not be started: Permission denied"},
  // Nor is one that ran and answered -1, as cmd.exe's own exit does;
  // on Windows that is above 0x7FFFFFFF, shown in hex as the system's
  // statuses are.
#ifdef _WIN32
      {Ended(Kind::kExited, -1, ""), "zip exited with status 0xFFFFFFFF"},
      {Ended(Kind::kExited, static_cast<int>(0xC0000135), ""),
       "zip exited with status 0xC0000135 (a DLL was not found)"},
#else
      {Ended(Kind::kExited, -1, ""), "zip exited with status -1"},
#endif
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.reason);
    DriverRun run(row.zip);
    EXPECT_EQ(1, run.Run(kAnswers));
    // The signal's name may follow its number.
    const std::string message = run.err.str();
    EXPECT_EQ(0u, message.find(kNotMade + row.reason));
    // Without this guard, substr would throw on a message shorter than kKept instead of failing
    // the check.
    ASSERT_GE(message.size(), kKept.size());
    EXPECT_EQ(kKept, message.substr(message.size() - kKept.size()));
    EXPECT_EQ(1, std::count(message.begin(), message.end(), '\n'));
    EXPECT_EQ(ScriptForAnswers(), ReadFile(kScriptFile));
    EXPECT_FALSE(fs::exists(kArchiveName));
    EXPECT_TRUE(run.job_ran);
  }
}

// Only a zip that is not found makes the program build the archive itself. It exits 0, prints the
// lines zip would have printed, and reports this in one line on stderr.
TEST(RunTarvelin, MakesTheArchiveItselfWhereZipCannotRun) {
  using Kind = CommandResult::Kind;
  struct Row {
    CommandResult zip;
    std::string note;
  };
  const Row rows[] = {
      {Ended(Kind::kNotFound, 0, ""), "tarvelin: zip was not found; " +
                                          kArchiveName +
                                          " was made without it\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.note);
    DriverRun run(row.zip);
    EXPECT_EQ(0, run.Run(kAnswers));
    // The lines zip would have printed, on the same stream as the dialogue.
    EXPECT_EQ(kBanner + kMenu + kPrompts + "  adding: " + kMapsName +
                  "/ (stored 0%)\n  adding: " + kScriptFile +
                  " (deflated 68%)\n",
              run.out.str());
    EXPECT_EQ(row.note, run.err.str());
    // The archive is the only thing left in the directory, so the script and maps were removed
    // after packing.
    EXPECT_EQ(kArchiveName, Listing(run.scratch.path()));
    EXPECT_EQ(ScriptForAnswers(), EntryOf(ReadFile(kArchiveName), kScriptFile));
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
  // Unknown arguments refuse the whole command line even after --help, as "--help --bogus" shows,
  // and help wins over --version in either order, as "--version --help" and "/H --version" show.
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
      {{"-?"}, 0, usage, ""},
      {{"/h"}, 0, usage, ""},
      {{"/help"}, 0, usage, ""},
      {{"/HELP"}, 0, usage, ""},
      {{"/H", "--version"}, 0, usage, ""},
      {{"/V"}, 2, "", "tarvelin: unknown switch '/V'" + see},
      {{"/version"}, 2, "", "tarvelin: unknown switch '/version'" + see},
      {{"/"},
       2,
       "",
       "tarvelin: unexpected argument '/' (the answers are read from "
       "standard input)" +
           see},
#else
      {{"/?"},
       2,
       "",
       "tarvelin: unexpected argument '/?' (the answers are read from "
       "standard input)" +
           see},
      {{"/help"},
       2,
       "",
       "tarvelin: unexpected argument '/help' (the answers are read from "
       "standard input)" +
           see},
      {{"-?"}, 2, "", "tarvelin: unknown option '-?'" + see},
      {{"/V"},
       2,
       "",
       "tarvelin: unexpected argument '/V' (the answers are read from "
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
    EXPECT_EQ(row.status, run.Run(kAnswers, row.arguments));
    const std::string out = run.out.str();
    if (row.out_starts.empty()) {
      EXPECT_EQ("", out);
    } else {
      EXPECT_EQ(0u, out.find(row.out_starts)) << out;
      EXPECT_EQ('\n', out.back());
    }
    EXPECT_EQ(row.err, run.err.str());
    // Position 0 means nothing of kAnswers was extracted.
    EXPECT_EQ(0, run.in.tellg()) << "standard input was read";
    EXPECT_TRUE(run.runner.calls.empty());
    EXPECT_TRUE(fs::is_empty(run.scratch.path()));
    EXPECT_FALSE(run.job_ran);
  }
}

// The help and the zip command take the files' names from the program's
// constants, so that a name changed there is changed everywhere.
TEST(RunTarvelin, HelpAndZipNameTheFilesAsTheConstantsSpellThem) {
  std::istringstream no_input;
  std::ostringstream help;
  std::ostringstream no_errors;
  ASSERT_EQ(0, RunTarvelin({"--help"}, no_input, help, no_errors));
  // The help text wraps lines, so the parts below carry their line breaks where the help breaks
  // them.
  const std::string staging = kStagingDirectory;
  const std::string script = kScriptPath;
  const std::string archive = kArchivePath;
  EXPECT_EQ(staging + "/" + kScriptName, script);
  for (const std::string& part :
       {"It writes the script " + script + ", packs the " + staging +
            " directory into\n" + archive + " in the current directory",
        "deletes the script, and " + staging + "\ntoo",
        "An existing " + archive + " is\nupdated",
        "  1  " + staging + ", the script", "written is kept in " + script}) {
    EXPECT_NE(std::string::npos, help.str().find(part)) << part;
  }

  DriverRun run;
  ASSERT_EQ(0, run.Run(kAnswers)) << run.err.str();
  // The one zip call: recursive, with "./" before both the archive and the staging directory.
  const std::vector<std::vector<std::string>> zip = {
      {"zip", "-r", "./" + archive, "./" + staging}};
  EXPECT_EQ(zip, run.runner.calls);
}

// The names the game and its players know, and the zip command line made
// of them, as the program has always had them: the one test that spells
// them, and that a rename is right to fail.
TEST(RunTarvelin, NamesItsFilesAsItAlwaysHas) {
  EXPECT_STREQ("maps", kStagingDirectory);
  EXPECT_STREQ("maps/_loadout.gsc", kScriptPath);
  EXPECT_STREQ("sc_loadout.pk3", kArchivePath);
  DriverRun run;
  ASSERT_EQ(0, run.Run(kAnswers)) << run.err.str();
  const std::vector<std::vector<std::string>> zip = {
      {"zip", "-r", "./sc_loadout.pk3", "./maps"}};
  EXPECT_EQ(zip, run.runner.calls);
}

TEST(RunTarvelin, HelpSaysHowToUseIt) {
  std::istringstream in;
  std::ostringstream out;
  std::ostringstream err;
  ASSERT_EQ(0, RunTarvelin({"--help"}, in, out, err));
  const std::string help = out.str();
  for (const char* part :
       {"standard input", kScriptPath, kArchivePath, "zip", "--version",
        "Exit status", "  0  ", "  1  ", "  2  "}) {
    EXPECT_NE(std::string::npos, help.find(part)) << part;
  }
  // The answers piped in as the platform's shells write it: on Windows
  // cmd.exe's and PowerShell's ways, which can run neither printf nor '\n'.
#ifdef _WIN32
  EXPECT_NE(std::string::npos,
            help.find("piped in:\n"
                      "\n"
                      "  Command Prompt:  echo 3 6 9| tarvelin\n"
                      "  PowerShell:      '3 6 9' | .\\tarvelin\n"
                      "\n"));
  // On Windows the slash and question-mark switches share one line, and the next line says they
  // are the same as --help.
  EXPECT_NE(std::string::npos,
            help.find("  -h, --help     show this text and exit\n"
                      "  /?, -?, /h, /help\n"
                      "                 the same as --help\n"
                      "      --version  show the version and exit\n"));
  EXPECT_EQ(std::string::npos, help.find("printf"));
#else
  EXPECT_NE(std::string::npos,
            help.find("piped in:\n\n  printf '3 6 9\\n' | tarvelin\n\n"));
  EXPECT_NE(std::string::npos,
            help.find("  -h, --help     show this text and exit\n"
                      "      --version  show the version and exit\n"));
#endif
  // Fits an 80-column console.
  std::istringstream lines(help);
  // Every line of help must be at most 79 characters long.
  for (std::string line; std::getline(lines, line);) {
    EXPECT_LE(line.size(), 79u) << line;
  }
}
