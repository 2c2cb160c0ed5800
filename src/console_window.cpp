// Whether the console window waits for Enter before it closes.
#include "console_window.h"

bool ShouldWaitForEnter(bool outcome, const ConsoleFacts& console) {
  return outcome && console.only_process_on_console &&
         console.input_is_console && console.output_is_console;
}
