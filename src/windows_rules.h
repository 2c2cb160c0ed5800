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
