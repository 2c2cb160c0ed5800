// Starting a program and waiting for it, on Windows and on POSIX.
#include "process.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "system_error.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

namespace {

#ifdef _WIN32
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

std::string Utf8(const std::wstring& wide) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(),
                                       static_cast<int>(wide.size()), nullptr,
                                       0, nullptr, nullptr);
  std::string narrow(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  if (size > 0) {
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                        &narrow[0], size, nullptr, nullptr);
  }
  return narrow;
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
#endif

#ifdef _WIN32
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
  const BOOL started =
      CreateProcessW(start.application.c_str(), &line[0], nullptr, nullptr,
                     TRUE, 0, nullptr, nullptr, &startup, &process);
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
      result.reason.replace(insert, 2, Utf8(start.application));
    }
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
  CloseHandle(process.hProcess);
  return result;
}
#else
// Whether every file named `program` on PATH is a directory, which the
// shell passes over ("not found") where posix_spawnp says EACCES.
bool OnlyDirectoriesOnPath(const std::string& program) {
  if (program.find('/') != std::string::npos) {
    struct stat status {};
    return stat(program.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
  }
  const char* path = std::getenv("PATH");
  const std::string directories = path != nullptr ? path : "/bin:/usr/bin";
  std::size_t begin = 0;
  while (begin <= directories.size()) {
    std::size_t end = directories.find(':', begin);
    if (end == std::string::npos) {
      end = directories.size();
    }
    // An empty entry is the current directory.
    const std::string directory = directories.substr(begin, end - begin);
    const std::string candidate =
        (directory.empty() ? "." : directory) + "/" + program;
    struct stat status {};
    if (stat(candidate.c_str(), &status) == 0 && !S_ISDIR(status.st_mode)) {
      return false;
    }
    begin = end + 1;
  }
  return true;
}

// posix_spawnp searches PATH as the shell would, one process fewer.
CommandResult StartAndWait(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  for (const std::string& argument : arguments) {
    argv.push_back(const_cast<char*>(argument.c_str()));  // NOLINT
  }
  argv.push_back(nullptr);
  CommandResult result;
  // Nothing of that name on PATH: not found, as the search would end, without
  // a process started to find it so.
  if (OnlyDirectoriesOnPath(argv[0])) {
    result.kind = CommandResult::Kind::kNotFound;
    return result;
  }
  pid_t child = 0;
  const int error =
      posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), environ);
  if (error == ENOENT || (error == EACCES && OnlyDirectoriesOnPath(argv[0]))) {
    result.kind = CommandResult::Kind::kNotFound;
    return result;
  }
  if (error != 0) {
    result.kind = CommandResult::Kind::kNotStarted;
    result.reason = std::strerror(error);
    return result;
  }
  int status = 0;
  while (waitpid(child, &status, 0) == -1) {
    if (errno != EINTR) {
      result.kind = CommandResult::Kind::kNotStarted;
      result.reason =
          std::string("cannot wait for it: ") + std::strerror(errno);
      return result;
    }
  }
  if (WIFSIGNALED(status)) {
    result.kind = CommandResult::Kind::kSignalled;
    result.value = WTERMSIG(status);
  } else {
    result.value = WEXITSTATUS(status);
  }
  return result;
}
#endif

}  // namespace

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

bool ProgramIsThere(const std::string& program) {
#ifdef _WIN32
  const std::wstring wide(program.begin(), program.end());
  return !FindProgramAsCmdDoes(wide, Variable, IsFile).empty();
#else
  return !OnlyDirectoriesOnPath(program);
#endif
}

std::string DescribeSignal(int signal) {
#ifdef _WIN32
  return std::to_string(signal);
#else
  return std::to_string(signal) + " (" + strsignal(signal) + ")";
#endif
}
