// Files on disk, what both platforms decide alike: the checks of a file
// to store, the wording of every failure, the bookkeeping of what was
// written.
#include "files.h"

#include <zlib.h>

#include <cstdint>
#include <string>
#include <utility>

namespace fs = std::filesystem;

FileSource::FileSource(const fs::path& path, std::uint64_t size,
                       bool close_at_end, FileIdentity listed)
    : path_(path.native()),
      size_(size),
      close_at_end_(close_at_end),
      listed_(listed) {}

bool FileSource::ReadAt(std::uint64_t offset, std::size_t n, char* out,
                        std::string* why) {
  if (!OpenFor(offset, n, why)) {
    return false;
  }
  while (n > 0) {
    std::size_t done = 0;
    std::string reason;
    const bool read = ReadPiece(offset, n, out, &done, &reason);
    if (!read || done == 0) {
      file_.Reset();
      return CannotRead(path_, read ? "it is shorter than it was" : reason,
                        why);
    }
    offset += done;
    out += done;
    n -= done;
  }
  if (close_at_end_ && offset == size_) {
    file_.Reset();
  }
  return true;
}

bool FileSource::SystemFile(std::uint64_t offset, std::uint64_t length,
                            std::intptr_t* file, std::string* why) {
  if (!OpenFor(offset, length, why)) {
    return false;
  }
  *file = file_.value();
  return true;
}

bool FileSource::OpenFor(std::uint64_t offset, std::uint64_t length,
                         std::string* why) {
  if (offset > size_ || length > size_ - offset) {
    return CannotRead(path_, "it is shorter than it was", why);
  }
  bool not_a_file = false;
  bool replaced = false;
  std::string reason;
  if (!OpenChecked(&not_a_file, &replaced, &reason)) {
    return CannotRead(path_, reason, why);
  }
  return true;
}

bool FileSource::Prepare(bool* pass_over, std::string* why) {
  bool replaced = false;
  std::string reason;
  if (!OpenChecked(pass_over, &replaced, &reason)) {
    if (*pass_over) {
      return true;
    }
    if (replaced) {
      *why = Name() + " changed while it was packed";
      return false;
    }
    return CannotRead(path_, reason, why);
  }
  if (close_at_end_ && size_ == 0) {
    file_.Reset();  // nothing will be read to close it
  }
  return true;
}

bool FileSource::OpenChecked(bool* not_a_file, bool* replaced,
                             std::string* why) {
  *not_a_file = false;
  *replaced = false;
  if (file_.IsOpen()) {
    return true;
  }
  FileIdentity found;
  if (!OpenAndIdentify(not_a_file, &found, why)) {
    return false;
  }
  if (*not_a_file) {
    *why = "it is not a file";
    file_.Reset();
    return false;
  }
  if (listed_.known && !(found == listed_)) {
    *replaced = true;
    *why = "another file took its place";
    file_.Reset();
    return false;
  }
  return true;
}

std::string FileSource::Name() const { return PathText(path_); }

bool PlainFileWriter::Open(const fs::path& path, std::string* why) {
  DiscardFresh();
  std::string reason;
  bool other_names = false;
  if (!OpenOut(path, &other_names, &reason)) {
    return CannotWrite(path, reason, why);
  }
  if (other_names) {
    fs::path fresh = path;
    fresh += kFreshSuffix;
    if (!CreateOut(fresh, &reason)) {
      return CannotWrite(fresh, reason, why);
    }
    fresh_ = fresh;
  }
  path_ = path;
  crc32_ = 0;
  size_ = 0;
  write_failed_ = false;
  return true;
}

bool PlainFileWriter::Write(std::string_view bytes, std::string* why) {
  crc32_ = static_cast<std::uint32_t>(
      crc32(crc32_, reinterpret_cast<const Bytef*>(bytes.data()),
            static_cast<uInt>(bytes.size())));
  size_ += bytes.size();
  std::string reason;
  if (!WriteOut(bytes, &reason)) {
    write_failed_ = true;
    return CannotWrite(path_, reason, why);
  }
  return true;
}

bool PlainFileWriter::Close(std::string* why) {
  std::string reason;
  if (!CloseOut(&reason)) {
    DiscardFresh();
    return CannotWrite(path_, reason, why);
  }
  if (fresh_.empty() || write_failed_) {
    DiscardFresh();
    return true;
  }
  if (!ReplaceOut(fresh_, path_, &reason)) {
    DiscardFresh();
    return CannotWrite(path_, reason, why);
  }
  fresh_.clear();
  return true;
}

void PlainFileWriter::DiscardFresh() {
  if (!fresh_.empty()) {
    RemoveOut(fresh_);
    fresh_.clear();
  }
}

bool FileSink::OpenExisting(const fs::path& path, std::string* why) {
  std::string reason;
  FileHandle file = OpenForWriting(path, &reason);
  if (!file.IsOpen()) {
    return CannotWrite(path, reason, why);
  }
  Adopt(path, std::move(file));
  return true;
}

void FileSink::Adopt(const fs::path& path, FileHandle file) {
  Abandon();
  path_ = path;
  file_ = std::move(file);
  position_ = 0;
}

void FileSink::Abandon() { file_.Reset(); }

bool FileSink::Write(std::string_view bytes, std::string* why) {
  if (!WriteAt(position_, bytes, why)) {
    return false;
  }
  position_ += bytes.size();
  return true;
}

bool FileSink::WriteAt(std::uint64_t offset, std::string_view bytes,
                       std::string* why) {
  std::string reason;
  return WriteOut(offset, bytes, &reason) || CannotWrite(path_, reason, why);
}

bool FileSink::Reserve(std::uint64_t size, std::string* why) {
  std::string reason;
  return Allocate(size, &reason) || CannotWrite(path_, reason, why);
}

bool FileSink::Truncate(std::uint64_t size, std::string* why) {
  std::string reason;
  if (!CutTo(size, &reason)) {
    return CannotWrite(path_, reason, why);
  }
  position_ = size;
  return true;
}

bool FileSink::FlushAndClose(std::string* why) {
  std::string reason;
  bool done = Flush(&reason);
  std::string close_reason;
  if (!file_.Close(&close_reason) && done) {
    reason = close_reason;
    done = false;
  }
  return done || CannotWrite(path_, reason, why);
}
