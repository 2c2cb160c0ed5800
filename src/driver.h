#pragma once

// One run of the program, in order: the arguments, the banner and the
// dialogue, then under the folder lock the script and the archive; the exit
// statuses it ends with.

#include <chrono>
#include <iostream>
#include <string>
#include <vector>

#include "folder_lock.h"
#include "process.h"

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
