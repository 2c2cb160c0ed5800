#pragma once

// The pure Windows decisions: what the program makes of the answers the
// system gives, with those answers taken as parameters, so that every rule
// is compiled and tested on every platform. The Windows constants they use
// are named here once.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// --- Names and programs ---

// MAX_PATH: the longest name, its end included, that the Windows API takes
// without the long-form prefix.
inline constexpr std::uint32_t kMaxPath = 260;

// The prefix of a long-form name (\\?\), which no MAX_PATH limits.
inline constexpr std::wstring_view kLongFormPrefix = L"\\\\?\\";

// The extensions cmd.exe tries when PATHEXT is not set.
inline constexpr wchar_t kDefaultPathExt[] = L".COM;.EXE;.BAT;.CMD";

// The form of `path` that the Windows API takes whole, whatever its length
// and whatever its names end in: absolute against `current` (the current
// directory, itself absolute), '\\'-separated, "." and ".." segments
// resolved, empty ones dropped, prefixed with \\?\ (a UNC path
// \\server\share\x as \\?\UNC\server\share\x). Without the prefix Windows
// refuses paths past MAX_PATH (260) and drops a dot or space that ends a
// name. A path that already begins with \\?\, \??\ or \\.\ (or //?/, //./)
// is taken as it is. The program applies it through SystemPath, on Windows
// only.
std::wstring WindowsLongForm(std::wstring_view path, std::wstring_view current);

// The form of `path` as it is written without the prefix, where `path` is the
// long form of a drive's or a UNC path (\\?\C:\x as C:\x,
// \\?\UNC\server\share\x as \\server\share\x, the same with \??\): a
// form whose WindowsLongForm is `path` again, with \\?\. Any other path
// (\\?\Volume{...}, a relative one, one already without the prefix) as it
// is. For names the system gives back (GetFinalPathNameByHandleW), so that
// reasons name files as a person writes them.
std::wstring WindowsPlainForm(std::wstring_view path);

// The name a call such as GetFinalPathNameByHandleW gives back, into `name`:
// `call(buffer, size)` writes it into `buffer`, `size` units with its end,
// and returns its length; where `size` is too small, the size it needs, end
// included; 0 where it fails. The buffer starts at kMaxPath units and grows
// to what the call asks for. False where the call fails, or where the name
// still does not fit after a few tries (it keeps growing), leaving `name`
// empty and the reason to the caller.
bool ReadGrowingName(
    const std::function<std::uint32_t(wchar_t*, std::uint32_t)>& call,
    std::wstring* name);

// An environment variable's value, or nullopt where it is not set at all (a
// variable set to "" is set).
using EnvironmentLookup =
    std::function<std::optional<std::wstring>(const std::wstring& name)>;

// Where cmd.exe finds `program` for a command line: in the current directory
// ("."), unless the variable NoDefaultCurrentDirectoryInExePath is set
// (whatever its value, as NeedCurrentDirectoryForExePathW reads it); then
// in each directory of PATH (split at ';' outside double quotes, the quotes
// dropped, empty entries skipped), trying the extensions of PATHEXT
// (';'-separated; kDefaultPathExt where it is unset or empty) in order.
// `environment` gives the variables, `is_file` tells whether a path names a
// file (a directory called zip.exe is not a program). Returns the path
// found, or an empty string.
std::wstring FindProgramAsCmdDoes(
    const std::wstring& program, const EnvironmentLookup& environment,
    const std::function<bool(const std::wstring&)>& is_file);

// What CreateProcessW is given to start a program found on Windows.
struct StartLine {
  std::wstring application;   // lpApplicationName
  std::wstring command_line;  // lpCommandLine
};

// How `found` (the full path of what FindProgramAsCmdDoes found) is started
// for `command_line` (its first word the name that was looked for): an .exe
// or a .com directly, with `command_line` exactly as it is; anything else
// (zip.bat, zip.cmd) by `interpreter` (%ComSpec%) with /d, so no AutoRun
// command of the registry runs first (one that changes directory would move
// zip elsewhere), and /s /c before the found path in quotes and the rest of
// `command_line`, the whole wrapped in one more pair of quotes for /s to
// take off.
StartLine WindowsStartLine(const std::wstring& found,
                           const std::wstring& command_line,
                           const std::wstring& interpreter);

// --- Listing and the archive ---

// File attributes, as GetFileAttributesW and FindFirstFileExW give them
// (FILE_ATTRIBUTE_*).
inline constexpr std::uint32_t kFileAttributeReadOnly = 0x1;
inline constexpr std::uint32_t kFileAttributeHidden = 0x2;
inline constexpr std::uint32_t kFileAttributeSystem = 0x4;
inline constexpr std::uint32_t kFileAttributeDirectory = 0x10;
inline constexpr std::uint32_t kFileAttributeArchive = 0x20;
inline constexpr std::uint32_t kFileAttributeDevice = 0x40;
inline constexpr std::uint32_t kFileAttributeReparsePoint = 0x400;
// What GetFileAttributesW answers where it fails (INVALID_FILE_ATTRIBUTES).
inline constexpr std::uint32_t kInvalidFileAttributes = 0xFFFFFFFF;

// The reparse tags of a symbolic link (IO_REPARSE_TAG_SYMLINK) and of a
// junction (IO_REPARSE_TAG_MOUNT_POINT).
inline constexpr std::uint32_t kReparseTagSymlink = 0xA000000C;
inline constexpr std::uint32_t kReparseTagMountPoint = 0xA0000003;
// A symbolic link's flag: its name is relative to the link's directory
// (SYMLINK_FLAG_RELATIVE).
inline constexpr std::uint32_t kSymlinkFlagRelative = 1;

// The system's errors (GetLastError) these rules tell apart:
// ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, and ERROR_CANT_RESOLVE_FILENAME,
// what Windows says of a loop of links.
inline constexpr std::uint32_t kErrorFileNotFound = 2;
inline constexpr std::uint32_t kErrorPathNotFound = 3;
inline constexpr std::uint32_t kErrorCantResolveFilename = 1921;

// Whether zip on Windows, not given -S, leaves out of `maps` a file or
// directory whose attributes (as GetFileAttributesW gives them) are
// `attributes`: a hidden or a system one, and a directory left out with all
// it holds. `maps` itself, named on zip's command line, is always taken.
bool ZipLeavesOut(std::uint32_t attributes);

// How the packer takes what it lists in `maps` on Windows.
enum class ListedAs {
  kFile,        // stored with the bytes it holds (or its link leads to)
  kDirectory,   // stored and listed in turn
  kPassedOver,  // not stored
};

// How zip on Windows takes an entry of `maps` from what the listing
// (FindFirstFileExW) says of the name itself, `attributes` and
// `reparse_tag` (0 where it is no reparse point), and, for a link, the
// attributes of what it leads to, `target_attributes`
// (kInvalidFileAttributes where it leads nowhere). A symbolic link or a
// junction is taken as what it leads to: a file's bytes, a directory
// followed (a loop is caught by the files' identities), nothing when it
// leads nowhere. Other reparse points (files in the cloud, deduplicated
// ones) are read through, as what their own attributes say. A device is
// passed over.
ListedAs TakeListedAs(std::uint32_t attributes, std::uint32_t reparse_tag,
                      std::uint32_t target_attributes);

// What Windows answered when the packer looked at one name on its way to
// the archive: sc_loadout.pk3 first, then, where that is a link to nothing
// yet, the name the link holds.
struct ArchiveLook {
  // GetFileAttributesW on the name: its own attributes, or the error
  // (GetLastError) where it failed.
  std::uint32_t attributes = 0;
  std::uint32_t error = 0;
  // For a reparse point only, the file it leads to, opened by the name:
  // its attributes (GetFileInformationByHandle) and its final name
  // (GetFinalPathNameByHandleW: \\?\C:\... or \\?\UNC\server\share\...), or
  // the error of the first of those calls that failed.
  std::uint32_t target_error = 0;
  std::uint32_t target_attributes = 0;
  std::wstring final_name;
  // Only where that open found nothing: the reparse point's own data
  // (FSCTL_GET_REPARSE_POINT, as the system gives it), or the error of
  // reading it.
  std::uint32_t reparse_error = 0;
  std::string reparse_data;
};

// Where the archive's bytes are, as an ArchiveLook at `name` shows them.
struct ArchivePlace {
  enum class Kind {
    kNone,       // nothing there: a new archive is made at `name`
    kFile,       // the archive is the file at `name`
    kDirectory,  // `name` is a directory, no archive
    kLink,       // a link to nothing yet: what is at `name` decides
    kFailed,     // cannot be looked at, for the system's reason `error`
  };
  Kind kind = Kind::kFailed;
  std::wstring name;
  std::uint32_t error = 0;
};

// Where the archive is on Windows, found from `name` (sc_loadout.pk3) by
// what `look` answers of each name (see ArchiveLook), as on Linux: no file
// or no path to it, none yet; a file or a directory, that one; a link (or
// another reparse point), the file it leads to, by the final name the
// system gives (as it is written without \\?\, where that form leads to
// the same name): that file is updated and the link stays; a symbolic link
// or a junction that leads to nothing, what is at the name it holds
// (relative to the link's directory unless absolute), where a new archive is
// made; any other answer, an error, so that no new archive takes the place
// of one that could not be looked at. The reparse data is read as
// untrusted: where it holds no name, the open's own error. Links to nothing
// are followed 40 deep at most; past that, the error a loop of links gives
// (kErrorCantResolveFilename). Never kLink.
ArchivePlace FindArchive(
    std::wstring_view name,
    const std::function<ArchiveLook(const std::wstring&)>& look);

// --- The folder lock ---

// The system's errors (GetLastError) an open of tarvelin.lock is told apart
// by: ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION, and ERROR_FILE_EXISTS
// and ERROR_ALREADY_EXISTS, what creating a file that is there answers.
inline constexpr std::uint32_t kErrorAccessDenied = 5;
inline constexpr std::uint32_t kErrorSharingViolation = 32;
inline constexpr std::uint32_t kErrorFileExists = 80;
inline constexpr std::uint32_t kErrorAlreadyExists = 183;

// What a run writes into the tarvelin.lock it makes, to tell it from a file
// of that name it did not make.
inline constexpr std::string_view kLockFileMark = "tarvelin folder lock\r\n";

// What the system answered when a run tried to make tarvelin.lock, and then
// looked at the file of that name that was there.
struct LockLook {
  // CreateFileW's error, creating the file new (CREATE_NEW): a run holds
  // its own open, sharing its reading alone, and the system deletes it
  // when that closes.
  std::uint32_t create_error = 0;
  // GetFileAttributesW on the name: its attributes, or kInvalidFileAttributes
  // and the error.
  std::uint32_t attributes = 0;
  std::uint32_t attributes_error = 0;
  // Where it was there: the error of opening it to read it (every sharing
  // allowed), or 0 and the first bytes it holds (as many as the mark).
  std::uint32_t read_error = 0;
  std::string content;
  // The error of opening it with DELETE access, every sharing allowed: a
  // sharing violation where a run (or another program) holds it without
  // sharing its deletion.
  std::uint32_t delete_error = 0;
};

// What the file tarvelin.lock that is there is to a run that wants the lock.
enum class LockRefusal {
  kHeld,           // another run holds it, or has just let it go: try again
  kBeingMade,      // held and empty (another run that has just made it and
                   // is about to write the mark, or another program's empty
                   // file), or refused (a run's going away, or a file not
                   // ours to read): looked at again, for a while
  kOwnLeftover,    // a lock of ours nobody holds (the system did not delete
                   // it, as after a power cut): removed, and tried again
  kDirectory,      // a directory of that name: no lock to be had here
  kReadOnly,       // a read-only file of that name: no lock to be had here
  kNotOurs,        // a file of that name no run made: no lock to be had
                   // here, and the file is left as it is
  kHeldByAnother,  // a file of that name another program (not a run) holds
                   // without sharing its reading: no lock to be had here
  kOther,          // the system's reason `create_error`: no lock to be had
};

// Tells from what `look` answered whether another run holds tarvelin.lock.
// A run's lock holds the mark (or nothing yet, while it is being made:
// kBeingMade) and is held without sharing its deletion; one that has just been
// closed is going away, where both the open and the look are refused
// (ERROR_ACCESS_DENIED). Anything else is no run's lock, and never a file
// to remove: a directory, a read-only file, a file holding anything but the
// mark, one another program holds without sharing its reading, and access
// denied to a name that is not there (a folder we may not write in).
LockRefusal ReadLockRefusal(const LockLook& look);

// --- The command line and the exit status ---

// Whether `argument` is one of the ways a Windows user asks a console
// program for help: "/?" and "-?", and "/h" and "/help" in any case (the
// system's own switches take any case).
bool IsWindowsHelpSwitch(std::string_view argument);

// Whether `argument` is written as a Windows switch: "/" and at least one
// character more ("/V", "/version"). Such an argument is never an answer.
bool IsWindowsSwitch(std::string_view argument);

// Statuses (NTSTATUS) Windows ends a process with: a crash, a missing
// library, Ctrl+C; those a person may meet when zip ends are named by
// WindowsExitStatusText.
inline constexpr std::uint32_t kStatusBreakpoint = 0x80000003;
inline constexpr std::uint32_t kStatusAccessViolation = 0xC0000005;
inline constexpr std::uint32_t kStatusInPageError = 0xC0000006;
inline constexpr std::uint32_t kStatusIllegalInstruction = 0xC000001D;
inline constexpr std::uint32_t kStatusNoMemory = 0xC0000017;
inline constexpr std::uint32_t kStatusInvalidImageFormat = 0xC000007B;
inline constexpr std::uint32_t kStatusIntegerDivideByZero = 0xC0000094;
inline constexpr std::uint32_t kStatusStackOverflow = 0xC00000FD;
inline constexpr std::uint32_t kStatusDllNotFound = 0xC0000135;
inline constexpr std::uint32_t kStatusEntryPointNotFound = 0xC0000139;
inline constexpr std::uint32_t kStatusControlCExit = 0xC000013A;
inline constexpr std::uint32_t kStatusDllInitFailed = 0xC0000142;
inline constexpr std::uint32_t kStatusHeapCorruption = 0xC0000374;
inline constexpr std::uint32_t kStatusStackBufferOverrun = 0xC0000409;

// A program's exit status (GetExitCodeProcess) as a reader wants it: up to
// 0x7FFFFFFF, the number a program chose, in decimal; above, a status of
// the system's, as Windows writes one: "0x" and eight upper-case hex
// digits, followed by its name where it is one of the statuses above, e.g.
// "0xC0000005 (access violation)".
std::string WindowsExitStatusText(std::uint32_t status);

// --- The archive held open, and put in its place ---

// ERROR_LOCK_VIOLATION, and the two answers of ReplaceFileW after which the
// old file may no longer be under its name while the new one is still
// under its own: ERROR_UNABLE_TO_MOVE_REPLACEMENT and
// ERROR_UNABLE_TO_MOVE_REPLACEMENT_2.
inline constexpr std::uint32_t kErrorLockViolation = 33;
inline constexpr std::uint32_t kErrorUnableToMoveReplacement = 1176;
inline constexpr std::uint32_t kErrorUnableToMoveReplacement2 = 1177;

// Whether CreateFileW's error `open_error`, met opening the archive the way
// replacing it needs (DELETE access, every sharing allowed), means that
// another program has it open and does not share that: a sharing or lock
// violation, whatever share mode it chose. Access denied is not: a
// read-only file, or one the player may not delete, says so in its own
// words.
bool HeldOpenByAnother(std::uint32_t open_error);

// Whether the system's error `error`, met putting a file in the place of
// another or opening one of the two the way that needs, may be another
// program's short hold on either (a virus scanner's look at a new file, the
// game's at the old): a sharing or lock violation, or access denied (also
// what a file another program is deleting answers). Worth a wait and
// another try; only HeldOpenByAnother is said to be one.
bool MayBeAShortHold(std::uint32_t error);

// How long PutInPlace, and the look at the archive before a run packs it
// (ArchiveHeldOpen), wait out another program's hold: tried kPlacementTries
// times in all, kPlacementWaitMilliseconds apart, about two seconds.
inline constexpr unsigned kPlacementTries = 11;
inline constexpr unsigned kPlacementWaitMilliseconds = 200;

// What the system answered to one try at putting the new archive in the old
// one's place, which failed.
struct PlacementAnswers {
  // ReplaceFileW's error, 0 where it was not called; MoveFileExW's error.
  std::uint32_t replace_error = 0;
  std::uint32_t move_error = 0;
  // Whether the old archive was there before the first try, and whether its
  // name still leads to a file now.
  bool old_existed = false;
  bool old_there = false;
  // Whether another program holds the old archive, or the new one, open
  // without sharing what replacing needs (HeldOpenByAnother).
  bool old_held = false;
  bool new_held = false;
};

// What PutInPlace does after a try failed.
enum class FailedPlacement {
  kOldKept,       // the old archive is there as it was: the new one is
                  // discarded and MoveFileExW's reason said
  kHeldOpen,      // the same, and another program holds the old one open:
                  // that is said, with what to do
  kNewHeldOpen,   // the same, and another program holds the new one open:
                  // that is said
  kReplaceAgain,  // the old archive is there, and the failure may be a short
                  // hold: the whole replacement again after a wait
  kMoveAgain,     // the old archive is gone (a replacement that failed half
                  // way, or a rename that removed it): MoveFileExW again
                  // after a wait
  kNewKept,       // the old archive is gone and the tries are over: the new
                  // one is kept under its own name, which the reason gives
};

// Decides from the system's answers `answers` what PutInPlace does once the
// `tries`th try failed. The new archive is never discarded where the old one
// is gone, whatever the answers: after ERROR_UNABLE_TO_MOVE_REPLACEMENT(_2)
// the old one's name may lead to nothing, and then it is the only copy of
// the old one's other entries. A hold (MayBeAShortHold, or either archive
// held) is waited out for kPlacementTries tries before the run gives up.
FailedPlacement DecideFailedPlacement(const PlacementAnswers& answers,
                                      unsigned tries);

// --- The console's events while zip runs ---

// The console's events (CTRL_C_EVENT, CTRL_BREAK_EVENT, CTRL_CLOSE_EVENT)
// a run ends on; the others (logoff, shutdown) are left to the system.
inline constexpr std::uint32_t kCtrlCEvent = 0;
inline constexpr std::uint32_t kCtrlBreakEvent = 1;
inline constexpr std::uint32_t kCtrlCloseEvent = 2;

// How long the handler of a close event waits for the program: the system
// ends the process when the handler returns, or about 5 s after the event.
inline constexpr std::uint32_t kCloseWaitMilliseconds = 4000;

// What the run does on a console event.
enum class ConsoleEventAction {
  kNotOurs,      // the handler returns FALSE: the next handler, or the system,
                 // decides
  kEndNow,       // the temporary archive is removed and the run ends with
                 // STATUS_CONTROL_C_EXIT
  kNoteAndWait,  // the event is noted and the handler returns TRUE: the run
                 // waits for the program, which has the event itself, and
                 // then ends as on kEndNow
  kWaitThenLetEnd,  // the event is noted, the handler waits for the program
                    // kCloseWaitMilliseconds at most and returns, and the
                    // system ends the run
};

// What the run does on the console event `event` (CTRL_*_EVENT), where
// `program_runs` says whether zip runs, started by RunCommand: Ctrl-C and
// Ctrl-Break end the run now, or, while zip runs, once zip has ended; a
// closed console window ends it now, or, while zip runs, once zip has ended
// or the system ends it; any other event is not ours.
ConsoleEventAction DecideConsoleEvent(std::uint32_t event, bool program_runs);
