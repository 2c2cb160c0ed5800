// The pure Windows decisions, tested on every platform.
#include "windows_rules.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
