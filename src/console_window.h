#pragma once

// The console the program runs in: the signals (on Windows the console's
// events) that end a run, what is known of the console window, the wait
// for Enter before a window of our own closes, and the platform's own help
// switches and example of answers piped in.

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

// Whether `argument` is one of the platform's own ways to ask a program for
// help, as --help does: on Windows "/?", "-?", "/h" and "/help"
// (IsWindowsHelpSwitch); none elsewhere.
bool IsPlatformHelpSwitch(const std::string& argument);

// Whether `argument` is written as a switch of the platform's own, which a
// person means as one, not as an answer: on Windows "/" and more
// (IsWindowsSwitch); none elsewhere, where "/V" names a file.
bool IsPlatformSwitch(const std::string& argument);

// The lines --help gives those switches under "Options:"; "" where there
// are none.
extern const char kPlatformHelpOptions[];

// The lines of --help that show the three answers piped in, as the
// platform's own shells write it.
extern const char kPipedAnswersExample[];

// Ignores SIGPIPE (a closed output is reported, not fatal; zip inherits
// it) and SIGXFSZ (a write past the file-size limit fails with EFBIG and is
// reported), sets SIGCHLD back to its default (ignored, the system would
// reap zip before the run waits for it), and has SIGINT, SIGTERM and SIGHUP
// (on Windows Ctrl-C, Ctrl-Break and closing the console window) remove the
// temporary archive being written before the run ends as the signal ends
// it. A signal the program was started ignoring stays ignored.
//
// POSIX, while zip runs (PassSignalsTo): the handler only passes SIGINT,
// SIGTERM or SIGHUP on to zip with kill() and keeps the first of them in a
// volatile sig_atomic_t; the run waits for zip's end, and EndIfSignalled
// then ends it as that signal would have, so the folder lock is held until
// zip has ended.
//
// Windows, while zip runs (PassSignalsTo): zip shares our console and has
// Ctrl-C, Ctrl-Break and the closing of the window itself, so nothing is
// passed on. The handler, on its own thread, notes Ctrl-C or Ctrl-Break in
// a std::atomic and returns TRUE; the run waits for zip's end, and
// EndIfSignalled then ends it as Ctrl-C ends a program, so the folder lock
// is held until zip has ended. On the window's closing the handler waits
// for zip, kCloseWaitMilliseconds at most, for the system ends the process
// once the handler returns; EndIfSignalled ends the run where zip ended in
// that time. What the handler does is DecideConsoleEvent's (below).
void HandleSignals();

// From now on the three signals HandleSignals ends a run with (on Windows
// the console's events) wait for the program `child` (0: none): POSIX
// passes them on to it, `child` being its pid; Windows only notes them,
// `child` being its process handle, waited for on a closed window.
// process_posix.cpp calls it with those signals blocked, as soon as the
// program is started; process_win32.cpp before the program, started
// suspended, runs.
void PassSignalsTo(std::intptr_t child);

// Stops waiting for the program; where one of the signals or events came
// while it ran, ends the run as it ends a program, the temporary archive
// removed. Called once the program has been waited for (POSIX: with the
// three signals blocked; Windows: before its process handle is closed).
void EndIfSignalled();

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

// True when a window of our own would close with an outcome unread: there
// is one to read (`outcome`: the job ran, or an argument was refused), we
// are the only process on the console and neither stream is redirected.
bool ShouldWaitForEnter(bool outcome, const ConsoleFacts& console);

// Asks the player to press Enter and waits for it, reading the console
// itself (whatever standard input held is not used). Does nothing where a
// terminal window belongs to the shell (POSIX).
void WaitForEnter(std::ostream& out);

// --- The Windows rules, decided on every platform ---

// Whether `argument` is one of the ways a Windows user asks a console
// program for help: "/?" and "-?", and "/h" and "/help" in any case (the
// system's own switches take any case).
bool IsWindowsHelpSwitch(std::string_view argument);

// Whether `argument` is written as a Windows switch: "/" and at least one
// character more ("/V", "/version"). Such an argument is never an answer.
bool IsWindowsSwitch(std::string_view argument);

// How long the handler of a close event waits for the program: the system
// ends the process when the handler returns, or about 5 s after the event.
inline constexpr std::uint32_t kCloseWaitMilliseconds = 4000;

// What the run does on a console event.
enum class ConsoleEventAction {
  kNotOurs,      // the handler returns FALSE: the next handler, or the system,
                 // decides
  kEndNow,       // the temporary archive is removed and the run ends with
                 // STATUS_CONTROL_C_EXIT
  kNoteAndWait,  // the event is noted and the handler returns TRUE: the run
                 // waits for the program, which has the event itself, and
                 // then ends as on kEndNow
  kWaitThenLetEnd,  // the event is noted, the handler waits for the program
                    // kCloseWaitMilliseconds at most and returns, and the
                    // system ends the run
};

// What the run does on the console event `event` (CTRL_*_EVENT), where
// `program_runs` says whether zip runs, started by RunCommand: Ctrl-C and
// Ctrl-Break end the run now, or, while zip runs, once zip has ended; a
// closed console window ends it now, or, while zip runs, once zip has ended
// or the system ends it; any other event is not ours.
ConsoleEventAction DecideConsoleEvent(std::uint32_t event, bool program_runs);
