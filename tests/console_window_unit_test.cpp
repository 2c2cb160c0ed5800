// Tests of what the program knows of its console window and when it waits
// for Enter. The console window itself is seen by console_window_test.py.
#include <gtest/gtest.h>

#include <string>

#include "console_window.h"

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
