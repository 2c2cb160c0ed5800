// The name zip on Windows stores, over the system's conversions.
#include "zip_names.h"

#include <string>

// Each UTF-16 unit is converted on its own; a unit with no ANSI form, a lone surrogate half
// included, becomes "#U" and four lower-case hex digits, high nibble first.
std::string WindowsZipName(const std::u16string& name,
                           const AnsiFormOfUnit& to_ansi,
                           const OemFormOfAnsi& to_oem) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string ansi;
  for (const char16_t unit : name) {
    std::string form;
    if (to_ansi(unit, &form)) {
      ansi += form;
      continue;
    }
    ansi += "#U";
    for (int shift = 12; shift >= 0; shift -= 4) {
      ansi += kHex[(unit >> shift) & 0xF];
    }
  }
  return to_oem(ansi);
}
