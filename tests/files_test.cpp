// Tests of files on disk: a file to store that was swapped after it was
// listed or replaced by another, on both platforms (under Wine for
// Windows); the system's words for an error.
#include "files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "test_support.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

// A source for `path` as the packer makes one when it lists the file.
struct Listed {
  explicit Listed(const fs::path& path) {
    bool exists = false;
    std::string why;
    EXPECT_TRUE(IdentifyFile(path, &identity, &exists, &why)) << why;
    EXPECT_TRUE(exists);
    size = fs::file_size(path);
  }
  FileIdentity identity;
  std::uint64_t size = 0;
};

}  // namespace

#ifndef _WIN32
// A pipe put in the place of a listed file is passed over at once, never
// waited on.
TEST(FileSource, AFileSwappedForAPipeIsPassedOver) {
  ScratchDirectory scratch;
  WriteFile("data.txt", "listed");
  const Listed listed("data.txt");
  FileSource source("data.txt", listed.size, true, listed.identity);
  fs::remove("data.txt");
  ASSERT_EQ(0, mkfifo("data.txt", 0600));
  bool pass_over = false;
  std::string why;
  EXPECT_TRUE(source.Prepare(&pass_over, &why)) << why;
  EXPECT_TRUE(pass_over);
}
#endif

// Another regular file put in its place is not what was listed: its bytes
// would not match the size and facts taken from the first.
TEST(FileSource, AFileReplacedByAnotherIsAnError) {
  ScratchDirectory scratch;
  WriteFile("data.txt", "listed");
  WriteFile("other.txt", "listed");
  const Listed listed("data.txt");
  FileSource source("data.txt", listed.size, true, listed.identity);
  fs::remove("data.txt");
  fs::rename("other.txt", "data.txt");
  bool pass_over = false;
  std::string why;
  EXPECT_FALSE(source.Prepare(&pass_over, &why));
  EXPECT_FALSE(pass_over);
  EXPECT_EQ("data.txt changed while it was packed", why);
}

TEST(FileSource, TheListedFileIsReadAsItIs) {
  ScratchDirectory scratch;
  WriteFile("data.txt", "listed");
  const Listed listed("data.txt");
  FileSource source("data.txt", listed.size, true, listed.identity);
  bool pass_over = true;
  std::string why;
  ASSERT_TRUE(source.Prepare(&pass_over, &why)) << why;
  EXPECT_FALSE(pass_over);
  std::string bytes(6, '\0');
  ASSERT_TRUE(source.ReadAt(0, 6, &bytes[0], &why)) << why;
  EXPECT_EQ("listed", bytes);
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
