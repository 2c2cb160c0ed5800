// Scaffolding shared by the test binaries.
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "zip_test_reader.h"

#ifdef _WIN32
#include <windows.h>

#include "wine_host.h"
#else
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#endif

namespace fs = std::filesystem;

namespace {

// Resolved before any test changes directory: under Wine the Unix path of
// the source tree only names the file from the Z: drive ctest starts us on.
const fs::path kGoldenScript =
    fs::absolute(fs::path(TARVELIN_GOLDEN_DIR) / "loadout_369.gsc");

}  // namespace

// Remembers the current directory, makes a new directory under the system's temporary folder and
// changes into it, so the tests' relative names such as "maps/_loadout.gsc" land there. Names join
// a steady_clock count and a process-wide counter, for example "tarvelin-test-123456789-0".
ScratchDirectory::ScratchDirectory() : previous_(fs::current_path()) {
  // Shared by every ScratchDirectory in the process, so two made within the same clock count still
  // get different names.
  static std::atomic<unsigned> counter{0};
  const auto stamp =
      std::chrono::steady_clock::now().time_since_epoch().count();
  for (;;) {
    path_ =
        fs::temp_directory_path() / ("tarvelin-test-" + std::to_string(stamp) +
                                     "-" + std::to_string(counter++));
    // create_directory returns false when the name already exists, so the loop tries the next
    // counter value until it makes a new directory.
    if (fs::create_directory(path_)) {
      break;
    }
  }
  fs::current_path(path_);
}

// Goes back to the previous directory before removing, so the scratch directory is no longer the
// process's current one when remove_all runs; error_code overloads keep the destructor from
// throwing.
ScratchDirectory::~ScratchDirectory() {
  std::error_code ignored;
  fs::current_path(previous_, ignored);
  // When the test has failed, the directory is left in place and its path printed so its contents
  // can be looked at.
  if (::testing::Test::HasFailure()) {
    std::cerr << "kept test directory " << path_.string() << '\n';
    return;
  }
  fs::remove_all(path_, ignored);
}

// Gives the golden script's bytes, or "" after a non-fatal failure that says whether the file
// could not be opened or was empty.
std::string ScriptForAnswers() {
  // An empty result would only show as a mismatch; say what is missing.
  if (!std::ifstream(kGoldenScript, std::ios_base::binary)) {
    ADD_FAILURE() << "tarvelin: reading the golden script "
                  << kGoldenScript.string() << ": cannot open it";
    return "";
  }
  std::string bytes = ReadFile(kGoldenScript);
  if (bytes.empty()) {
    ADD_FAILURE() << "tarvelin: reading the golden script "
                  << kGoldenScript.string() << ": it is empty";
  }
  return bytes;
}

// Names of the directory's direct entries only, sorted and joined by single spaces; an empty
// directory gives "".
std::string Listing(const fs::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  return ListingOf(names);
}

// Takes the names by value, so sorting leaves the caller's vector as it was; {"b", "a"} gives "a
// b".
std::string ListingOf(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  std::string listing;
  for (const std::string& name : names) {
    listing += (listing.empty() ? "" : " ") + name;
  }
  return listing;
}

// On a failed read the reason is recorded as a non-fatal failure and "" returned, so the caller's
// comparison fails as well.
std::string EntryOf(const std::string& archive, const std::string& name) {
  std::string bytes;
  std::string why;
  if (!zip_test::EntryNamed(archive, name, &bytes, &why)) {
    ADD_FAILURE() << "reading \"" << name << "\" from the archive: " << why;
    return "";
  }
  return bytes;
}

// Exit status of the command. On Windows it runs in the host shell from the current directory, and
// a negative status comes with a recorded reason; elsewhere std::system's wait status is unpacked,
// and a command ended by a signal gives -1.
int Shell(const std::string& command) {
#ifdef _WIN32
  std::string why;
  const int status = RunHostShell(command, fs::current_path(), &why);
  if (status < 0) {
    ADD_FAILURE() << why;
  }
  return status;
#else
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
}

std::string ShellPath(const fs::path& path) {
#ifdef _WIN32
  return HostQuoted(path);
#else
  return ShellQuoted(path.string());
#endif
}

// Comma-separated names of the tools that are not executable in /usr/bin, for example "zip, 7z";
// "" when all are there.
std::string MissingTools(std::initializer_list<const char*> tools) {
  std::string missing;
  for (const char* tool : tools) {
    if (Shell(std::string("test -x /usr/bin/") + tool) != 0) {
      missing += (missing.empty() ? "" : ", ") + std::string(tool);
    }
  }
  return missing;
}

// Has five independent readers test the archive; each check is an EXPECT, so every reader runs
// even after one rejects it. An empty password adds no password option anywhere.
void ExpectZipReadersAccept(const fs::path& archive,
                            const std::string& password) {
  const std::string quoted = ShellPath(archive);
  // With a password each reader is given it, never asked for it.
  const std::string unzip_password =
      password.empty() ? "" : "-P '" + password + "' ";
  // Standard input comes from /dev/null, so a reader that would prompt reads end of input instead
  // of waiting.
  EXPECT_EQ(0, Shell("/usr/bin/unzip -tq " + unzip_password + quoted +
                     " >/dev/null </dev/null"))
      << "unzip -t " << archive;
  // zip -T normally runs unzip itself; -TT names the command it runs instead, so the password
  // reaches that test too.
  const std::string zip_tester =
      password.empty() ? ""
                       : "-TT '/usr/bin/unzip -tqq " + unzip_password + "' ";
  EXPECT_EQ(0, Shell("/usr/bin/zip -T " + zip_tester + quoted +
                     " >/dev/null </dev/null"))
      << "zip -T " << archive;
  // testzip returns the first bad entry's name or None, so the exit status is 1 exactly when some
  // entry fails; the password goes in as argv[2], "" when there is none.
  EXPECT_EQ(0, Shell("/usr/bin/python3 -c 'import sys, zipfile; "
                     "z = zipfile.ZipFile(sys.argv[1]); "
                     "z.setpassword(sys.argv[2].encode()); "
                     "sys.exit(z.testzip() is not None)' " +
                     quoted + " '" + password + "'"))
      << "python's zipfile " << archive;
  const std::string seven_password =
      password.empty() ? "" : "'-p" + password + "' ";
  // -bd turns off 7z's progress indicator.
  EXPECT_EQ(0, Shell("/usr/bin/7z t -bd " + seven_password + quoted +
                     " >/dev/null </dev/null"))
      << "7z t " << archive;
  const std::string tar_password =
      password.empty() ? "" : "--passphrase '" + password + "' ";
  // -O extracts every entry to standard output, which is thrown away, so all data is read and
  // checked.
  EXPECT_EQ(0, Shell("/usr/bin/bsdtar -xOf " + quoted + " " + tar_password +
                     ">/dev/null </dev/null"))
      << "bsdtar -x " << archive;
}

::testing::AssertionResult DecodeByHand(const std::string& zip,
                                        zip_test::Decoded* out) {
  // Returned as an AssertionResult so a caller's EXPECT_TRUE shows Decode's reason.
  std::string why;
  if (!zip_test::Decode(zip, out, &why)) {
    return ::testing::AssertionFailure() << why;
  }
  return ::testing::AssertionSuccess();
}

std::string CompressibleText(const std::string& tag, int lines) {
  std::string text;
  for (int line = 1; line <= lines; ++line) {
    text += "\tlevel.player giveWeapon(\"" + tag + "\"); // line " +
            std::to_string(line) + "\r\n";
  }
  return text;
}

// std::mt19937's sequence is fixed by the standard, so a seed gives the same bytes on every
// platform; each byte is the low 8 bits of one output.
std::string RandomBytes(std::size_t size, std::uint32_t seed) {
  std::mt19937 engine(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) {
    c = static_cast<char>(engine() & 0xFF);
  }
  return bytes;
}

// Sets the modification time to `modified` seconds since 1970 and the access time to an hour past
// now, so the two never coincide.
void SetTimes(const fs::path& path, std::int64_t modified) {
  const std::int64_t accessed =
      static_cast<std::int64_t>(std::time(nullptr)) + 3600;
#ifdef _WIN32
  // 100 ns ticks since 1601-01-01; 11644473600 s from then to 1970.
  const auto file_time = [](std::int64_t seconds) {
    // For modified = 0 this is 11644473600 * 10000000 = 116444736000000000 ticks, then split into
    // low and high 32 bits.
    const auto ticks =
        static_cast<std::uint64_t>(seconds + 11644473600LL) * 10000000;
    FILETIME time;
    time.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFF);
    time.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    return time;
  };
  const FILETIME write_time = file_time(modified);
  const FILETIME access_time = file_time(accessed);
  // FILE_WRITE_ATTRIBUTES is enough to set times, and FILE_FLAG_BACKUP_SEMANTICS lets a directory
  // be opened as well as a file.
  const HANDLE file = CreateFileW(
      path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, file) << path << ": error " << GetLastError();
  const BOOL set = SetFileTime(file, nullptr, &access_time, &write_time);
  // Read before CloseHandle, which could replace the last error.
  const DWORD error = GetLastError();
  CloseHandle(file);
  ASSERT_TRUE(set) << path << ": error " << error;
#else
  // utimensat takes the access time first and the modification time second; the zeroed tv_nsec
  // fields give whole seconds, and flags 0 follows a symbolic link.
  timespec times[2] = {};
  times[0].tv_sec = static_cast<time_t>(accessed);
  times[1].tv_sec = static_cast<time_t>(modified);
  ASSERT_EQ(0, utimensat(AT_FDCWD, path.c_str(), times, 0))
      << path << ": " << std::strerror(errno);
#endif
}

// Seconds since 1970 for a local date and time, months counted 1 to 12; tm_isdst -1 leaves mktime
// to decide whether daylight saving applies.
std::int64_t LocalSeconds(int year, int month, int day, int hour, int minute,
                          int second) {
  std::tm local{};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  local.tm_isdst = -1;
  return static_cast<std::int64_t>(std::mktime(&local));
}

// With a link, maps points at "elsewhere", so the script is actually stored as
// elsewhere/_loadout.gsc.
void StageScript(const std::string& script, bool maps_is_a_link) {
  if (maps_is_a_link) {
    fs::create_directory("elsewhere");
    fs::create_directory_symlink("elsewhere", "maps");
  } else {
    fs::create_directories("maps");
  }
  WriteFile("maps/_loadout.gsc", script);
}

const std::string kOtherText = CompressibleText("other");
const std::string kStaleScript = "stale script\r\n";

// Stages other.txt and a stale maps/_loadout.gsc, runs the commands from the current directory,
// and returns the bytes of the arch.zip they are expected to make.
std::string MakeWithZip(const std::string& commands) {
  WriteFile("other.txt", kOtherText);
  fs::create_directory("maps");
  WriteFile("maps/_loadout.gsc", kStaleScript);
  EXPECT_EQ(0, Shell(commands)) << commands;
  return ReadFile("arch.zip");
}

#ifndef _WIN32
// True only when the forked child ran `work` successfully, reported it through the pipe and was
// then ended by SIGKILL. If `work` fails the child exits 2, the parent's read sees end of file and
// no kill is sent.
bool KilledAfter(const std::function<bool()>& work) {
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) {
    return false;
  }
  const pid_t child = fork();
  if (child == 0) {
    close(pipe_ends[0]);
    if (!work() || write(pipe_ends[1], "w", 1) != 1) {
      // _exit skips atexit handlers and stdio flushing, so buffers copied from the parent at fork
      // are not written twice.
      _exit(2);
    }
    // Waits for the parent's SIGKILL; exit status 3 would only come from another signal that
    // returned.
    pause();  // killed here
    _exit(3);
  }
  close(pipe_ends[1]);
  char worked = 0;
  const bool killed = child > 0 && read(pipe_ends[0], &worked, 1) == 1 &&
                      kill(child, SIGKILL) == 0;
  close(pipe_ends[0]);
  int status = 0;
  return child > 0 && waitpid(child, &status, 0) == child && killed &&
         WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// Runs `work` in a forked child and collects what it said and its exit status; `exited` stays
// false when the pipe or fork fails or the child dies by a signal. A short write of `said` makes
// the status 2.
ChildEnd RunInChild(const std::function<int(std::string* said)>& work) {
  ChildEnd end;
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) {
    return end;
  }
  const pid_t child = fork();
  if (child == 0) {
    close(pipe_ends[0]);
    std::string said;
    const int status = work(&said);
    const bool written = write(pipe_ends[1], said.data(), said.size()) ==
                         static_cast<ssize_t>(said.size());
    _exit(written ? status : 2);
  }
  // The parent's copy of the write end must be closed, or the read loop below would never see end
  // of file.
  close(pipe_ends[1]);
  if (child < 0) {
    close(pipe_ends[0]);
    return end;
  }
  // The pipe ends when the child does: no read waits longer than it lives.
  char buffer[512];
  for (ssize_t got; (got = read(pipe_ends[0], buffer, sizeof buffer)) > 0;) {
    end.said.append(buffer, static_cast<std::size_t>(got));
  }
  close(pipe_ends[0]);
  int status = 0;
  if (waitpid(child, &status, 0) == child && WIFEXITED(status)) {
    end.exited = true;
    end.status = WEXITSTATUS(status);
  }
  return end;
}

// Lowers only the soft RLIMIT_FSIZE to `bytes` and ignores SIGXFSZ, so a write past the limit
// fails with EFBIG instead of ending the process. When getrlimit fails nothing is changed; a value
// above the hard limit makes setrlimit fail and leaves set_ false.
FileSizeLimit::FileSizeLimit(std::uint64_t bytes) {
  rlimit limit{};
  if (getrlimit(RLIMIT_FSIZE, &limit) != 0) {
    return;
  }
  before_current_ = limit.rlim_cur;
  previous_handler_ = std::signal(SIGXFSZ, SIG_IGN);
  limit.rlim_cur = static_cast<rlim_t>(bytes);
  set_ = setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

// Puts back the soft limit saved by the constructor and the previous SIGXFSZ handler.
FileSizeLimit::~FileSizeLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_FSIZE, &limit) == 0) {
    limit.rlim_cur = static_cast<rlim_t>(before_current_);
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  std::signal(SIGXFSZ, previous_handler_);
}
#endif

#ifdef _WIN32
// Starts the file_holder program from the test binary's directory to hold `file` open with
// `share`, and blocks until it creates the ready file or ends. `after` is passed only when
// `milliseconds` is above zero.
FileHolder::FileHolder(const fs::path& file, const std::string& share,
                       unsigned milliseconds, const fs::path& after) {
  // Every holder goes with the test program, however that ends: a holder
  // left running would keep ctest waiting on the output it shares.
  static const HANDLE job = [] {
    // With JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE, the processes in the job are killed when its last
    // handle closes, which happens when the test program ends.
    const HANDLE made = CreateJobObjectW(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags =
        JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (made != nullptr) {
      SetInformationJobObject(made, JobObjectExtendedLimitInformation, &limits,
                              sizeof limits);
    }
    return made;
  }();
  // Together with the process id, makes each ready file's name unique.
  static int started = 0;
  wchar_t own_name[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, own_name, MAX_PATH);
  std::error_code error;
  const fs::path ready =
      fs::temp_directory_path(error) /
      ("file_holder-" + std::to_string(GetCurrentProcessId()) + "-" +
       std::to_string(++started) + ".ready");
  // Removes a leftover ready file so it cannot be taken for this holder's signal.
  fs::remove(ready, error);
  std::wstring command_line =
      L"\"" +
      (fs::path(std::wstring(own_name, length)).parent_path() /
       FILE_HOLDER_FILE)
          .wstring() +
      L"\" \"" + fs::absolute(file).wstring() + L"\" " +
      fs::path(share).wstring() + L" \"" + ready.wstring() + L"\"";
  if (milliseconds > 0) {
    command_line += L" " + std::to_wstring(milliseconds);
    if (!after.empty()) {
      command_line += L" \"" + fs::absolute(after).wstring() + L"\"";
    }
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION holder{};
  // Started suspended so it is in the job before it runs any code; a zero length means the test
  // binary's own path could not be found.
  if (length == 0 || CreateProcessW(nullptr, &command_line[0], nullptr, nullptr,
                                    FALSE, CREATE_SUSPENDED, nullptr, nullptr,
                                    &startup, &holder) == 0) {
    ADD_FAILURE() << "file_holder could not be started: " << GetLastError();
    return;
  }
  if (job != nullptr) {
    AssignProcessToJobObject(job, holder.hProcess);
  }
  ResumeThread(holder.hThread);
  CloseHandle(holder.hThread);
  process_ = holder.hProcess;
  // Until it says it holds the file, or has ended without.
  while (!fs::exists(ready, error) &&
         WaitForSingleObject(holder.hProcess, 5) == WAIT_TIMEOUT) {
  }
  // True only if the ready file appeared; the loop above polls every 5 ms.
  holding_ = fs::exists(ready, error);
  // It closes the file it made right after making it; one that cannot be
  // removed at all is left in the temporary folder.
  for (int tries = 0;
       fs::exists(ready, error) && !fs::remove(ready, error) && tries < 10000;
       ++tries) {
    // Retries removal for up to about ten seconds, in case the holder still has the ready file
    // open.
    Sleep(1);
  }
  EXPECT_TRUE(holding_) << "file_holder never held " << file;
}

// Blocks until the holder ends and returns its exit code, closing the handle; with no holder, or
// on a second call, it returns 0xFFFFFFFF.
unsigned long FileHolder::Wait() {
  DWORD status = static_cast<DWORD>(-1);
  if (process_ != nullptr) {
    WaitForSingleObject(process_, INFINITE);
    GetExitCodeProcess(process_, &status);
    CloseHandle(process_);
    process_ = nullptr;
  }
  return status;
}

// Terminates the holder with exit code 9, then Wait closes its handle.
void FileHolder::End() {
  if (process_ != nullptr) {
    TerminateProcess(process_, 9);
    Wait();
  }
}

FileHolder::~FileHolder() { End(); }
#endif
