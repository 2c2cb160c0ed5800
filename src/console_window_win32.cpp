// The console window on Windows: its events that end a run, what it tells
// of itself, and the wait for Enter before a window of our own closes.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <ostream>
#include <string>

#include "archive_file.h"
#include "console_window.h"

const char kPlatformHelpOptions[] =
    "  /?, -?, /h, /help\n"
    "                 the same as --help\n";

const char kPipedAnswersExample[] =
    "  Command Prompt:  echo 3 6 9| tarvelin\n"
    "  PowerShell:      '3 6 9' | .\\tarvelin\n";

bool IsPlatformHelpSwitch(const std::string& argument) {
  return IsWindowsHelpSwitch(argument);
}

bool IsPlatformSwitch(const std::string& argument) {
  return IsWindowsSwitch(argument);
}

namespace {

// The process handle of the program the run waits for (0: none), and
// whether one of the events that end a run came while it ran. The handler
// runs on a thread of its own.
std::atomic<std::intptr_t> program_to_wait_for{0};
std::atomic<bool> event_held{false};

// Ends the run as Ctrl-C ends a console program, the temporary archive
// removed.
void EndNow() {
  RemoveTemporaryArchiveNow();
  ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
}

BOOL WINAPI EndOnConsoleEvent(DWORD event) {
  const std::intptr_t program = program_to_wait_for.load();
  switch (DecideConsoleEvent(event, program != 0)) {
    case ConsoleEventAction::kNotOurs:
      return FALSE;
    case ConsoleEventAction::kEndNow:
      EndNow();
      return TRUE;
    case ConsoleEventAction::kNoteAndWait:
      event_held.store(true);
      // The program ended and was let go before the note was seen: the run
      // ends here, as EndIfSignalled would have ended it.
      if (program_to_wait_for.load() == 0) {
        EndNow();
      }
      return TRUE;
    case ConsoleEventAction::kWaitThenLetEnd:
      event_held.store(true);
      // Once the program has ended, EndIfSignalled ends the run; where it
      // has not in time, the system does when this returns.
      WaitForSingleObject(reinterpret_cast<HANDLE>(program),
                          kCloseWaitMilliseconds);
      return TRUE;
  }
  return FALSE;
}

bool IsConsole(DWORD which) {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(which), &mode) != 0;
}

}  // namespace

void HandleSignals() { SetConsoleCtrlHandler(EndOnConsoleEvent, TRUE); }

void PassSignalsTo(std::intptr_t child) { program_to_wait_for.store(child); }

void EndIfSignalled() {
  program_to_wait_for.store(0);
  if (event_held.exchange(false)) {
    EndNow();
  }
}

ConsoleFacts ReadConsoleFacts() {
  ConsoleFacts console;
  DWORD processes[2] = {0, 0};
  console.only_process_on_console = GetConsoleProcessList(processes, 2) == 1;
  console.input_is_console = IsConsole(STD_INPUT_HANDLE);
  console.output_is_console = IsConsole(STD_OUTPUT_HANDLE);
  return console;
}

void WaitForEnter(std::ostream& out) {
  out << "Press Enter to close this window.\n";
  out.flush();
  const HANDLE console =
      CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (console == INVALID_HANDLE_VALUE) {
    return;
  }
  // Answers typed ahead must not count as the Enter asked for now.
  FlushConsoleInputBuffer(console);
  SetConsoleMode(
      console, ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT);
  char line[256];
  DWORD read = 0;
  while (ReadConsoleA(console, line, sizeof line, &read, nullptr) != 0 &&
         read > 0 && std::find(line, line + read, '\n') == line + read) {
  }
  CloseHandle(console);
}
