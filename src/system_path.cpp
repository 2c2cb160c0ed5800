// The Windows forms of a name, decided on every platform: what Windows takes
// whole, and what a person writes.
#include "system_path.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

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
