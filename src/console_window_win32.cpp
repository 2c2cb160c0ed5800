// The console window on Windows: its events that end a run, what it tells
// of itself, and the wait for Enter before a window of our own closes.
#include <windows.h>

#include <algorithm>
#include <ostream>
#include <string>

#include "archive_file.h"
#include "console_window.h"
#include "windows_rules.h"

const char kPlatformHelpOptions[] =
    "  /?, -?, /h, /help\n"
    "                 the same as --help\n";

const char kPipedAnswersExample[] =
    "  Command Prompt:  echo 3 6 9| tarvelin\n"
    "  PowerShell:      '3 6 9' | .\\tarvelin\n";

bool IsPlatformHelpSwitch(const std::string& argument) {
  return IsWindowsHelpSwitch(argument);
}

namespace {

BOOL WINAPI EndOnConsoleEvent(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT &&
      event != CTRL_CLOSE_EVENT) {
    return FALSE;
  }
  RemoveTemporaryArchiveNow();
  // The status Windows gives a console program ended by Ctrl-C.
  ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
  return TRUE;
}

bool IsConsole(DWORD which) {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(which), &mode) != 0;
}

}  // namespace

void HandleSignals() { SetConsoleCtrlHandler(EndOnConsoleEvent, TRUE); }

// Zip shares our console and has the console's events of its own.
void PassSignalsTo(long child) { static_cast<void>(child); }

void EndIfSignalled() {}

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
