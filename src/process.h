#pragma once

// Starting a program and waiting for it: posix_spawnp on POSIX, cmd.exe on
// Windows.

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
// program directly; on Windows it hands the words, joined by spaces, to the
// command interpreter, so zip.bat and zip.cmd are found as well as zip.exe.
CommandResult RunCommand(const std::vector<std::string>& arguments);

// A signal number as a reader wants it: "9 (Killed)" where the system has
// names for signals, the number alone elsewhere.
std::string DescribeSignal(int signal);

// The extensions cmd.exe tries when PATHEXT is not set.
inline constexpr wchar_t kDefaultPathExt[] = L".COM;.EXE;.BAT;.CMD";

// Where cmd.exe finds `program` for a command line: in the current directory
// ("."), then in each directory of `path` (split at ';' outside double
// quotes, the quotes dropped, empty entries skipped), trying the extensions
// of `extensions` (';'-separated) in order. `is_file` tells whether a path
// names a file (a directory called zip.exe is not a program). Returns the
// path found, or an empty string. On Windows the environment and the file
// system are read as wide strings, as Windows keeps them.
std::wstring FindProgramAsCmdDoes(
    const std::wstring& program, const std::wstring& path,
    const std::wstring& extensions,
    const std::function<bool(const std::wstring&)>& is_file);
