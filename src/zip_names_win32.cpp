// Names as zip on Windows stores them: through the ANSI code page into the
// OEM one, as the C library's wctomb and CharToOem take them.
#include <windows.h>

#include <string>

#include "utf8.h"
#include "zip_names.h"

namespace {

// Converts the one unit alone; a result that needed the default character counts as no form, so
// WindowsZipName writes it as "#U" and hex instead.
bool AnsiForm(char16_t unit, std::string* ansi) {
  const wchar_t wide = unit;
  char bytes[8];
  BOOL used_default = FALSE;
  const int length = WideCharToMultiByte(CP_ACP, 0, &wide, 1, bytes,
                                         sizeof bytes, nullptr, &used_default);
  if (length <= 0 || used_default) {
    return false;
  }
  ansi->assign(bytes, static_cast<std::size_t>(length));
  return true;
}

// `text` from code page `from` into code page `to`, with the system's best
// fit and default character.
std::string Recoded(const std::string& text, UINT from, UINT to) {
  // Empty text would give zero units, which the checks below take for failure, so it is returned
  // at once.
  if (text.empty()) {
    return text;
  }
  const int units = MultiByteToWideChar(
      from, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(units > 0 ? units : 0), L'\0');
  if (units <= 0 ||
      MultiByteToWideChar(from, 0, text.data(), static_cast<int>(text.size()),
                          wide.data(), units) != units) {
    // Where any conversion fails the text comes back unchanged, left in the code page it was in.
    return text;
  }
  // UTF-8 is made by Utf16ToUtf8 from the wide text, not by a second system conversion.
  if (to == CP_UTF8) {
    std::string utf8;
    Utf16ToUtf8(std::u16string(wide.begin(), wide.end()), &utf8);
    return utf8;
  }
  // The first call only counts the bytes, the second fills a buffer of exactly that count.
  const int bytes = WideCharToMultiByte(to, 0, wide.data(), units, nullptr, 0,
                                        nullptr, nullptr);
  std::string out(static_cast<std::size_t>(bytes > 0 ? bytes : 0), '\0');
  if (bytes <= 0 || WideCharToMultiByte(to, 0, wide.data(), units, out.data(),
                                        bytes, nullptr, nullptr) != bytes) {
    return text;
  }
  return out;
}

}  // namespace

bool ZipStoredName(const std::string& name, ZipInput* input, std::string* why) {
  std::u16string units;
  bool ascii = true;
  for (std::size_t at = 0; at < name.size();) {
    char32_t code = 0;
    std::size_t length = 0;
    if (DecodeUtf8(name, at, &code, &length) != Utf8Step::kCharacter) {
      *why = "cannot pack " + name + ": its name is not valid Unicode";
      return false;
    }
    at += length;
    ascii = ascii && code < 0x80;
    // A code point past U+FFFF becomes a surrogate pair: U+1F600 less 0x10000 is 0xF600, giving
    // 0xD83D and 0xDE00.
    if (code >= 0x10000) {
      code -= 0x10000;
      units += static_cast<char16_t>(0xD800 + (code >> 10));
      units += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
    } else {
      units += static_cast<char16_t>(code);
    }
  }
  // The UTF-8 name is kept for the Unicode Path field whether or not the name is ASCII.
  input->unicode_name = name;
  if (ascii) {
    input->name = name;
    input->unicode_path = ZipInput::UnicodePath::kWhenReplacing;
    return true;
  }
  input->name = WindowsZipName(units, AnsiForm, [](const std::string& ansi) {
    return Recoded(ansi, CP_ACP, CP_OEMCP);
  });
  input->unicode_path = ZipInput::UnicodePath::kAlways;
  return true;
}

std::string ZipLineOnConsole(const std::string& line) {
  return Recoded(line, CP_OEMCP, CP_UTF8);
}
