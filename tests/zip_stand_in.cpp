// A zip.exe for the end-to-end tests on Windows. The test puts it first on
// PATH as bin\zip.exe, with bin\zip.cfg beside it:
//
//   line 1: the directory to record into
//   line 2: "pack"   -- say kStandInSays, pack with the real zip (Info-ZIP's
//                       zip.exe, line 3), quietly, and exit 0
//           "exit N" -- say kStandInSays, leave an empty archive, exit with N
//           "zip64"  -- run the real zip made to write zip64 records (-fz),
//                       passing on its output and exit status
//   line 3: the real zip.exe
//
// Before that it records, in that directory: cmdline (its command line as
// received), args (one argument a line), cwd, maps (a copy of ./maps as it
// is now) and open ("1" if some process still holds maps\_loadout.gsc open
// without sharing it, else "0"). Where that directory holds a directory
// "reader", a zip that made the archive writes reader\made and waits (30
// seconds at most) for reader\holding before it ends: another program
// then opens the archive in between.
// Built on Windows only (tests/CMakeLists.txt); elsewhere this file is
// empty, for tools that read every source.
#ifdef _WIN32

#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "plain_support.h"

namespace fs = std::filesystem;

namespace {

constexpr int kStandInFailed = 125;

// Asking for the script without sharing it fails while any other handle to
// it is open, such as one the program above us has not closed yet.
bool ScriptHeldOpen() {
  const HANDLE file =
      CreateFileA("maps\\_loadout.gsc", GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return GetLastError() == ERROR_SHARING_VIOLATION;
  }
  CloseHandle(file);
  return false;
}

int Fail(const std::string& what) {
  std::fprintf(stderr, "tarvelin: zip stand-in: %s\n", what.c_str());
  return kStandInFailed;
}

// Runs the real zip.exe `zip` with `option` and our arguments in our
// directory, its output and errors into `output` (or ours where that is
// empty); its exit status, or -1 where it could not be started.
int RunRealZip(const fs::path& zip, const std::string& option, int argc,
               char** argv, const fs::path& output) {
  std::string command_line = "\"" + zip.string() + "\" " + option;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    command_line +=
        argument.empty() || argument.find_first_of(" \t") != std::string::npos
            ? " \"" + argument + "\""
            : " " + argument;
  }
  SECURITY_ATTRIBUTES inherited{};
  inherited.nLength = sizeof inherited;
  inherited.bInheritHandle = TRUE;
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  HANDLE file = INVALID_HANDLE_VALUE;
  if (!output.empty()) {
    file = CreateFileW(output.c_str(), GENERIC_WRITE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                       CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      return -1;
    }
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = file;
    startup.hStdError = file;
  }
  PROCESS_INFORMATION process{};
  const bool started =
      CreateProcessA(nullptr, &command_line[0], nullptr, nullptr, TRUE, 0,
                     nullptr, nullptr, &startup, &process) != 0;
  if (file != INVALID_HANDLE_VALUE) {
    CloseHandle(file);
  }
  if (!started) {
    return -1;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 1;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return static_cast<int>(status);
}

}  // namespace

int main(int argc, char** argv) {
  char own_name[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, own_name, MAX_PATH);
  if (length == 0 || length == MAX_PATH) {
    return Fail("cannot find my own file name");
  }
  std::ifstream config(fs::path(own_name).replace_extension(".cfg"));
  std::string record_line;
  std::string mode;
  std::string real_zip;
  if (!std::getline(config, record_line) || !std::getline(config, mode) ||
      !std::getline(config, real_zip)) {
    return Fail("cannot read zip.cfg beside zip.exe");
  }
  const fs::path record = record_line;

  WriteFile(record / "cmdline", std::string(GetCommandLineA()) + "\n");
  std::string args;
  for (int i = 1; i < argc; ++i) {
    args += std::string(argv[i]) + "\n";
  }
  WriteFile(record / "args", args);
  WriteFile(record / "cwd", fs::current_path().string() + "\n");
  std::error_code error;
  if (fs::is_directory("maps", error)) {
    fs::copy("maps", record / "maps", fs::copy_options::recursive, error);
    if (error) {
      return Fail("cannot copy maps: " + error.message());
    }
  }
  WriteFile(record / "open", ScriptHeldOpen() ? "1\n" : "0\n");

  if (mode == "zip64") {
    std::fflush(stdout);
    const int status = RunRealZip(real_zip, "-fz", argc, argv, fs::path());
    return status < 0 ? Fail("cannot start " + real_zip) : status;
  }
  int status = 0;
  const bool pack = mode == "pack";
  if (!pack && std::sscanf(mode.c_str(), "exit %d", &status) != 1) {
    return Fail("unknown mode \"" + mode + "\" in zip.cfg");
  }
  std::puts("stand-in zip: packing");
  if (pack) {
    // The real zip makes the archive.
    std::fflush(stdout);
    const fs::path output = record / "zip.out";
    const int made = RunRealZip(real_zip, "-q", argc, argv, output);
    if (made != 0) {
      return Fail("the real zip could not pack: status " +
                  std::to_string(made) + ":\n" + ReadFile(output));
    }
    const fs::path reader = record / "reader";
    if (fs::is_directory(reader, error)) {
      WriteFile(reader / "made", "");
      for (int waited = 0; !fs::exists(reader / "holding", error);
           waited += 20) {
        if (waited >= 30000) {
          return Fail("no reader came to hold the archive");
        }
        Sleep(20);
      }
    }
    return 0;
  }
  // An empty file where the archive goes: "zip -r ARCHIVE FOLDER".
  if (argc < 3) {
    return Fail("no archive named on the command line");
  }
  WriteFile(argv[2], "");
  return status;
}

#endif  // _WIN32
