// Tests of what the program knows of its console window and when it waits
// for Enter, the Windows switches and what a console event does (on every
// platform). The console window itself is seen by console_window_test.py.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "console_window.h"

#ifdef _WIN32
#include <windows.h>

#include "windows_constants.h"
#endif

// The window waits only where the job ran in a window of its own, neither
// stream redirected: every other combination ends at once.
TEST(ShouldWaitForEnter, WaitsOnlyInAWindowOfItsOwnAfterTheJob) {
  for (int bits = 0; bits < 16; ++bits) {
    const bool job_ran = (bits & 1) != 0;
    ConsoleFacts console;
    console.only_process_on_console = (bits & 2) != 0;
    console.input_is_console = (bits & 4) != 0;
    console.output_is_console = (bits & 8) != 0;
    SCOPED_TRACE("job ran, only process, input, output: " +
                 std::to_string(bits));
    EXPECT_EQ(bits == 15, ShouldWaitForEnter(job_ran, console));
  }
}

#ifdef _WIN32
// What the console tells us: ctest starts us with piped streams.
TEST(ReadConsoleFacts, SeesPipedStreamsAsNoConsole) {
  const ConsoleFacts console = ReadConsoleFacts();
  EXPECT_FALSE(console.input_is_console);
  EXPECT_FALSE(console.output_is_console);
  EXPECT_FALSE(ShouldWaitForEnter(true, console));
}
#endif

// The help switches a Windows user types, the slash ones in any case; other
// switches, and words that merely begin like them, are no help switches.
TEST(IsWindowsHelpSwitch, TakesTheSwitchesWindowsUsersType) {
  for (const char* help : {"/?", "-?", "/h", "/H", "/help", "/HELP", "/Help"}) {
    EXPECT_TRUE(IsWindowsHelpSwitch(help)) << help;
  }
  for (const char* other :
       {"", "?", "/", "-", "/??", "?/", "/hh", "/helps", "/hel", "-help",
        "--help?", "/V", "/v", "h", "help", "/?x", " /?", "/h ", "\\?"}) {
    EXPECT_FALSE(IsWindowsHelpSwitch(other)) << other;
  }
}

// Ctrl-C, Ctrl-Break and a closed console window end the run at once while
// no program runs; while zip runs, only after zip has ended (or, for a
// closed window, when the system ends the run). Logoff and shutdown are
// left to the system.
TEST(DecideConsoleEvent, WaitsForTheProgramThatRuns) {
  struct Case {
    std::uint32_t event;
    bool program_runs;
    ConsoleEventAction expected;
  };
  using A = ConsoleEventAction;
  const Case cases[] = {
      {0, false, A::kEndNow},
      {1, false, A::kEndNow},
      {2, false, A::kEndNow},
      {0, true, A::kNoteAndWait},
      {1, true, A::kNoteAndWait},
      {2, true, A::kWaitThenLetEnd},
      {5, false, A::kNotOurs},  // CTRL_LOGOFF_EVENT
      {5, true, A::kNotOurs},
      {6, false, A::kNotOurs},  // CTRL_SHUTDOWN_EVENT
      {6, true, A::kNotOurs},
      {3, true, A::kNotOurs},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, DecideConsoleEvent(c.event, c.program_runs))
        << c.event << " " << c.program_runs;
  }
  // Under the 5 s after which the system ends a process on a close event.
  EXPECT_LT(kCloseWaitMilliseconds, 5000u);
#ifdef _WIN32
  // The constants are the system's own.
  EXPECT_EQ(static_cast<DWORD>(CTRL_C_EVENT), kCtrlCEvent);
  EXPECT_EQ(static_cast<DWORD>(CTRL_BREAK_EVENT), kCtrlBreakEvent);
  EXPECT_EQ(static_cast<DWORD>(CTRL_CLOSE_EVENT), kCtrlCloseEvent);
#endif
}
