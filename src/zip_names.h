#pragma once

// Names as the platform's zip stores them in an archive and shows them in
// its lines: on Windows in the OEM code page, with the name in UTF-8 beside
// it; elsewhere as their bytes. The rule zip on Windows follows is here,
// over the system's conversions, compiled and tested on every platform;
// zip_names_posix.cpp and zip_names_win32.cpp ask the system.

#include <functional>
#include <string>

#include "zip_input_writer.h"

// The name zip stores for the file or directory `name` found in `maps`
// ('/'-separated; UTF-8 on Windows, the name's own bytes elsewhere), into
// `input`: its `name`, and the UTF-8 name for a Unicode Path field with
// when zip writes one. On Windows the name WindowsZipName gives with the
// system's ANSI and OEM code pages, the field always for a name outside
// ASCII and for any other where it replaces an entry. Elsewhere the bytes
// as they are, no field. False with the reason where `name` is no UTF-8 on
// Windows.
bool ZipStoredName(const std::string& name, ZipInput* input, std::string* why);

// zip's line `line`, in the code page zip writes in, as a console shows it
// (UTF-8): on Windows the OEM code page's characters; elsewhere as it is.
std::string ZipLineOnConsole(const std::string& line);

// The ANSI code page's form of one UTF-16 unit, with the system's best fit
// (Ω as O): false where it has none, not even a best fit.
using AnsiFormOfUnit = std::function<bool(char16_t unit, std::string* ansi)>;
// Text in the ANSI code page in the OEM code page, best fit and the default
// character where a character has no form there.
using OemFormOfAnsi = std::function<std::string(const std::string& ansi)>;

// The name zip on Windows stores for the UTF-16 name `name`: each unit in
// the ANSI code page (`to_ansi`), or "#U" and its four lower-case hex digits
// where it has no form there (a surrogate half alone has none, so a
// character past U+FFFF is two such), and the whole then in the OEM code
// page (`to_oem`): "café日.txt" becomes "caf\x82#U65e5.txt" with code pages
// 1252 and 437.
std::string WindowsZipName(const std::u16string& name,
                           const AnsiFormOfUnit& to_ansi,
                           const OemFormOfAnsi& to_oem);
