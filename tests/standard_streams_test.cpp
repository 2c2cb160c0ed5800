// Tests of standard input as the dialogue reads it.
#include "standard_streams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <sstream>
#include <string>

#include "console.h"
#include "loadout.h"

namespace {

// `text` (ASCII) as UTF-16 with its byte-order mark.
std::string Utf16(const std::string& text, bool little_endian) {
  std::string bytes = little_endian ? "\xFF\xFE" : "\xFE\xFF";
  for (const char c : text) {
    bytes += little_endian ? std::string{c, '\0'} : std::string{'\0', c};
  }
  return bytes;
}

}  // namespace

// The same answers, however they are encoded, give the same choices; a
// character that is no ASCII character ends a number as any other non-digit
// does, even where one of its bytes is a digit's.
TEST(MarkedTextBuffer, AnswersAreReadAsTheTextTheyHold) {
  struct Row {
    const char* what;
    std::string input;
    int primary, secondary, pistol;
  };
  const Row rows[] = {
      {"no mark", "3 6 9\n", 3, 6, 9},
      {"a UTF-8 mark",
       "\xEF\xBB\xBF"
       "3 6 9\r\n",
       3, 6, 9},
      {"UTF-16 little-endian", Utf16("3 6 9\r\n", true), 3, 6, 9},
      {"UTF-16 big-endian", Utf16("3\r\n6\r\n9\r\n", false), 3, 6, 9},
      {"UTF-16 with a sign", Utf16("+3 06 9", true), 3, 6, 9},
      {"a UTF-8 mark alone", "\xEF\xBB\xBF", 0, 0, 0},
      {"a UTF-16 mark alone", "\xFF\xFE", 0, 0, 0},
      {"half a UTF-8 mark",
       "\xEF\xBB"
       "3 6 9\n",
       0, 0, 0},
      {"a UTF-8 mark after the first answer",
       "3 \xEF\xBB\xBF"
       "6 9\n",
       3, 0, 0},
      {"UTF-16 without a mark",
       std::string("3\0 \0"
                   "6\0",
                   6),
       3, 0, 0},
      // U+0633, whose low byte is '3'.
      {"UTF-16 little-endian, a letter", Utf16("3 ", true) + "\x33\x06", 3, 0,
       0},
      {"UTF-16 big-endian, a letter", Utf16("3 ", false) + "\x06\x33", 3, 0, 0},
      // U+3300, whose high byte is '3'.
      {"UTF-16 big-endian, a sign",
       Utf16("3 ", false) + std::string{'\x33', '\0'}, 3, 0, 0},
      {"UTF-16 ending in half a character", Utf16("3 6 ", true) + "9", 3, 6, 0},
      {"UTF-16 with a NUL", Utf16("3 6 ", true) + std::string(2, '\0'), 3, 6,
       0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::fill(std::begin(slot), std::end(slot), 0);
    std::stringbuf source(row.input);
    MarkedTextBuffer answers(&source);
    std::istream in(&answers);
    std::ostringstream out;
    GetWeapons(in, out);
    EXPECT_EQ(row.primary, slot[1]);
    EXPECT_EQ(row.secondary, slot[2]);
    EXPECT_EQ(row.pistol, slot[3]);
  }
}

// What follows the answers stays unread for whoever reads the input next:
// only the character after the last digit is looked at.
TEST(MarkedTextBuffer, TakesNothingPastTheAnswers) {
  struct Row {
    const char* what;
    std::string answers;
    std::string rest;
  };
  const Row rows[] = {
      {"no mark", "3 6 9\n", "rest"},
      {"a UTF-8 mark",
       "\xEF\xBB\xBF"
       "3 6 9\n",
       "rest"},
      {"UTF-16", Utf16("3 6 9\n", true), Utf16("rest", true).substr(2)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::fill(std::begin(slot), std::end(slot), 0);
    std::stringbuf source(row.answers + row.rest);
    MarkedTextBuffer answers(&source);
    std::istream in(&answers);
    std::ostringstream out;
    GetWeapons(in, out);
    EXPECT_EQ(9, slot[3]);
    EXPECT_EQ(row.rest, source.str().substr(row.answers.size()));
    EXPECT_EQ(static_cast<std::streamsize>(row.rest.size()), source.in_avail());
  }
}

// Once the source has ended it is not read again.
TEST(MarkedTextBuffer, AsksAnEndedSourceNoMore) {
  class CountingSource : public std::streambuf {
   public:
    int reads = 0;

   protected:
    int_type underflow() override {
      ++reads;
      return traits_type::eof();
    }
  };
  CountingSource source;
  MarkedTextBuffer answers(&source);
  std::istream in(&answers);
  std::ostringstream out;
  GetWeapons(in, out);
  EXPECT_EQ(1, source.reads);
  EXPECT_EQ(0, slot[1]);
}
