// The console on POSIX: the signals that end a run, and no window of the
// program's own.
#include <signal.h>

#include <csignal>
#include <ostream>

#include "archive_file.h"
#include "console_window.h"

const char kPlatformHelpSwitch[] = "";

namespace {

extern "C" void EndOnSignal(int signal) {
  RemoveTemporaryArchiveNow();
  // Ended as the signal ends a program, for whoever waits for us.
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  sigemptyset(&standard.sa_mask);
  sigaction(signal, &standard, nullptr);
  raise(signal);
}

}  // namespace

void HandleSignals() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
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

ConsoleFacts ReadConsoleFacts() { return ConsoleFacts{}; }

void WaitForEnter(std::ostream& out) {
  // A terminal window on POSIX belongs to the shell, which stays open.
  static_cast<void>(out);
}
