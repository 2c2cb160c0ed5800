#pragma once

// Starting a program and waiting for it: posix_spawnp on POSIX,
// CreateProcessW on Windows (the program found as cmd.exe finds it, by the
// rules of windows_rules.h).

#include <functional>
#include <string>
#include <vector>

// How a program that was asked to start ended.
struct CommandResult {
  enum class Kind {
    kExited,      // ran and exited with `value`
    kNotFound,    // no such program on PATH
    kNotStarted,  // could not be started; `reason` says why
    kSignalled,   // ended by signal number `value`
  };
  Kind kind = Kind::kExited;
  int value = 0;
  std::string reason;
};

// Starts the program arguments[0], found on PATH, with the rest as its
// arguments, in the current directory, sharing our console, and waits for it.
using CommandRunner =
    std::function<CommandResult(const std::vector<std::string>& arguments)>;

// The real runner: flushes our console output first. On POSIX it starts the
// program directly. On Windows it finds the program as cmd.exe would
// (FindProgramAsCmdDoes), so zip.bat and zip.cmd are found as well as
// zip.exe, and starts what it found as WindowsStartLine says, with our
// console, standard handles and current directory; the words are joined by
// spaces, so none may hold a space or a quote mark. Only a program that is
// nowhere to be found is kNotFound; one found that CreateProcessW refuses is
// kNotStarted with the system's reason. On POSIX, SIGINT, SIGTERM and SIGHUP
// that reach the run while the program works are passed on to it
// (PassSignalsTo, console_window.h), and once it has ended the run ends as
// the first of them ends a program (EndIfSignalled), so that no program is
// left working with the folder lock gone; on Windows the program has
// Ctrl-C, Ctrl-Break and the window's closing through the console, and the
// run ends after it as well; the program starts with SIGXFSZ at
// its default, whatever the run ignores.
CommandResult RunCommand(const std::vector<std::string>& arguments);

// RunCommand's second step, each platform's own: starts `arguments` (not
// empty) and waits for the program's end, our output already flushed.
CommandResult StartAndWait(const std::vector<std::string>& arguments);

// Whether RunCommand would find a program called `program` to start: on
// Windows one found as cmd.exe finds it (FindProgramAsCmdDoes); on POSIX a
// file of that name, not a directory, in a directory of PATH. Nothing is
// started.
bool ProgramIsThere(const std::string& program);

// A signal number as a reader wants it: "9 (Killed)" where the system has
// names for signals, the number alone elsewhere.
std::string DescribeSignal(int signal);

// An exit status as a reader wants it: in decimal on POSIX; on Windows the
// system's own statuses, above 0x7FFFFFFF, in hex with their names where
// they have one (WindowsExitStatusText): "0xC0000005 (access violation)".
std::string DescribeExitStatus(int status);
