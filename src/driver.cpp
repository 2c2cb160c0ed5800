// The driver: the arguments, the usage text and the order of one run.
#include "driver.h"

#include <chrono>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "archive_file.h"
#include "console_window.h"
#include "dialogue.h"
#include "files.h"
#include "folder_lock.h"
#include "loadout.h"
#include "loadout_script.h"
#include "packaging.h"

namespace {

// Says `line` on `err` as the program's own, at once: "tarvelin: LINE".
void Say(std::ostream& err, const std::string& line) {
  err << "tarvelin: " << line << '\n';
  err.flush();
}

// --help, -h, and the platform's own ways to ask for help where it has any.
bool IsHelpSwitch(const std::string& argument) {
  return argument == "--help" || argument == "-h" ||
         IsPlatformHelpSwitch(argument);
}

// The options, what they do, and the exit statuses, for --help.
std::string Usage() {
  return std::string(
             "Usage: tarvelin [--help | --version]\n"
             "\n"
             "Tarvelin prepares a weapon loadout for the game's \"burnville\" "
             "levels.\n"
             "It shows a menu of nine weapons and asks for a primary weapon, "
             "a secondary\n"
             "weapon and a pistol. The three answers are read from standard "
             "input, so\n"
             "they can be typed or piped in:\n"
             "\n") +
         kPipedAnswersExample +
         "\n"
         "It writes the script " +
         kScriptPath + ", packs the " + kStagingDirectory +
         " directory into\n" + kArchivePath +
         " in the current directory, then deletes the script, and " +
         kStagingDirectory +
         "\n"
         "too if nothing else is in it. It runs zip for that where one is "
         "installed;\n"
         "without zip it makes the archive itself. An existing " +
         kArchivePath +
         " is\n"
         "updated, its other entries kept. 0 at a prompt ends without "
         "writing anything.\n"
         "\n"
         "Options:\n"
         "  -h, --help     show this text and exit\n" +
         kPlatformHelpOptions +
         "      --version  show the version and exit\n"
         "\n"
         "Exit status:\n"
         "  0  the archive was made, the dialogue ended before all three "
         "choices, or\n"
         "     --help or --version answered\n"
         "  1  " +
         kStagingDirectory +
         ", the script or the archive could not be made (a script that "
         "was\n"
         "     written is kept in " +
         kScriptPath +
         "), another tarvelin kept working in\n"
         "     this folder for " +
         std::to_string(
             std::chrono::duration_cast<std::chrono::seconds>(kFolderLockWait)
                 .count()) +
         " seconds, or standard input or output failed\n"
         "  2  a wrong argument; nothing was read or written\n"
         "  A run ended by Ctrl-C or a signal removes its temporary archive "
         "and ends as\n"
         "  that signal ends a program.\n";
}

// Answers --help and --version and refuses anything else, before any input
// is read. Returns true and the exit status in `status` when the run ends
// here.
bool HandleArguments(const std::vector<std::string>& arguments,
                     std::ostream& out, std::ostream& err, int* status) {
  if (arguments.empty()) {
    return false;
  }
  bool help = false;
  for (const std::string& argument : arguments) {
    if (IsHelpSwitch(argument)) {
      help = true;
    } else if (argument != "--version") {
      const bool option = argument.size() > 1 && argument[0] == '-';
      const bool platform_switch = IsPlatformSwitch(argument);
      Say(err, std::string(option            ? "unknown option"
                           : platform_switch ? "unknown switch"
                                             : "unexpected argument") +
                   " '" + argument + "'" +
                   (option || platform_switch
                        ? ""
                        : " (the answers are read from standard input)") +
                   "; see 'tarvelin --help'");
      *status = kExitUsage;
      return true;
    }
  }
  out << (help ? Usage() : std::string("tarvelin ") + TARVELIN_VERSION + "\n");
  out.flush();
  *status = kExitSuccess;
  return true;
}

}  // namespace

int RunTarvelin(const std::vector<std::string>& arguments, std::istream& in,
                std::ostream& out, std::ostream& err, const CommandRunner& run,
                bool* job_ran, std::chrono::milliseconds lock_wait) {
  int status = kExitSuccess;
  if (HandleArguments(arguments, out, err, &status)) {
    return status;
  }
  ShowBanner(out);
  const Choices choices = GetWeapons(in, out);
  out.flush();
  if (!choices.Complete()) {
    return kExitSuccess;
  }
  const LoadoutBlock block = BuildLoadoutBlock(choices);
  if (job_ran != nullptr) {
    *job_ran = true;
  }

  // One run at a time in this folder, from before maps is made to the end
  // of the clean-up.
  std::string why;
  FolderLock lock;
  const FolderLock::Outcome locked = lock.Take(
      lock_wait,
      [&err] {
        Say(err, "another tarvelin is working in this folder; waiting");
      },
      &why);
  if (locked == FolderLock::Outcome::kTimedOut) {
    Say(err, "another tarvelin kept working in this folder for " +
                 std::to_string(
                     std::chrono::duration_cast<std::chrono::seconds>(lock_wait)
                         .count()) +
                 " seconds; gave up, nothing was written");
    return kExitFailure;
  }
  // A new archive an earlier run kept in place of the old one, which it
  // could not put there, is put back first (it never replaces a file), or
  // the run goes no further.
  std::string restored;
  if (!RestoreKeptArchive(kArchivePath, &restored, &why)) {
    Say(err, why);
    return kExitFailure;
  }
  if (!restored.empty()) {
    Say(err, restored);
  }
  // Where no lock can be had the run carries on, and says so once it has
  // written the script: a folder where maps or the script cannot be written
  // (which may be why there is no lock) gets the one line of that failure.
  std::string no_lock;
  if (locked == FolderLock::Outcome::kNoLocks) {
    no_lock = "this folder cannot be locked against another tarvelin (" + why +
              "); carrying on";
  } else {
    // What a killed run left: no running tarvelin is writing it now. A copy
    // into the archive it cut off is finished first, or nothing is done.
    std::string finished;
    if (!RemoveStaleTemporaryArchives(kArchivePath, &finished, &why)) {
      Say(err, why);
      return kExitFailure;
    }
    if (!finished.empty()) {
      Say(err, finished);
    }
    // A script's new file a killed run left is never packed: it goes
    // before maps is listed.
    RemoveOwnLeftovers(kScriptPath);
  }

  if (!PrepareStagingDirectory(&why)) {
    Say(err, why);
    return kExitFailure;
  }
  ScriptWritten script;
  if (!WriteLoadoutScript(block, &script, &why)) {
    Say(err, why);
    return kExitFailure;
  }
  if (!no_lock.empty()) {
    Say(err, no_lock);
  }
  std::vector<std::string> notes;
  // zip's own temporary file is known for zip's only where no other run
  // of ours works in the folder.
  const CommandRunner zip_runner =
      no_lock.empty() ? RemovingZipLeftovers(run) : run;
  if (!PackageLoadout(script, zip_runner, out, &notes, &why)) {
    Say(err, why + "; the script is kept in " + kScriptPath);
    return kExitFailure;
  }
  for (const std::string& note : notes) {
    Say(err, note);
  }
  return kExitSuccess;
}
