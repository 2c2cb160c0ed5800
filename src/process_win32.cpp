// Starting a program on Windows: found as cmd.exe finds it, started with
// CreateProcessW, waited for.
#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console_window.h"
#include "process.h"
#include "system_error.h"
#include "utf8.h"

namespace {

std::optional<std::wstring> Variable(const std::wstring& name) {
  SetLastError(NO_ERROR);
  const DWORD size = GetEnvironmentVariableW(name.c_str(), nullptr, 0);
  if (size == 0) {
    // Any other failure: the variable is there, though unreadable.
    return GetLastError() == ERROR_ENVVAR_NOT_FOUND
               ? std::nullopt
               : std::optional<std::wstring>(std::wstring());
  }
  std::wstring value(size, L'\0');
  const DWORD length = GetEnvironmentVariableW(name.c_str(), &value[0], size);
  value.resize(length < size ? length : 0);
  return value;
}

bool IsFile(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::wstring FullPath(const std::wstring& path) {
  const DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (size == 0) {
    return path;
  }
  std::wstring full(size, L'\0');
  const DWORD length = GetFullPathNameW(path.c_str(), size, &full[0], nullptr);
  if (length == 0 || length >= size) {
    return path;
  }
  full.resize(length);
  return full;
}

// %ComSpec%, or the cmd.exe of the system where it is not set.
std::wstring CommandInterpreter() {
  const std::optional<std::wstring> comspec = Variable(L"ComSpec");
  if (comspec && !comspec->empty()) {
    return *comspec;
  }
  wchar_t system[MAX_PATH];
  const UINT length = GetSystemDirectoryW(system, MAX_PATH);
  return (length > 0 && length < MAX_PATH
              ? std::wstring(system, length)
              : std::wstring(L"C:\\Windows\\System32")) +
         L"\\cmd.exe";
}

// An inheritable copy of a standard handle for the child, or the handle
// itself where it cannot be copied (then `*copied` is false).
HANDLE InheritableCopy(HANDLE handle, bool* copied) {
  HANDLE copy = nullptr;
  *copied = handle != nullptr && handle != INVALID_HANDLE_VALUE &&
            DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(),
                            &copy, 0, TRUE, DUPLICATE_SAME_ACCESS) != 0;
  return *copied ? copy : handle;
}

}  // namespace

// The program is found as cmd.exe would find it, and what was found is
// started: no second search by cmd.exe (Wine's stops at an empty PATH entry)
// and no cmd.exe at all for a zip.exe. Where there is no zip, none is
// started, so no complaint of cmd.exe stands beside ours. Once zip was
// started, its exit code is its verdict, -1 and 9009 included.
CommandResult StartAndWait(const std::vector<std::string>& arguments) {
  CommandResult result;
  const std::wstring program(arguments[0].begin(), arguments[0].end());
  const std::wstring found = FindProgramAsCmdDoes(program, Variable, IsFile);
  if (found.empty()) {
    result.kind = CommandResult::Kind::kNotFound;
    return result;
  }
  std::wstring command_line;
  for (const std::string& argument : arguments) {
    command_line += (command_line.empty() ? L"" : L" ") +
                    std::wstring(argument.begin(), argument.end());
  }
  const StartLine start =
      WindowsStartLine(FullPath(found), command_line, CommandInterpreter());

  // zip writes where we write: our standard handles, handed on explicitly
  // as inheritable copies, whatever ours were opened as.
  const DWORD standard[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE,
                            STD_ERROR_HANDLE};
  HANDLE handles[3];
  bool copied[3];
  for (int i = 0; i < 3; ++i) {
    handles[i] = InheritableCopy(GetStdHandle(standard[i]), &copied[i]);
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = handles[0];
  startup.hStdOutput = handles[1];
  startup.hStdError = handles[2];
  std::wstring line = start.command_line;  // CreateProcessW may write to it
  PROCESS_INFORMATION process{};
  const BOOL started = CreateProcessW(start.application.c_str(), &line[0],
                                      nullptr, nullptr, TRUE, CREATE_SUSPENDED,
                                      nullptr, nullptr, &startup, &process);
  const DWORD error = GetLastError();
  for (int i = 0; i < 3; ++i) {
    if (copied[i]) {
      CloseHandle(handles[i]);
    }
  }
  if (started == 0) {
    // The system's text may leave a place for the file's name ("%1 is not a
    // valid Win32 application").
    result.kind = CommandResult::Kind::kNotStarted;
    result.reason = SystemErrorMessage(error);
    const std::size_t insert = result.reason.find("%1");
    if (insert != std::string::npos) {
      std::string application;
      Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(
                                          start.application.data()),
                                      start.application.size()),
                  &application);
      result.reason.replace(insert, 2, application);
    }
    return result;
  }
  // Known to the console's handler before it runs, so that no Ctrl-C
  // ends the run while it does.
  PassSignalsTo(reinterpret_cast<std::intptr_t>(process.hProcess));
  if (ResumeThread(process.hThread) == static_cast<DWORD>(-1)) {
    const DWORD resume_error = GetLastError();
    TerminateProcess(process.hProcess, static_cast<UINT>(-1));
    WaitForSingleObject(process.hProcess, INFINITE);
    EndIfSignalled();
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    result.kind = CommandResult::Kind::kNotStarted;
    result.reason = SystemErrorMessage(resume_error);
    return result;
  }
  CloseHandle(process.hThread);
  DWORD code = 0;
  if (WaitForSingleObject(process.hProcess, INFINITE) != WAIT_OBJECT_0 ||
      GetExitCodeProcess(process.hProcess, &code) == 0) {
    result.kind = CommandResult::Kind::kNotStarted;
    result.reason = "cannot wait for it: " + SystemErrorMessage(GetLastError());
  } else {
    result.value = static_cast<int>(code);
  }
  // An event that came while it ran ends the run now, as it would have
  // without zip.
  EndIfSignalled();
  CloseHandle(process.hProcess);
  return result;
}

bool ProgramIsThere(const std::string& program) {
  const std::wstring wide(program.begin(), program.end());
  return !FindProgramAsCmdDoes(wide, Variable, IsFile).empty();
}

std::string DescribeSignal(int signal) { return std::to_string(signal); }

std::string DescribeExitStatus(int status) {
  return WindowsExitStatusText(static_cast<std::uint32_t>(status));
}
