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
