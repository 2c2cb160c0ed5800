// Starting a program and waiting for it, on Windows and on POSIX.
#include "process.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

namespace fs = std::filesystem;

namespace {

#ifdef _WIN32
std::vector<std::string> SplitList(const char* list) {
  std::vector<std::string> parts;
  std::string part;
  for (const char* c = list; c != nullptr && *c != '\0'; ++c) {
    if (*c == ';') {
      parts.push_back(part);
      part.clear();
    } else if (*c != '"') {
      part += *c;
    }
  }
  parts.push_back(part);
  return parts;
}

// Whether cmd.exe would find `program` as it looks for it: in the current
// directory, then along PATH, with each extension of PATHEXT.
bool FoundAsCmdFindsIt(const std::string& program) {
  const char* extensions = std::getenv("PATHEXT");
  std::vector<std::string> directories = SplitList(std::getenv("PATH"));
  directories.insert(directories.begin(), ".");
  for (const std::string& directory : directories) {
    if (directory.empty()) {
      continue;
    }
    for (const std::string& extension : SplitList(
             extensions != nullptr ? extensions : ".COM;.EXE;.BAT;.CMD")) {
      std::error_code ignored;
      if (!extension.empty() &&
          fs::is_regular_file(fs::path(directory) / (program + extension),
                              ignored)) {
        return true;
      }
    }
  }
  return false;
}
#endif

#ifdef _WIN32
// cmd.exe finds zip.exe, zip.bat or zip.cmd on PATH, as the command line
// always did; it answers 9009 for a program it cannot find. Where we can
// tell there is none, cmd.exe is not asked, so its own complaint does not
// stand beside ours.
CommandResult StartAndWait(const std::vector<std::string>& arguments) {
  if (!FoundAsCmdFindsIt(arguments[0])) {
    CommandResult result;
    result.kind = CommandResult::Kind::kNotFound;
    return result;
  }
  std::string command_line;
  for (const std::string& argument : arguments) {
    command_line += (command_line.empty() ? "" : " ") + argument;
  }
  const int status = std::system(command_line.c_str());
  CommandResult result;
  if (status == -1) {
    result.kind = CommandResult::Kind::kNotStarted;
    result.reason = "the command interpreter could not be started";
  } else if (status == 9009) {
    result.kind = CommandResult::Kind::kNotFound;
  } else {
    result.value = status;
  }
  return result;
}
#else
// posix_spawnp searches PATH as the shell would, one process fewer.
CommandResult StartAndWait(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  for (const std::string& argument : arguments) {
    argv.push_back(const_cast<char*>(argument.c_str()));  // NOLINT
  }
  argv.push_back(nullptr);
  CommandResult result;
  pid_t child = 0;
  const int error =
      posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), environ);
  if (error == ENOENT) {
    result.kind = CommandResult::Kind::kNotFound;
    return result;
  }
  if (error != 0) {
    result.kind = CommandResult::Kind::kNotStarted;
    result.reason = std::strerror(error);
    return result;
  }
  int status = 0;
  while (waitpid(child, &status, 0) == -1) {
    if (errno != EINTR) {
      result.kind = CommandResult::Kind::kNotStarted;
      result.reason =
          std::string("cannot wait for it: ") + std::strerror(errno);
      return result;
    }
  }
  if (WIFSIGNALED(status)) {
    result.kind = CommandResult::Kind::kSignalled;
    result.value = WTERMSIG(status);
  } else {
    result.value = WEXITSTATUS(status);
  }
  return result;
}
#endif

}  // namespace

CommandResult RunCommand(const std::vector<std::string>& arguments) {
  // The child writes to the same console: ours must be out first.
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  if (arguments.empty()) {
    CommandResult result;
    result.kind = CommandResult::Kind::kNotStarted;
    result.reason = "no program given";
    return result;
  }
  return StartAndWait(arguments);
}

std::string DescribeSignal(int signal) {
#ifdef _WIN32
  return std::to_string(signal);
#else
  return std::to_string(signal) + " (" + strsignal(signal) + ")";
#endif
}
