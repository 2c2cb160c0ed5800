// Reaching the Linux host from a Windows test program that runs under Wine.
// Built on Windows only (tests/CMakeLists.txt); elsewhere this file is
// empty, for tools that read every source.
#ifdef _WIN32

#include "wine_host.h"

#include <windows.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <system_error>

#include "plain_support.h"

namespace fs = std::filesystem;

namespace {

// Wine's own exports; absent on Windows.
using UnixFileName = char*(CDECL*)(LPCWSTR);
using DosFileName = WCHAR*(CDECL*)(LPCSTR);

// Looks up an export of a module that is already loaded, without loading it, so the result is null
// when the module is not loaded or has no such export; every caller takes null to mean "not under
// Wine".
template <typename Function>
Function WineExport(const char* module, const char* name) {
  const HMODULE handle = GetModuleHandleA(module);
  if (handle == nullptr) {
    return nullptr;
  }
  // GetProcAddress returns a FARPROC, so it goes through void* to become the requested function
  // pointer type.
  return reinterpret_cast<Function>(
      reinterpret_cast<void*>(GetProcAddress(handle, name)));
}

// The Windows name of a host path, e.g. /bin/sh -> Z:\bin\sh.
fs::path DosPath(const std::string& host_path) {
  const auto dos_file_name =
      WineExport<DosFileName>("kernel32.dll", "wine_get_dos_file_name");
  if (dos_file_name == nullptr) {
    return {};
  }
  WCHAR* name = dos_file_name(host_path.c_str());
  if (name == nullptr) {
    return {};
  }
  fs::path path(name);
  // The name returned by Wine is copied into the path first and only then released on the process
  // heap.
  HeapFree(GetProcessHeap(), 0, name);
  return path;
}

}  // namespace

bool UnderWine() {
  // Only the export's presence is checked; it is never called.
  return WineExport<void*>("ntdll.dll", "wine_get_version") != nullptr;
}

std::string HostPath(const fs::path& path) {
  const auto unix_file_name =
      WineExport<UnixFileName>("kernel32.dll", "wine_get_unix_file_name");
  if (unix_file_name == nullptr) {
    return "";
  }
  // The path is made absolute against the current directory before translation, so relative paths
  // map too.
  char* name = unix_file_name(fs::absolute(path).wstring().c_str());
  if (name == nullptr) {
    return "";
  }
  std::string host_path(name);
  // The buffer is released only after it has been copied into the string.
  HeapFree(GetProcessHeap(), 0, name);
  return host_path;
}

std::string HostQuoted(const fs::path& path) {
  return ShellQuoted(HostPath(path));
}

int RunHostShell(const std::string& script, const fs::path& scratch,
                 std::string* why) {
  // The counter is atomic, so concurrent calls in one process get distinct stems; the process id
  // keeps test processes that share `scratch` apart, e.g. host-shell-4242-0 and host-shell-4242-1.
  static std::atomic<unsigned> counter{0};
  const std::string stem = "host-shell-" +
                           std::to_string(GetCurrentProcessId()) + "-" +
                           std::to_string(counter++);
  const fs::path job = scratch / (stem + ".sh");
  const fs::path status = scratch / (stem + ".status");
  const fs::path partial = scratch / (stem + ".status.part");
  const fs::path shell = DosPath("/bin/sh");
  // An empty host path for the job means `scratch` has no host name, so the host shell could not
  // open the script.
  if (shell.empty() || HostPath(job).empty()) {
    *why = "tarvelin: host shell: not running under Wine";
    return -1;
  }
  {
    // The status is written to one name and moved to the other, so the
    // poll never reads half a number.
    std::ofstream file(job, std::ios_base::binary | std::ios_base::trunc);
    // The script runs in a subshell, so an exit or cd inside it still reaches the status lines,
    // and $? is the subshell's status.
    file << "(\n"
         << script << "\n)\n"
         << "echo $? > " << HostQuoted(partial) << "\n"
         << "mv " << HostQuoted(partial) << " " << HostQuoted(status) << "\n";
    if (!file) {
      *why = "tarvelin: host shell: cannot write " + job.string();
      return -1;
    }
  }
  std::string command_line =
      "\"" + shell.string() + "\" \"" + HostPath(job) + "\"";
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessA(nullptr, &command_line[0], nullptr, nullptr, FALSE, 0,
                      nullptr, nullptr, &startup, &process)) {
    *why = "tarvelin: host shell: cannot start /bin/sh: error " +
           std::to_string(GetLastError());
    return -1;
  }
  // The handles are closed at once because nothing waits on them.
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);

  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(120);
  std::error_code ignored;
  // exists reports errors through `ignored`, so a failed check counts as "not yet" and polling
  // continues every 5 ms.
  while (!fs::exists(status, ignored)) {
    if (std::chrono::steady_clock::now() > deadline) {
      *why = "tarvelin: host shell: no exit status after 120 s from " +
             job.string();
      return -1;
    }
    Sleep(5);
  }
  const std::string text = ReadFile(status);
  fs::remove(job, ignored);
  fs::remove(status, ignored);
  try {
    // The status arrives as "3\n"; stoi skips the newline and yields 3, but throws on an empty or
    // non-numeric file.
    return std::stoi(text);
  } catch (const std::exception&) {
    *why = "tarvelin: host shell: unreadable exit status \"" + text + "\"";
    return -1;
  }
}

#endif  // _WIN32
