#pragma once

// Files on disk as the archive work needs them, on Windows and on POSIX:
// which file a name leads to, a file read at any offset without following
// or waiting on what was put in its place, a file written front to back or
// at any offset; the system's words for an error.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "byte_io.h"
#include "system_error.h"
#include "system_path.h"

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

#ifdef _WIN32
// BY_HANDLE_FILE_INFORMATION, as <windows.h> declares it.
struct _BY_HANDLE_FILE_INFORMATION;

// What GetFileInformationByHandle says of the file `path` names, into
// `information`: the file opened by its long name (SystemPath) for no
// access, shared with every other opener, OPEN_EXISTING, with `flags`
// (CreateFileW's flags and attributes: FILE_FLAG_BACKUP_SEMANTICS for a
// directory too, FILE_FLAG_OPEN_REPARSE_POINT for a link itself), and closed
// again. `also`, where given, is called with the open handle once it is read
// and returns 0 or the system's error of its own calls. On false, `error`
// holds the system's error (GetLastError) of the call that failed and
// `opened` (where given) whether the file was opened at all; the caller
// names the file.
bool ReadHandleInformation(const std::filesystem::path& path,
                           unsigned long flags,
                           _BY_HANDLE_FILE_INFORMATION* information,
                           const std::function<unsigned long(void*)>& also,
                           bool* opened, unsigned long* error);
#endif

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
class FileSource : public ByteSource {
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
class FileSink : public ByteSink {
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
  // From a FileSource on Linux, the kernel copies (copy_file_range),
  // so the bytes do not pass through the program; elsewhere, and where the
  // kernel cannot, chunk by chunk (ByteSink::CopyFrom).
  bool CopyFrom(ByteSource* source, std::uint64_t offset, std::uint64_t length,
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
