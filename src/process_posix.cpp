// Starting a program on POSIX: the PATH search, posix_spawnp, the wait and
// the names of signals.
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "process.h"

extern char** environ;

namespace {

// Whether no file named `program`, other than a directory, is in any
// directory of PATH (true also where there is nothing of that name at all):
// the shell passes directories over ("not found") where posix_spawnp says
// EACCES. A name holding '/' is looked at alone: true only where it is a
// directory (one that is not there is posix_spawnp's ENOENT).
bool NoFileOnPath(const std::string& program) {
  if (program.find('/') != std::string::npos) {
    struct stat status {};
    return stat(program.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
  }
  const char* path = std::getenv("PATH");
  const std::string directories = path != nullptr ? path : "/bin:/usr/bin";
  std::size_t begin = 0;
  while (begin <= directories.size()) {
    std::size_t end = directories.find(':', begin);
    if (end == std::string::npos) {
      end = directories.size();
    }
    // An empty entry is the current directory.
    const std::string directory = directories.substr(begin, end - begin);
    const std::string candidate =
        (directory.empty() ? "." : directory) + "/" + program;
    struct stat status {};
    if (stat(candidate.c_str(), &status) == 0 && !S_ISDIR(status.st_mode)) {
      return false;
    }
    begin = end + 1;
  }
  return true;
}

}  // namespace

// posix_spawnp searches PATH as the shell would, one process fewer.
CommandResult StartAndWait(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  for (const std::string& argument : arguments) {
    argv.push_back(const_cast<char*>(argument.c_str()));  // NOLINT
  }
  argv.push_back(nullptr);
  CommandResult result;
  // Nothing of that name on PATH: not found, as the search would end, without
  // a process started to find it so.
  if (NoFileOnPath(argv[0])) {
    result.kind = CommandResult::Kind::kNotFound;
    return result;
  }
  pid_t child = 0;
  const int error =
      posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), environ);
  if (error == ENOENT || (error == EACCES && NoFileOnPath(argv[0]))) {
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

bool ProgramIsThere(const std::string& program) {
  return !NoFileOnPath(program);
}

std::string DescribeSignal(int signal) {
  return std::to_string(signal) + " (" + strsignal(signal) + ")";
}
