// Whether the console window waits for Enter before it closes, and the
// Windows switches and console events, decided on every platform.
#include "console_window.h"

#include <cstdint>
#include <string>
#include <string_view>

#include "windows_constants.h"

bool ShouldWaitForEnter(bool outcome, const ConsoleFacts& console) {
  return outcome && console.only_process_on_console &&
         console.input_is_console && console.output_is_console;
}

bool IsWindowsSwitch(std::string_view argument) {
  return argument.size() > 1 && argument[0] == '/';
}

bool IsWindowsHelpSwitch(std::string_view argument) {
  if (argument == "/?" || argument == "-?") {
    return true;
  }
  std::string lower;
  for (const char c : argument) {
    lower += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return lower == "/h" || lower == "/help";
}

ConsoleEventAction DecideConsoleEvent(std::uint32_t event, bool program_runs) {
  if (event != kCtrlCEvent && event != kCtrlBreakEvent &&
      event != kCtrlCloseEvent) {
    return ConsoleEventAction::kNotOurs;
  }
  if (!program_runs) {
    return ConsoleEventAction::kEndNow;
  }
  // The program has the event as well, through the console it shares; the
  // folder lock is held until it has ended.
  return event == kCtrlCloseEvent ? ConsoleEventAction::kWaitThenLetEnd
                                  : ConsoleEventAction::kNoteAndWait;
}
