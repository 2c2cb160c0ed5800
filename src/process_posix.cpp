// Starting a program on POSIX: the PATH search, posix_spawnp, the wait (the
// signals that end a run passed on to the program meanwhile) and the names
// of signals.
#include <pthread.h>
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

#include "console_window.h"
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
  // The signals that end a run are blocked until the program's pid is
  // known, so that one coming now is passed on to it, not lost; the program
  // starts with our mask as it was, SIGXFSZ as the system has it.
  sigset_t ending{};
  sigemptyset(&ending);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    sigaddset(&ending, signal);
  }
  sigset_t before{};
  pthread_sigmask(SIG_BLOCK, &ending, &before);
  sigset_t standard{};
  sigemptyset(&standard);
  sigaddset(&standard, SIGXFSZ);
  // The program runs in a process group of its own, so that what a
  // terminal sends its foreground group (Ctrl-C, its closing) reaches it
  // only through the run, as the signals above. Out of the foreground, it
  // would be stopped where it writes to a terminal set to stop such writes
  // (tostop) or reads from one: it starts with those two signals ignored, as
  // the run has them now.
  posix_spawnattr_t attributes{};
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setsigmask(&attributes, &before);
  posix_spawnattr_setsigdefault(&attributes, &standard);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK |
                                            POSIX_SPAWN_SETSIGDEF |
                                            POSIX_SPAWN_SETPGROUP);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  struct sigaction terminal_output {};
  struct sigaction terminal_input {};
  sigaction(SIGTTOU, &ignore, &terminal_output);
  sigaction(SIGTTIN, &ignore, &terminal_input);
  pid_t child = 0;
  const int error =
      posix_spawnp(&child, argv[0], nullptr, &attributes, argv.data(), environ);
  sigaction(SIGTTOU, &terminal_output, nullptr);
  sigaction(SIGTTIN, &terminal_input, nullptr);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) {
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
  }
  if (error == ENOENT || (error == EACCES && NoFileOnPath(argv[0]))) {
    result.kind = CommandResult::Kind::kNotFound;
    return result;
  }
  if (error != 0) {
    result.kind = CommandResult::Kind::kNotStarted;
    result.reason = std::strerror(error);
    return result;
  }
  PassSignalsTo(child);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  // Waited for without taking its status, so that its pid is not another
  // process's while a signal may still be passed on to it.
  siginfo_t ended{};
  int waited = 0;
  while ((waited = waitid(P_PID, static_cast<id_t>(child), &ended,
                          WEXITED | WNOWAIT)) == -1 &&
         errno == EINTR) {
  }
  const int wait_error = errno;
  pthread_sigmask(SIG_BLOCK, &ending, nullptr);
  PassSignalsTo(0);
  int status = 0;
  if (waited == 0) {
    while (waitpid(child, &status, 0) == -1 && errno == EINTR) {
    }
  }
  // A signal passed on ends the run now, as it would have without zip.
  EndIfSignalled();
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (waited != 0) {
    result.kind = CommandResult::Kind::kNotStarted;
    result.reason =
        std::string("cannot wait for it: ") + std::strerror(wait_error);
    return result;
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

std::string DescribeExitStatus(int status) { return std::to_string(status); }
