#pragma once

// What archive_file.cpp and its platform twins (archive_file_posix.cpp,
// archive_file_win32.cpp) share: the wording of the failures the twins
// report, and the calls on the system that archive_file.cpp's decisions
// make, one of each for each platform. Included by these three only.

#include <cstdint>
#include <filesystem>
#include <string>

// "cannot flush PATH to the disk: " and `reason`, into `why`. Returns false.
bool CannotFlush(const std::filesystem::path& path, const std::string& reason,
                 std::string* why);

// "cannot rename FROM to TO: " and `reason`, into `why`. Returns false.
bool CannotRename(const std::filesystem::path& from,
                  const std::filesystem::path& to, const std::string& reason,
                  std::string* why);

// A file's read-only attribute, cleared for a write and given back after.
struct ReadOnlyCleared {
  unsigned long attributes = 0;  // the file's before
  bool read_only = false;        // whether there was anything to clear
};

// Where the system refuses to write a read-only file (Windows), clears the
// read-only attribute of `path` if it has it, saying so in `cleared`; the
// system's words alone in `reason` where it cannot. Nothing on POSIX.
bool ClearReadOnly(const std::filesystem::path& path, ReadOnlyCleared* cleared,
                   std::string* reason);

// Gives `path` back the read-only attribute ClearReadOnly took from it.
void RestoreReadOnly(const std::filesystem::path& path,
                     const ReadOnlyCleared& cleared);

// How many names the file at `path` has, a link followed; the system's
// words alone on failure.
bool ReadLinkCount(const std::filesystem::path& path, std::uint64_t* links,
                   std::string* reason);

// Forgets the temporary archive registered for RemoveTemporaryArchiveNow.
void UnregisterTemporaryArchive();

// Deletes the temporary archive `path` (closed by now), whatever its
// attributes; a failure leaves it.
void DeleteTemporaryArchive(const std::filesystem::path& path);

// Flushes to the disk the directory that holds `path`, so that its name is
// there after a power loss (POSIX); the system's words alone in `reason`
// where it cannot. Nothing on Windows, whose file systems keep names with
// the file's own flush.
bool FlushDirectoryOf(const std::filesystem::path& path, std::string* reason);
