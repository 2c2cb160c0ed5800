// Tests of the system's words for an error (UTF-8 whatever the code page,
// under Wine for Windows) and of the messages that name a file with them.
#include "system_error.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

namespace fs = std::filesystem;

// A name inside the folder is spelled with '/', as the program writes it,
// in UTF-8; a full path as the system writes it.
TEST(PathText, RelativeWithSlashesFullAsTheSystemWritesIt) {
  EXPECT_EQ("maps/_loadout.gsc", PathText(fs::path("maps") / "_loadout.gsc"));
  EXPECT_EQ("maps/\xc3\xa9t\xc3\xa9.gsc",
            PathText(fs::u8path("maps/\xc3\xa9t\xc3\xa9.gsc")));
  const fs::path full = fs::current_path() / "sc_loadout.pk3";
  EXPECT_EQ(full.u8string(), PathText(full));
}

// Both shapes give the whole reason, whatever `why` held, and false.
TEST(CannotRead, AndCannotWriteNameTheFileWithTheReason) {
  struct Row {
    bool (*shape)(const fs::path&, const std::string&, std::string*);
    const char* expected;
  };
  const Row rows[] = {
      {CannotRead, "cannot read maps/a.gsc: it is a device"},
      {CannotWrite, "cannot write maps/a.gsc: it is a device"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.expected);
    std::string why = "an earlier reason";
    EXPECT_FALSE(row.shape(fs::path("maps") / "a.gsc", "it is a device", &why));
    EXPECT_EQ(row.expected, why);
  }
}

#ifdef _WIN32
// The system's words come in UTF-8, as everything else the program says,
// whatever the ANSI code page: read back as UTF-8 they are the system's own
// text, without the full stop and line end. The test command runs this once
// more with Wine in Russian (code page 1251), where the words are not ASCII.
TEST(SystemErrorMessage, IsUtf8WhateverTheCodePage) {
  const std::string text = SystemErrorMessage(ERROR_FILE_NOT_FOUND);
  ASSERT_FALSE(text.empty());
  const int size =
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                          static_cast<int>(text.size()), nullptr, 0);
  ASSERT_LT(0, size) << "not UTF-8: " << text;
  std::wstring read_back(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                      static_cast<int>(text.size()), &read_back[0], size);
  wchar_t system[512];
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, ERROR_FILE_NOT_FOUND, 0, system, 512, nullptr);
  ASSERT_LT(0u, length);
  std::wstring expected(system, length);
  expected.erase(expected.find_last_not_of(L".\r\n ") + 1);
  EXPECT_TRUE(expected == read_back);
  if (std::getenv("TARVELIN_MESSAGES_NOT_ASCII") != nullptr) {
    EXPECT_NE(65001u, GetACP());
    EXPECT_TRUE(std::any_of(text.begin(), text.end(), [](char c) {
      return (c & 0x80) != 0;
    })) << text;
  }
}
#endif

// Only a sharing or lock violation is another program's hold on the
// archive; access denied and the rest are said in the system's words.
TEST(HeldOpenByAnother, OnlySharingAndLockViolations) {
  struct Case {
    std::uint32_t error;
    bool held;
  };
  const Case cases[] = {
      {32, true},                 // ERROR_SHARING_VIOLATION
      {33, true},                 // ERROR_LOCK_VIOLATION
      {0, false},    {2, false},  // ERROR_FILE_NOT_FOUND
      {5, false},                 // ERROR_ACCESS_DENIED
      {3, false},                 // ERROR_PATH_NOT_FOUND
      {1176, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(c.held, HeldOpenByAnother(c.error));
  }
}

// A sharing or lock violation and access denied may be a short hold, worth
// a wait; nothing else is.
TEST(MayBeAShortHold, SharingLockAndAccessDenied) {
  for (const std::uint32_t error : {5u, 32u, 33u}) {
    EXPECT_TRUE(MayBeAShortHold(error)) << error;
  }
  for (const std::uint32_t error : {0u, 2u, 3u, 112u, 1175u, 1176u, 1177u}) {
    EXPECT_FALSE(MayBeAShortHold(error)) << error;
  }
}
