#pragma once

// UTF-8, read and written: the one decoder of the program (the console's
// text, the names an archive flags as UTF-8) and the one conversion from
// the UTF-16 that Windows keeps its names and messages in.

#include <cstddef>
#include <string>
#include <string_view>

// What the bytes at one place of a text are.
enum class Utf8Step {
  kCharacter,  // a whole character, `length` bytes
  kInvalid,    // `length` bytes that are no character
  kCutShort,   // the start of a character that the text ends in
};

// Reads the character that begins at `at` (< text.size()) of `text` into
// `code`. A lead byte that leads nothing (80 to C1, F5 to FF) is one invalid
// byte; a lead byte followed by fewer continuation bytes than it needs,
// before the text ends, is invalid with those bytes; an overlong form, a
// surrogate or a value past U+10FFFF is invalid whole.
Utf8Step DecodeUtf8(std::string_view text, std::size_t at, char32_t* code,
                    std::size_t* length);

// Appends the UTF-8 form of `code` (at most U+10FFFF) to `out`.
void AppendUtf8(char32_t code, std::string* out);

// The UTF-8 form of `text`, UTF-16 as Windows keeps names and messages, in
// `utf8`. False where `text` is no valid UTF-16, which Windows allows (a
// surrogate without its other half): then each such unit is written \uD800
// (four upper-case hex digits), the rest in UTF-8.
bool Utf16ToUtf8(std::u16string_view text, std::string* utf8);
