// The console on POSIX: the signals that end a run, passed on to a program
// the run waits for, and no window of the program's own.
#include <signal.h>
#include <sys/types.h>

#include <csignal>
#include <cstdint>
#include <ostream>
#include <string>

#include "archive_file.h"
#include "console_window.h"
#include "files.h"

const char kPlatformHelpOptions[] = "";

const char kPipedAnswersExample[] = "  printf '3 6 9\\n' | tarvelin\n";

bool IsPlatformHelpSwitch(const std::string& argument) {
  static_cast<void>(argument);
  return false;
}

bool IsPlatformSwitch(const std::string& argument) {
  static_cast<void>(argument);
  return false;
}

namespace {

// The program the run waits for (0: none), and the first signal that came
// while it ran (0: none). The main thread writes them with the three signals
// blocked (process_posix.cpp).
volatile sig_atomic_t child_to_signal = 0;
volatile sig_atomic_t signal_held = 0;

// Ends the run as `signal` ends a program, the temporary archive removed.
void EndAs(int signal) {
  RemoveTemporaryArchiveNow();
  RemoveFreshFileNow();
  // Ended as the signal ends a program, for whoever waits for us.
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  sigemptyset(&standard.sa_mask);
  sigaction(signal, &standard, nullptr);
  sigset_t only{};
  sigemptyset(&only);
  sigaddset(&only, signal);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  raise(signal);
}

extern "C" void EndOnSignal(int signal) {
  if (child_to_signal != 0) {
    // The program ends first; the run ends when it has (EndIfSignalled). zip
    // removes its temporary file on SIGINT and SIGTERM only: every other
    // signal that ends a run reaches it as SIGTERM.
    kill(static_cast<pid_t>(child_to_signal),
         signal == SIGINT ? SIGINT : SIGTERM);
    if (signal_held == 0) {
      signal_held = signal;
    }
    return;
  }
  EndAs(signal);
}

}  // namespace

void HandleSignals() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
  sigaction(SIGXFSZ, &ignore, nullptr);
  // Ignored SIGCHLD would have the system reap zip before we could wait
  // for it.
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  sigemptyset(&standard.sa_mask);
  sigaction(SIGCHLD, &standard, nullptr);
  struct sigaction end {};
  end.sa_handler = EndOnSignal;
  sigemptyset(&end.sa_mask);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    sigaddset(&end.sa_mask, signal);
  }
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction now {};
    if (sigaction(signal, nullptr, &now) == 0 && now.sa_handler != SIG_IGN) {
      sigaction(signal, &end, nullptr);
    }
  }
}

void PassSignalsTo(std::intptr_t child) {
  child_to_signal = static_cast<sig_atomic_t>(child);
}

void EndIfSignalled() {
  child_to_signal = 0;
  const int signal = signal_held;
  signal_held = 0;
  if (signal != 0) {
    EndAs(signal);
  }
}

ConsoleFacts ReadConsoleFacts() { return ConsoleFacts{}; }

void WaitForEnter(std::ostream& out) {
  // A terminal window on POSIX belongs to the shell, which stays open.
  static_cast<void>(out);
}
