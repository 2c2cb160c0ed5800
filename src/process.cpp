// Running a program: our own output out first, then the platform's start.
#include "process.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "windows_constants.h"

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

std::wstring FindProgramAsCmdDoes(
    const std::wstring& program, const EnvironmentLookup& environment,
    const std::function<bool(const std::wstring&)>& is_file) {
  // Set at all, whatever its value, the variable keeps the current
  // directory out of the search.
  std::vector<std::wstring> directories;
  if (!environment(L"NoDefaultCurrentDirectoryInExePath")) {
    directories.push_back(L".");
  }
  // PATH entries are split at ';' outside double quotes, so a quoted
  // directory may hold one; the quotes themselves are not part of the name.
  std::wstring directory;
  bool quoted = false;
  for (const wchar_t c : environment(L"PATH").value_or(L"") + L";") {
    if (c == L'"') {
      quoted = !quoted;
    } else if (c == L';' && !quoted) {
      if (!directory.empty()) {
        directories.push_back(directory);
      }
      directory.clear();
    } else {
      directory += c;
    }
  }
  std::wstring extensions = environment(L"PATHEXT").value_or(L"");
  if (extensions.empty()) {
    extensions = kDefaultPathExt;
  }
  std::vector<std::wstring> suffixes;
  std::wstring suffix;
  for (const wchar_t c : extensions + L";") {
    if (c != L';') {
      suffix += c;
    } else if (!suffix.empty()) {
      suffixes.push_back(suffix);
      suffix.clear();
    }
  }
  for (const std::wstring& where : directories) {
    const wchar_t last = where.back();
    const std::wstring stem =
        where + (last == L'\\' || last == L'/' ? L"" : L"\\") + program;
    for (const std::wstring& extension : suffixes) {
      if (is_file(stem + extension)) {
        return stem + extension;
      }
    }
  }
  return std::wstring();
}

StartLine WindowsStartLine(const std::wstring& found,
                           const std::wstring& command_line,
                           const std::wstring& interpreter) {
  std::wstring extension;
  const std::size_t dot = found.find_last_of(L".\\/");
  if (dot != std::wstring::npos && found[dot] == L'.') {
    for (const wchar_t c : found.substr(dot)) {
      extension +=
          c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c;
    }
  }
  if (extension == L".exe" || extension == L".com") {
    return {found, command_line};
  }
  // cmd.exe /s /c drops the first and the last quote mark of what follows
  // and runs the rest as typed: the batch file named by its full path, in
  // quotes, so spaces, ';', '&' and the like in its directory stay part of
  // the name.
  const std::size_t first_space = command_line.find(L' ');
  const std::wstring rest = first_space == std::wstring::npos
                                ? std::wstring()
                                : command_line.substr(first_space);
  return {interpreter, L"\"" + interpreter + L"\" /d /s /c \"\"" + found +
                           L"\"" + rest + L"\""};
}

std::string WindowsExitStatusText(std::uint32_t status) {
  if (status <= 0x7FFFFFFF) {
    return std::to_string(status);
  }
  struct Named {
    std::uint32_t status;
    const char* name;
  };
  static constexpr Named kNames[] = {
      {kStatusBreakpoint, "breakpoint"},
      {kStatusAccessViolation, "access violation"},
      {kStatusInPageError, "in-page error"},
      {kStatusIllegalInstruction, "illegal instruction"},
      {kStatusNoMemory, "out of memory"},
      {kStatusInvalidImageFormat, "invalid image format"},
      {kStatusIntegerDivideByZero, "integer division by zero"},
      {kStatusStackOverflow, "stack overflow"},
      {kStatusDllNotFound, "a DLL was not found"},
      {kStatusEntryPointNotFound, "an entry point was not found"},
      {kStatusControlCExit, "ended by Ctrl+C"},
      {kStatusDllInitFailed, "a DLL failed to start"},
      {kStatusHeapCorruption, "heap corruption"},
      {kStatusStackBufferOverrun, "stack buffer overrun"},
  };
  static constexpr char kHexDigits[] = "0123456789ABCDEF";
  std::string text = "0x";
  for (int shift = 28; shift >= 0; shift -= 4) {
    text += kHexDigits[(status >> shift) & 0xF];
  }
  for (const Named& named : kNames) {
    if (named.status == status) {
      text += std::string(" (") + named.name + ")";
    }
  }
  return text;
}
