#pragma once

// Files on disk as the archive work needs them, on Windows and on POSIX:
// an open file owned by one object, which file a name leads to, a file read
// at any offset without following or waiting on what was put in its place,
// a file written front to back or at any offset. files.cpp decides what a
// failure means and how it is worded; files_posix.cpp and files_win32.cpp
// ask the system.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "byte_io.h"
#include "system_error.h"
#include "system_path.h"

// An open file of the system's, owned: a descriptor on POSIX, a HANDLE on
// Windows. Closed when destroyed or reset; moved, never copied.
class FileHandle {
 public:
  // No file: -1, which is also INVALID_HANDLE_VALUE.
  static constexpr std::intptr_t kNone = -1;

  FileHandle() = default;
  explicit FileHandle(std::intptr_t file) : value_(file) {}
  ~FileHandle() { Reset(); }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  FileHandle(FileHandle&& other) noexcept : value_(other.Release()) {}
  FileHandle& operator=(FileHandle&& other) noexcept {
    if (this != &other) {
      Reset(other.Release());
    }
    return *this;
  }

  bool IsOpen() const { return value_ != kNone; }
  // The descriptor (on Windows the HANDLE), kNone where none is open.
  std::intptr_t value() const { return value_; }
  // Closes the file held, if any, without a word, and takes `file`.
  void Reset(std::intptr_t file = kNone);
  // Gives the file up without closing it: it is the caller's now.
  std::intptr_t Release() {
    const std::intptr_t released = value_;
    value_ = kNone;
    return released;
  }
  // Closes the file. False with the system's words in `reason` where the
  // system reports the close failed; the file is given up either way.
  bool Close(std::string* reason);

 private:
  std::intptr_t value_ = kNone;
};

// Which file a name leads to: device and inode on POSIX, volume serial
// number and file index on Windows. Two names with the same identity are
// one file.
struct FileIdentity {
  bool known = false;
  std::uint64_t device = 0;
  std::uint64_t index = 0;

  bool operator==(const FileIdentity& other) const {
    return known && other.known && device == other.device &&
           index == other.index;
  }
};

// The identity of the file `path` leads to, links followed; `exists` is
// false (and true returned) where nothing is there. Reasons name the file
// ("cannot read PATH: ...").
bool IdentifyFile(const std::filesystem::path& path, FileIdentity* identity,
                  bool* exists, std::string* why);

// The size of the file `path` leads to, links followed. `why` is the whole
// reason ("cannot read PATH: ...").
bool FileSize(const std::filesystem::path& path, std::uint64_t* size,
              std::string* why);

// A name beside `path` that only this program gives a file: "." and the
// name of `path`, ".tarvelin-" and twelve lowercase hexadecimal digits made
// of `random`. A file of such a name is one this program wrote to be renamed
// over `path`; no player picks such a name by chance.
std::filesystem::path OwnFileName(const std::filesystem::path& path,
                                  std::uint64_t random);

// Whether the file name `name` is one OwnFileName gives beside a file named
// `beside` (both names alone, UTF-8).
bool IsOwnFileName(const std::string& name, const std::string& beside);

// A number no other process is likely to draw at the same time, for
// OwnFileName.
std::uint64_t RandomForName();

// The files beside `path` whose names OwnFileName gives, as the folder
// lists them (none where it cannot be listed).
std::vector<std::filesystem::path> OwnFilesBeside(
    const std::filesystem::path& path);

// Removes the files beside `path` whose names OwnFileName gives that no
// running process holds: on POSIX a regular file no process has a lock on,
// on Windows a file no process holds open without sharing its deletion and
// that is not read-only (a new archive kept by a replacement that failed
// half-way is made read-only). Only where no other run of ours can be
// writing one (the folder lock is held). Nothing else is ever removed;
// files that cannot be removed stay.
void RemoveOwnLeftovers(const std::filesystem::path& path);

// Whether a new file this program writes beside another may be one without
// a name until it is complete (Linux, where the file system has them). On
// by default; tests turn it off to reach the named file (OwnFileName) other
// file systems get. Nothing elsewhere.
void AllowUnnamedFiles(bool allow);

// Removes the file `path` if it is one RemoveOwnLeftovers may remove: its
// name was checked. One for each platform.
void RemoveIfLeftover(const std::filesystem::path& path);

// Holds back the signals that end a run (SIGINT, SIGTERM, SIGHUP) while it
// lives, on POSIX, so that what must not be cut off half-way (a file of
// ours named or renamed and its registration for removal on a signal, the
// copy into an archive with other names) ends first; a signal that came
// meanwhile ends the run once it is destroyed. Nests. Nothing on Windows,
// where a console control event is handled on a thread of its own.
class EndingSignalsHeld {
 public:
  EndingSignalsHeld();
  ~EndingSignalsHeld();
  EndingSignalsHeld(const EndingSignalsHeld&) = delete;
  EndingSignalsHeld& operator=(const EndingSignalsHeld&) = delete;
};

// Removes at once the new file a PlainFileWriter writes for a name with
// other names, where it has a name of its own (OwnFileName): for a signal
// that ends the run (POSIX: async-signal-safe). Nothing on Windows, where
// the system deletes that file when the run ends.
void RemoveFreshFileNow();

// A file read at any offset. Opened on the first read; with `close_at_end`
// (a file to store, read once front to back) closed again once its last
// byte was read, so a large tree needs one descriptor at a time. An
// archive's records are read out of order, and it stays open. It is opened
// without waiting (a pipe or a device put in its place never blocks the
// run) and checked once open: a regular file, and the one listed where
// `listed` is known. Reasons name the file ("cannot read PATH: ...").
class FileSource : public ByteSource {
 public:
  FileSource(const std::filesystem::path& path, std::uint64_t size,
             bool close_at_end = true, FileIdentity listed = FileIdentity());
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  std::uint64_t Size() const override { return size_; }
  // Fails where the file has become shorter than `size`.
  bool ReadAt(std::uint64_t offset, std::size_t n, char* out,
              std::string* why) override;
  // The open file that holds `length` bytes from `offset`, at the same
  // offsets, for a sink's copy from file to file: sets `file` to its
  // descriptor (on Windows its HANDLE). False with the reason where it
  // cannot be reached (as ReadAt would fail).
  bool SystemFile(std::uint64_t offset, std::uint64_t length,
                  std::intptr_t* file, std::string* why);
  // Opens the file: a pipe, a device or anything else that is no longer a
  // regular file is passed over, as it would have been when listed; another
  // regular file in its place is an error ("PATH changed while it was
  // packed").
  bool Prepare(bool* pass_over, std::string* why) override;

 private:
  // Opens the file for `length` bytes from `offset`, which must lie within
  // its size.
  bool OpenFor(std::uint64_t offset, std::uint64_t length, std::string* why);
  // Opens the file and checks what it is: `not_a_file` says that the name
  // now leads to something else than a regular file, `replaced` that it
  // leads to another file than the one listed. The reason alone, for the
  // callers to name the file.
  bool OpenChecked(bool* not_a_file, bool* replaced, std::string* why);
  // Asks the system to open the file for reading without waiting, and what
  // it is: `not_a_file` where it is no regular file (then it is left open),
  // its identity in `found`. On failure nothing is open and `reason` holds
  // the system's words. One for each platform.
  bool OpenAndIdentify(bool* not_a_file, FileIdentity* found,
                       std::string* reason);
  // Reads at most `n` bytes (n > 0) at `offset` from the open file: `done`
  // is how many, 0 at its end. The system's words alone on failure. One for
  // each platform.
  bool ReadPiece(std::uint64_t offset, std::size_t n, char* out,
                 std::size_t* done, std::string* reason);
  // The file's name as reasons give it.
  std::string Name() const;

  // The name as the system takes it, without the parsed parts of a
  // std::filesystem::path: a tree of many files holds one each.
  std::filesystem::path::string_type path_;
  std::uint64_t size_;
  bool close_at_end_;
  FileIdentity listed_;
  FileHandle file_;
};

// A file written front to back that is a regular file or nothing yet when
// it is opened: a link, a device, a pipe or anything else planted under its
// name is refused, never followed, and left as it is. Creates the file
// where nothing is, empties it otherwise. A file that has other names (hard
// links) is never written through: the bytes go to a new file beside it,
// which Close renames over the name, so the other names keep what they held.
// That file is unnamed until then where Linux allows (O_TMPFILE), and
// otherwise of a name only this program gives (OwnFileName), on Windows
// deleted by the system if the run ends before Close; before it is made,
// leftovers of such names beside the name go (RemoveOwnLeftovers: only
// where no other run of ours can be writing one). Keeps the CRC-32 and the size
// of what was written, as it was written.
class PlainFileWriter {
 public:
  PlainFileWriter() = default;
  ~PlainFileWriter();
  PlainFileWriter(const PlainFileWriter&) = delete;
  PlainFileWriter& operator=(const PlainFileWriter&) = delete;

  // Reasons name the file: "cannot write PATH: " and the system's words,
  // or what the name leads to instead of a file ("it is a symbolic link").
  bool Open(const std::filesystem::path& path, std::string* why);
  bool Write(std::string_view bytes, std::string* why);
  // Closes the file, leaving its flush to the disk to the system; a new
  // file written for a name with other names is renamed over the name,
  // unless a write failed (then it is deleted and the name keeps its old
  // bytes). Reasons as Open's.
  bool Close(std::string* why);

  std::uint32_t Crc32() const { return crc32_; }
  std::uint64_t Size() const { return size_; }

 private:
  // How the system is asked, one for each platform; the system's words (or
  // what the name leads to instead of a file) alone on failure. Opens
  // `path` to be written from its start as a regular file, created where
  // nothing is: never through a link, never waiting on a pipe, emptied only
  // once seen to be a regular file with one name. A regular file with
  // other names is left as it is and nothing opened: `other_names` says so.
  bool OpenOut(const std::filesystem::path& path, bool* other_names,
               std::string* reason);
  // Creates a new regular file to be written and then renamed over `path`,
  // beside it, never of a name someone else may have given a file: unnamed
  // where the system allows (fresh_ stays empty), otherwise named fresh_
  // (OwnFileName), created new, on Windows marked for deletion by the
  // system.
  bool CreateOut(const std::filesystem::path& path, std::string* reason);
  // Gives the new file, complete, its name fresh_ (Linux, where it has
  // none) or takes away its mark for deletion (Windows), before it is
  // closed to be renamed.
  bool NameOut(std::string* reason);
  // Writes all of `bytes` after what was written.
  bool WriteOut(std::string_view bytes, std::string* reason);
  // Closes the file; it is given up either way.
  bool CloseOut(std::string* reason);
  // Renames the closed file `from` over `to`, parting the name `to` from
  // the file's other names.
  static bool ReplaceOut(const std::filesystem::path& from,
                         const std::filesystem::path& to, std::string* reason);
  // Deletes the new file `path`; a failure leaves it.
  static void RemoveOut(const std::filesystem::path& path);
  // Deletes the new file, if one is written and not yet put in place.
  void DiscardFresh();

  std::filesystem::path path_;
  // Whether a new file is written in place of a file with other names, and
  // its name (empty while it has none).
  bool fresh_open_ = false;
  std::filesystem::path fresh_;
  // Windows: the system deletes the new file when it is closed.
  bool fresh_marked_ = false;
  bool write_failed_ = false;
  // The descriptor, or on Windows the HANDLE.
  FileHandle file_;
  std::uint32_t crc32_ = 0;
  std::uint64_t size_ = 0;
};

// A file written at any offset, open until closed or destroyed. Reasons
// name the file ("cannot write PATH: ...").
class FileSink : public ByteSink {
 public:
  FileSink() = default;
  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;

  // Opens the existing file `path` to write it from its start; nothing of it
  // is cut off until Truncate.
  bool OpenExisting(const std::filesystem::path& path, std::string* why);
  std::uint64_t Position() const override { return position_; }
  bool Write(std::string_view bytes, std::string* why) override;
  bool WriteAt(std::uint64_t offset, std::string_view bytes,
               std::string* why) override;
  bool Truncate(std::uint64_t size, std::string* why) override;
  // Makes sure the file can hold `size` bytes before any is written, so a
  // full disk is found while the file is still as it was: the space is
  // allocated, its size unchanged. Where the file system cannot allocate
  // ahead, nothing is known and this answers true.
  bool Reserve(std::uint64_t size, std::string* why);
  // Says that CopyFrom will be given `file`, a file on the disk (its
  // caller knows): on Linux the kernel then copies from it
  // (copy_file_range), so the bytes do not pass through the program.
  void CopiesFrom(FileSource* file) { copies_from_ = file; }
  // From the file CopiesFrom named, on Linux, the kernel copies; from any
  // other source, elsewhere, and where the kernel cannot, chunk by chunk
  // (ByteSink::CopyFrom).
  bool CopyFrom(ByteSource* source, std::uint64_t offset, std::uint64_t length,
                std::string* why) override;
  // Flushes the file to the disk, then closes it; closed either way.
  bool FlushAndClose(std::string* why);

 protected:
  // Takes `file`, just opened or created at `path`, to write from its start.
  void Adopt(const std::filesystem::path& path, FileHandle file);
  // Closes the file, if open, without a word.
  void Abandon();
  // Closes the file, already flushed; closed either way.
  bool Close(std::string* why);
  std::intptr_t open_file() const { return file_.value(); }
  const std::filesystem::path& file_path() const { return path_; }

 private:
  // How the system is asked, one for each platform; the system's words
  // alone on failure. The opened file for writing, or none.
  static FileHandle OpenForWriting(const std::filesystem::path& path,
                                   std::string* reason);
  bool WriteOut(std::uint64_t offset, std::string_view bytes,
                std::string* reason);
  bool CutTo(std::uint64_t size, std::string* reason);
  // False only where the system refused space it could have given.
  bool Allocate(std::uint64_t size, std::string* reason);
  bool Flush(std::string* reason);

  std::filesystem::path path_;
  std::uint64_t position_ = 0;
  FileHandle file_;
  FileSource* copies_from_ = nullptr;
};
