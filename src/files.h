#pragma once

// Files on disk as the archive work needs them, on Windows and on POSIX:
// read at any offset, a new archive written beside the old one and put in
// its place, flushed to the disk.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "zip_reader.h"
#include "zip_writer.h"

// The form of `path` that the Windows API takes whole, whatever its length
// and whatever its names end in: absolute against `current` (the current
// directory, itself absolute), '\\'-separated, "." and ".." segments
// resolved, empty ones dropped, prefixed with \\?\ (a UNC path
// \\server\share\x as \\?\UNC\server\share\x). Without the prefix Windows
// refuses paths past MAX_PATH (260) and drops a dot or space that ends a
// name. A path that already begins with \\?\, \??\ or \\.\ (or //?/, //./)
// is taken as it is.
// Knows nothing of the system, so it is tested on every platform; the
// program applies it through SystemPath, on Windows only.
std::wstring WindowsLongForm(std::wstring_view path, std::wstring_view current);

// The name the system's calls take for `path`: on Windows its long form
// (WindowsLongForm) against the process's current directory; elsewhere the
// path as it is. Reasons name files as the program knows them, never so.
std::filesystem::path::string_type SystemPath(
    const std::filesystem::path& path);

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

// The size of the file `path` leads to; on failure the system's reason
// alone in `why`, for the caller to name the file.
bool FileSize(const std::filesystem::path& path, std::uint64_t* size,
              std::string* why);

// A file read at any offset. Opened on the first read; with `close_at_end`
// (a file to store, read once front to back) closed again once its last
// byte was read, so a large tree needs one descriptor at a time. An
// archive's records are read out of order, and it stays open. It is opened
// without waiting (a pipe or a device put in its place never blocks the
// run) and checked once open: a regular file, and the one listed where
// `listed` is known. Reasons name the file ("cannot read PATH: ...").
class FileSource : public ZipSource {
 public:
  FileSource(const std::filesystem::path& path, std::uint64_t size,
             bool close_at_end = true, FileIdentity listed = FileIdentity());
  ~FileSource() override;
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  std::uint64_t Size() const override { return size_; }
  // Fails where the file has become shorter than `size`.
  bool ReadAt(std::uint64_t offset, std::size_t n, char* out,
              std::string* why) override;
  // The open file itself, for a sink's copy from file to file.
  bool SystemFile(std::uint64_t offset, std::uint64_t length,
                  std::intptr_t* file, std::string* why) override;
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
  bool ReadFrom(std::uint64_t offset, std::size_t n, char* out,
                std::string* why);
  void Close();
  // The file's name as reasons give it.
  std::string Name() const;

  // The name as the system takes it, without the parsed parts of a
  // std::filesystem::path: a tree of many files holds one each.
  std::filesystem::path::string_type path_;
  std::uint64_t size_;
  bool close_at_end_;
  FileIdentity listed_;
  std::intptr_t file_ = -1;  // the descriptor; on Windows the HANDLE
};

// A file written front to back that is a regular file or nothing yet when
// it is opened: a link, a device, a pipe or anything else planted under its
// name is refused, never followed, and left as it is. Creates the file
// where nothing is, empties it otherwise. Keeps the CRC-32 and the size of
// what was written, as it was written.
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
  bool Close(std::string* why);

  std::uint32_t Crc32() const { return crc32_; }
  std::uint64_t Size() const { return size_; }

 private:
  std::filesystem::path path_;
  int file_ = -1;  // the descriptor (on Windows the C library's over the
                   // HANDLE)
  std::uint32_t crc32_ = 0;
  std::uint64_t size_ = 0;
};

// A file written at any offset, open until closed or destroyed. Reasons
// name the file ("cannot write PATH: ...").
class FileSink : public ZipSink {
 public:
  FileSink() = default;
  ~FileSink() override;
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
  // From a source in a file on Linux, the kernel copies (copy_file_range),
  // so the bytes do not pass through the program; elsewhere, and where the
  // kernel cannot, chunk by chunk (ZipSink::CopyFrom).
  bool CopyFrom(ZipSource* source, std::uint64_t offset, std::uint64_t length,
                std::string* why) override;
  // Flushes the file to the disk and closes it.
  bool Close(std::string* why);

 protected:
  // Takes `file`, just opened or created at `path`, to write from its start.
  void Adopt(const std::filesystem::path& path, std::intptr_t file);
  // Closes the file, if open, without a word.
  void Abandon();
  std::intptr_t open_file() const { return file_; }
  const std::filesystem::path& file_path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::uint64_t position_ = 0;
  std::intptr_t file_ = -1;  // the descriptor; on Windows the HANDLE
};

// The new archive while it is written, beside the file it will replace:
// created new (never an existing file), written front to back with its
// local headers patched in place, then finished (mode, flushed to the disk,
// closed) and put in place, or discarded. Discarded when destroyed unless
// released.
class TemporaryArchive : public FileSink {
 public:
  TemporaryArchive() = default;
  ~TemporaryArchive() override { Discard(); }
  TemporaryArchive(const TemporaryArchive&) = delete;
  TemporaryArchive& operator=(const TemporaryArchive&) = delete;

  // Creates `path`, which must not exist yet (`name_taken` says if it did),
  // with permissions `mode` at most (POSIX; see CreationMode).
  bool Create(const std::filesystem::path& path, unsigned mode,
              bool* name_taken, std::string* why);
  // Gives the file its final `mode` (POSIX), flushes it to the disk and
  // closes it. Windows attributes come only once it has replaced the old
  // archive (PutInPlace): Windows refuses to replace a read-only file.
  bool Finish(unsigned mode, std::string* why);
  // Closes and deletes the file, whatever its attributes.
  void Discard();
  // Once it has taken the place of the old archive, it is not ours to
  // discard.
  void Release();

 private:
  bool ours_ = false;
};

// Removes at once the temporary archive being written, if there is one: for
// a signal (POSIX: async-signal-safe) or a console control event (Windows)
// that ends the run. The old archive stays as it was.
void RemoveTemporaryArchiveNow();

// Removes the temporary archives beside `archive` (ARCHIVE.tmp0 to .tmp99)
// that no running process is writing: those of a run that was killed
// before it could remove its own. Only safe where no other run of ours can
// be starting one (the folder lock is held). Files it cannot remove stay.
void RemoveStaleTemporaryArchives(const std::filesystem::path& archive);

// The name of the temporary archive beside `target` on the `attempt`th try.
std::filesystem::path TemporaryArchivePath(const std::filesystem::path& target,
                                           unsigned attempt);

// The permissions the temporary archive is created with: never wider than
// 0600, nor than the old archive's (`old`, when `exists`). 0 on Windows.
unsigned CreationMode(const std::filesystem::file_status& old, bool exists);

// The permissions the new archive ends with: the old archive's, as zip
// keeps them; for a new one, what creating a file gives. 0 on Windows.
unsigned FinalMode(const std::filesystem::file_status& old, bool exists);

// Puts the finished file `from` in the place of `to` and flushes that to the
// disk: on POSIX a rename and a flush of the directory; on Windows
// ReplaceFileW (MoveFileExW written through where it fails or `to` is new),
// the old file's hidden and system attributes and creation time kept, a
// read-only `to` made writable for it and the result read-only again. `why`
// is the whole reason ("cannot rename A to B: ...", or "cannot flush TO to
// the disk: ..." once replaced).
bool PutInPlace(const std::filesystem::path& from,
                const std::filesystem::path& to, std::string* why);

// Writes the finished file `from` into the existing file `to`, flushed to
// the disk: for a file with other names, which a rename would part from it.
// The space is reserved first, so a full disk leaves `to` as it was. Not
// atomic: a failure once writing began leaves `to` damaged, and `why` ends by
// saying so ("; TO was being written in place, so it is damaged and the old
// archive is gone"). `why` is the whole reason ("cannot write TO: ...", or
// FileSource's where `from` fails).
bool CopyInto(const std::filesystem::path& from,
              const std::filesystem::path& to, std::string* why);

// How many names the file at `path` has (hard links); a link is followed.
// `why` is the whole reason ("cannot read PATH: ...").
bool CountLinks(const std::filesystem::path& path, std::uint64_t* links,
                std::string* why);

// Flushes the archive `archive` and (on POSIX) its directory to the disk, so
// that the staged script is deleted only after an archive that holds it is
// there to stay, power loss or not. zip itself does not flush. `why` is the
// whole reason ("cannot flush ARCHIVE to the disk: ..."). `refused` says
// whether the system refused the flush because another program has the
// archive open (on Windows, FlushRefused; never on POSIX): the archive is
// there as it was written, only not known to be on the disk. A read-only
// archive on Windows, which zip did not write either, is not flushed.
bool SyncArchive(const std::filesystem::path& archive, bool* refused,
                 std::string* why);

// Whether the Windows error `error`, met opening the archive to flush it or
// flushing it, means that another program has it open and will not share
// it: a sharing violation (32), a lock violation (33) or access denied (5).
bool FlushRefused(unsigned long error);

// The system's words for an error code: strerror on POSIX, the message of a
// GetLastError code on Windows, without its full stop.
std::string SystemErrorMessage(unsigned long error);
