#include "utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

// What decoding a row's text from offset 0 should give; code is looked at only where step is
// kCharacter.
struct DecodeRow {
  const char* text;
  std::size_t length;
  Utf8Step step;
  char32_t code;  // for a character
};

}  // namespace

TEST(DecodeUtf8, ReadsOneCharacterOrSaysWhatTheBytesAre) {
  const DecodeRow rows[] = {
      {"A", 1, Utf8Step::kCharacter, U'A'},
      {"\xC3\xA9x", 2, Utf8Step::kCharacter, U'\u00E9'},
      {"\xE2\x82\xAC", 3, Utf8Step::kCharacter, U'\u20AC'},
      {"\xF0\x9F\x98\x80", 4, Utf8Step::kCharacter, U'\U0001F600'},
      {"\xF4\x8F\xBF\xBF", 4, Utf8Step::kCharacter, U'\U0010FFFF'},
      // Bytes that lead nothing are one invalid byte each.
      {"\x80", 1, Utf8Step::kInvalid, 0},
      {"\xC1\xBF", 1, Utf8Step::kInvalid, 0},
      {"\xF5\x80\x80\x80", 1, Utf8Step::kInvalid, 0},
      {"\xFF", 1, Utf8Step::kInvalid, 0},
      // A character broken off by another byte: the bytes before it.
      {"\xE2\x82x", 2, Utf8Step::kInvalid, 0},
      {"\xC3x", 1, Utf8Step::kInvalid, 0},
      // Overlong, a surrogate, past U+10FFFF: invalid whole.
      {"\xE0\x80\xAF", 3, Utf8Step::kInvalid, 0},
      {"\xED\xA0\x80", 3, Utf8Step::kInvalid, 0},
      {"\xF4\x90\x80\x80", 4, Utf8Step::kInvalid, 0},
      // The text ends inside a character.
      {"\xE2\x82", 2, Utf8Step::kCutShort, 0},
      {"\xF0", 1, Utf8Step::kCutShort, 0},
  };
  for (const DecodeRow& row : rows) {
    // A string_view made from a C string stops at the first zero byte, so no row may hold one;
    // "\xE2\x82" is thus two bytes that end inside a three-byte character, giving kCutShort with
    // length 2.
    const std::string_view text(row.text);
    char32_t code = 0;
    std::size_t length = 0;
    // The length is checked for every kind of step: "\xC3x" gives kInvalid with length 1, since
    // 'x' cannot continue the character.
    EXPECT_EQ(row.step, DecodeUtf8(text, 0, &code, &length)) << row.text;
    EXPECT_EQ(row.length, length) << row.text;
    if (row.step == Utf8Step::kCharacter) {
      EXPECT_EQ(row.code, code) << row.text;
    }
  }
}

TEST(DecodeUtf8, ReadsFromThePlaceGiven) {
  const std::string_view text("ab\xC3\xA9");
  char32_t code = 0;
  std::size_t length = 0;
  // Starting at offset 2 skips "ab", so the bytes C3 A9 give U+00E9 with length 2.
  EXPECT_EQ(Utf8Step::kCharacter, DecodeUtf8(text, 2, &code, &length));
  EXPECT_EQ(2U, length);
  EXPECT_EQ(U'\u00E9', code);
}

TEST(AppendUtf8, WritesEachLength) {
  std::string out;
  for (const char32_t code : {U'A', U'\u00E9', U'\u20AC', U'\U0001F600'}) {
    AppendUtf8(code, &out);
  }
  // The expected bytes are the four encodings one after another: 1 + 2 + 3 + 4 = 10 bytes.
  EXPECT_EQ("A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", out);
}

TEST(Utf16ToUtf8, ConvertsPairsAndShowsLoneSurrogates) {
  std::string utf8;
  EXPECT_TRUE(Utf16ToUtf8(u"maps/\u00E9\U0001F600", &utf8));
  EXPECT_EQ("maps/\xC3\xA9\xF0\x9F\x98\x80", utf8);
  // The closing 0 ends the text; D800 is followed by 'b' and DC01 by nothing, so neither unit has
  // a partner.
  const char16_t lone[] = {u'a', 0xD800, u'b', 0xDC01, 0};
  EXPECT_FALSE(Utf16ToUtf8(lone, &utf8));
  // The second call replaces the earlier "maps/" result, and it writes the escaped text even
  // though it answers false.
  EXPECT_EQ("a\\uD800b\\uDC01", utf8);
}

// Windows names are UTF-16 and may hold half a surrogate pair, which no UTF-8
// can spell: such a name is refused and shown with that unit escaped.
TEST(Utf16ToUtf8, ConvertsValidNamesAndEscapesHalfPairs) {
  struct Row {
    std::u16string name;
    bool valid;
    std::string utf8;
  };
  const Row rows[] = {
      {u"plain.txt", true, "plain.txt"},
      {u"trail.", true, "trail."},
      {u"caf\u00E9", true, "caf\xC3\xA9"},
      {u"\u20AC", true, "\xE2\x82\xAC"},
      {u"\U0001F600.txt", true, "\xF0\x9F\x98\x80.txt"},
      {u"", true, ""},
      {std::u16string(u"bad") + char16_t(0xD800) + u".txt", false,
       "bad\\uD800.txt"},
      {std::u16string(u"low") + char16_t(0xDC01), false, "low\\uDC01"},
      {std::u16string(1, char16_t(0xDBFF)) + u"\u00E9", false,
       "\\uDBFF\xC3\xA9"},
      {std::u16string(1, char16_t(0xDC00)) + char16_t(0xD800), false,
       "\\uDC00\\uD800"},
      {std::u16string(u"x") + char16_t(0xD83D) + char16_t(0xDE00) +
           char16_t(0xD83D),
       false, "x\xF0\x9F\x98\x80\\uD83D"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.utf8);
    // A fresh string for each row keeps one row's output from being mistaken for the next row's.
    std::string utf8;
    EXPECT_EQ(row.valid, Utf16ToUtf8(row.name, &utf8));
    EXPECT_EQ(row.utf8, utf8);
  }
}
