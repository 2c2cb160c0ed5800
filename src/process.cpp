// Starting a program and waiting for it, on Windows and on POSIX.
#include "process.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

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
std::wstring Variable(const wchar_t* name, const wchar_t* fallback) {
  const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
  if (size == 0) {
    return fallback;
  }
  std::wstring value(size, L'\0');
  const DWORD length = GetEnvironmentVariableW(name, &value[0], size);
  value.resize(length < size ? length : 0);
  return value;
}

bool IsFile(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}
#endif

#ifdef _WIN32
// cmd.exe finds zip.exe, zip.bat or zip.cmd on PATH, as the command line
// always did. Where we can tell there is none, cmd.exe is not asked, so its
// own complaint does not stand beside ours. Once zip was found and started,
// its status is its own, 9009 included: a zip.bat may end with that too.
CommandResult StartAndWait(const std::vector<std::string>& arguments) {
  const std::wstring program(arguments[0].begin(), arguments[0].end());
  if (FindProgramAsCmdDoes(program, Variable(L"PATH", L""),
                           Variable(L"PATHEXT", kDefaultPathExt), IsFile)
          .empty()) {
    CommandResult result;
    result.kind = CommandResult::Kind::kNotFound;
    return result;
  }
  std::string command_line;
  for (const std::string& argument : arguments) {
    command_line += (command_line.empty() ? "" : " ") + argument;
  }
  const int status = std::system(command_line.c_str());
  CommandResult result;
  if (status == -1) {
    result.kind = CommandResult::Kind::kNotStarted;
    result.reason = "the command interpreter could not be started";
  } else {
    result.value = status;
  }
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
    const std::wstring& program, const std::wstring& path,
    const std::wstring& extensions,
    const std::function<bool(const std::wstring&)>& is_file) {
  // PATH entries are split at ';' outside double quotes, so a quoted
  // directory may hold one; the quotes themselves are not part of the name.
  std::vector<std::wstring> directories = {L"."};
  std::wstring directory;
  bool quoted = false;
  for (const wchar_t c : path + L";") {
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

std::string DescribeSignal(int signal) {
#ifdef _WIN32
  return std::to_string(signal);
#else
  return std::to_string(signal) + " (" + strsignal(signal) + ")";
#endif
}
