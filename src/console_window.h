#pragma once

// The console the program runs in: the signals (on Windows the console's
// events) that end a run, what is known of the console window, the wait
// for Enter before a window of our own closes, and the platform's own help
// switch.

#include <ostream>

// The platform's own way to ask a program for help, as --help does: "/?" on
// Windows; "" (none) elsewhere.
extern const char kPlatformHelpSwitch[];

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

// Asks the system about the console window; all false where there is none
// of Windows's kind.
ConsoleFacts ReadConsoleFacts();

// True when a window of our own would close with the outcome unread: the job
// ran, we are the only process on the console and neither stream is
// redirected.
bool ShouldWaitForEnter(bool job_ran, const ConsoleFacts& console);

// Asks the player to press Enter and waits for it, reading the console
// itself (whatever standard input held is not used). Does nothing where a
// terminal window belongs to the shell (POSIX).
void WaitForEnter(std::ostream& out);
