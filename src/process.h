#pragma once

// Starting a program and waiting for it: posix_spawnp on POSIX,
// CreateProcessW on Windows (the program found as cmd.exe finds it, by the
// rules below, decided on every platform).

#include <cstdint>
#include <functional>
#include <optional>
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

// --- The Windows rules, decided on every platform ---

// The extensions cmd.exe tries when PATHEXT is not set.
inline constexpr wchar_t kDefaultPathExt[] = L".COM;.EXE;.BAT;.CMD";

// An environment variable's value, or nullopt where it is not set at all (a
// variable set to "" is set).
using EnvironmentLookup =
    std::function<std::optional<std::wstring>(const std::wstring& name)>;

// Where cmd.exe finds `program` for a command line: in the current directory
// ("."), unless the variable NoDefaultCurrentDirectoryInExePath is set
// (whatever its value, as NeedCurrentDirectoryForExePathW reads it); then
// in each directory of PATH (split at ';' outside double quotes, the quotes
// dropped, empty entries skipped), trying the extensions of PATHEXT
// (';'-separated; kDefaultPathExt where it is unset or empty) in order.
// `environment` gives the variables, `is_file` tells whether a path names a
// file (a directory called zip.exe is not a program). Returns the path
// found, or an empty string.
std::wstring FindProgramAsCmdDoes(
    const std::wstring& program, const EnvironmentLookup& environment,
    const std::function<bool(const std::wstring&)>& is_file);

// What CreateProcessW is given to start a program found on Windows.
struct StartLine {
  std::wstring application;   // lpApplicationName
  std::wstring command_line;  // lpCommandLine
};

// How `found` (the full path of what FindProgramAsCmdDoes found) is started
// for `command_line` (its first word the name that was looked for): an .exe
// or a .com directly, with `command_line` exactly as it is; anything else
// (zip.bat, zip.cmd) by `interpreter` (%ComSpec%) with /d, so no AutoRun
// command of the registry runs first (one that changes directory would move
// zip elsewhere), and /s /c before the found path in quotes and the rest of
// `command_line`, the whole wrapped in one more pair of quotes for /s to
// take off.
StartLine WindowsStartLine(const std::wstring& found,
                           const std::wstring& command_line,
                           const std::wstring& interpreter);

// A program's exit status (GetExitCodeProcess) as a reader wants it: up to
// 0x7FFFFFFF, the number a program chose, in decimal; above, a status of
// the system's, as Windows writes one: "0x" and eight upper-case hex
// digits, followed by its name where it is one a person may meet when zip
// ends (a crash, a missing library, Ctrl+C: the kStatus* of
// windows_constants.h), e.g. "0xC0000005 (access violation)".
std::string WindowsExitStatusText(std::uint32_t status);
