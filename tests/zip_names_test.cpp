// Names as zip on Windows stores them, over stand-ins for the system's
// code pages; and as zip on this platform stores them.
#include "zip_names.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Code page 1252 for a few characters, with the best fit Windows gives Ω;
// no form for any other unit past ASCII.
bool Ansi1252(char16_t unit, std::string* ansi) {
  switch (unit) {
    case u'é':
      *ansi = "\xE9";
      return true;
    case u'€':
      *ansi = "\x80";
      return true;
    case u'Ω':
      *ansi = "O";  // best fit
      return true;
    default:
      if (unit < 0x80) {
        *ansi = std::string(1, static_cast<char>(unit));
        return true;
      }
      return false;
  }
}

// Code page 1252 in code page 437: é is 0x82 there, € has no form.
std::string Oem437(const std::string& ansi) {
  std::string oem;
  for (const char c : ansi) {
    oem += c == '\xE9' ? "\x82" : c == '\x80' ? "?" : std::string(1, c);
  }
  return oem;
}

}  // namespace

TEST(WindowsZipName, EachUnitThroughTheAnsiCodePageOrAsHashU) {
  struct Row {
    std::u16string name;
    std::string stored;
  };
  const Row rows[] = {
      {u"maps/a.txt", "maps/a.txt"},
      {u"maps/café.cfg", "maps/caf\x82.cfg"},
      {u"maps/Ωmega.txt", "maps/Omega.txt"},
      {u"maps/a€b.txt", "maps/a?b.txt"},
      {u"maps/日本.txt", "maps/#U65e5#U672c.txt"},
      // Past U+FFFF: each UTF-16 half alone.
      {u"maps/\U0001F600.txt", "maps/#Ud83d#Ude00.txt"},
      // Unit by unit: what has a form keeps it beside what has none.
      {u"maps/café日/Ω", "maps/caf\x82#U65e5/O"},
      {u"maps/ǅ", "maps/#U01c5"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.stored);
    EXPECT_EQ(row.stored, WindowsZipName(row.name, Ansi1252, Oem437));
  }
}

// An ASCII name is stored as it is on every platform; on POSIX any name
// is, its bytes as they are, with no Unicode Path field. zip on Windows
// writes that field for a name outside ASCII, and for any name where the
// entry replaces one.
TEST(ZipStoredName, AsThePlatformsZipStoresIt) {
  using UnicodePath = ZipInput::UnicodePath;
  ZipInput input;
  std::string why;
  ASSERT_TRUE(ZipStoredName("maps/sub/a b.txt", &input, &why));
  EXPECT_EQ("maps/sub/a b.txt", input.name);
#ifndef _WIN32
  EXPECT_EQ("", input.unicode_name);
  EXPECT_EQ(UnicodePath::kNever, input.unicode_path);
  for (const std::string name : {"maps/caf\xC3\xA9", "maps/caf\xE9"}) {
    ASSERT_TRUE(ZipStoredName(name, &input, &why));
    EXPECT_EQ(name, input.name);
    EXPECT_EQ("", input.unicode_name);
    EXPECT_EQ(UnicodePath::kNever, input.unicode_path);
  }
#else
  EXPECT_EQ("maps/sub/a b.txt", input.unicode_name);
  EXPECT_EQ(UnicodePath::kWhenReplacing, input.unicode_path);
  // Through the system's own code pages: the name in UTF-8 beside it.
  ASSERT_TRUE(ZipStoredName("maps/\xE6\x97\xA5", &input, &why));
  EXPECT_EQ("maps/#U65e5", input.name);
  EXPECT_EQ("maps/\xE6\x97\xA5", input.unicode_name);
  EXPECT_EQ(UnicodePath::kAlways, input.unicode_path);
  EXPECT_FALSE(ZipStoredName("maps/\xE9", &input, &why));
  EXPECT_EQ("cannot pack maps/\xE9: its name is not valid Unicode", why);
#endif
}
