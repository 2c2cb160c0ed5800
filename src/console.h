#pragma once

// The console side of a run: the weapon dialogue, the arguments, the driver
// and, on Windows, the console window.

#include <chrono>
#include <iostream>
#include <string>
#include <vector>

#include "folder_lock.h"
#include "process.h"

// Shows the menu on `out`, asks for primary, secondary and pistol on `in` and
// leaves the answers in slot[1] to slot[3]. A 0, or input that ends or cannot
// be read as a number, ends the dialogue with 0 in the slot of that prompt.
void GetWeapons(std::istream& in = std::cin, std::ostream& out = std::cout);

// Exit statuses of the program.
constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// The whole job for the command-line `arguments` (without the program name):
// --help and --version answer and end; any other argument is refused with
// kExitUsage; none runs the banner, dialogue, script and archive. Errors go
// to `err` as one line each; returns the exit status. `job_ran` (if given)
// is set when the job went beyond the dialogue: the archive was made or an
// error was reported. Between the dialogue and the end of the clean-up the
// run holds the folder lock; it waits up to `lock_wait` for another run
// holding it, then gives up with kExitFailure, nothing written.
int RunTarvelin(const std::vector<std::string>& arguments, std::istream& in,
                std::ostream& out, std::ostream& err,
                const CommandRunner& run = RunCommand, bool* job_ran = nullptr,
                std::chrono::milliseconds lock_wait = kFolderLockWait);

// Ignores SIGPIPE (a closed output is reported, not fatal; zip inherits
// it), and has SIGINT, SIGTERM and SIGHUP (on Windows Ctrl-C, Ctrl-Break and
// closing the console window) remove the temporary archive being written
// before the run ends as the signal ends it. A signal the program was
// started ignoring stays ignored.
void HandleSignals();

// What the program knows of its console window (Windows only; all false
// elsewhere).
struct ConsoleFacts {
  bool only_process_on_console = false;  // started from Explorer, not a prompt
  bool input_is_console = false;
  bool output_is_console = false;
};

ConsoleFacts ReadConsoleFacts();

// True when a window of our own would close with the outcome unread: the job
// ran, we are the only process on the console and neither stream is
// redirected.
bool ShouldWaitForEnter(bool job_ran, const ConsoleFacts& console);

// Asks the player to press Enter and waits for it, reading the console
// itself (whatever standard input held is not used).
void WaitForEnter(std::ostream& out);
