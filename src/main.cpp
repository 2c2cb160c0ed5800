// The program: standard streams made safe, the signals set up, the run, the
// wait for Enter in a console window of its own, and the report of a lost
// read or write.
#include <algorithm>
#include <iostream>
#include <streambuf>
#include <string>
#include <vector>

#include "console_window.h"
#include "driver.h"
#include "process.h"
#include "standard_streams.h"

int main(int argc, char** argv) {
  OpenMissingStandardStreams();
  HandleSignals();
  const std::vector<std::string> arguments(argv + std::min(argc, 1),
                                           argv + std::max(argc, 1));
  OutputBuffer stdout_buffer;
  std::streambuf* const standard_buffer = std::cout.rdbuf(&stdout_buffer);
  if (stdout_buffer.console()) {
    MarkShownOnConsole(std::cout);
  }
  // Standard error the same way, so that a console shows names as they are
  // in what goes wrong too.
  OutputBuffer stderr_buffer(2);
  std::streambuf* const standard_error = std::cerr.rdbuf(&stderr_buffer);
  StdinBuffer stdin_buffer;
  MarkedTextBuffer answers(&stdin_buffer);
  std::streambuf* const standard_input = std::cin.rdbuf(&answers);
  bool job_ran = false;
  int status = RunTarvelin(arguments, std::cin, std::cout, std::cerr,
                           RunCommand, &job_ran);
  // A refused argument is an outcome to read too: from a shortcut, or a
  // file dropped on the program, the window would close on it.
  if (ShouldWaitForEnter(job_ran || status == kExitUsage, ReadConsoleFacts())) {
    WaitForEnter(std::cout);
  }
  std::string why;
  // A read that fails after the three answers (the look past the last one)
  // changed nothing; one that ended the dialogue early is reported.
  if (!job_ran && !stdin_buffer.Finish(&why)) {
    std::cerr << "tarvelin: " << why << '\n';
    std::cerr.flush();
    if (status == kExitSuccess) {
      status = kExitFailure;
    }
  }
  if (!stdout_buffer.Finish(&why)) {
    std::cerr << "tarvelin: " << why << '\n';
    std::cerr.flush();
    if (status == kExitSuccess) {
      status = kExitFailure;
    }
  }
  std::cout.rdbuf(standard_buffer);
  std::cerr.rdbuf(standard_error);
  std::cin.rdbuf(standard_input);
  return status;
}
