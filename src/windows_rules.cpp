// The pure Windows decisions, tested on every platform.
#include "windows_rules.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zip_format.h"

// --- Names and programs ---

namespace {

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// The root of the absolute path `path` in long form (\\?\C: or
// \\?\UNC\server\share) and what follows it; false where `path` is not
// absolute. A long form itself is taken apart too, for the current
// directory may be one.
bool SplitAbsolute(std::wstring_view path, std::wstring* root,
                   std::wstring_view* rest) {
  constexpr std::wstring_view kUncPrefix = L"\\\\?\\UNC\\";
  bool unc = false;
  if (path.substr(0, kUncPrefix.size()) == kUncPrefix) {
    path.remove_prefix(kUncPrefix.size());
    unc = true;
  } else if (path.substr(0, kLongFormPrefix.size()) == kLongFormPrefix) {
    path.remove_prefix(kLongFormPrefix.size());
  } else if (path.size() > 2 && IsSeparator(path[0]) && IsSeparator(path[1]) &&
             !IsSeparator(path[2])) {
    path.remove_prefix(2);
    unc = true;
  }
  if (unc) {
    // Server and share: the two names that follow.
    std::size_t end = 0;
    for (int names = 0; names < 2 && end < path.size(); ++names) {
      while (end < path.size() && IsSeparator(path[end])) {
        ++end;
      }
      while (end < path.size() && !IsSeparator(path[end])) {
        ++end;
      }
    }
    root->assign(kUncPrefix);
    for (const wchar_t c : path.substr(0, end)) {
      root->push_back(IsSeparator(c) ? L'\\' : c);
    }
    *rest = path.substr(end);
    return true;
  }
  if (path.size() >= 3 && path[1] == L':' && IsSeparator(path[2])) {
    root->assign(kLongFormPrefix);
    root->append(path.substr(0, 2));
    *rest = path.substr(2);
    return true;
  }
  return false;
}

// Adds the segments of `rest` to `segments`: empty ones and "." dropped, ".."
// taking the last one away (never the root). A name ending in a dot or a
// space is a name like any other.
void AddSegments(std::wstring_view rest, std::vector<std::wstring>* segments) {
  while (!rest.empty()) {
    std::size_t end = 0;
    while (end < rest.size() && !IsSeparator(rest[end])) {
      ++end;
    }
    const std::wstring_view segment = rest.substr(0, end);
    rest.remove_prefix(end < rest.size() ? end + 1 : end);
    if (segment.empty() || segment == L".") {
      continue;
    }
    if (segment == L"..") {
      if (!segments->empty()) {
        segments->pop_back();
      }
      continue;
    }
    segments->emplace_back(segment);
  }
}

}  // namespace

std::wstring WindowsLongForm(std::wstring_view path,
                             std::wstring_view current) {
  // Windows reads //?/ and //./ as it reads \\.\, as a device's name.
  const bool prefixed =
      path.size() >= 4 && IsSeparator(path[0]) && IsSeparator(path[3]) &&
      ((IsSeparator(path[1]) && (path[2] == L'?' || path[2] == L'.')) ||
       (path[1] == L'?' && path[2] == L'?'));
  if (prefixed || path.empty()) {
    return std::wstring(path);
  }
  std::wstring root;
  std::wstring_view rest;
  std::vector<std::wstring> segments;
  if (!SplitAbsolute(path, &root, &rest)) {
    // Relative: to the current directory, or (\x) to its root, or (C:x) to
    // the current directory where that is on drive C, else to C:'s root.
    std::wstring_view current_rest;
    if (!SplitAbsolute(current, &root, &current_rest)) {
      return std::wstring(path);  // no absolute directory to go by
    }
    const bool drive_relative = path.size() >= 2 && path[1] == L':';
    const auto upper = [](wchar_t c) {
      return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c;
    };
    if (drive_relative && !(root.size() == 6 && root[5] == L':' &&
                            upper(root[4]) == upper(path[0]))) {
      root.assign(kLongFormPrefix);
      root.append(path.substr(0, 2));
    } else if (!IsSeparator(path[0])) {
      AddSegments(current_rest, &segments);
    }
    rest = drive_relative ? path.substr(2) : path;
  }
  AddSegments(rest, &segments);
  std::wstring form = root;
  for (const std::wstring& segment : segments) {
    form += L'\\';
    form += segment;
  }
  if (segments.empty()) {
    form += L'\\';  // the root itself, not the volume
  }
  return form;
}

std::wstring WindowsPlainForm(std::wstring_view path) {
  constexpr std::wstring_view kNtPrefix = LR"(\??\)";
  constexpr std::wstring_view kUnc = L"UNC\\";
  if (path.substr(0, kLongFormPrefix.size()) != kLongFormPrefix &&
      path.substr(0, kNtPrefix.size()) != kNtPrefix) {
    return std::wstring(path);
  }
  const std::wstring_view rest = path.substr(kLongFormPrefix.size());
  std::wstring plain;
  if (rest.substr(0, kUnc.size()) == kUnc) {
    plain = L"\\\\";
    plain.append(rest.substr(kUnc.size()));
  } else if (rest.size() >= 3 && rest[1] == L':' && rest[2] == L'\\') {
    plain.assign(rest);
  } else {
    return std::wstring(path);
  }
  // Only where nothing is lost on the way back: no "." or ".." segment, no
  // empty one, no '/' that the long form took as part of a name.
  if (WindowsLongForm(plain, L"") !=
      std::wstring(kLongFormPrefix) + std::wstring(rest)) {
    return std::wstring(path);
  }
  return plain;
}

bool ReadGrowingName(
    const std::function<std::uint32_t(wchar_t*, std::uint32_t)>& call,
    std::wstring* name) {
  name->assign(kMaxPath, L'\0');
  for (int tries = 0; tries < 4; ++tries) {
    const std::uint32_t length =
        call(&(*name)[0], static_cast<std::uint32_t>(name->size()));
    if (length == 0) {
      break;
    }
    if (length < name->size()) {
      name->resize(length);
      return true;
    }
    name->assign(length, L'\0');  // the size it needs, its end included
  }
  name->clear();
  return false;
}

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

// --- Listing and the archive ---

bool ZipLeavesOut(std::uint32_t attributes) {
  return (attributes & (kFileAttributeHidden | kFileAttributeSystem)) != 0;
}

ListedAs TakeListedAs(std::uint32_t attributes, std::uint32_t reparse_tag,
                      std::uint32_t target_attributes) {
  const bool link = (attributes & kFileAttributeReparsePoint) != 0 &&
                    (reparse_tag == kReparseTagSymlink ||
                     reparse_tag == kReparseTagMountPoint);
  const std::uint32_t taken = link ? target_attributes : attributes;
  if (taken == kInvalidFileAttributes || (taken & kFileAttributeDevice) != 0) {
    return ListedAs::kPassedOver;
  }
  return (taken & kFileAttributeDirectory) != 0 ? ListedAs::kDirectory
                                                : ListedAs::kFile;
}

namespace {

// The name a symbolic link or a junction holds, from its reparse data (a
// REPARSE_DATA_BUFFER, little-endian), into `text`, and whether it is
// relative to the link's directory. False where the data is no such link's
// or does not hold a whole name: every length is checked against it.
bool LinkTextOf(std::string_view data, std::wstring* text, bool* relative) {
  std::uint32_t tag = 0;
  std::uint16_t length = 0;
  std::uint16_t reserved = 0;
  std::string_view body;
  std::uint16_t offset = 0;
  std::uint16_t size = 0;
  std::uint16_t print_offset = 0;
  std::uint16_t print_size = 0;
  std::uint32_t flags = 0;
  if (!GetFixed32(&data, &tag) || !GetFixed16(&data, &length) ||
      !GetFixed16(&data, &reserved) || !GetBytes(&data, length, &body) ||
      (tag != kReparseTagSymlink && tag != kReparseTagMountPoint) ||
      !GetFixed16(&body, &offset) || !GetFixed16(&body, &size) ||
      !GetFixed16(&body, &print_offset) || !GetFixed16(&body, &print_size) ||
      (tag == kReparseTagSymlink && !GetFixed32(&body, &flags))) {
    return false;
  }
  // The names, UTF-16 units, `offset` bytes into what follows the fields.
  std::string_view name;
  if (size == 0 || size % 2 != 0 || !Fits(offset, size, body.size())) {
    return false;
  }
  body.remove_prefix(offset);
  static_cast<void>(GetBytes(&body, size, &name));
  text->clear();
  while (!name.empty()) {
    std::uint16_t unit = 0;
    static_cast<void>(GetFixed16(&name, &unit));
    text->push_back(static_cast<wchar_t>(unit));
  }
  *relative = tag == kReparseTagSymlink && (flags & kSymlinkFlagRelative) != 0;
  return true;
}

// Where the archive is, from what Windows answered of `name` (`look`); a
// link to nothing yet as kLink, with the name it holds.
ArchivePlace PlaceArchive(std::wstring_view name, const ArchiveLook& look) {
  ArchivePlace place;
  place.name = name;
  const auto failed = [&place](std::uint32_t error) {
    place.kind = ArchivePlace::Kind::kFailed;
    place.error = error;
    return place;
  };
  if (look.error == kErrorFileNotFound || look.error == kErrorPathNotFound) {
    place.kind = ArchivePlace::Kind::kNone;
    return place;
  }
  if (look.error != 0) {
    return failed(look.error);
  }
  std::uint32_t taken = look.attributes;
  if ((look.attributes & kFileAttributeReparsePoint) != 0) {
    if (look.target_error == kErrorFileNotFound ||
        look.target_error == kErrorPathNotFound) {
      // A link to nothing yet: the archive is made where it leads, and the
      // link stays, as on Linux.
      std::wstring text;
      bool relative = false;
      if (look.reparse_error != 0) {
        return failed(look.reparse_error);
      }
      if (!LinkTextOf(look.reparse_data, &text, &relative)) {
        return failed(look.target_error);
      }
      if (relative && text.front() != L'\\') {
        const std::size_t end = name.find_last_of(L"\\/");
        place.name = end == std::wstring_view::npos
                         ? text
                         : std::wstring(name.substr(0, end + 1)) + text;
      } else {
        place.name = WindowsPlainForm(text);
      }
      place.kind = ArchivePlace::Kind::kLink;
      return place;
    }
    if (look.target_error != 0) {
      return failed(look.target_error);
    }
    taken = look.target_attributes;
    place.name = WindowsPlainForm(look.final_name);
  }
  place.kind = (taken & kFileAttributeDirectory) != 0
                   ? ArchivePlace::Kind::kDirectory
                   : ArchivePlace::Kind::kFile;
  return place;
}

}  // namespace

ArchivePlace FindArchive(
    std::wstring_view name,
    const std::function<ArchiveLook(const std::wstring&)>& look) {
  ArchivePlace place;
  place.name = name;
  for (int links = 0; links <= 40; ++links) {
    place = PlaceArchive(place.name, look(place.name));
    if (place.kind != ArchivePlace::Kind::kLink) {
      return place;
    }
  }
  place.kind = ArchivePlace::Kind::kFailed;
  place.error = kErrorCantResolveFilename;
  return place;
}

LockRefusal ReadLockRefusal(const LockLook& look) {
  const bool there = look.attributes != kInvalidFileAttributes;
  if (look.create_error == kErrorFileExists ||
      look.create_error == kErrorAlreadyExists) {
    if (there && (look.attributes & kFileAttributeDirectory) != 0) {
      return LockRefusal::kDirectory;
    }
    if (there && (look.attributes & kFileAttributeReadOnly) != 0) {
      return LockRefusal::kReadOnly;  // no run makes one
    }
    if (HeldOpenByAnother(look.read_error)) {
      return LockRefusal::kHeldByAnother;  // runs share its reading
    }
    const auto gone = [](std::uint32_t error) {
      return error == kErrorFileNotFound || error == kErrorPathNotFound;
    };
    if (gone(look.read_error) || gone(look.delete_error) ||
        (look.read_error == kErrorAccessDenied &&
         look.attributes_error == kErrorAccessDenied)) {
      return LockRefusal::kHeld;  // gone, or going away: try again
    }
    if (look.read_error == kErrorAccessDenied) {
      return LockRefusal::kBeingMade;  // going away, or not ours to read
    }
    if (look.read_error != 0) {
      return LockRefusal::kOther;
    }
    const bool marked = look.content == kLockFileMark;
    if (!marked && !look.content.empty()) {
      return LockRefusal::kNotOurs;
    }
    if (HeldOpenByAnother(look.delete_error)) {
      return marked ? LockRefusal::kHeld : LockRefusal::kBeingMade;
    }
    if (look.delete_error == kErrorAccessDenied) {
      return LockRefusal::kBeingMade;  // going away, or not ours to remove
    }
    if (look.delete_error != 0) {
      return LockRefusal::kOther;
    }
    return marked ? LockRefusal::kOwnLeftover : LockRefusal::kNotOurs;
  }
  if (look.create_error == kErrorSharingViolation) {
    return LockRefusal::kHeld;
  }
  if (look.create_error != kErrorAccessDenied) {
    return LockRefusal::kOther;
  }
  if (!there) {
    return look.attributes_error == kErrorAccessDenied ? LockRefusal::kHeld
                                                       : LockRefusal::kOther;
  }
  if ((look.attributes & kFileAttributeDirectory) != 0) {
    return LockRefusal::kDirectory;
  }
  if ((look.attributes & kFileAttributeReadOnly) != 0) {
    return LockRefusal::kReadOnly;
  }
  return LockRefusal::kOther;
}

bool IsWindowsSwitch(std::string_view argument) {
  return argument.size() > 1 && argument[0] == '/';
}

bool IsWindowsHelpSwitch(std::string_view argument) {
  if (argument == "/?" || argument == "-?") {
    return true;
  }
  std::string lower;
  for (const char c : argument) {
    lower += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return lower == "/h" || lower == "/help";
}

std::string WindowsExitStatusText(std::uint32_t status) {
  if (status <= 0x7FFFFFFF) {
    return std::to_string(status);
  }
  struct Named {
    std::uint32_t status;
    const char* name;
  };
  static constexpr Named kNames[] = {
      {kStatusBreakpoint, "breakpoint"},
      {kStatusAccessViolation, "access violation"},
      {kStatusInPageError, "in-page error"},
      {kStatusIllegalInstruction, "illegal instruction"},
      {kStatusNoMemory, "out of memory"},
      {kStatusInvalidImageFormat, "invalid image format"},
      {kStatusIntegerDivideByZero, "integer division by zero"},
      {kStatusStackOverflow, "stack overflow"},
      {kStatusDllNotFound, "a DLL was not found"},
      {kStatusEntryPointNotFound, "an entry point was not found"},
      {kStatusControlCExit, "ended by Ctrl+C"},
      {kStatusDllInitFailed, "a DLL failed to start"},
      {kStatusHeapCorruption, "heap corruption"},
      {kStatusStackBufferOverrun, "stack buffer overrun"},
  };
  static constexpr char kHexDigits[] = "0123456789ABCDEF";
  std::string text = "0x";
  for (int shift = 28; shift >= 0; shift -= 4) {
    text += kHexDigits[(status >> shift) & 0xF];
  }
  for (const Named& named : kNames) {
    if (named.status == status) {
      text += std::string(" (") + named.name + ")";
    }
  }
  return text;
}

bool HeldOpenByAnother(std::uint32_t open_error) {
  return open_error == kErrorSharingViolation ||
         open_error == kErrorLockViolation;
}

bool MayBeAShortHold(std::uint32_t error) {
  return error == kErrorAccessDenied || HeldOpenByAnother(error);
}

FailedPlacement DecideFailedPlacement(const PlacementAnswers& answers,
                                      unsigned tries) {
  const bool half_way =
      answers.replace_error == kErrorUnableToMoveReplacement ||
      answers.replace_error == kErrorUnableToMoveReplacement2;
  const bool tries_left = tries < kPlacementTries;
  // Gone from its name: then the new archive holds what the old one held.
  if ((answers.old_existed || half_way) && !answers.old_there) {
    return tries_left ? FailedPlacement::kMoveAgain : FailedPlacement::kNewKept;
  }
  const bool held = answers.old_held || answers.new_held;
  if (tries_left && (held || MayBeAShortHold(answers.replace_error) ||
                     MayBeAShortHold(answers.move_error))) {
    return FailedPlacement::kReplaceAgain;
  }
  if (answers.old_held) {
    return FailedPlacement::kHeldOpen;
  }
  return answers.new_held ? FailedPlacement::kNewHeldOpen
                          : FailedPlacement::kOldKept;
}

ConsoleEventAction DecideConsoleEvent(std::uint32_t event, bool program_runs) {
  if (event != kCtrlCEvent && event != kCtrlBreakEvent &&
      event != kCtrlCloseEvent) {
    return ConsoleEventAction::kNotOurs;
  }
  if (!program_runs) {
    return ConsoleEventAction::kEndNow;
  }
  // The program has the event as well, through the console it shares; the
  // folder lock is held until it has ended.
  return event == kCtrlCloseEvent ? ConsoleEventAction::kWaitThenLetEnd
                                  : ConsoleEventAction::kNoteAndWait;
}
