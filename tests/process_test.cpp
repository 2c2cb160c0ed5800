// Tests of starting a program and waiting for it, and, on every platform,
// of how Windows finds and starts it and says how it ended.
#include "process.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "test_support.h"
#include "windows_constants.h"

#ifdef _WIN32
#include <windows.h>
#endif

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

namespace {

std::string Narrow(const std::wstring& wide) {
  std::string narrow;
  for (const wchar_t c : wide) {
    narrow += c < 0x80 ? static_cast<char>(c) : '?';
  }
  return narrow;
}

// An environment holding exactly `variables`.
EnvironmentLookup Environment(
    const std::map<std::wstring, std::wstring>& variables) {
  return [variables](const std::wstring& name) -> std::optional<std::wstring> {
    const auto found = variables.find(name);
    if (found == variables.end()) {
      return std::nullopt;
    }
    return found->second;
  };
}

}  // namespace

// cmd.exe's search, with the environment and the file system given: the
// current directory first, then PATH in order, each extension in turn.
TEST(FindProgramAsCmdDoes, SearchesWhereCmdSearches) {
  struct Row {
    const char* what;
    std::wstring path;
    std::wstring extensions;
    std::set<std::wstring> files;
    std::wstring found;
  };
  const std::wstring kUser = L"C:\\Users\\\x0418\x0432\x0430\x043d";
  const Row rows[] = {
      {"nothing anywhere", L"C:\\bin;D:\\tools", kDefaultPathExt, {}, L""},
      {"the current directory comes first",
       L"C:\\bin",
       kDefaultPathExt,
       {L".\\zip.EXE", L"C:\\bin\\zip.EXE"},
       L".\\zip.EXE"},
      {"PATH in its order",
       L"C:\\one;C:\\two",
       kDefaultPathExt,
       {L"C:\\two\\zip.EXE", L"C:\\one\\zip.BAT"},
       L"C:\\one\\zip.BAT"},
      {"extensions in their order within one directory",
       L"C:\\bin",
       L".EXE;.CMD",
       {L"C:\\bin\\zip.CMD", L"C:\\bin\\zip.EXE"},
       L"C:\\bin\\zip.EXE"},
      {"a directory name outside any code page",
       kUser + L"\\AppData\\Local\\Microsoft\\WindowsApps",
       kDefaultPathExt,
       {kUser + L"\\AppData\\Local\\Microsoft\\WindowsApps\\zip.EXE"},
       kUser + L"\\AppData\\Local\\Microsoft\\WindowsApps\\zip.EXE"},
      {"a quoted entry holding ';'",
       L"C:\\bin;\"D:\\odd;name\";E:\\x",
       kDefaultPathExt,
       {L"D:\\odd;name\\zip.CMD"},
       L"D:\\odd;name\\zip.CMD"},
      {"empty entries are skipped",
       L";;C:\\bin;;",
       kDefaultPathExt,
       {L"\\zip.EXE", L"C:\\bin\\zip.EXE"},
       L"C:\\bin\\zip.EXE"},
      {"a directory ending in a separator",
       L"C:\\bin\\",
       kDefaultPathExt,
       {L"C:\\bin\\zip.EXE"},
       L"C:\\bin\\zip.EXE"},
      {"only the extensions given",
       L"C:\\bin",
       L".COM",
       {L"C:\\bin\\zip.EXE", L"C:\\bin\\zip"},
       L""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::set<std::wstring> asked;
    const std::wstring found = FindProgramAsCmdDoes(
        L"zip",
        Environment({{L"PATH", row.path}, {L"PATHEXT", row.extensions}}),
        [&](const std::wstring& candidate) {
          asked.insert(candidate);
          return row.files.count(candidate) > 0;
        });
    EXPECT_EQ(Narrow(row.found), Narrow(found));
    EXPECT_TRUE(row.found == found);
    EXPECT_FALSE(asked.empty());
  }
}

// A file that exists but is not a program (a directory named zip.exe) is
// passed over: the file test decides, not the name.
TEST(FindProgramAsCmdDoes, TakesOnlyWhatTheFileTestAccepts) {
  const std::wstring found = FindProgramAsCmdDoes(
      L"zip",
      Environment({{L"PATH", L"C:\\dir;C:\\bin"}, {L"PATHEXT", L".EXE"}}),
      [](const std::wstring& candidate) {
        return candidate == L"C:\\bin\\zip.EXE";  // C:\dir\zip.EXE: a folder
      });
  EXPECT_TRUE(found == L"C:\\bin\\zip.EXE");
}

// NoDefaultCurrentDirectoryInExePath, set to anything (even ""), keeps the
// current directory out of the search, as cmd.exe keeps it out; PATHEXT
// unset or empty means cmd.exe's own list.
TEST(FindProgramAsCmdDoes, ReadsTheEnvironmentAsCmdReadsIt) {
  struct Row {
    const char* what;
    std::map<std::wstring, std::wstring> variables;
    std::wstring found;
  };
  const Row rows[] = {
      {"the current directory first by default",
       {{L"PATH", L"C:\\bin"}},
       L".\\zip.EXE"},
      {"NoDefaultCurrentDirectoryInExePath set",
       {{L"PATH", L"C:\\bin"}, {L"NoDefaultCurrentDirectoryInExePath", L"1"}},
       L"C:\\bin\\zip.EXE"},
      {"NoDefaultCurrentDirectoryInExePath set to nothing",
       {{L"PATH", L"C:\\bin"}, {L"NoDefaultCurrentDirectoryInExePath", L""}},
       L"C:\\bin\\zip.EXE"},
      {"and nothing on PATH",
       {{L"NoDefaultCurrentDirectoryInExePath", L"0"}},
       L""},
      {"PATHEXT empty",
       {{L"PATH", L"C:\\bin"}, {L"PATHEXT", L""}},
       L".\\zip.EXE"},
      {"PATHEXT naming other extensions",
       {{L"PATH", L"C:\\bin"}, {L"PATHEXT", L".PY"}},
       L""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::wstring found = FindProgramAsCmdDoes(
        L"zip", Environment(row.variables), [](const std::wstring& candidate) {
          return candidate == L".\\zip.EXE" || candidate == L"C:\\bin\\zip.EXE";
        });
    EXPECT_EQ(Narrow(row.found), Narrow(found));
  }
}

// What CreateProcessW is given: a program directly, with zip's command line
// as it always was; a batch file through cmd.exe with /d, so the AutoRun
// commands of the registry do not run (one that changes directory would
// move zip), its path quoted inside the outer pair that /s takes off.
TEST(WindowsStartLine, StartsProgramsDirectlyAndBatchFilesWithoutAutoRun) {
  const std::wstring kZipLine = L"zip -r ./sc_loadout.pk3 ./maps";
  const std::wstring kCmd = L"C:\\Windows\\system32\\cmd.exe";
  struct Row {
    std::wstring found;
    std::wstring application;
    std::wstring command_line;
  };
  const Row rows[] = {
      {L"C:\\bin\\zip.EXE", L"C:\\bin\\zip.EXE", kZipLine},
      {L"C:\\bin\\zip.exe", L"C:\\bin\\zip.exe", kZipLine},
      {L"C:\\bin\\zip.Com", L"C:\\bin\\zip.Com", kZipLine},
      {L"C:\\bin\\zip.BAT", kCmd,
       L"\"C:\\Windows\\system32\\cmd.exe\" /d /s /c \"\"C:\\bin\\zip.BAT\" -r "
       L"./sc_loadout.pk3 ./maps\""},
      {L"D:\\Tom & Jerry;x\\zip.cmd", kCmd,
       L"\"C:\\Windows\\system32\\cmd.exe\" /d /s /c \"\"D:\\Tom & "
       L"Jerry;x\\zip.cmd\" "
       L"-r ./sc_loadout.pk3 ./maps\""},
      // Whatever else PATHEXT names, cmd.exe knows what to do with it.
      {L"C:\\bin.exe\\zip.PY", kCmd,
       L"\"C:\\Windows\\system32\\cmd.exe\" /d /s /c \"\"C:\\bin.exe\\zip.PY\" "
       L"-r "
       L"./sc_loadout.pk3 ./maps\""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(Narrow(row.found));
    const StartLine start = WindowsStartLine(row.found, kZipLine, kCmd);
    EXPECT_EQ(Narrow(row.application), Narrow(start.application));
    EXPECT_EQ(Narrow(row.command_line), Narrow(start.command_line));
  }
}

// A program's own status in decimal; the system's, above 0x7FFFFFFF, in hex
// as Windows writes it, named where it is one a crash, a missing library or
// Ctrl+C gives.
TEST(WindowsExitStatusText, ShowsTheSystemsStatusesInHexWithTheirNames) {
  struct Row {
    std::uint32_t status;
    std::string text;
  };
  const Row rows[] = {
      {0, "0"},
      {12, "12"},
      {9009, "9009"},
      {0x7FFFFFFF, "2147483647"},
      {0x80000000, "0x80000000"},
      {kStatusBreakpoint, "0x80000003 (breakpoint)"},
      {kStatusAccessViolation, "0xC0000005 (access violation)"},
      {kStatusInPageError, "0xC0000006 (in-page error)"},
      {kStatusIllegalInstruction, "0xC000001D (illegal instruction)"},
      {kStatusNoMemory, "0xC0000017 (out of memory)"},
      {kStatusInvalidImageFormat, "0xC000007B (invalid image format)"},
      {kStatusIntegerDivideByZero, "0xC0000094 (integer division by zero)"},
      {kStatusStackOverflow, "0xC00000FD (stack overflow)"},
      {kStatusDllNotFound, "0xC0000135 (a DLL was not found)"},
      {kStatusEntryPointNotFound, "0xC0000139 (an entry point was not found)"},
      {kStatusControlCExit, "0xC000013A (ended by Ctrl+C)"},
      {kStatusDllInitFailed, "0xC0000142 (a DLL failed to start)"},
      {kStatusHeapCorruption, "0xC0000374 (heap corruption)"},
      {kStatusStackBufferOverrun, "0xC0000409 (stack buffer overrun)"},
      {0xC0000001, "0xC0000001"},
      {0xE06D7363, "0xE06D7363"},
      {0xFFFFFFFF, "0xFFFFFFFF"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(row.text, WindowsExitStatusText(row.status)) << row.status;
  }
#ifdef _WIN32
  // The constants are the system's own.
  const std::pair<std::uint32_t, DWORD> same[] = {
      {kStatusBreakpoint, STATUS_BREAKPOINT},
      {kStatusAccessViolation, STATUS_ACCESS_VIOLATION},
      {kStatusInPageError, STATUS_IN_PAGE_ERROR},
      {kStatusIllegalInstruction, STATUS_ILLEGAL_INSTRUCTION},
      {kStatusNoMemory, STATUS_NO_MEMORY},
      {kStatusIntegerDivideByZero, STATUS_INTEGER_DIVIDE_BY_ZERO},
      {kStatusStackOverflow, STATUS_STACK_OVERFLOW},
      {kStatusDllNotFound, STATUS_DLL_NOT_FOUND},
      {kStatusEntryPointNotFound, STATUS_ENTRYPOINT_NOT_FOUND},
      {kStatusControlCExit, STATUS_CONTROL_C_EXIT},
      {kStatusDllInitFailed, STATUS_DLL_INIT_FAILED},
      {kStatusHeapCorruption, STATUS_HEAP_CORRUPTION},
      {kStatusStackBufferOverrun, STATUS_STACK_BUFFER_OVERRUN},
  };
  for (const auto& [ours, systems] : same) {
    EXPECT_EQ(systems, ours);
  }
#endif
}
