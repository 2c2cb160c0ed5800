// Runs the built program as a black box, in a fresh directory, with a
// stand-in zip or the real zip first on PATH, or none.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iomanip>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"
#include "zip_test_reader.h"
#include "zip_test_writer.h"

#ifdef _WIN32
#include <windows.h>

#include "wine_host.h"
#else
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

const std::string kStandInSays = "stand-in zip: packing\n";
const std::string kMadeWithoutZip =
    "tarvelin: zip was not found; " + kArchiveName + " was made without it\n";

// `text` as a captured console stream of the program holds it: on Windows the
// C library writes "\n" to stdout and stderr as "\r\n".
std::string Console(const std::string& text) {
#ifdef _WIN32
  std::string converted;
  for (const char c : text) {
    converted += c == '\n' ? std::string("\r\n") : std::string(1, c);
  }
  return converted;
#else
  return text;
#endif
}

// The program, found from the directory ctest starts us in, before any test
// changes directory.
const fs::path kProgram = fs::absolute(TARVELIN_FILE);

// What the program finds on PATH as zip. Every one but kNotFound (and on
// Windows kIsRealZip) first records what it sees (its arguments, its directory,
// a copy of maps, whether the script is still held open) in record/.
struct ZipStandIn {
  enum class Does {
    kPacksWithRealZip,  // says kStandInSays, packs with the real zip -q
    kFails,             // says kStandInSays, leaves an empty archive
    kIsKilled,          // says kStandInSays, then ends by a signal (POSIX)
    kIsRealZip,         // the system's zip, as it is (on Windows Info-ZIP's
                        // zip.exe itself, recording nothing)
    kIsRealZip64,       // the system's zip made to write zip64 (-fz)
    kNotFound,          // nothing called zip anywhere on PATH
  };

  // Packs as zip would and answers 0: the archive is the real zip's.
  static const ZipStandIn kPacksWithRealZip;
  // The system's zip itself, with its own output and exit status.
  static const ZipStandIn kRealZip;
  // The system's zip writing zip64 records whatever the sizes (-fz).
  static const ZipStandIn kRealZip64;
  static const ZipStandIn kNotFound;
  // Answers `status` (not 0) without packing.
  static ZipStandIn FailsWith(int status) { return {Does::kFails, status}; }
  // Ends itself with `signal`.
  static ZipStandIn KilledBy(int signal) { return {Does::kIsKilled, signal}; }

  Does does;
  int value;  // the exit status or the signal
};

const ZipStandIn ZipStandIn::kPacksWithRealZip = {
    ZipStandIn::Does::kPacksWithRealZip, 0};
const ZipStandIn ZipStandIn::kRealZip = {ZipStandIn::Does::kIsRealZip, 0};
const ZipStandIn ZipStandIn::kRealZip64 = {ZipStandIn::Does::kIsRealZip64, 0};
const ZipStandIn ZipStandIn::kNotFound = {ZipStandIn::Does::kNotFound, 0};

// Where the program's standard input comes from.
enum class Input {
  kGiven,   // the text given to Run
  kClosed,  // no standard input at all
};

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// A scratch directory laid out as: work/ (the program's current directory),
// bin/ (the stand-in zip), record/ (what the stand-in saw).
class EndToEnd : public ::testing::Test {
 protected:
  fs::path work() const { return scratch_.path() / "work"; }
  fs::path record() const { return scratch_.path() / "record"; }

  void SetUp() override {
    fs::create_directory(work());
    fs::create_directory(record());
    fs::create_directory(scratch_.path() / "bin");
  }

  // An empty record(), for the next run's stand-in zip.
  void FreshRecord() const {
    fs::remove_all(record());
    fs::create_directory(record());
  }

  // An empty work() and record(), for the next turn of a test.
  void FreshWork() const {
    fs::remove_all(work());
    fs::create_directory(work());
    FreshRecord();
  }

  // Runs the program in work() with `input` on its standard input (or none
  // at all, with Input::kClosed), `zip` as zip and `arguments_` on its
  // command line.
  Outcome Run(const std::string& input,
              ZipStandIn zip = ZipStandIn::kPacksWithRealZip,
              Input stdin_is = Input::kGiven);

  std::string arguments_;  // appended to the command line as they are
  std::string prefix_;     // POSIX: put before the program, e.g. setpriv

  // What the stand-in recorded, or "" if it never ran.
  std::string Recorded(const std::string& name) const {
    return ReadFile(record() / name);
  }
  bool ZipRan() const { return fs::exists(record() / "args"); }

 private:
  ScratchDirectory scratch_;
};

#ifndef _WIN32

Outcome EndToEnd::Run(const std::string& input, ZipStandIn zip,
                      Input stdin_is) {
  using Does = ZipStandIn::Does;
  const fs::path bin = scratch_.path() / "bin";
  std::string path_variable = ShellPath(bin);
  fs::remove(bin / "zip");
  if (zip.does != Does::kNotFound) {
    // The stand-in copies maps as it is when zip starts, and notes whether
    // any process above it still holds the script open.
    std::string finish;
    switch (zip.does) {
      case Does::kPacksWithRealZip:
        finish =
            "echo 'stand-in zip: packing'\n"
            "/usr/bin/zip -q \"$@\" || exit 125\n";
        break;
      case Does::kFails:
        finish =
            "echo 'stand-in zip: packing'\n"
            ": > ./" +
            kArchiveName +
            "\n"
            "exit " +
            std::to_string(zip.value) + "\n";
        break;
      case Does::kIsKilled:
        finish = "echo 'stand-in zip: packing'\nkill -" +
                 std::to_string(zip.value) + " $$\n";
        break;
      case Does::kIsRealZip:
      case Does::kNotFound:
        finish = "exec /usr/bin/zip \"$@\"\n";
        break;
      case Does::kIsRealZip64:
        finish = "exec /usr/bin/zip -fz \"$@\"\n";
        break;
    }
    WriteFile(
        bin / "zip",
        "#!/bin/sh\n"
        "rec=" +
            ShellPath(record()) +
            "\n"
            "printf '%s\\n' \"$@\" > \"$rec/args\"\n"
            "pwd > \"$rec/cwd\"\n"
            "cp -R maps \"$rec/maps\"\n"
            "open=0; p=$PPID\n"
            "while [ \"$p\" -gt 1 ]; do\n"
            "  ls -l /proc/$p/fd 2>/dev/null | grep -q _loadout.gsc && open=1\n"
            "  p=$(awk '/^PPid:/ {print $2}' /proc/$p/status)\n"
            "done\n"
            "echo $open > \"$rec/open\"\n" +
            finish);
    fs::permissions(bin / "zip", fs::perms::owner_all);
    path_variable += ":/usr/bin:/bin";
  }
  WriteFile(scratch_.path() / "in.txt", input);
  const std::string command =
      "cd " + ShellPath(work()) + " && PATH=" + path_variable + " " + prefix_ +
      ShellPath(kProgram) + arguments_ +
      (stdin_is == Input::kClosed ? " <&-" : " <../in.txt") +
      " >../out.txt 2>../err.txt";
  Outcome outcome;
  outcome.status = Shell(command);
  outcome.out = ReadFile(scratch_.path() / "out.txt");
  outcome.err = ReadFile(scratch_.path() / "err.txt");
  return outcome;
}

#else

// unzip and the zip readers are the Linux host's, reached through Wine (see
// Shell).
bool HostToolsReachable() { return UnderWine(); }

// `name` in the directory of this test program.
fs::path BesideThisProgram(const char* name) {
  char own_name[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, own_name, MAX_PATH);
  EXPECT_TRUE(length > 0 && length < MAX_PATH)
      << "tarvelin: finding " << name << ": GetModuleFileName failed";
  return fs::path(own_name).parent_path() / name;
}

// The stand-in zip.exe, built beside this test program.
fs::path StandInZip() { return BesideThisProgram(ZIP_STAND_IN_FILE); }

// The real zip: Info-ZIP's zip.exe, built from its own source beside this
// test program.
fs::path InfoZip() { return BesideThisProgram(INFO_ZIP_FILE); }

// Sets PATH for the life of the object: the program and the cmd.exe it starts
// inherit it.
class ScopedPath {
 public:
  explicit ScopedPath(const fs::path& directory) {
    const char* previous = std::getenv("PATH");
    had_previous_ = previous != nullptr;
    previous_ = had_previous_ ? previous : "";
    Set(directory.string());
  }
  ~ScopedPath() { Set(had_previous_ ? previous_ : ""); }
  ScopedPath(const ScopedPath&) = delete;
  ScopedPath& operator=(const ScopedPath&) = delete;

 private:
  static void Set(const std::string& value) {
    // _putenv keeps the C library's copy and the process's in step; an empty
    // value removes the variable.
    std::string assignment = "PATH=" + value;
    EXPECT_EQ(0, _putenv(assignment.c_str()))
        << "tarvelin: setting PATH: _putenv failed";
  }
  bool had_previous_ = false;
  std::string previous_;
};

// Starts the program directly with no standard input at all (cmd.exe cannot
// close a stream), stdout and stderr into files; its exit status.
int RunWithoutInput(const fs::path& program, const fs::path& directory,
                    const fs::path& out, const fs::path& err) {
  SECURITY_ATTRIBUTES inherited{};
  inherited.nLength = sizeof inherited;
  inherited.bInheritHandle = TRUE;
  const auto create = [&](const fs::path& path) {
    return CreateFileA(path.string().c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                       &inherited, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
  };
  const HANDLE out_file = create(out);
  const HANDLE err_file = create(err);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nullptr;
  startup.hStdOutput = out_file;
  startup.hStdError = err_file;
  std::string command_line = "\"" + program.string() + "\"";
  PROCESS_INFORMATION process{};
  DWORD status = static_cast<DWORD>(-1);
  if (out_file != INVALID_HANDLE_VALUE && err_file != INVALID_HANDLE_VALUE &&
      CreateProcessA(program.string().c_str(), &command_line[0], nullptr,
                     nullptr, TRUE, 0, nullptr, directory.string().c_str(),
                     &startup, &process)) {
    WaitForSingleObject(process.hProcess, INFINITE);
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  } else {
    ADD_FAILURE() << "tarvelin: starting " << program.string() << ": error "
                  << GetLastError();
  }
  CloseHandle(out_file);
  CloseHandle(err_file);
  return static_cast<int>(status);
}

Outcome EndToEnd::Run(const std::string& input, ZipStandIn zip,
                      Input stdin_is) {
  using Does = ZipStandIn::Does;
  const fs::path bin = scratch_.path() / "bin";
  std::error_code ignored;
  fs::remove(bin / "zip.exe", ignored);
  fs::remove(bin / "zip.cfg", ignored);
  EXPECT_NE(Does::kIsKilled, zip.does) << "a POSIX stand-in only";
  if (zip.does == Does::kIsRealZip) {
    fs::copy_file(InfoZip(), bin / "zip.exe");
  } else if (zip.does != Does::kNotFound) {
    fs::copy_file(StandInZip(), bin / "zip.exe");
    const std::string mode = zip.does == Does::kPacksWithRealZip ? "pack"
                             : zip.does == Does::kIsRealZip64
                                 ? "zip64"
                                 : "exit " + std::to_string(zip.value);
    WriteFile(bin / "zip.cfg", record().string() + "\n" + mode + "\n" +
                                   InfoZip().string() + "\n");
  }
  WriteFile(scratch_.path() / "in.txt", input);
  const fs::path out = scratch_.path() / "out.txt";
  const fs::path err = scratch_.path() / "err.txt";
  // Only bin on PATH: md, del and rd are built into cmd.exe, and nothing
  // else may answer to the name zip.
  const ScopedPath path(bin);
  Outcome outcome;
  if (stdin_is == Input::kClosed) {
    outcome.status = RunWithoutInput(kProgram, work(), out, err);
  } else {
    // cmd.exe /c drops the first and the last quote mark of a line holding
    // more than two; the outer pair is there to be dropped.
    const std::string command = "\"cd /d \"" + work().string() + "\" && \"" +
                                kProgram.string() + "\"" + arguments_ +
                                " <..\\in.txt >..\\out.txt 2>..\\err.txt\"";
    outcome.status = std::system(command.c_str());
  }
  outcome.out = ReadFile(out);
  outcome.err = ReadFile(err);
  return outcome;
}

#endif

// Runs the real zip (on Windows Info-ZIP's zip.exe) with -q and `arguments`
// in `directory`, what it prints into `output`; its exit status.
int RunRealZip(const fs::path& directory, const std::string& arguments,
               const fs::path& output) {
#ifdef _WIN32
  SECURITY_ATTRIBUTES inherited{};
  inherited.nLength = sizeof inherited;
  inherited.bInheritHandle = TRUE;
  const HANDLE file = CreateFileW(
      output.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
      &inherited, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    ADD_FAILURE() << "tarvelin: creating " << output.string() << ": error "
                  << GetLastError();
    return -1;
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nullptr;
  startup.hStdOutput = file;
  startup.hStdError = file;
  const fs::path zip = InfoZip();
  std::wstring command_line =
      L"\"" + zip.wstring() + L"\" -q " + fs::path(arguments).wstring();
  PROCESS_INFORMATION process{};
  DWORD status = static_cast<DWORD>(-1);
  if (CreateProcessW(zip.c_str(), &command_line[0], nullptr, nullptr, TRUE, 0,
                     nullptr, directory.c_str(), &startup, &process) != 0) {
    WaitForSingleObject(process.hProcess, INFINITE);
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  } else {
    ADD_FAILURE() << "tarvelin: starting " << zip.string() << ": error "
                  << GetLastError();
  }
  CloseHandle(file);
  return static_cast<int>(status);
#else
  return Shell("cd " + ShellPath(directory) + " && /usr/bin/zip -q " +
               arguments + " >" + ShellPath(output) + " 2>&1");
#endif
}

}  // namespace

TEST_F(EndToEnd, WholeRunHandsZipAClosedScriptAndCleansUp) {
  const Outcome outcome = Run(kAnswers);
  EXPECT_EQ(0, outcome.status);
  EXPECT_EQ(Console(kBanner + kMenu + kPrompts + kStandInSays), outcome.out);
  EXPECT_EQ("", outcome.err);
  EXPECT_EQ("-r\n./" + kArchiveName + "\n./maps\n", Recorded("args"));
#ifdef _WIN32
  // The line exactly as cmd.exe passed it on.
  EXPECT_EQ("zip -r ./" + kArchiveName + " ./maps\n", Recorded("cmdline"));
#endif
  EXPECT_EQ(fs::canonical(work()).string() + "\n", Recorded("cwd"));
  EXPECT_EQ(ScriptForAnswers(), Recorded(kScriptFile));
  EXPECT_EQ("_loadout.gsc", Listing(record() / "maps"));
  EXPECT_EQ("0\n", Recorded("open"));
  EXPECT_EQ(kArchiveName, Listing(work()));
}

TEST_F(EndToEnd, EarlyEndPrintsTheDialogueOnly) {
  const Outcome outcome = Run("0\n");
  EXPECT_EQ(0, outcome.status);
  EXPECT_EQ(Console(kBanner + kMenu + kPrimaryPrompt), outcome.out);
  EXPECT_EQ("", outcome.err);
  EXPECT_FALSE(ZipRan());
  EXPECT_EQ("", Listing(work()));
}

// Answers saved by Notepad (UTF-8 with a mark) or by PowerShell 5.1's ">"
// (UTF-16 with a mark) give the same run as plain ones, on every system.
TEST_F(EndToEnd, AnswersInAFileWithAByteOrderMarkAreRead) {
  // `text` in UTF-16 with its mark.
  const auto utf16 = [](const std::string& text, bool little_endian) {
    std::string bytes = little_endian ? "\xFF\xFE" : "\xFE\xFF";
    for (const char c : text) {
      bytes += little_endian ? std::string{c, '\0'} : std::string{'\0', c};
    }
    return bytes;
  };
  for (const std::string& input :
       {std::string("\xEF\xBB\xBF"
                    "3 6 9\r\n"),
        utf16("3 6 9\r\n", true), utf16("3\r\n6\r\n9\r\n", false)}) {
    SCOPED_TRACE("starting with " +
                 std::to_string(static_cast<unsigned char>(input[0])));
    FreshWork();
    const Outcome outcome = Run(input);
    EXPECT_EQ(0, outcome.status);
    EXPECT_EQ(Console(kBanner + kMenu + kPrompts + kStandInSays), outcome.out);
    EXPECT_EQ("", outcome.err);
    EXPECT_EQ(ScriptForAnswers(), Recorded(kScriptFile));
    EXPECT_EQ(kArchiveName, Listing(work()));
  }
}

namespace {

// Runs a command line of the test's own and returns what it printed.
std::string Capture(const std::string& command, const fs::path& output) {
  const int status = Shell(command + " >" + ShellPath(output));
  EXPECT_EQ(0, status) << command;
  return ReadFile(output);
}

// unzip is always at hand on POSIX; on Windows it is the host's, reached
// through Wine only.
#ifdef _WIN32
#define SKIP_WITHOUT_HOST_UNZIP()                                \
  if (!HostToolsReachable()) {                                   \
    GTEST_SKIP() << "unzip is reached through Wine's host only"; \
  }
#else
#define SKIP_WITHOUT_HOST_UNZIP()
#endif

// The lines the real zip prints as it adds `entries` (name and what it
// did, one a line) to a new archive: on Windows with the size of each
// entry's security descriptor, which is the volume's, shown here as N.
std::string RealZipAdds(const std::vector<std::string>& entries) {
  std::string lines;
  const std::string adding = "  adding: ";
  for (const std::string& entry : entries) {
    std::string line = adding + entry;
#ifdef _WIN32
    line.insert(line.find(' ', adding.size()), " (N bytes security)");
#endif
    lines += line + "\n";
  }
  return lines;
}

// `out` with each security descriptor's size in zip's lines as N.
std::string SecuritySizesAsN(const std::string& out) {
  static const std::regex size(" \\([0-9]+ bytes security\\)");
  return std::regex_replace(out, size, " (N bytes security)");
}

}  // namespace

// The system's zip as it is (on Windows Info-ZIP's zip.exe): its lines
// reach the same output as the dialogue, as zip writes them.
TEST_F(EndToEnd, RealZipStoresTheScriptInTheArchive) {
  const Outcome outcome = Run(kAnswers, ZipStandIn::kRealZip);
  EXPECT_EQ(0, outcome.status);
  EXPECT_EQ(Console(kBanner + kMenu + kPrompts +
                    RealZipAdds({"maps/ (stored 0%)",
                                 "maps/_loadout.gsc (deflated 68%)"})),
            SecuritySizesAsN(outcome.out));
  EXPECT_EQ("", outcome.err);
  EXPECT_EQ(kArchiveName, Listing(work()));
  EXPECT_EQ(ScriptForAnswers(),
            EntryOf(ReadFile(work() / kArchiveName), kScriptFile));
}

TEST_F(EndToEnd, RealZipPacksAnExistingMapsAndKeepsIt) {
  fs::create_directory(work() / "maps");
  WriteFile(work() / "maps" / "other.gsc", "// mine\n");
  const Outcome outcome = Run(kAnswers, ZipStandIn::kRealZip);
  EXPECT_EQ(0, outcome.status);
  EXPECT_EQ("", outcome.err);
  EXPECT_EQ(ListingOf({"maps", kArchiveName}), Listing(work()));
  EXPECT_EQ("other.gsc", Listing(work() / "maps"));
  EXPECT_EQ("// mine\n",
            EntryOf(ReadFile(work() / kArchiveName), "maps/other.gsc"));
}

TEST_F(EndToEnd, RealZipAddsToAnExistingArchive) {
  WriteFile(record() / "earlier.txt", "earlier entry\n");
  ASSERT_EQ(0,
            RunRealZip(record(),
                       "../work/" + std::string(kArchiveName) + " earlier.txt",
                       record() / "zip.out"))
      << ReadFile(record() / "zip.out");
  const Outcome outcome = Run(kAnswers, ZipStandIn::kRealZip);
  EXPECT_EQ(0, outcome.status);
  EXPECT_EQ("", outcome.err);
  const std::string archive = ReadFile(work() / kArchiveName);
  EXPECT_EQ("earlier entry\n", EntryOf(archive, "earlier.txt"));
  EXPECT_EQ(ScriptForAnswers(), EntryOf(archive, kScriptFile));
}

// Runs that must not lose anything of the user's, and must say so when the
// archive is not made.
TEST_F(EndToEnd, FaultsLoseNothingAndAreReported) {
  struct Row {
    std::string what;
    std::function<void(const fs::path& work)> arrange;
    std::string input;
    ZipStandIn zip;
    Input stdin_is;
    int status;
    std::string last_error_line;  // "" when nothing may be on stderr
    std::function<void(const fs::path& work, bool zip_ran)> check;
    // A line the real zip prints, which shows it ran; "" for a stand-in,
    // which records that it ran.
    std::string zip_says{};
  };
  const auto script_kept = [](const fs::path& work, bool zip_ran) {
    EXPECT_TRUE(zip_ran);
    EXPECT_EQ(ScriptForAnswers(), ReadFile(work / kScriptFile));
    EXPECT_EQ("_loadout.gsc", Listing(work / "maps"));
  };
  const auto nothing_done = [](const fs::path& work, bool zip_ran) {
    EXPECT_FALSE(zip_ran);
    EXPECT_EQ("", Listing(work));
  };
  const std::string dialogue_to_primary =
      Console(kBanner + kMenu + kPrimaryPrompt);
#ifdef _WIN32
  const std::string under_a_file = "maps is not a folder";
#else
  const std::string under_a_file = "Not a directory";
#endif
  const Row rows[] = {
      {"maps is a regular file",
       [](const fs::path& work) { WriteFile(work / "maps", "mine"); }, kAnswers,
       ZipStandIn::kPacksWithRealZip, Input::kGiven, 1,
       "tarvelin: cannot write " + kScriptFile + ": " + under_a_file + "\n",
       [](const fs::path& work, bool zip_ran) {
         EXPECT_FALSE(zip_ran);
         EXPECT_EQ("mine", ReadFile(work / "maps"));
         EXPECT_EQ("maps", Listing(work));
       }},
#ifndef _WIN32
      {"the script's name is a link (to a full disk)",
       [](const fs::path& work) {
         fs::create_directory(work / "maps");
         fs::create_symlink("/dev/full", work / kScriptFile);
       },
       kAnswers, ZipStandIn::kPacksWithRealZip, Input::kGiven, 1,
       "tarvelin: cannot write " + kScriptFile + ": it is a symbolic link\n",
       [](const fs::path& work, bool zip_ran) {
         EXPECT_FALSE(zip_ran);
         EXPECT_TRUE(fs::is_symlink(work / kScriptFile));
         EXPECT_EQ("maps", Listing(work));
       }},
#endif
      {"no zip on PATH", [](const fs::path&) {}, kAnswers,
       ZipStandIn::kNotFound, Input::kGiven, 0, kMadeWithoutZip,
       [](const fs::path& work, bool) {
         EXPECT_EQ(kArchiveName, Listing(work));
         EXPECT_EQ(ScriptForAnswers(),
                   EntryOf(ReadFile(work / kArchiveName), kScriptFile));
       }},
#ifndef _WIN32
      {"zip is killed", [](const fs::path&) {}, kAnswers,
       ZipStandIn::KilledBy(9), Input::kGiven, 1,
       kNotMade + "zip was ended by signal 9 (Killed)" + kKept, script_kept},
#endif
      {"zip exits with 12", [](const fs::path&) {}, kAnswers,
       ZipStandIn::FailsWith(12), Input::kGiven, 1,
       kNotMade + "zip exited with status 12" + kKept, script_kept},
#ifdef _WIN32
      // Its own verdict, though it is the -1 a failed start once gave;
      // above 0x7FFFFFFF in hex, as Windows writes it.
      {"zip exits with -1", [](const fs::path&) {}, kAnswers,
       ZipStandIn::FailsWith(-1), Input::kGiven, 1,
       kNotMade + "zip exited with status 0xFFFFFFFF" + kKept, script_kept},
      // The statuses of a crash and of Ctrl+C, named.
      {"zip ends with an access violation", [](const fs::path&) {}, kAnswers,
       ZipStandIn::FailsWith(static_cast<int>(0xC0000005)), Input::kGiven, 1,
       kNotMade + "zip exited with status 0xC0000005 (access violation)" +
           kKept,
       script_kept},
      {"zip ends by Ctrl+C", [](const fs::path&) {}, kAnswers,
       ZipStandIn::FailsWith(static_cast<int>(0xC000013A)), Input::kGiven, 1,
       kNotMade + "zip exited with status 0xC000013A (ended by Ctrl+C)" + kKept,
       script_kept},
#endif
      {"the archive is not a zip archive",
       [](const fs::path& work) {
         WriteFile(work / kArchiveName, "not a zip archive\n");
       },
       kAnswers, ZipStandIn::kRealZip, Input::kGiven, 1,
       kNotMade + "zip exited with status 3" + kKept,
       [&](const fs::path& work, bool zip_ran) {
         script_kept(work, zip_ran);
         EXPECT_EQ("not a zip archive\n", ReadFile(work / kArchiveName));
       },
       "zip error: Zip file structure invalid (./" + std::string(kArchiveName) +
           ")\n"},
      {"standard input is closed", [](const fs::path&) {}, "",
       ZipStandIn::kPacksWithRealZip, Input::kClosed, 0, "", nothing_done},
      {"a line of 10,000 digits", [](const fs::path&) {},
       std::string(10000, '9') + "\n" + kAnswers, ZipStandIn::kPacksWithRealZip,
       Input::kGiven, 0, "", nothing_done},
      {"a NUL byte among the digits", [](const fs::path&) {},
       std::string("3\0006 9\n", 6), ZipStandIn::kPacksWithRealZip,
       Input::kGiven, 0, "", nothing_done},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    FreshWork();
    row.arrange(work());
    const Outcome outcome = Run(row.input, row.zip, row.stdin_is);
    EXPECT_EQ(row.status, outcome.status);
    if (row.last_error_line.empty()) {
      EXPECT_EQ("", outcome.err);
    } else {
      // The shell or zip may have spoken first; ours is the last line.
      const std::string line = Console(row.last_error_line);
      ASSERT_GE(outcome.err.size(), line.size()) << outcome.err;
      EXPECT_EQ(line, outcome.err.substr(outcome.err.size() - line.size()));
    }
    EXPECT_EQ(0u, outcome.out.find(dialogue_to_primary));
    row.check(work(), row.zip_says.empty()
                          ? ZipRan()
                          : outcome.out.find(Console(row.zip_says)) !=
                                std::string::npos);
  }
}

namespace {

// The names in an archive as unzip lists them, sorted, one a line.
std::string Names(const fs::path& archive, const fs::path& scratch) {
  return Capture("/usr/bin/unzip -Z1 " + ShellPath(archive) + " | sort",
                 scratch / "names");
}

}  // namespace

TEST_F(EndToEnd, WithoutZipTheArchiveIsMadeAllTheSame) {
  const Outcome outcome = Run(kAnswers, ZipStandIn::kNotFound);
  EXPECT_EQ(0, outcome.status);
  EXPECT_EQ(Console(kBanner + kMenu + kPrompts +
                    "  adding: maps/ (stored 0%)\n"
                    "  adding: " +
                    kScriptFile + " (deflated 68%)\n"),
            outcome.out);
  EXPECT_EQ(Console(kMadeWithoutZip), outcome.err);
  EXPECT_EQ(kArchiveName, Listing(work()));
  const std::string archive = ReadFile(work() / kArchiveName);
  EXPECT_EQ(ScriptForAnswers(), EntryOf(archive, kScriptFile));
  EXPECT_EQ(2577u, EntryOf(archive, kScriptFile).size());
#ifdef _WIN32
  if (!HostToolsReachable()) {
    GTEST_SKIP() << "the archive passed the tests' own reader; zip, unzip "
                    "and python3 are reached through Wine's host only";
  }
#endif
  EXPECT_EQ("maps/\n" + kScriptFile + "\n",
            Names(work() / kArchiveName, record()));
  ExpectZipReadersAccept(work() / kArchiveName);
}

// An existing archive and an existing maps: the same entries with the same
// bytes as zip makes of the same directory, side by side.
TEST_F(EndToEnd, WithoutZipAnArchiveIsUpdatedAsZipWouldUpdateIt) {
  SKIP_WITHOUT_HOST_UNZIP();
  const fs::path start = record() / "start";
  const fs::path twin = record() / "twin";
  fs::create_directories(start / "maps" / "sub" / "deeper");
  WriteFile(start / "maps" / "other.gsc", "// mine\n");
  WriteFile(start / "maps" / ".hidden", "dot file\n");
  WriteFile(start / "maps" / "sub" / "deeper" / "deep.txt",
            std::string(5000, 'x'));
  WriteFile(start / "maps" / "sub" / "empty.txt", "");
  WriteFile(start / "earlier.txt", "earlier entry\n");
  fs::create_directory(start / "stale");
  fs::create_directory(start / "stale" / "maps");
  WriteFile(start / "stale" / kScriptFile, "stale script\n");
  const fs::path zip_out = record() / "zip.out";
  ASSERT_EQ(
      0, RunRealZip(start, std::string(kArchiveName) + " earlier.txt", zip_out))
      << ReadFile(zip_out);
  ASSERT_EQ(0, RunRealZip(start / "stale",
                          "../" + std::string(kArchiveName) + " " + kScriptFile,
                          zip_out))
      << ReadFile(zip_out);
  fs::remove(start / "earlier.txt");
  fs::remove_all(start / "stale");
  fs::create_directory(twin);
  for (const fs::path& into : {work(), twin}) {
    for (const auto& entry : fs::directory_iterator(start)) {
      fs::copy(entry.path(), into / entry.path().filename(),
               fs::copy_options::recursive);
    }
  }

  const Outcome outcome = Run(kAnswers, ZipStandIn::kNotFound);
  EXPECT_EQ(0, outcome.status);
  EXPECT_EQ(Console(kMadeWithoutZip), outcome.err);
  EXPECT_EQ(ListingOf({"maps", kArchiveName}), Listing(work()));
  EXPECT_EQ(".hidden other.gsc sub", Listing(work() / "maps"));

  WriteFile(twin / kScriptFile, ScriptForAnswers());
  ASSERT_EQ(0, RunRealZip(twin, "-r ./" + std::string(kArchiveName) + " ./maps",
                          zip_out))
      << ReadFile(zip_out);
  const std::string names = Names(work() / kArchiveName, record());
  EXPECT_EQ(Names(twin / kArchiveName, record()), names);
  EXPECT_EQ("earlier.txt\nmaps/\nmaps/.hidden\n" + kScriptFile +
                "\nmaps/other.gsc\n"
                "maps/sub/\nmaps/sub/deeper/\nmaps/sub/deeper/deep.txt\n"
                "maps/sub/empty.txt\n",
            names);
  const std::string ours = ReadFile(work() / kArchiveName);
  const std::string zips = ReadFile(twin / kArchiveName);
  for (const char* name :
       {"earlier.txt", "maps/.hidden", kScriptPath, "maps/other.gsc",
        "maps/sub/deeper/deep.txt", "maps/sub/empty.txt"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(EntryOf(zips, name), EntryOf(ours, name));
  }
  ExpectZipReadersAccept(work() / kArchiveName);
}

#ifndef _WIN32
// What zip passes over in maps with a warning on standard output (a named
// pipe, a device, a link to nothing, a link to itself) the run without zip
// passes over with the same line in the same place: the transcript is the
// same with zip and without it, and so are the archive's names.
TEST_F(EndToEnd, WithoutZipTheSameWarningsAsZip) {
  struct Row {
    std::string what;
    // Lays out maps; false where this system does not allow it here.
    std::function<bool(const fs::path& maps)> arrange;
    std::vector<std::string> lines;  // zip's, in both transcripts
  };
  const auto link = [](const char* to, const char* name) {
    return [to, name](const fs::path& maps) {
      fs::create_symlink(to, maps / name);
      return true;
    };
  };
  const std::string warning = "\tzip warning: ";
  const std::string fifo = warning +
                           "ignoring FIFO (Named Pipe) - use -FI to read: "
                           "./maps/";
  const std::string special = warning + "ignoring special file: ./maps/";
  const std::string unmatched = warning + "name not matched: ./maps/";
  const Row rows[] = {
      {"a named pipe",
       [](const fs::path& maps) {
         return mkfifo((maps / "pipe").c_str(), 0600) == 0;
       },
       {fifo + "pipe"}},
      {"a device",
       [](const fs::path& maps) {
         // Only where devices may be made: as root, outside a container
         // that forbids it.
         return mknod((maps / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) ==
                0;
       },
       {special + "null"}},
      {"a link to a device", link("/dev/null", "null"), {special + "null"}},
      {"a link to nothing", link("nowhere", "gone"), {unmatched + "gone"}},
      {"a link to itself", link("self", "self"), {unmatched + "self"}},
      {"a link to a named pipe",
       [](const fs::path& maps) {
         fs::create_symlink("../../pipe", maps / "to-pipe");
         return mkfifo((maps.parent_path().parent_path() / "pipe").c_str(),
                       0600) == 0;
       },
       {fifo + "to-pipe"}},
      {"one of each in a directory, and more in one below it",
       [](const fs::path& maps) {
         fs::create_directories(maps / "sub" / "deeper");
         fs::create_symlink("/dev/zero", maps / "sub" / "zero");
         fs::create_symlink("nowhere", maps / "sub" / "gone");
         fs::create_symlink("loop", maps / "sub" / "deeper" / "loop");
         return mkfifo((maps / "sub" / "pipe").c_str(), 0600) == 0 &&
                mkfifo((maps / "sub" / "deeper" / "pipe").c_str(), 0600) == 0;
       },
       {special + "sub/zero", unmatched + "sub/gone", fifo + "sub/pipe",
        unmatched + "sub/deeper/loop", fifo + "sub/deeper/pipe"}},
  };
  std::string not_run;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    fs::remove_all(work().parent_path() / "pipe");
    FreshWork();
    fs::create_directory(work() / "maps");
    if (!row.arrange(work() / "maps")) {
      not_run += (not_run.empty() ? "" : ", ") + row.what;
      continue;
    }
    const Outcome zipped = Run(kAnswers, ZipStandIn::kRealZip);
    EXPECT_EQ(0, zipped.status);
    EXPECT_EQ("", zipped.err);
    const fs::path zips = work().parent_path() / "zips.pk3";
    fs::rename(work() / kArchiveName, zips);
    FreshRecord();

    const Outcome packed = Run(kAnswers, ZipStandIn::kNotFound);
    EXPECT_EQ(0, packed.status);
    EXPECT_EQ(kMadeWithoutZip, packed.err);
    EXPECT_EQ(zipped.out, packed.out);
    // zip's lines come before its first "adding:" line.
    const std::string before_adding =
        packed.out.substr(0, packed.out.find("  adding: "));
    for (const std::string& line : row.lines) {
      EXPECT_NE(std::string::npos, before_adding.find(line + "\n")) << line;
    }
    EXPECT_EQ(Names(zips, record()), Names(work() / kArchiveName, record()));
    fs::remove(zips);
  }
  if (!not_run.empty()) {
    GTEST_SKIP() << "the other rows passed; not allowed here: " << not_run;
  }
}
#endif

TEST_F(EndToEnd, WithoutZipABrokenArchiveIsLeftAsItIs) {
  // An end record saying the central directory is 46 bytes at offset 0.
  std::string directory_past_end("PK\5\6\0\0\0\0\1\0\1\0\56\0\0\0\0\0\0\0\0\0",
                                 22);
  struct Row {
    std::string what;
    std::string bytes;
    std::string reason;
  };
  const Row rows[] = {
      {"empty", "", "the file is empty"},
      {"not a zip archive", "not a zip archive\n",
       "no end of central directory record at the end"},
      {"central directory past the end", directory_past_end,
       "the central directory ends past the end of the file"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    fs::remove_all(work());
    fs::create_directory(work());
    WriteFile(work() / kArchiveName, row.bytes);
    const Outcome outcome = Run(kAnswers, ZipStandIn::kNotFound);
    EXPECT_EQ(1, outcome.status);
    EXPECT_EQ(
        Console(kNotMade + "zip was not found; the existing " + kArchiveName +
                " cannot "
                "be read as a zip archive: " +
                row.reason + kKept),
        outcome.err);
    EXPECT_EQ(row.bytes, ReadFile(work() / kArchiveName));
    EXPECT_EQ(ListingOf({"maps", kArchiveName}), Listing(work()));
    EXPECT_EQ(ScriptForAnswers(), ReadFile(work() / kScriptFile));
  }
}

// What zip would hang on is refused before zip starts; where there is no
// zip, the archive without zip judges it in its own words, after "zip was
// not found", as it judges every archive it cannot update.
TEST_F(EndToEnd, WithoutZipAnArchiveZipWouldHangOnIsRefusedInItsOwnWords) {
  const std::string other_disk("PK\5\6\1\0\1\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0",
                               22);
  const std::string no_disks =
      std::string("PK\6\7", 4) + std::string(16, '\0') +
      std::string("PK\5\6\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 22);
  const std::string cannot_read = "zip was not found; the existing " +
                                  kArchiveName +
                                  " cannot be read as a zip "
                                  "archive: ";
  struct Row {
    std::string what;
    bool directory;  // else a file of `bytes`
    std::string bytes;
    std::string reason;
  };
  const Row rows[] = {
      {"a directory", true, "",
       "zip was not found; the existing " + kArchiveName + " is not a file"},
      {"an end record naming another disk", false, other_disk,
       cannot_read + "an archive split over several disks, not supported"},
      {"a zip64 locator counting no disks", false, no_disks,
       cannot_read + "a zip64 archive, not supported"},
      {"an end record whose directory offset points into a name", false,
       zip_test::HandArchiveWithAHeaderInAName(1, 3, true),
       cannot_read + "the central directory lists fewer entries than it says"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    fs::remove_all(work());
    fs::create_directory(work());
    if (row.directory) {
      fs::create_directory(work() / kArchiveName);
    } else {
      WriteFile(work() / kArchiveName, row.bytes);
    }
    const Outcome outcome = Run(kAnswers, ZipStandIn::kNotFound);
    EXPECT_EQ(1, outcome.status);
    EXPECT_EQ(Console(kNotMade + row.reason + kKept), outcome.err);
    EXPECT_EQ(ListingOf({"maps", kArchiveName}), Listing(work()));
    EXPECT_EQ(ScriptForAnswers(), ReadFile(work() / kScriptFile));
    if (!row.directory) {
      EXPECT_EQ(row.bytes, ReadFile(work() / kArchiveName));
    }
  }
}

#ifndef _WIN32
TEST_F(EndToEnd, WithoutZipADirectoryThatTakesNoNewFileLosesNothing) {
  // maps may be written, the directory around it may not: the archive's
  // temporary file cannot be made. Root may write anywhere, so root runs the
  // program as nobody.
  fs::create_directory(work() / "maps");
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(0, chown((work() / "maps").c_str(), 65534, 65534));
    prefix_ = "/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups ";
  } else {
    fs::permissions(work(),
                    fs::perms::owner_write | fs::perms::group_write |
                        fs::perms::others_write,
                    fs::perm_options::remove);
  }
  const Outcome outcome = Run(kAnswers, ZipStandIn::kNotFound);
  fs::permissions(work(), fs::perms::owner_write, fs::perm_options::add);
  EXPECT_EQ(1, outcome.status);
  EXPECT_EQ(kNotMade + "zip was not found; cannot write " + kArchiveName +
                ": "
                "Permission denied" +
                kKept,
            outcome.err);
  EXPECT_EQ("maps", Listing(work()));
  EXPECT_EQ(ScriptForAnswers(), ReadFile(work() / kScriptFile));
}
#else
// The game holds the archive open, in another process, with each share mode
// a program may choose: where it does not share the archive's deletion or
// its reading, nothing can take its place or read it, and one line says so
// and what to do, with zip and without, before either runs (after a short
// hold is waited out); the archive and the script stay. Where it shares
// both, the archive is replaced as ever without zip; zip is not run even
// then: zip.exe would delete the old archive, which stays until the other
// program closes it, and could not give its new one the name (it exits 15),
// so the player would be left with none.
TEST_F(EndToEnd, AnArchiveHeldOpenByAnotherProgramIsSaidSo) {
  struct Row {
    const char* share;
    bool replaced;  // without zip
  };
  const Row rows[] = {
      {"none", false},   {"read", false},         {"read-write", false},
      {"delete", false}, {"write-delete", false}, {"read-write-delete", true},
  };
  const std::string held_open = "tarvelin: " + kArchiveName +
                                " is open in another program (is the game "
                                "running?); close it and run tarvelin again" +
                                kKept;
  for (const bool with_zip : {true, false}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(with_zip ? "zip, " : "no zip, ") + row.share);
      // The stand-in records whether any zip ran.
      const ZipStandIn zip =
          with_zip ? ZipStandIn::kPacksWithRealZip : ZipStandIn::kNotFound;
      FreshWork();
      fs::create_directory(work() / "maps");
      WriteFile(work() / "maps" / "keep.txt", "kept\r\n");
      ASSERT_EQ(0, Run(AnswersFor(1, 2, 8), ZipStandIn::kNotFound).status);
      const std::string before = ReadFile(work() / kArchiveName);
      FreshRecord();
      FileHolder holder(work() / kArchiveName, row.share);
      ASSERT_TRUE(holder.holding());
      const Outcome outcome = Run(kAnswers, zip);
      holder.End();
      if (row.replaced && !with_zip) {
        EXPECT_EQ(0, outcome.status) << outcome.err;
        EXPECT_EQ(ScriptForAnswers(),
                  EntryOf(ReadFile(work() / kArchiveName), kScriptFile));
        EXPECT_EQ(ListingOf({"maps", kArchiveName}), Listing(work()));
        EXPECT_EQ("keep.txt", Listing(work() / "maps"));
        continue;
      }
      EXPECT_EQ(1, outcome.status);
      EXPECT_EQ(Console(held_open), outcome.err);
      EXPECT_FALSE(ZipRan());
      EXPECT_EQ(before, ReadFile(work() / kArchiveName));
      EXPECT_EQ(ListingOf({"maps", kArchiveName}), Listing(work()));
      EXPECT_EQ("_loadout.gsc keep.txt", Listing(work() / "maps"));
      EXPECT_EQ(ScriptForAnswers(), ReadFile(work() / kScriptFile));
    }
  }
}

// Another program's short look at the archive (a virus scanner's, half a
// second from the moment the run has written its script, so while the run
// looks at the archive) is waited out, with zip and without: the run
// succeeds and says nothing of it.
TEST_F(EndToEnd, AShortHoldOnTheArchiveIsWaitedOut) {
  for (const ZipStandIn zip :
       {ZipStandIn::kPacksWithRealZip, ZipStandIn::kNotFound}) {
    const bool with_zip = zip.does != ZipStandIn::Does::kNotFound;
    SCOPED_TRACE(with_zip ? "zip" : "no zip");
    FreshWork();
    fs::create_directory(work() / "maps");
    WriteFile(work() / "maps" / "keep.txt", "kept\r\n");
    ASSERT_EQ(0, Run(AnswersFor(1, 2, 8), ZipStandIn::kNotFound).status);
    FreshRecord();
    FileHolder holder(work() / kArchiveName, "read", 500,
                      work() / "maps" / "_loadout.gsc");
    ASSERT_TRUE(holder.holding());
    const Outcome outcome = Run(kAnswers, zip);
    EXPECT_EQ(0u, holder.Wait());  // let go by itself
    EXPECT_EQ(0, outcome.status) << outcome.err;
    EXPECT_EQ(with_zip ? "" : Console(kMadeWithoutZip), outcome.err);
    EXPECT_EQ(ScriptForAnswers(),
              EntryOf(ReadFile(work() / kArchiveName), "maps/_loadout.gsc"));
    EXPECT_EQ(ListingOf({kMapsName, kArchiveName}), Listing(work()));
    EXPECT_EQ("keep.txt", Listing(work() / "maps"));
  }
}
#endif

#ifdef _WIN32
// A script of an earlier run under another case of its name is the same
// file on Windows: the script is written and packed as maps/_loadout.gsc,
// with zip and without it, and nothing stale is left.
TEST_F(EndToEnd, AScriptNamedInAnotherCaseIsStoredUnderItsOwnName) {
  for (const ZipStandIn zip :
       {ZipStandIn::kPacksWithRealZip, ZipStandIn::kNotFound}) {
    const bool with_zip = zip.does != ZipStandIn::Does::kNotFound;
    SCOPED_TRACE(with_zip ? "with zip" : "without zip");
    FreshWork();
    fs::create_directory(work() / "maps");
    WriteFile(work() / "maps" / "_LOADOUT.GSC", "stale script\r\n");
    const Outcome outcome = Run(kAnswers, zip);
    EXPECT_EQ(0, outcome.status) << outcome.err;
    if (with_zip) {
      EXPECT_EQ("_loadout.gsc", Listing(record() / "maps"));
      EXPECT_EQ("", outcome.err);
    }
    EXPECT_EQ(kArchiveName, Listing(work()));
    const std::string archive = ReadFile(work() / kArchiveName);
    EXPECT_EQ(ScriptForAnswers(), EntryOf(archive, kScriptFile));
    EXPECT_EQ(std::string::npos, archive.find("_LOADOUT.GSC"));
  }
}
#endif

#ifdef _WIN32
namespace {

// The entry names of the archive `archive`, sorted, one a line, as the
// tests' own reader decodes them. Their order in the archive is the order
// the system lists maps in, which under Wine is the host's.
std::string SortedEntryNames(const std::string& archive) {
  zip_test::Decoded decoded;
  std::string why;
  EXPECT_TRUE(zip_test::Decode(archive, &decoded, &why)) << why;
  std::vector<std::string> sorted;
  for (const zip_test::CentralRecord& entry : decoded.central) {
    sorted.push_back(entry.name);
  }
  std::sort(sorted.begin(), sorted.end());
  std::string names;
  for (const std::string& name : sorted) {
    names += name + "\n";
  }
  return names;
}

// Removes `path` with everything in it from the host: the scratch
// directory's own removal, through this C library, would follow a link
// back into its directory for ever and cannot reach past MAX_PATH.
void RemoveOnHost(const fs::path& path) {
  EXPECT_EQ(0, Shell("rm -rf " + ShellPath(path)));
}

}  // namespace

// Hidden and system files and directories in maps are left out as zip on
// Windows leaves them out, a hidden directory with everything in it; a dot
// file is no hidden file on Windows; a hidden script of an earlier run is
// written over and packed all the same. Wine keeps the attributes in the
// user.DOSATTRIB extended attribute, given here from the host.
TEST_F(EndToEnd, WithoutZipHiddenAndSystemFilesAreLeftOut) {
  const fs::path maps = work() / "maps";
  fs::create_directories(maps / "secret");
  fs::create_directory(maps / "shown");
  WriteFile(maps / "keep.txt", "kept\n");
  WriteFile(maps / ".dotfile", "a dot file\n");
  WriteFile(maps / "desktop.ini", "[.ShellClassInfo]\r\n");
  WriteFile(maps / "Thumbs.db", "thumbnails");
  WriteFile(maps / "secret" / "inner.txt", "in a hidden directory\n");
  WriteFile(maps / "shown" / "hidden.txt", "hidden in a shown directory\n");
  WriteFile(maps / "_loadout.gsc", "stale hidden script\r\n");
  const struct {
    fs::path path;
    const char* attributes;
  } given[] = {
      {maps / "desktop.ini", "0x6"},  // hidden and system
      {maps / "Thumbs.db", "0x4"},    // system
      {maps / "secret", "0x12"},      // a hidden directory
      {maps / "shown" / "hidden.txt", "0x2"},
      {maps / "_loadout.gsc", "0x22"},  // hidden, to be archived
  };
  for (const auto& file : given) {
    ASSERT_EQ(0, Shell("python3 -c 'import os, sys; os.setxattr(sys.argv[1], "
                       "\"user.DOSATTRIB\", sys.argv[2].encode())' " +
                       ShellPath(file.path) + " " + file.attributes));
  }
  const DWORD left_out = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
  ASSERT_EQ(left_out,
            GetFileAttributesW((maps / "desktop.ini").c_str()) & left_out);
  ASSERT_EQ(0u, GetFileAttributesW((maps / ".dotfile").c_str()) &
                    FILE_ATTRIBUTE_HIDDEN)
      << "the Wine prefix must show dot files (ShowDotFiles)";

  const Outcome outcome = Run(kAnswers, ZipStandIn::kNotFound);
  EXPECT_EQ(0, outcome.status) << outcome.err;
  EXPECT_EQ(Console(kMadeWithoutZip), outcome.err);
  zip_test::Decoded decoded;
  std::string why;
  const std::string archive = ReadFile(work() / kArchiveName);
  ASSERT_TRUE(zip_test::Decode(archive, &decoded, &why)) << why;
  for (const zip_test::CentralRecord& entry : decoded.central) {
    if (entry.name == kScriptFile) {
      EXPECT_EQ(0u, entry.external_attributes & FILE_ATTRIBUTE_HIDDEN);
    }
  }
  EXPECT_EQ("maps/\nmaps/.dotfile\n" + kScriptFile +
                "\nmaps/keep.txt\n"
                "maps/shown/\n",
            SortedEntryNames(archive));
  EXPECT_EQ(ScriptForAnswers(), EntryOf(archive, kScriptFile));
  EXPECT_EQ(".dotfile Thumbs.db desktop.ini keep.txt secret shown",
            Listing(maps));
}
#endif

#ifdef _WIN32
// A file whose full path is past MAX_PATH (300 characters and more) and
// names that end in a dot or a space, which Windows without the \\?\ prefix
// cuts short, are packed as they are. Made from the host: the test's own
// C library would meet the same limits.
TEST_F(EndToEnd, WithoutZipLongPathsAndNamesEndingInADotOrASpaceArePacked) {
  if (!UnderWine()) {
    GTEST_SKIP() << "the files are made on Wine's host";
  }
  const std::string deep = "maps/" + std::string(100, 'y') + "/" +
                           std::string(100, 'z') + "/" + std::string(100, 'w');
  ASSERT_EQ(0, Shell("cd " + ShellPath(work()) + " && mkdir -p '" + deep +
                     "' 'maps/dir.' && printf 'deep\\n' >'" + deep +
                     "/deep.txt' && printf 'trail\\n' >'maps/trail.' && "
                     "printf 'space\\n' >'maps/space ' && printf 'in\\n' "
                     ">'maps/dir./in .txt.'"));
  ASSERT_LE(300u, (work() / deep / "deep.txt").native().size());

  const Outcome outcome = Run(kAnswers, ZipStandIn::kNotFound);
  EXPECT_EQ(0, outcome.status) << outcome.err;
  EXPECT_EQ(Console(kMadeWithoutZip), outcome.err);
  const std::string archive = ReadFile(work() / kArchiveName);
  EXPECT_EQ("maps/\n" + kScriptFile +
                "\nmaps/dir./\nmaps/dir./in .txt.\n"
                "maps/space \nmaps/trail.\n" +
                deep.substr(0, 105) + "/\n" + deep.substr(0, 206) + "/\n" +
                deep + "/\n" + deep + "/deep.txt\n",
            SortedEntryNames(archive));
  EXPECT_EQ("deep\n", EntryOf(archive, deep + "/deep.txt"));
  EXPECT_EQ("trail\n", EntryOf(archive, "maps/trail."));
  EXPECT_EQ("space\n", EntryOf(archive, "maps/space "));
  EXPECT_EQ("in\n", EntryOf(archive, "maps/dir./in .txt."));
  EXPECT_EQ(ScriptForAnswers(), EntryOf(archive, kScriptFile));
  // The script is gone again, the player's files stay.
  EXPECT_EQ(0,
            Shell("cd " + ShellPath(work()) + " && test ! -e " + kScriptFile +
                  " && test -f 'maps/trail.'"
                  " && test -f '" +
                  deep + "/deep.txt'"));
  if (MissingTools().empty()) {
    ExpectZipReadersAccept(work() / kArchiveName);
  }
  RemoveOnHost(work() / "maps");
}

// A name that is no valid Unicode (half a surrogate pair, which Windows
// allows) cannot be stored: the run fails naming the file, that half
// escaped. Wine refuses to make such a name, so there this is skipped and
// Utf16ToUtf8.* covers it.
TEST_F(EndToEnd, WithoutZipANameThatIsNoValidUnicodeIsNamedInTheError) {
  fs::create_directory(work() / "maps");
  // By its long form, so that Windows takes the name as it is.
  std::wstring name = L"\\\\?\\" + (work() / "maps").native() + L"\\bad";
  name += static_cast<wchar_t>(0xD800);
  name += L".txt";
  const HANDLE file = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr,
                                  CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    GTEST_SKIP() << "this system makes no name with half a surrogate pair "
                    "(error "
                 << error << ")";
  }
  CloseHandle(file);
  const Outcome outcome = Run(kAnswers, ZipStandIn::kNotFound);
  EXPECT_EQ(1, outcome.status);
  EXPECT_EQ(Console(kBanner + kMenu + kPrompts), outcome.out);
  EXPECT_EQ(Console("tarvelin: " + kArchiveName +
                    " was not made: zip was not "
                    "found; cannot pack maps/bad\\uD800.txt: its name is not "
                    "valid Unicode, so it cannot be stored in the archive; the "
                    "script is kept in " +
                    kScriptFile + "\n"),
            outcome.err);
  EXPECT_FALSE(fs::exists(work() / kArchiveName));
  DeleteFileW(name.c_str());
}

// Links in maps, made on the host (Wine makes none of its own, and shows a
// host's link to a directory as a reparse point): a link to a file is stored
// as the file's bytes, a link to a directory followed, a link back into maps
// passed over with a note rather than followed for ever, a link to nothing
// left out.
TEST_F(EndToEnd, WithoutZipLinksAreTakenAsWhatTheyLeadTo) {
  if (!UnderWine()) {
    GTEST_SKIP() << "the links are made on Wine's host";
  }
  ASSERT_EQ(0, Shell("cd " + ShellPath(work()) +
                     " && mkdir -p outside maps/real && printf 'through a "
                     "link\\n' >outside/target.txt && printf 'real\\n' "
                     ">maps/real/r.txt && ln -s ../outside/target.txt "
                     "maps/flink.txt && ln -s real maps/dlink && ln -s . "
                     "maps/loop && ln -s nothing maps/dangling"));
  const DWORD listed = GetFileAttributesW((work() / "maps" / "dlink").c_str());
  ASSERT_NE(INVALID_FILE_ATTRIBUTES, listed);
  EXPECT_NE(0u, listed & FILE_ATTRIBUTE_DIRECTORY);

  const Outcome outcome = Run(kAnswers, ZipStandIn::kNotFound);
  EXPECT_EQ(0, outcome.status) << outcome.err;
  EXPECT_EQ(Console("tarvelin: maps/loop leads back into maps, so it was "
                    "passed over\n" +
                    kMadeWithoutZip),
            outcome.err);
  const std::string archive = ReadFile(work() / kArchiveName);
  EXPECT_EQ("maps/\n" + kScriptFile +
                "\nmaps/dlink/\nmaps/dlink/r.txt\n"
                "maps/flink.txt\nmaps/real/\nmaps/real/r.txt\n",
            SortedEntryNames(archive));
  EXPECT_EQ("through a link\n", EntryOf(archive, "maps/flink.txt"));
  EXPECT_EQ("real\n", EntryOf(archive, "maps/dlink/r.txt"));
  RemoveOnHost(work() / "maps");
}
#endif

#ifdef _WIN32
// Another program reads the archive once zip has made it, sharing it for
// reading only: the flush after zip cannot have the file, yet the archive
// is whole and holds the script. One note, exit 0, the script removed.
TEST_F(EndToEnd, AnArchiveAnotherProgramReadsAfterZipIsANote) {
  const fs::path reader = record() / "reader";
  fs::create_directory(reader);
  HANDLE held = INVALID_HANDLE_VALUE;
  std::atomic<bool> run_ended{false};
  // Until the stand-in has made the archive, or the run has ended without
  // it: then there is nothing to hold, and the test fails below.
  std::thread holder([&] {
    while (!fs::exists(reader / "made") && !run_ended.load()) {
      Sleep(20);
    }
    if (!fs::exists(reader / "made")) {
      return;
    }
    held = CreateFileW((work() / kArchiveName).c_str(), GENERIC_READ,
                       FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
    WriteFile(reader / "holding", "");
  });
  const Outcome outcome = Run(kAnswers);
  run_ended = true;
  holder.join();
  ASSERT_NE(INVALID_HANDLE_VALUE, held) << "the archive could not be held";
  CloseHandle(held);
  EXPECT_EQ(0, outcome.status);
  EXPECT_EQ(Console(kBanner + kMenu + kPrompts + kStandInSays), outcome.out);
  EXPECT_EQ(Console("tarvelin: cannot flush " + kArchiveName +
                    " to the disk: "
                    "Sharing violation; another program has it open\n"),
            outcome.err);
  EXPECT_EQ(kArchiveName, Listing(work()));
  EXPECT_EQ(ScriptForAnswers(),
            EntryOf(ReadFile(work() / kArchiveName), kScriptFile));
}
#endif

// A folder that cannot be written (a game under Program Files, say), with
// no maps in it or with one that cannot be written either: one line, the
// system's reason, and nothing else is done. On Windows the folder's lock is
// a file in it, which cannot be made there either; the run would carry on
// without it, but ends first.
TEST_F(EndToEnd, AFolderThatCannotBeWrittenIsOneLine) {
#ifdef _WIN32
  const std::string denied = "Access denied";
#else
  const std::string denied = "Permission denied";
#endif
  struct Row {
    std::string what;
    bool maps_there;
    std::string err;
  };
  const Row rows[] = {
      {"no maps", false, "tarvelin: cannot create maps: " + denied + "\n"},
      {"a maps that cannot be written either", true,
       "tarvelin: cannot write " + kScriptFile + ": " + denied + "\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    fs::remove_all(work());
    fs::create_directory(work());
    if (row.maps_there) {
      fs::create_directory(work() / "maps");
    }
    const std::string folders =
        ShellPath(work()) +
        (row.maps_there ? " " + ShellPath(work() / "maps") : std::string());
#ifdef _WIN32
    // Wine runs as root here, and root may write anywhere: the folders are
    // made immutable on the host instead, which Wine reports as access
    // denied.
    if (Shell("chattr +i " + folders + " 2>/dev/null") != 0) {
      GTEST_SKIP() << "chattr +i is not allowed here";
    }
    const Outcome outcome = Run(kAnswers);
    EXPECT_EQ(0, Shell("chattr -i " + folders));
#else
    // Root may write anywhere, so root runs the program as nobody.
    if (geteuid() == 0) {
      prefix_ = "/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups ";
    } else {
      ASSERT_EQ(0, Shell("chmod a-w " + folders));
    }
    const Outcome outcome = Run(kAnswers);
    ASSERT_EQ(0, Shell("chmod u+w " + folders));
#endif
    EXPECT_EQ(1, outcome.status);
    EXPECT_EQ(Console(kBanner + kMenu + kPrompts), outcome.out);
    EXPECT_EQ(Console(row.err), outcome.err);
    EXPECT_FALSE(ZipRan());
    EXPECT_EQ(row.maps_there ? "maps" : "", Listing(work()));
  }
}

// Arguments are answered before anything is read: the answers piped in stay
// unread and nothing is written.
TEST_F(EndToEnd, ArgumentsAreAnsweredWithoutTouchingAnything) {
  struct Row {
    std::string arguments;
    int status;
    std::string out_starts;
    std::string err;
  };
  const Row rows[] = {
      {" --help", 0, "Usage: tarvelin [--help | --version]\n", ""},
      {" --version", 0, "tarvelin " TARVELIN_VERSION "\n", ""},
      {" --bogus", 2, "",
       "tarvelin: unknown option '--bogus'; see 'tarvelin --help'\n"},
#ifdef _WIN32
      {" /?", 0, "Usage: tarvelin [--help | --version]\n", ""},
      {" -?", 0, "Usage: tarvelin [--help | --version]\n", ""},
      {" /Help", 0, "Usage: tarvelin [--help | --version]\n", ""},
#else
      {" -?", 2, "", "tarvelin: unknown option '-?'; see 'tarvelin --help'\n"},
#endif
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.arguments);
    arguments_ = row.arguments;
    const Outcome outcome = Run(kAnswers);
    EXPECT_EQ(row.status, outcome.status);
    EXPECT_EQ(0u, outcome.out.find(Console(row.out_starts)));
    if (row.out_starts.empty()) {
      EXPECT_EQ("", outcome.out);
    }
    EXPECT_EQ(Console(row.err), outcome.err);
    EXPECT_EQ("", Listing(work()));
    EXPECT_FALSE(ZipRan());
  }
}

#ifdef _WIN32
// cmd.exe runs zip, so a zip.cmd on PATH serves as well as a zip.exe.
TEST_F(EndToEnd, AZipCmdOnPathIsRunThroughCmd) {
  WriteFile(record().parent_path() / "bin" / "zip.cmd",
            "@echo off\r\necho %*> \"" + (record() / "args").string() +
                "\"\r\nexit /b 7\r\n");
  const Outcome outcome = Run(kAnswers, ZipStandIn::kNotFound);
  EXPECT_EQ(1, outcome.status);
  EXPECT_EQ(Console(kNotMade + "zip exited with status 7" + kKept),
            outcome.err);
  EXPECT_EQ("-r ./" + kArchiveName + " ./maps\r\n", Recorded("args"));
  EXPECT_EQ(ScriptForAnswers(), ReadFile(work() / kScriptFile));
}
#endif

#ifndef _WIN32
namespace {

// Runs `shell_line` in a fresh directory with the real zip on PATH; its exit
// status, what it left on stderr in err.txt, and the directory.
struct StreamRun {
  int status = -1;
  std::string err;
};

StreamRun RunWithStreams(const fs::path& directory,
                         const std::string& redirections) {
  const std::string command = "cd '" + directory.string() +
                              "' && PATH=/usr/bin:/bin '" + kProgram.string() +
                              "'" + redirections;
  const int status = std::system(command.c_str());
  StreamRun run;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.err = ReadFile(directory / "err.txt");
  return run;
}

}  // namespace

// A closed standard stream is opened on /dev/null first, so zip's temporary
// archive cannot take descriptor 1 and receive zip's own "adding:" lines.
TEST(StandardStreams, AClosedStreamCannotCorruptTheArchive) {
  if (const std::string missing = MissingTools(); !missing.empty()) {
    GTEST_SKIP() << "needs " << missing;
  }
  const char* const closings[] = {" >&- 2>err.txt", " 2>&- >/dev/null"};
  for (const char* closing : closings) {
    SCOPED_TRACE(closing);
    ScratchDirectory scratch;
    WriteFile(scratch.path() / "in.txt", kAnswers);
    const StreamRun run =
        RunWithStreams(scratch.path(), std::string(" <in.txt") + closing);
    EXPECT_EQ(0, run.status);
    ExpectZipReadersAccept(kArchiveName);
    EXPECT_EQ(ScriptForAnswers(), EntryOf(ReadFile(kArchiveName), kScriptFile));
    EXPECT_FALSE(fs::exists("maps"));
  }
}

// Output that cannot be written is reported once, at the end, with status 1;
// the job itself is still done, so nothing is lost.
TEST(StandardStreams, AFailedWriteIsReportedAndTheJobStillDone) {
  if (!fs::exists("/dev/full")) {
    GTEST_SKIP() << "needs /dev/full";
  }
  struct Row {
    std::string arguments;
    bool job;
  };
  const Row rows[] = {{" --help", false}, {" --version", false}, {"", true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.arguments);
    ScratchDirectory scratch;
    WriteFile(scratch.path() / "in.txt", kAnswers);
    const StreamRun run = RunWithStreams(
        scratch.path(), row.arguments + " <in.txt >/dev/full 2>err.txt");
    EXPECT_EQ(1, run.status);
    EXPECT_EQ("tarvelin: write error: No space left on device\n", run.err);
    EXPECT_EQ(row.job, fs::exists(kArchiveName));
    EXPECT_FALSE(fs::exists("maps"));
  }
}
#endif

#ifndef _WIN32
// Only "no such file" means there is no archive yet. An archive that cannot
// be looked at (a link loop, a link into a directory we may not search) is
// not taken for a missing one and replaced by a new archive of maps alone.
TEST_F(EndToEnd, WithoutZipAnArchiveThatCannotBeLookedAtIsNotReplaced) {
  struct Row {
    std::string what;
    std::string reason;
  };
  const Row rows[] = {
      {"a link loop", "Too many levels of symbolic links"},
      {"a link into a directory without search permission",
       "Permission denied"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    fs::remove_all(work());
    fs::create_directory(work());
    prefix_.clear();
    const fs::path hidden = work().parent_path() / "hidden";
    fs::remove_all(hidden);
    if (row.reason == "Permission denied") {
      fs::create_directory(hidden);
      WriteFile(hidden / "game.pk3", "the game's archive");
      fs::create_symlink(hidden / "game.pk3", work() / kArchiveName);
      fs::permissions(hidden, fs::perms::owner_read | fs::perms::owner_write);
      if (geteuid() == 0) {
        // Root may search anything: the program runs as nobody.
        ASSERT_EQ(0, chown(work().c_str(), 65534, 65534));
        prefix_ =
            "/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups ";
      }
    } else {
      fs::create_symlink(kArchiveName, work() / kArchiveName);
    }
    const Outcome outcome = Run(kAnswers, ZipStandIn::kNotFound);
    std::error_code ignored;  // only the second row made `hidden`
    fs::permissions(hidden, fs::perms::owner_all, fs::perm_options::add,
                    ignored);
    EXPECT_EQ(1, outcome.status);
    EXPECT_EQ(kNotMade + "zip was not found; cannot read " + kArchiveName +
                  ": " + row.reason + kKept,
              outcome.err);
    EXPECT_TRUE(fs::is_symlink(work() / kArchiveName));
    EXPECT_EQ(ListingOf({"maps", kArchiveName}), Listing(work()));
    EXPECT_EQ(ScriptForAnswers(), ReadFile(work() / kScriptFile));
    if (row.reason == "Permission denied") {
      EXPECT_EQ("the game's archive", ReadFile(hidden / "game.pk3"));
    }
  }
}
#endif

#ifdef _WIN32
// Windows refuses to replace or delete a read-only file, and zip.exe refuses
// a read-only archive ("Could not create output file", status 15, the
// archive as it was): so does the run without zip, untouched, with words
// that say it is read-only and how to mend it; the script is kept.
TEST_F(EndToEnd, WithoutZipAReadOnlyArchiveIsRefusedAsZipRefusesIt) {
  const Outcome first = Run(kAnswers, ZipStandIn::kNotFound);
  ASSERT_EQ(0, first.status);
  const std::string archive = (work() / kArchiveName).string();
  const std::string before = ReadFile(archive);
  const DWORD given = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN;
  ASSERT_NE(0, SetFileAttributesA(archive.c_str(), given));
  const Outcome second = Run(AnswersFor(1, 2, 8), ZipStandIn::kNotFound);
  const DWORD attributes = GetFileAttributesA(archive.c_str());
  SetFileAttributesA(archive.c_str(), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(1, second.status);
  EXPECT_EQ(Console(kNotMade + "zip was not found; " + kArchiveName +
                    " is read-only; clear its read-only attribute (attrib -r " +
                    kArchiveName + ") and run tarvelin again" + kKept),
            second.err);
  EXPECT_EQ(given, attributes & given);
  EXPECT_EQ(before, ReadFile(archive));
  EXPECT_EQ(ListingOf({"maps", kArchiveName}), Listing(work()));
  EXPECT_NE(std::string::npos,
            ReadFile(work() / "maps" / "_loadout.gsc")
                .find("\t\tlevel.player giveWeapon(\"m1carbine\");\r\n"));
}
#endif

#ifdef _WIN32
// An updated archive keeps what Windows keeps with a file replaced in its
// place: its hidden and system attributes (read-only is tried above) and its
// creation time.
TEST_F(EndToEnd, WithoutZipAnUpdatedArchiveKeepsItsAttributesAndCreationTime) {
  ASSERT_EQ(0, Run(kAnswers, ZipStandIn::kNotFound).status);
  const fs::path archive = work() / kArchiveName;
  // 2001-02-03, in 100 ns ticks since 1601.
  FILETIME created;
  const ULONGLONG ticks = 126256032000000000ULL;
  created.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFF);
  created.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  const HANDLE file =
      CreateFileW(archive.c_str(), FILE_WRITE_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                  FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, file) << GetLastError();
  const BOOL set = SetFileTime(file, &created, nullptr, nullptr);
  CloseHandle(file);
  ASSERT_TRUE(set) << GetLastError();
  const DWORD given =
      FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;
  ASSERT_NE(0, SetFileAttributesW(archive.c_str(), given));
  WIN32_FILE_ATTRIBUTE_DATA before{};
  ASSERT_NE(
      0, GetFileAttributesExW(archive.c_str(), GetFileExInfoStandard, &before));
  ASSERT_EQ(given, before.dwFileAttributes & given);

  const Outcome second = Run(AnswersFor(1, 2, 8), ZipStandIn::kNotFound);
  EXPECT_EQ(0, second.status) << second.err;
  EXPECT_EQ(Console(kMadeWithoutZip), second.err);
  WIN32_FILE_ATTRIBUTE_DATA after{};
  ASSERT_NE(
      0, GetFileAttributesExW(archive.c_str(), GetFileExInfoStandard, &after));
  SetFileAttributesW(archive.c_str(), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(given, after.dwFileAttributes & given);
  // Wine (8.0) keeps no creation time of its own: it reports the host
  // file's birth time and ignores a new one, so only Windows can show that
  // the creation time is kept.
  if (CompareFileTime(&created, &before.ftCreationTime) == 0) {
    EXPECT_EQ(0, CompareFileTime(&created, &after.ftCreationTime));
  }
  EXPECT_EQ(kArchiveName, Listing(work()));
  EXPECT_NE(std::string::npos,
            EntryOf(ReadFile(archive), kScriptFile)
                .find("\t\tlevel.player giveWeapon(\"m1carbine\");\r\n"));
}
#endif

#ifdef _WIN32
namespace {

// Starts the program in `directory`, its standard input read from `in`, its
// output and errors written to `out` and `err`, without waiting for it;
// the process handle, or nullptr with a test failure. With `thread`, the
// program is made suspended and its thread left there for the caller to
// resume.
HANDLE StartProgram(const fs::path& directory, const fs::path& in,
                    const fs::path& out, const fs::path& err,
                    HANDLE* thread = nullptr) {
  SECURITY_ATTRIBUTES inherited{};
  inherited.nLength = sizeof inherited;
  inherited.bInheritHandle = TRUE;
  const auto open = [&](const fs::path& path, bool write) {
    return CreateFileW(path.c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                       FILE_SHARE_READ, &inherited,
                       write ? CREATE_ALWAYS : OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
  };
  const HANDLE handles[] = {open(in, false), open(out, true), open(err, true)};
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = handles[0];
  startup.hStdOutput = handles[1];
  startup.hStdError = handles[2];
  std::wstring command_line = L"\"" + kProgram.wstring() + L"\"";
  PROCESS_INFORMATION process{};
  const bool opened =
      std::all_of(std::begin(handles), std::end(handles),
                  [](HANDLE handle) { return handle != INVALID_HANDLE_VALUE; });
  const bool started =
      opened &&
      CreateProcessW(kProgram.c_str(), &command_line[0], nullptr, nullptr, TRUE,
                     thread != nullptr ? CREATE_SUSPENDED : 0, nullptr,
                     directory.c_str(), &startup, &process) != 0;
  EXPECT_TRUE(started) << "tarvelin: starting " << kProgram.string()
                       << ": error " << GetLastError();
  for (const HANDLE handle : handles) {
    if (handle != INVALID_HANDLE_VALUE) {
      CloseHandle(handle);
    }
  }
  if (!started) {
    return nullptr;
  }
  if (thread != nullptr) {
    *thread = process.hThread;
  } else {
    CloseHandle(process.hThread);
  }
  return process.hProcess;
}

// Waits for the process and closes its handle; its exit code.
DWORD WaitForProgram(HANDLE process) {
  DWORD status = static_cast<DWORD>(-1);
  if (process != nullptr) {
    WaitForSingleObject(process, INFINITE);
    GetExitCodeProcess(process, &status);
    CloseHandle(process);
  }
  return status;
}

}  // namespace

// Whole runs at once in one folder, each with its own choices, without zip:
// each takes its turn (the lock is a file deleted on close), every one
// succeeds, and the archive ends with its other entry byte for byte and
// exactly one run's script; nothing else is left, the lock file neither.
TEST_F(EndToEnd, WithoutZipOverlappingRunsTakeTurns) {
  const std::vector<std::string> choices = {
      kAnswers, AnswersFor(1, 2, 8), AnswersFor(4, 5, 9), AnswersFor(7, 1, 8)};
  const fs::path runs = work().parent_path() / "runs";
  const fs::path bin = work().parent_path() / "bin";
  const ScopedPath path(bin);  // nothing called zip there
  // The script each choice makes, from a lone run.
  std::set<std::string> scripts;
  fs::create_directory(runs);
  for (std::size_t i = 0; i < choices.size(); ++i) {
    const fs::path alone = runs / ("alone" + std::to_string(i));
    fs::create_directory(alone);
    WriteFile(runs / "in.txt", choices[i]);
    ASSERT_EQ(0u,
              WaitForProgram(StartProgram(alone, runs / "in.txt",
                                          runs / "out.txt", runs / "err.txt")));
    scripts.insert(EntryOf(ReadFile(alone / kArchiveName), kScriptFile));
  }
  ASSERT_EQ(choices.size(), scripts.size());
  const std::string other = "Kept as it was\n";
  const std::string before =
      zip_test::HandArchive({{"other/", ""}, {"other/readme.txt", other}});
  int waited = 0;  // runs that found the folder taken: the runs overlapped
  for (int trial = 0; trial < 3; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    fs::remove_all(work());
    fs::create_directory(work());
    WriteFile(work() / kArchiveName, before);
    // Made first and let go together: starting a process under Wine takes
    // about as long as a whole run.
    std::vector<HANDLE> processes;
    std::vector<HANDLE> threads;
    for (std::size_t i = 0; i < choices.size(); ++i) {
      const std::string name = std::to_string(i);
      WriteFile(runs / (name + ".in"), choices[i]);
      HANDLE thread = nullptr;
      processes.push_back(StartProgram(work(), runs / (name + ".in"),
                                       runs / (name + ".out"),
                                       runs / (name + ".err"), &thread));
      if (thread != nullptr) {
        threads.push_back(thread);
      }
    }
    for (const HANDLE thread : threads) {
      ResumeThread(thread);
      CloseHandle(thread);
    }
    for (std::size_t i = 0; i < processes.size(); ++i) {
      const std::string name = std::to_string(i);
      SCOPED_TRACE("run " + name);
      EXPECT_EQ(0u, WaitForProgram(processes[i]));
      // Said once at most, and nothing else but the note of a run without
      // zip.
      std::string err = ReadFile(runs / (name + ".err"));
      const std::string waiting = Console(kWaitingForAnother);
      if (err.compare(0, waiting.size(), waiting) == 0) {
        err.erase(0, waiting.size());
        ++waited;
      }
      EXPECT_EQ(Console(kMadeWithoutZip), err);
    }
    const std::string archive = ReadFile(work() / kArchiveName);
    EXPECT_EQ(other, EntryOf(archive, "other/readme.txt"));
    EXPECT_EQ(1u, scripts.count(EntryOf(archive, kScriptFile)));
    zip_test::Decoded decoded;
    ASSERT_TRUE(DecodeByHand(archive, &decoded));
    EXPECT_EQ(4u, decoded.central.size());  // other/, its file, maps/, script
    EXPECT_EQ(kArchiveName, Listing(work()));
  }
  RecordProperty("runs_that_waited", waited);
  EXPECT_GT(waited, 0) << "the runs never overlapped";
}

// A run ended by TerminateProcess while it holds the folder's lock and
// writes its temporary archive: the lock file goes with it and blocks
// nothing, and so does the temporary archive, which the system deletes as
// it was marked to be; the player's files of the names temporary archives
// once had stay.
TEST_F(EndToEnd, WithoutZipARunTerminatedWithTheLockBlocksNothing) {
  const fs::path runs = work().parent_path() / "runs";
  const fs::path bin = work().parent_path() / "bin";
  const ScopedPath path(bin);  // nothing called zip there
  fs::create_directory(runs);
  fs::create_directory(work() / "maps");
  WriteFile(work() / "maps" / "big.bin", RandomBytes(50000000, 20));
  WriteFile(work() / (kArchiveName + ".tmp0"), "the player's");
  WriteFile(runs / "in.txt", kAnswers);
  // The run's temporary archive, or an empty path.
  const auto temporary = [this] {
    for (const auto& entry : fs::directory_iterator(work())) {
      if (entry.path().filename().string().rfind(
              "." + kArchiveName + ".tarvelin-", 0) == 0) {
        return entry.path();
      }
    }
    return fs::path();
  };
  const HANDLE killed = StartProgram(work(), runs / "in.txt",
                                     runs / "killed.out", runs / "killed.err");
  ASSERT_NE(nullptr, killed);
  // Until the run writes its temporary archive, or has ended without.
  while (temporary().empty() &&
         WaitForSingleObject(killed, 5) == WAIT_TIMEOUT) {
  }
  const bool there = !temporary().empty();
  EXPECT_NE(0, TerminateProcess(killed, 9));
  EXPECT_EQ(9u, WaitForProgram(killed));
  ASSERT_TRUE(there) << "the run never wrote its temporary archive";
  EXPECT_FALSE(fs::exists(work() / "tarvelin.lock"));
  const fs::path left = temporary();
  if (!left.empty()) {
    // The kill landed only once the run had finished the archive (this
    // test was held back that long): no longer marked for deletion, it
    // is whole, the only copy of what the run made, and stays.
    EXPECT_EQ(ScriptForAnswers(), EntryOf(ReadFile(left), kScriptFile));
    EXPECT_EQ(ReadFile(work() / "maps" / "big.bin"),
              EntryOf(ReadFile(left), "maps/big.bin"));
    return;
  }
  EXPECT_EQ("maps " + kArchiveName + ".tmp0", Listing(work()));
  fs::remove(work() / "maps" / "big.bin");

  WriteFile(runs / "in.txt", AnswersFor(1, 2, 8));
  EXPECT_EQ(0u,
            WaitForProgram(StartProgram(work(), runs / "in.txt",
                                        runs / "next.out", runs / "next.err")));
  EXPECT_EQ(Console(kMadeWithoutZip), ReadFile(runs / "next.err"));
  EXPECT_EQ(kArchiveName + " " + kArchiveName + ".tmp0", Listing(work()));
  EXPECT_EQ("the player's", ReadFile(work() / (kArchiveName + ".tmp0")));
}
#endif

#ifdef _WIN32
namespace {

// Runs the program in `work` with PATH set to `path` and kAnswers for
// answers, its streams in files beside `work`; its exit status.
int RunWithPathVariable(const fs::path& work, const std::wstring& path) {
  const wchar_t* previous = _wgetenv(L"PATH");
  const std::wstring saved = previous != nullptr ? previous : L"";
  EXPECT_EQ(0, _wputenv((L"PATH=" + path).c_str()));
  WriteFile(work.parent_path() / "in.txt", kAnswers);
  const std::string command = "\"cd /d \"" + work.string() + "\" && \"" +
                              kProgram.string() +
                              "\" <..\\in.txt >..\\out.txt 2>..\\err.txt\"";
  const int status = std::system(command.c_str());
  _wputenv((L"PATH=" + saved).c_str());
  return status;
}

}  // namespace

// zip is looked for as cmd.exe looks for it: PATH read as wide characters,
// split at ';' outside double quotes, empty entries skipped. Once found and
// run, its status is its own, 9009 included.
TEST_F(EndToEnd, ZipIsFoundWhereCmdFindsIt) {
  struct Row {
    std::string what;
    std::wstring directory;  // below the scratch directory
    std::wstring path;       // PATH, with %D for that directory
    std::string script;      // zip.bat
    std::string err;
  };
  const std::string exit7 = "@echo off\r\nexit /b 7\r\n";
  const Row rows[] = {
      {"a directory outside the ANSI code page",
       L"zip \x0418\x0432\x0430\x043d", L"%D", exit7,
       kNotMade + "zip exited with status 7" + kKept},
      {"a quoted entry holding ';'", L"odd;name", L"C:\\nowhere;\"%D\"", exit7,
       kNotMade + "zip exited with status 7" + kKept},
      // Only after zip's directory: Wine's cmd.exe (unlike Windows's) stops
      // its search at an empty entry and answers 0 without running anything.
      {"empty entries", L"plain", L"C:\\nowhere;%D;;;", exit7,
       kNotMade + "zip exited with status 7" + kKept},
      {"a zip.bat that itself exits 9009", L"plain", L"%D",
       "@echo off\r\nexit /b 9009\r\n",
       kNotMade + "zip exited with status 9009" + kKept},
      {"a zip.bat that exits -1", L"plain", L"%D",
       "@echo off\r\nexit /b -1\r\n",
       kNotMade + "zip exited with status 0xFFFFFFFF" + kKept},
      {"a directory holding '&', '(' and spaces", L"Tom & Jerry (x86)", L"%D",
       exit7, kNotMade + "zip exited with status 7" + kKept},
  };
  const fs::path scratch = work().parent_path();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    fs::remove_all(work());
    fs::create_directory(work());
    const fs::path directory = scratch / row.directory;
    fs::create_directories(directory);
    WriteFile(directory / "zip.bat", row.script);
    std::wstring path = row.path;
    path.replace(path.find(L"%D"), 2, directory.wstring());
    const int status = RunWithPathVariable(work(), path);
    EXPECT_EQ(1, status);
    EXPECT_EQ(Console(row.err), ReadFile(scratch / "err.txt"));
    EXPECT_EQ(ScriptForAnswers(), ReadFile(work() / kScriptFile));
    EXPECT_FALSE(fs::exists(work() / kArchiveName));
  }
}

// A zip.bat that answers 0 is not taken at its word: the archive is looked
// at again, and the message says what it is, none made or gone with its
// other entries.
TEST_F(EndToEnd, AZipThatAnswers0IsSaidForWhatItLeft) {
  struct Row {
    std::string what;
    bool archive_before;
    std::string script;  // zip.bat
    std::string err;
  };
  const Row rows[] = {
      {"no archive made", false, "@echo off\r\nexit /b 0\r\n",
       "tarvelin: zip made no " + kArchiveName + kKept},
      {"the archive removed", true,
       "@echo off\r\ndel " + kArchiveName + "\r\nexit /b 0\r\n",
       "tarvelin: zip reported success; " + kArchiveName +
           " is gone, and with it 2 "
           "of its other entries (other/, other/readme.txt)" +
           kKept},
  };
  const fs::path scratch = work().parent_path();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    fs::remove_all(work());
    fs::create_directory(work());
    if (row.archive_before) {
      WriteFile(work() / kArchiveName,
                zip_test::HandArchive(
                    {{"other/", ""}, {"other/readme.txt", "mine\n"}}));
    }
    const fs::path directory = scratch / "zip answers 0";
    fs::create_directories(directory);
    WriteFile(directory / "zip.bat", row.script);
    EXPECT_EQ(1, RunWithPathVariable(work(), directory.wstring()));
    EXPECT_EQ(Console(row.err), ReadFile(scratch / "err.txt"));
    EXPECT_EQ(ScriptForAnswers(), ReadFile(work() / kScriptFile));
    EXPECT_EQ("maps", Listing(work()));
  }
}

// A zip.exe that Windows cannot start is not taken for a missing zip: the
// system's reason is given, the script kept, and no archive made.
TEST_F(EndToEnd, AZipExeThatIsNoProgramIsReported) {
  const std::string kCannotStart = kNotMade + "zip could not be started: ";
  for (const std::string& bytes :
       {std::string(), std::string("not a program\r\n")}) {
    SCOPED_TRACE("zip.exe holding \"" + bytes + "\"");
    fs::remove_all(work());
    fs::create_directory(work());
    const fs::path directory = work().parent_path() / "not a program";
    fs::create_directories(directory);
    WriteFile(directory / "zip.exe", bytes);
    EXPECT_EQ(1, RunWithPathVariable(work(), directory.wstring()));
    const std::string err = ReadFile(work().parent_path() / "err.txt");
    const std::string kept = Console(kKept);
    ASSERT_GT(err.size(), kCannotStart.size() + kept.size()) << err;
    EXPECT_EQ(kCannotStart, err.substr(0, kCannotStart.size()));
    EXPECT_EQ(kept, err.substr(err.size() - kept.size()));
    EXPECT_EQ(1, std::count(err.begin(), err.end(), '\n')) << err;
    // The system's reason, with the file's name where it has a place for it.
    EXPECT_EQ(std::string::npos, err.find("%1")) << err;
    EXPECT_EQ(ScriptForAnswers(), ReadFile(work() / kScriptFile));
    EXPECT_EQ("maps", Listing(work()));
  }
}
#endif

#ifdef _WIN32
namespace {

// A string of the version information's English table, "" if it has none.
std::string VersionString(const std::vector<char>& info, const wchar_t* name) {
  void* text = nullptr;
  UINT length = 0;
  const std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
  if (VerQueryValueW(info.data(), key.c_str(), &text, &length) == 0 ||
      length == 0) {
    return "";
  }
  std::string narrow;
  for (const wchar_t* c = static_cast<const wchar_t*>(text); *c != L'\0'; ++c) {
    narrow += *c < 0x80 ? static_cast<char>(*c) : '?';
  }
  return narrow;
}

}  // namespace

// tarvelin.exe as Windows reads it: the version of the build, named; a
// manifest asking for no more rights than its caller's, naming Windows 7 to
// 11 and taking long paths; an icon in three sizes.
TEST(WindowsProgram, CarriesAVersionAManifestAndAnIcon) {
  const std::wstring program = kProgram.wstring();
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(program.c_str(), &ignored);
  ASSERT_NE(0u, size) << "no version information";
  std::vector<char> info(size);
  ASSERT_NE(0, GetFileVersionInfoW(program.c_str(), 0, size, info.data()));
  void* root = nullptr;
  UINT length = 0;
  ASSERT_NE(0, VerQueryValueW(info.data(), L"\\", &root, &length));
  ASSERT_EQ(sizeof(VS_FIXEDFILEINFO), length);
  const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(root);
  EXPECT_EQ(TARVELIN_VERSION,
            std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." +
                std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
                std::to_string(HIWORD(fixed->dwFileVersionLS)));
  EXPECT_EQ(fixed->dwFileVersionMS, fixed->dwProductVersionMS);
  EXPECT_EQ(static_cast<DWORD>(VFT_APP), fixed->dwFileType);
  EXPECT_EQ("Tarvelin", VersionString(info, L"ProductName"));
  EXPECT_EQ(TARVELIN_VERSION, VersionString(info, L"FileVersion"));
  EXPECT_EQ(TARVELIN_VERSION, VersionString(info, L"ProductVersion"));
  EXPECT_EQ("tarvelin.exe", VersionString(info, L"OriginalFilename"));
  EXPECT_EQ("Tarvelin, weapon loadout maker for the burnville levels",
            VersionString(info, L"FileDescription"));

  const HMODULE module =
      LoadLibraryExW(program.c_str(), nullptr,
                     LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(nullptr, module);
  // RT_MANIFEST, CREATEPROCESS_MANIFEST_RESOURCE_ID: the one read at start.
  const HRSRC found =
      FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  ASSERT_NE(nullptr, found) << "no manifest";
  const char* bytes =
      static_cast<const char*>(LockResource(LoadResource(module, found)));
  ASSERT_NE(nullptr, bytes);
  const std::string manifest(bytes, SizeofResource(module, found));
  for (const char* part : {
           "<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>",
           "<supportedOS Id=\"{35138b9a-5d96-4fbd-8e2d-a2440225f93a}\"/>",
           "<supportedOS Id=\"{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}\"/>",
           "<supportedOS Id=\"{1f676c76-80e1-4239-95bb-83d0f6d0da78}\"/>",
           "<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>",
           "<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/"
           "WindowsSettings\">true</longPathAware>",
       }) {
    EXPECT_NE(std::string::npos, manifest.find(part)) << part;
  }
  // The icon group: a header of three words, the last the count of images,
  // then 14 bytes for each, the last two its RT_ICON number.
  const HRSRC group = FindResourceW(module, MAKEINTRESOURCEW(1),
                                    MAKEINTRESOURCEW(14));  // RT_GROUP_ICON
  ASSERT_NE(nullptr, group) << "no icon";
  const auto* directory = static_cast<const unsigned char*>(
      LockResource(LoadResource(module, group)));
  ASSERT_NE(nullptr, directory);
  ASSERT_EQ(6u + 3u * 14u, SizeofResource(module, group));
  EXPECT_EQ(3, directory[4] | directory[5] << 8);
  const int widths[] = {16, 32, 48};
  for (int i = 0; i < 3; ++i) {
    const unsigned char* entry = directory + 6 + 14 * i;
    SCOPED_TRACE("image " + std::to_string(i));
    EXPECT_EQ(widths[i], entry[0]);
    EXPECT_EQ(widths[i], entry[1]);
    const int id = entry[12] | entry[13] << 8;
    EXPECT_NE(nullptr, FindResourceW(module, MAKEINTRESOURCEW(id),
                                     MAKEINTRESOURCEW(3)));  // RT_ICON
  }
  FreeLibrary(module);
}
#endif

namespace {

// `archive` (no comment) with `prefix` before its first entry and its
// offsets counted from the start of the file, as zip -A leaves a
// self-extractor.
std::string WithPrefix(std::string archive, const std::string& prefix) {
  zip_test::Decoded decoded;
  std::string why;
  EXPECT_TRUE(zip_test::Decode(archive, &decoded, &why)) << why;
  const auto shift = static_cast<std::uint32_t>(prefix.size());
  zip_test::Put32(&archive, decoded.end.offset + 16,
                  decoded.end.directory_offset + shift);
  for (const zip_test::CentralRecord& central : decoded.central) {
    zip_test::Put32(&archive, central.offset + 42,
                    central.local_header_offset + shift);
  }
  return prefix + archive;
}

// zip's line for each entry of the archive `archive`, in the archive's
// order, each `verb` and the entry's name followed by its line's end in
// `endings` (by name).
std::string ProgressLines(const std::string& archive, const std::string& verb,
                          const std::map<std::string, std::string>& endings) {
  zip_test::Decoded decoded;
  std::string why;
  EXPECT_TRUE(zip_test::Decode(archive, &decoded, &why)) << why;
  std::string lines;
  for (const zip_test::CentralRecord& entry : decoded.central) {
    const auto ending = endings.find(entry.name);
    EXPECT_NE(endings.end(), ending) << entry.name;
    if (ending != endings.end()) {
      lines += verb + " " + entry.name + " " + ending->second + "\n";
    }
  }
  return lines;
}

}  // namespace

// zip's lines, byte for byte: "  adding:" for a new archive, in the order
// the entries go into it (as zip -r lists maps: the system's order, which
// the packer's tests compare with zip's); "updating:" for entries replaced
// in an existing one, in its order.
TEST_F(EndToEnd, WithoutZipPrintsZipsLinesForANewAndAnUpdatedArchive) {
  fs::create_directories(work() / "maps" / "sub");
  WriteFile(work() / "maps" / "empty.txt", "");
  WriteFile(work() / "maps" / "sub" / "x.txt", std::string(5000, 'x'));
  const std::map<std::string, std::string> endings = {
      {"maps/", "(stored 0%)"},
      {kScriptFile, "(deflated 68%)"},
      {"maps/empty.txt", "(stored 0%)"},
      {"maps/sub/", "(stored 0%)"},
      {"maps/sub/x.txt", "(deflated 100%)"},
  };
  const Outcome first = Run(kAnswers, ZipStandIn::kNotFound);
  EXPECT_EQ(0, first.status);
  const std::string made = ReadFile(work() / kArchiveName);
  EXPECT_EQ(Console(kBanner + kMenu + kPrompts +
                    ProgressLines(made, "  adding:", endings)),
            first.out);

  const Outcome second = Run(AnswersFor(1, 2, 8), ZipStandIn::kNotFound);
  EXPECT_EQ(0, second.status);
  EXPECT_EQ(Console(kBanner + kMenu + kPrompts +
                    ProgressLines(made, "updating:", endings)),
            second.out);
  EXPECT_EQ(ListingOf({"maps", kArchiveName}), Listing(work()));
  EXPECT_EQ("empty.txt sub", Listing(work() / "maps"));
  const std::string archive = ReadFile(work() / kArchiveName);
  EXPECT_EQ(std::string(5000, 'x'), EntryOf(archive, "maps/sub/x.txt"));
  EXPECT_EQ("", EntryOf(archive, "maps/empty.txt"));
  EXPECT_NE(std::string::npos,
            EntryOf(archive, kScriptFile)
                .find("\t\tlevel.player giveWeapon(\"colt\");\r\n"));
#ifdef _WIN32
  if (!HostToolsReachable()) {
    GTEST_SKIP() << "the zip readers' checks: no zip readers on Windows itself";
  }
#endif
  ExpectZipReadersAccept(work() / kArchiveName);
}

// Bytes before the first entry (a self-extractor's program) stay where they
// are, and the offsets go on counting them.
TEST_F(EndToEnd, WithoutZipAPrefixedArchiveKeepsItsPrefix) {
  const std::string prefix = "MZ a self-extractor's program\n";
  ASSERT_EQ(0, Run(AnswersFor(1, 2, 8), ZipStandIn::kNotFound).status);
  WriteFile(work() / kArchiveName,
            WithPrefix(ReadFile(work() / kArchiveName), prefix));
  const Outcome outcome = Run(kAnswers, ZipStandIn::kNotFound);
  EXPECT_EQ(0, outcome.status);
  EXPECT_EQ(Console(kBanner + kMenu + kPrompts +
                    "updating: maps/ (stored 0%)\n"
                    "updating: " +
                    kScriptFile + " (deflated 68%)\n"),
            outcome.out);
  EXPECT_EQ(Console(kMadeWithoutZip), outcome.err);
  EXPECT_EQ(kArchiveName, Listing(work()));
  const std::string archive = ReadFile(work() / kArchiveName);
  EXPECT_EQ(prefix, archive.substr(0, prefix.size()));
  // The offsets count the prefix: the first entry's local header lies
  // right after it.
  ASSERT_GT(archive.size(), 22u);
  const std::size_t directory =
      zip_test::Get32(archive, archive.size() - 22 + 16);
  EXPECT_EQ(prefix.size(), zip_test::Get32(archive, directory + 42));
  EXPECT_EQ("PK\3\4", archive.substr(prefix.size(), 4));
  EXPECT_EQ(ScriptForAnswers(), EntryOf(archive, kScriptFile));
#ifdef _WIN32
  if (!HostToolsReachable()) {
    GTEST_SKIP() << "the zip readers' checks: no zip readers on Windows itself";
  }
#endif
  ExpectZipReadersAccept(work() / kArchiveName);
}

// A file of 4 GiB or more would need zip64: it is refused from its size
// before anything is read, and the old archive and the script stay.
TEST_F(EndToEnd, WithoutZipAFileTooLargeIsRefusedAndNothingIsLost) {
  ASSERT_EQ(0, Run(kAnswers, ZipStandIn::kNotFound).status);
  const std::string before = ReadFile(work() / kArchiveName);
  fs::create_directory(work() / "maps");
  WriteFile(work() / "maps" / "huge.bin", "");
  // Sparse: no disk space is taken.
  fs::resize_file(work() / "maps" / "huge.bin", 4300000000ULL);
  const Outcome outcome = Run(kAnswers, ZipStandIn::kNotFound);
  EXPECT_EQ(1, outcome.status);
  EXPECT_EQ(Console(kBanner + kMenu + kPrompts), outcome.out);
  EXPECT_EQ(Console(kNotMade +
                    "zip was not found; cannot make the archive: entry "
                    "\"maps/huge.bin\" is 4 GiB or larger, and zip64 archives "
                    "are not made" +
                    kKept),
            outcome.err);
  EXPECT_EQ(before, ReadFile(work() / kArchiveName));
  EXPECT_EQ(ListingOf({"maps", kArchiveName}), Listing(work()));
  EXPECT_EQ("_loadout.gsc huge.bin", Listing(work() / "maps"));
  EXPECT_EQ(ScriptForAnswers(), ReadFile(work() / kScriptFile));
}

// zip writes zip64 records for a file of 4 GiB or more (here forced with
// -fz, so no such file is needed): it made the archive, over the old one,
// but the game cannot read it, and the script stays where it is.
TEST_F(EndToEnd, ZipThatMadeAZip64ArchiveIsReportedAsSuch) {
#ifndef _WIN32
  if (!fs::exists("/usr/bin/zip")) {
    GTEST_SKIP() << "no /usr/bin/zip";
  }
#endif
  const Outcome outcome = Run(kAnswers, ZipStandIn::kRealZip64);
  EXPECT_EQ(1, outcome.status);
  EXPECT_EQ(Console("tarvelin: zip made " + kArchiveName +
                    " as a zip64 archive (4 GiB or more), "
                    "which the game cannot read" +
                    kKept),
            outcome.err);
  EXPECT_EQ(ScriptForAnswers(), ReadFile(work() / kScriptFile));
  EXPECT_EQ(ListingOf({"maps", kArchiveName}), Listing(work()));
}

// A link named sc_loadout.pk3 stays a link to the same file, and that file
// is the one updated.
TEST_F(EndToEnd, WithoutZipASymlinkedArchiveStaysALink) {
#ifdef _WIN32
  GTEST_SKIP() << "symbolic links are a POSIX case";
#else
  ASSERT_EQ(0, Run(AnswersFor(1, 2, 8), ZipStandIn::kNotFound).status);
  fs::create_directory(work() / "store");
  fs::rename(work() / kArchiveName, work() / "store" / "game.pk3");
  fs::create_symlink("store/game.pk3", work() / kArchiveName);
  const Outcome outcome = Run(kAnswers, ZipStandIn::kNotFound);
  EXPECT_EQ(0, outcome.status);
  EXPECT_EQ(kBanner + kMenu + kPrompts +
                "updating: maps/ (stored 0%)\n"
                "updating: " +
                kScriptFile + " (deflated 68%)\n",
            outcome.out);
  EXPECT_EQ(kMadeWithoutZip, outcome.err);
  EXPECT_TRUE(fs::is_symlink(work() / kArchiveName));
  EXPECT_EQ(fs::path("store/game.pk3"),
            fs::read_symlink(work() / kArchiveName));
  EXPECT_EQ(ListingOf({kArchiveName, "store"}), Listing(work()));
  EXPECT_EQ("game.pk3", Listing(work() / "store"));
  EXPECT_EQ(ScriptForAnswers(),
            EntryOf(ReadFile(work() / "store" / "game.pk3"), kScriptFile));
  ExpectZipReadersAccept(work() / "store" / "game.pk3");
#endif
}

// A maps that holds files of the player's own stays, and that is no fault
// worth a note: only the script goes.
TEST_F(EndToEnd, WithoutZipAMapsHoldingOtherFilesStaysWithoutANote) {
  fs::create_directory(work() / "maps");
  WriteFile(work() / "maps" / "other.gsc", "// mine\n");
  const Outcome outcome = Run(kAnswers, ZipStandIn::kNotFound);
  EXPECT_EQ(0, outcome.status);
  EXPECT_EQ(Console(kMadeWithoutZip), outcome.err);
  EXPECT_EQ(ListingOf({"maps", kArchiveName}), Listing(work()));
  EXPECT_EQ("other.gsc", Listing(work() / "maps"));
  EXPECT_EQ("// mine\n",
            EntryOf(ReadFile(work() / kArchiveName), "maps/other.gsc"));
}

// A staged script that is a second name of a player's file (a hard link, as
// tools that deploy files by linking leave it) is replaced by a new file:
// the player's file keeps its bytes, the archive holds the script, with
// zip and without.
TEST_F(EndToEnd, AScriptWithOtherNamesIsReplacedNotWrittenThrough) {
  for (const ZipStandIn zip :
       {ZipStandIn::kNotFound, ZipStandIn::kPacksWithRealZip}) {
    SCOPED_TRACE(zip.does == ZipStandIn::Does::kNotFound ? "without zip"
                                                         : "with zip");
    fs::remove(work() / kArchiveName);
    fs::create_directory(work() / "maps");
    WriteFile(work() / "keep.txt", "the player's own bytes\n");
    fs::create_hard_link(work() / "keep.txt", work() / kScriptFile);
    const Outcome outcome = Run(kAnswers, zip);
    EXPECT_EQ(0, outcome.status) << outcome.err;
    EXPECT_EQ("the player's own bytes\n", ReadFile(work() / "keep.txt"));
    EXPECT_EQ(1u, fs::hard_link_count(work() / "keep.txt"));
    EXPECT_EQ(ListingOf({"keep.txt", kArchiveName}), Listing(work()));
    EXPECT_EQ(ScriptForAnswers(),
              EntryOf(ReadFile(work() / kArchiveName), kScriptFile));
  }
}

#ifdef _WIN32
// A file tarvelin.lock the player made (hidden and system, as some tools
// leave theirs) is no other run and no lock: the run carries on at once
// with one note, and the file stays as it was.
TEST_F(EndToEnd, APlayersFileCalledTarvelinLockStays) {
  WriteFile(work() / "tarvelin.lock", "mine\n");
  ASSERT_NE(0,
            SetFileAttributesW((work() / "tarvelin.lock").c_str(),
                               FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
  const Outcome outcome = Run(kAnswers, ZipStandIn::kNotFound);
  EXPECT_EQ(0, outcome.status);
  EXPECT_EQ(Console("tarvelin: this folder cannot be locked against another "
                    "tarvelin (tarvelin.lock is a file tarvelin did not "
                    "make); carrying on\n" +
                    kMadeWithoutZip),
            outcome.err);
  EXPECT_EQ(ListingOf({kArchiveName, "tarvelin.lock"}), Listing(work()));
  EXPECT_EQ("mine\n", ReadFile(work() / "tarvelin.lock"));
  const DWORD given = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
  EXPECT_EQ(given,
            GetFileAttributesW((work() / "tarvelin.lock").c_str()) & given);
}

// The new archive a replacement that failed half way kept, read-only under
// its own name, the old one gone (as PutInPlace leaves them, which Wine
// cannot be made to do, so planted here): the next run puts it back first,
// says so in one line and does its job, with zip and without, the old
// archive's other entries kept. Where it cannot be put back (another
// program holds it) or more than one is there, the run refuses, names
// them, and writes nothing.
TEST_F(EndToEnd, AnArchiveKeptHalfWayIsPutBackFirst) {
  const std::string other = "Kept as it was\n";
  const std::string kept =
      zip_test::HandArchive({{"other/", ""}, {"other/readme.txt", other}});
  const std::string name = "." + kArchiveName + ".tarvelin-0123456789ab";
  const auto plant = [&](const std::string& planted) {
    WriteFile(work() / planted, kept);
    ASSERT_NE(0, SetFileAttributesW((work() / planted).c_str(),
                                    FILE_ATTRIBUTE_READONLY));
  };
  const std::string put_back =
      "tarvelin: " + kArchiveName +
      " was missing; the archive an earlier run kept as " + name +
      " was put in its place\n";
  for (const ZipStandIn zip :
       {ZipStandIn::kPacksWithRealZip, ZipStandIn::kNotFound}) {
    const bool with_zip = zip.does != ZipStandIn::Does::kNotFound;
    SCOPED_TRACE(with_zip ? "zip" : "no zip");
    fs::remove_all(work());
    fs::create_directory(work());
    plant(name);
    const Outcome outcome = Run(kAnswers, zip);
    EXPECT_EQ(0, outcome.status) << outcome.err;
    EXPECT_EQ(Console(put_back + (with_zip ? "" : kMadeWithoutZip)),
              outcome.err);
    const std::string archive = ReadFile(work() / kArchiveName);
    EXPECT_EQ(other, EntryOf(archive, "other/readme.txt"));
    EXPECT_EQ(ScriptForAnswers(), EntryOf(archive, kScriptFile));
    EXPECT_EQ(kArchiveName, Listing(work()));
    EXPECT_EQ(0u, GetFileAttributesW((work() / kArchiveName).c_str()) &
                      FILE_ATTRIBUTE_READONLY);
  }

  // Held by another program: refused, named, nothing written.
  fs::remove_all(work());
  fs::create_directory(work());
  plant(name);
  {
    FileHolder holder(work() / name, "read");
    ASSERT_TRUE(holder.holding());
    const Outcome outcome = Run(kAnswers, ZipStandIn::kNotFound);
    EXPECT_EQ(1, outcome.status);
    const std::string refused =
        "tarvelin: " + kArchiveName +
        " is missing, and the archive an earlier run kept as " + name +
        " cannot be put in its place: ";
    EXPECT_EQ(0u, outcome.err.find(Console(refused))) << outcome.err;
    EXPECT_NE(std::string::npos,
              outcome.err.find(Console("; rename it to " + kArchiveName +
                                       ", then run tarvelin again\n")))
        << outcome.err;
    EXPECT_EQ(name, Listing(work()));
  }
  EXPECT_EQ(kept, ReadFile(work() / name));
  EXPECT_NE(0u, GetFileAttributesW((work() / name).c_str()) &
                    FILE_ATTRIBUTE_READONLY);

  // Two of them: which one to keep is the player's to say.
  const std::string second = "." + kArchiveName + ".tarvelin-ba9876543210";
  plant(second);
  const Outcome outcome = Run(kAnswers, ZipStandIn::kNotFound);
  EXPECT_EQ(1, outcome.status);
  EXPECT_EQ(
      0u,
      outcome.err.find(Console(
          "tarvelin: " + kArchiveName +
          " is missing, and earlier runs kept 2 new archives in its place (")))
      << outcome.err;
  EXPECT_NE(std::string::npos, outcome.err.find(name));
  EXPECT_NE(std::string::npos, outcome.err.find(second));
  EXPECT_EQ(name + " " + second, Listing(work()));
  for (const std::string& planted : {name, second}) {
    SetFileAttributesW((work() / planted).c_str(), FILE_ATTRIBUTE_NORMAL);
  }
}
#endif

// A directory called tarvelin.lock is no other run: on POSIX the lock is the
// folder itself and the name means nothing; on Windows the run carries on at
// once with a note, as where no lock can be had. It stays as it was.
TEST_F(EndToEnd, ADirectoryCalledTarvelinLockIsNoOtherRun) {
  fs::create_directory(work() / "tarvelin.lock");
  WriteFile(work() / "tarvelin.lock" / "mine.txt", "mine\n");
  const auto started = std::chrono::steady_clock::now();
  const Outcome outcome = Run(kAnswers, ZipStandIn::kNotFound);
  EXPECT_LT(std::chrono::steady_clock::now() - started,
            std::chrono::seconds(30));
  EXPECT_EQ(0, outcome.status);
#ifdef _WIN32
  const std::string note =
      "tarvelin: this folder cannot be locked against another tarvelin "
      "(tarvelin.lock is a directory); carrying on\n";
#else
  const std::string note;
#endif
  EXPECT_EQ(Console(note + kMadeWithoutZip), outcome.err);
  EXPECT_EQ(ListingOf({kArchiveName, "tarvelin.lock"}), Listing(work()));
  EXPECT_EQ("mine\n", ReadFile(work() / "tarvelin.lock" / "mine.txt"));
}

namespace {

// Bytes as hex digits, for names and fields that are no text.
std::string Hex(const std::string& bytes) {
  std::ostringstream hex;
  for (const char c : bytes) {
    hex << std::hex << std::setw(2) << std::setfill('0')
        << static_cast<int>(static_cast<unsigned char>(c));
  }
  return hex.str();
}

// A tree of files in maps beside the script, named as the case says.
struct NamesCase {
  const char* what;
  // cppcheck-suppress unusedStructMember ; read through GetParam()
  std::vector<std::string> files;  // UTF-8, below maps/; '/' makes folders
};

void PrintTo(const NamesCase& row, std::ostream* out) { *out << row.what; }

std::string PrintNamesCase(const ::testing::TestParamInfo<NamesCase>& info) {
  std::string name;
  for (const char c : std::string(info.param.what)) {
    name += std::isalnum(static_cast<unsigned char>(c)) != 0 ? c : '_';
  }
  return name;
}

// The turns of one folder: 'p' the program without zip, 'z' with the real
// zip.
class ZipTurns : public EndToEnd,
                 public ::testing::WithParamInterface<NamesCase> {
 protected:
  void LayTree(const fs::path& where) const {
    for (const std::string& file : GetParam().files) {
      const fs::path path = where / "maps" / fs::u8path(file);
      fs::create_directories(path.parent_path());
      WriteFile(path, file + "\n");
    }
  }
};

// One entry as the turns compare it: every field of both headers but the
// times' values, and the extra fields without the NT security descriptor
// (zip.exe stores the file's, the program none).
std::string EntryFields(const zip_test::Decoded& d, std::size_t i) {
  const zip_test::CentralRecord& c = d.central[i];
  const zip_test::LocalRecord& l = d.local[i];
  const auto extra = [](const std::string& field) {
    std::string kept;
    std::size_t at = 0;
    while (at + 4 <= field.size()) {
      const std::uint16_t id = zip_test::Get16(field, at);
      const std::size_t size = zip_test::Get16(field, at + 2);
      std::string block = field.substr(at, 4 + size);
      if (id == 0x5455) {
        // The flags stay; the times are the files' own.
        for (std::size_t t = 5; t < block.size(); ++t) {
          block[t] = 'T';
        }
      }
      if (id != 0x4453) {
        kept += block;
      }
      at += 4 + size;
    }
    return kept + field.substr(std::min(at, field.size()));
  };
  std::ostringstream fields;
  fields << std::hex << c.version_made_by << ' ' << c.version_needed << ' '
         << c.flags << ' ' << c.method << ' ' << c.crc << ' '
         << c.compressed_size << ' ' << c.uncompressed_size << ' '
         << c.internal_attributes << ' ' << c.external_attributes << ' '
         << Hex(extra(c.extra)) << " | " << l.version_needed << ' ' << l.flags
         << ' ' << l.method << ' ' << l.crc << ' ' << l.compressed_size << ' '
         << l.uncompressed_size << ' ' << Hex(l.name) << ' '
         << Hex(extra(l.extra));
  return fields.str();
}

// Each entry by its stored name, and how often each name stands in the
// archive as readers take it: the Unicode Path field's name where it has
// one, else the stored name.
void DescribeArchive(const std::string& zip,
                     std::map<std::string, std::string>* by_name,
                     std::map<std::string, int>* shown) {
  zip_test::Decoded d;
  std::string why;
  ASSERT_TRUE(zip_test::Decode(zip, &d, &why)) << why;
  for (std::size_t i = 0; i < d.central.size(); ++i) {
    const zip_test::CentralRecord& c = d.central[i];
    (*by_name)[c.name] = EntryFields(d, i);
    std::string name = c.name;
    std::size_t at = 0;
    while (at + 4 <= c.extra.size()) {
      const std::uint16_t id = zip_test::Get16(c.extra, at);
      const std::size_t size = zip_test::Get16(c.extra, at + 2);
      if (id == 0x7075 && size >= 5 &&
          zip_test::Get32(c.extra, at + 5) == zip_test::Crc32(c.name)) {
        name = c.extra.substr(at + 9, size - 5);
      }
      at += 4 + size;
    }
    ++(*shown)[name];
  }
}

}  // namespace

// Whoever packs a folder, the program without zip or the real zip, in any
// order: the archive is the one the real zip makes of the tree, field for
// field (the times' values and zip.exe's security descriptor aside), and no
// name is listed twice after any turn.
TEST_P(ZipTurns, EveryTurnMakesWhatZipMakesAndListsNoNameTwice) {
  // The real zip's archive of the tree, made once in a folder of its own.
  std::map<std::string, int> reference_shown;
  LayTree(work());
  const Outcome zipped = Run(kAnswers, ZipStandIn::kRealZip);
  ASSERT_EQ(0, zipped.status);
  // zip's lines but for the size of each security descriptor, which the
  // program does not store.
  std::string zip_lines = zipped.out;
  for (std::size_t at = zip_lines.find(" bytes security)");
       at != std::string::npos; at = zip_lines.find(" bytes security)")) {
    const std::size_t open = zip_lines.rfind(" (", at);
    zip_lines.erase(open, at + std::strlen(" bytes security)") - open);
  }
  // As zip makes the archive, and as it updates it with the same tree:
  // zip.exe gives every entry it replaces a Unicode Path field, ASCII
  // names too.
  std::map<std::string, std::string> made_by_zip;
  DescribeArchive(ReadFile(work() / kArchiveName), &made_by_zip,
                  &reference_shown);
  ASSERT_EQ(0, Run(kAnswers, ZipStandIn::kRealZip).status);
  std::map<std::string, std::string> updated_by_zip;
  std::map<std::string, int> ignored;
  DescribeArchive(ReadFile(work() / kArchiveName), &updated_by_zip, &ignored);
  // maps/, the script, each file and each folder: none made one of two.
  std::set<std::string> entries = {"maps/", kScriptFile};
  for (const std::string& file : GetParam().files) {
    entries.insert("maps/" + file);
    for (std::size_t slash = file.find('/'); slash != std::string::npos;
         slash = file.find('/', slash + 1)) {
      entries.insert("maps/" + file.substr(0, slash + 1));
    }
  }
  ASSERT_EQ(entries.size(), reference_shown.size());
  for (const char* turns : {"pzp", "zpz", "pp"}) {
    SCOPED_TRACE(turns);
    fs::remove_all(work());
    fs::create_directory(work());
    LayTree(work());
    for (const char* turn = turns; *turn != '\0'; ++turn) {
      SCOPED_TRACE(*turn == 'p' ? "without zip" : "with zip");
      const Outcome outcome =
          Run(kAnswers,
              *turn == 'p' ? ZipStandIn::kNotFound : ZipStandIn::kRealZip);
      ASSERT_EQ(0, outcome.status) << outcome.err;
      if (turn == turns && *turn == 'p') {
        // Into no archive yet: the lines zip printed.
        EXPECT_EQ(zip_lines, outcome.out);
      }
      std::map<std::string, std::string> made;
      std::map<std::string, int> shown;
      DescribeArchive(ReadFile(work() / kArchiveName), &made, &shown);
      // cppcheck-suppress knownEmptyContainer ; filled just above
      for (const auto& [name, times] : shown) {
        EXPECT_EQ(1, times) << name << " is listed " << times << " times";
      }
      EXPECT_EQ(reference_shown.size(), shown.size());
      for (const auto& [name, fields] :
           turn == turns ? made_by_zip : updated_by_zip) {
        SCOPED_TRACE(Hex(name));
        ASSERT_EQ(1u, made.count(name)) << "missing";
        EXPECT_EQ(fields, made[name]);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    EndToEnd, ZipTurns,
    ::testing::Values(
        NamesCase{"ASCII", {"a.txt", "sub/b.txt"}},
        NamesCase{"Latin-1", {"caf\xC3\xA9.cfg", "\xC3\xBC\x62\x65r.txt"}},
        // Ω has no form in code page 1252: zip.exe stores its best fit, O.
        NamesCase{"a best fit only", {"\xCE\xA9mega.txt"}},
        // Neither has any form there: zip.exe stores #U65e5#U672c, and the
        // emoji as its two UTF-16 halves.
        NamesCase{"no OEM form",
                  {"\xE6\x97\xA5\xE6\x9C\xAC.txt", "\xF0\x9F\x98\x80.txt"}},
        NamesCase{"folders among them",
                  {"d\xC3\xA9/in.txt",
                   "\xE6\x97\xA5"
                   "d/in.txt",
                   "plain/\xCE\xA9.txt"}}),
    PrintNamesCase);
