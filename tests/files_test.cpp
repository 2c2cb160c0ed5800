// Tests of files on disk: the owning handle, a file to store that was
// swapped after it was listed or replaced by another, the size that names
// its file, the CRC-32 and size of what is written, on both platforms
// (under Wine for Windows).
#include "files.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>

#include "test_support.h"

#ifndef _WIN32
#include <fcntl.h>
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
// The descriptor is closed once, by whichever handle holds it last, or
// given up whole.
TEST(FileHandle, ClosesWhatItHoldsOnceWhereverItWasMoved) {
  ScratchDirectory scratch;
  WriteFile("data.txt", "listed");
  const int descriptor = open("data.txt", O_RDONLY | O_CLOEXEC);
  ASSERT_NE(-1, descriptor);
  {
    FileHandle first(descriptor);
    FileHandle second;
    second = std::move(first);
    EXPECT_TRUE(second.IsOpen());
    EXPECT_EQ(descriptor, second.value());
    EXPECT_NE(-1, fcntl(descriptor, F_GETFD));
  }
  EXPECT_EQ(-1, fcntl(descriptor, F_GETFD));

  const int again = open("data.txt", O_RDONLY | O_CLOEXEC);
  ASSERT_NE(-1, again);
  FileHandle held(again);
  std::string reason;
  EXPECT_TRUE(held.Close(&reason)) << reason;
  EXPECT_FALSE(held.IsOpen());
  EXPECT_EQ(-1, fcntl(again, F_GETFD));

  const int kept = open("data.txt", O_RDONLY | O_CLOEXEC);
  ASSERT_NE(-1, kept);
  {
    FileHandle given(kept);
    EXPECT_EQ(kept, given.Release());
  }
  EXPECT_NE(-1, fcntl(kept, F_GETFD));
  close(kept);
}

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

// The size of what a name leads to; a failure names the file whole.
TEST(FileSize, NamesTheFileItCannotRead) {
  ScratchDirectory scratch;
  WriteFile("data.txt", "listed");
  std::uint64_t size = 0;
  std::string why;
  ASSERT_TRUE(FileSize("data.txt", &size, &why)) << why;
  EXPECT_EQ(6u, size);
  EXPECT_FALSE(FileSize(fs::path("maps") / "missing.txt", &size, &why));
  const std::string named = "cannot read maps/missing.txt: ";
  EXPECT_EQ(0u, why.find(named)) << why;
  EXPECT_LT(named.size(), why.size()) << why;
}

// What was written, as it was written: the old content goes, the CRC-32
// and the size are those of the bytes given.
TEST(PlainFileWriter, KeepsTheCrcAndSizeOfWhatItWrote) {
  ScratchDirectory scratch;
  WriteFile("out.txt", "a longer old content");
  PlainFileWriter file;
  std::string why;
  ASSERT_TRUE(file.Open("out.txt", &why)) << why;
  ASSERT_TRUE(file.Write("hello ", &why)) << why;
  ASSERT_TRUE(file.Write("world", &why)) << why;
  ASSERT_TRUE(file.Close(&why)) << why;
  EXPECT_EQ("hello world", ReadFile("out.txt"));
  EXPECT_EQ(11u, file.Size());
  EXPECT_EQ(0x0d4a1185u, file.Crc32());  // zlib's crc32 of "hello world"
}
