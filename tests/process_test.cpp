// Tests of starting a program and waiting for it.
#include "process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"

namespace fs = std::filesystem;

TEST(RunCommand, TellsHowTheProgramEnded) {
  using Kind = CommandResult::Kind;
  struct Row {
    std::vector<std::string> arguments;
    Kind kind;
    int value;
  };
  const Row rows[] = {
#ifdef _WIN32
      {{"cmd", "/c", "exit", "0"}, Kind::kExited, 0},
      {{"cmd", "/c", "exit", "3"}, Kind::kExited, 3},
#else
      {{"sh", "-c", "exit 0"}, Kind::kExited, 0},
      {{"sh", "-c", "exit 3"}, Kind::kExited, 3},
      {{"sh", "-c", "exit 127"}, Kind::kExited, 127},
      {{"sh", "-c", "kill -TERM $$"}, Kind::kSignalled, 15},
#endif
      {{"tarvelin-no-such-program-anywhere"}, Kind::kNotFound, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.arguments.back());
    // Whether it is there is known without starting it, as starting it
    // finds it.
    EXPECT_EQ(row.kind != Kind::kNotFound, ProgramIsThere(row.arguments[0]));
    const CommandResult result = RunCommand(row.arguments);
    EXPECT_EQ(row.kind, result.kind);
    EXPECT_EQ(row.value, result.value);
  }
}

#ifndef _WIN32
TEST(RunCommand, PassesEachArgumentAsItIs) {
  ScratchDirectory scratch;
  const CommandResult result = RunCommand(
      {"sh", "-c", "printf '%s|' \"$@\" > args", "sh", "a b", "'c'", "$d"});
  EXPECT_EQ(CommandResult::Kind::kExited, result.kind);
  EXPECT_EQ("a b|'c'|$d|", ReadFile("args"));
}

// A directory named like the program is no program: the shell says "not
// found", and so does RunCommand; a file on PATH it may not run is another
// matter.
TEST(RunCommand, TakesADirectoryOfThatNameForNone) {
  ScratchDirectory scratch;
  const std::string name = "tarvelin-test-program";
  fs::create_directories(scratch.path() / "first" / name);
  fs::create_directories(scratch.path() / "second");
  WriteFile(scratch.path() / "second" / name, "#!/bin/sh\n");
  const char* saved = std::getenv("PATH");
  const std::string previous = saved != nullptr ? saved : "";
  setenv("PATH", (scratch.path() / "first").c_str(), 1);
  const CommandResult directory_only = RunCommand({name});
  const bool directory_there = ProgramIsThere(name);
  setenv("PATH",
         ((scratch.path() / "first").string() + ":" +
          (scratch.path() / "second").string())
             .c_str(),
         1);
  const CommandResult not_executable = RunCommand({name});
  const bool not_executable_there = ProgramIsThere(name);
  setenv("PATH", previous.c_str(), 1);
  EXPECT_FALSE(directory_there);
  EXPECT_TRUE(not_executable_there);
  EXPECT_EQ(CommandResult::Kind::kNotFound, directory_only.kind);
  EXPECT_EQ(CommandResult::Kind::kNotStarted, not_executable.kind);
  EXPECT_EQ("Permission denied", not_executable.reason);
}

TEST(RunCommand, SaysWhyAProgramCouldNotBeStarted) {
  ScratchDirectory scratch;
  WriteFile("not-executable", "#!/bin/sh\n");
  const CommandResult result = RunCommand({"./not-executable"});
  EXPECT_EQ(CommandResult::Kind::kNotStarted, result.kind);
  EXPECT_EQ("Permission denied", result.reason);
}
#endif
