// UTF-8 decoded and encoded, and UTF-16 converted to it.
#include "utf8.h"

#include <cstdio>
#include <string>
#include <string_view>

Utf8Step DecodeUtf8(std::string_view text, std::size_t at, char32_t* code,
                    std::size_t* length) {
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) {
    *code = lead;
    *length = 1;
    return Utf8Step::kCharacter;
  }
  // The length a lead byte gives, and the smallest value of that length:
  // C0, C1 and F5 to FF lead nothing; E0 and F0 must not be overlong,
  // ED not a surrogate, F4 not past U+10FFFF (checked once whole).
  std::size_t needed = 0;
  char32_t value = 0;
  char32_t least = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    needed = 2;
    value = lead & 0x1Fu;
    least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    needed = 3;
    value = lead & 0x0Fu;
    least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    needed = 4;
    value = lead & 0x07u;
    least = 0x10000;
  } else {
    *length = 1;
    return Utf8Step::kInvalid;
  }
  std::size_t taken = 1;
  // Stops at the first byte that is no continuation byte and leaves it for the next call, so
  // `length` counts only the lead and the continuations taken.
  while (taken < needed && at + taken < text.size() &&
         (static_cast<unsigned char>(text[at + taken]) & 0xC0) == 0x80) {
    value = value << 6 | (static_cast<unsigned char>(text[at + taken]) & 0x3Fu);
    ++taken;
  }
  *length = taken;
  if (taken < needed) {
    // Cut short only where the text ran out: "E2 82" at its end gives length 2 and kCutShort,
    // while "E2 41" gives length 1 and kInvalid.
    return at + taken == text.size() ? Utf8Step::kCutShort : Utf8Step::kInvalid;
  }
  // The value is checked once it is whole: E0 80 80 decodes to 0, below 0x800, so it is an
  // overlong form; F4 90 80 80 decodes to 0x110000, which is past the limit.
  if (value < least || value > 0x10FFFF ||
      (value >= 0xD800 && value <= 0xDFFF)) {
    return Utf8Step::kInvalid;
  }
  *code = value;
  return Utf8Step::kCharacter;
}

void AppendUtf8(char32_t code, std::string* out) {
  // The value picks the byte count. U+20AC is below 0x10000, so it takes three bytes: E2 82 AC.
  if (code < 0x80) {
    *out += static_cast<char>(code);
  } else if (code < 0x800) {
    *out += static_cast<char>(0xC0 | code >> 6);
    *out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    *out += static_cast<char>(0xE0 | code >> 12);
    *out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
    *out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    *out += static_cast<char>(0xF0 | code >> 18);
    *out += static_cast<char>(0x80 | (code >> 12 & 0x3F));
    *out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
    *out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

bool Utf16ToUtf8(std::u16string_view text, std::string* utf8) {
  utf8->clear();
  bool valid = true;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    const bool high = c >= 0xD800 && c <= 0xDBFF;
    if (high && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      // Joins a pair into one value: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, and
      // the low unit is then skipped.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00U);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      char unit[8];
      std::snprintf(unit, sizeof unit, "\\u%04X", static_cast<unsigned>(c));
      *utf8 += unit;
      valid = false;
      continue;
    }
    AppendUtf8(c, utf8);
  }
  return valid;
}
