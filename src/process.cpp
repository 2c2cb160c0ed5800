// Running a program: our own output out first, then the platform's start.
#include "process.h"

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

CommandResult RunCommand(const std::vector<std::string>& arguments) {
  // The child writes to the same console: ours must be out first.
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  if (arguments.empty()) {
    CommandResult result;
    result.kind = CommandResult::Kind::kNotStarted;
    result.reason = "no program given";
    return result;
  }
  return StartAndWait(arguments);
}
