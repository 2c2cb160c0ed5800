// Tests of standard input as the dialogue reads it, and of standard output
// as a console shows it.
#include "standard_streams.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <ostream>
#include <sstream>
#include <string>

#include "dialogue.h"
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
    std::stringbuf source(row.input);
    MarkedTextBuffer answers(&source);
    std::istream in(&answers);
    std::ostringstream out;
    const Choices chosen = GetWeapons(in, out);
    EXPECT_EQ(row.primary, chosen.primary);
    EXPECT_EQ(row.secondary, chosen.secondary);
    EXPECT_EQ(row.pistol, chosen.pistol);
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
    std::stringbuf source(row.answers + row.rest);
    MarkedTextBuffer answers(&source);
    std::istream in(&answers);
    std::ostringstream out;
    EXPECT_EQ(9, GetWeapons(in, out).pistol);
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
  const Choices chosen = GetWeapons(in, out);
  EXPECT_EQ(1, source.reads);
  EXPECT_EQ(0, chosen.primary);
}

// UTF-8 as a console shows it: each character as itself, "\n" as the line
// end text mode writes, and what is no UTF-8 as U+FFFD, byte by byte or
// sequence by sequence as far as it went.
TEST(ConsoleText, ShowsUtf8AsTheCharactersItHolds) {
  struct Row {
    const char* what;
    std::string bytes;
    std::u16string shown;
  };
  const Row rows[] = {
      {"ASCII and a line end", "  adding: maps/a.txt\n",
       u"  adding: maps/a.txt\r\n"},
      {"two bytes", "maps/caf\xC3\xA9.txt", u"maps/caf\u00E9.txt"},
      {"three bytes", "\xE2\x82\xAC", u"\u20AC"},
      {"four bytes, a surrogate pair", "\xF0\x9F\x98\x80", u"\U0001F600"},
      {"the last character", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
      {"a continuation byte alone", "a\x80z", u"a\uFFFDz"},
      {"a lead byte cut short", "\xC3z", u"\uFFFDz"},
      {"three bytes cut short", "\xE2\x82z", u"\uFFFDz"},
      {"an overlong NUL", std::string("\xC0\x80", 2), u"\uFFFD\uFFFD"},
      {"an overlong slash", "\xE0\x80\xAF", u"\uFFFD"},
      {"a surrogate", "\xED\xA0\x80", u"\uFFFD"},
      {"past U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD"},
      {"no lead byte", "\xF5\xFF", u"\uFFFD\uFFFD"},
      {"CP 1252 bytes", "caf\xE9\n", u"caf\uFFFD\r\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::string pending;
    EXPECT_EQ(row.shown, ConsoleText(row.bytes, &pending));
    EXPECT_EQ("", pending);
  }
}

// A character split between two writes is shown once both halves are in.
TEST(ConsoleText, KeepsACharacterSplitBetweenWrites) {
  std::string pending;
  EXPECT_EQ(u"caf", ConsoleText("caf\xF0\x9F", &pending));
  EXPECT_EQ("\xF0\x9F", pending);
  EXPECT_EQ(u"", ConsoleText("\x98", &pending));
  EXPECT_EQ(u"\U0001F600!\r\n", ConsoleText("\x80!\n", &pending));
  EXPECT_EQ("", pending);
  // Bytes that do not go on with it show it was no character.
  EXPECT_EQ(u"", ConsoleText("\xC3", &pending));
  EXPECT_EQ(u"\uFFFDz", ConsoleText("z", &pending));
  EXPECT_EQ("", pending);
}

// To a console, standard output is shown as UTF-16 text; to a file or a
// pipe, it goes as the bytes it is. A failed write is remembered.
TEST(OutputBuffer, AConsoleIsShownTextAndAnythingElseGivenBytes) {
  for (const bool console : {true, false}) {
    SCOPED_TRACE(console ? "a console" : "a file or a pipe");
    std::string bytes;
    std::u16string shown;
    OutputBuffer buffer(
        console,
        [&bytes](const char* text, std::size_t size) {
          bytes.append(text, size);
          return static_cast<long long>(size);
        },
        [&shown](const std::u16string& text) {
          shown += text;
          return true;
        });
    std::ostream out(&buffer);
    out << "  adding: maps/caf" << '\xC3' << '\xA9' << ".txt (stored 0%)"
        << '\n';
    out.flush();
    std::string why;
    EXPECT_TRUE(buffer.Finish(&why));
    if (console) {
      EXPECT_EQ(u"  adding: maps/caf\u00E9.txt (stored 0%)\r\n", shown);
      EXPECT_EQ("", bytes);
    } else {
      EXPECT_EQ(u"", shown);
      EXPECT_EQ("  adding: maps/caf\xC3\xA9.txt (stored 0%)\n", bytes);
    }
  }
  OutputBuffer failing(
      true, [](const char*, std::size_t) { return -1LL; },
      [](const std::u16string&) { return false; });
  std::ostream out(&failing);
  out << "text\n";
  std::string why;
  EXPECT_FALSE(failing.Finish(&why));
  EXPECT_EQ("write error: " + std::string(std::strerror(EIO)), why);
}
