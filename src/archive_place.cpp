// Where the archive is on Windows, decided on every platform from the
// system's answers.
#include "archive_place.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "system_path.h"
#include "windows_constants.h"
#include "zip_format.h"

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
