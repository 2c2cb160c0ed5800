// Files on disk, what both platforms decide alike: the checks of a file
// to store, the wording of every failure, the bookkeeping of what was
// written.
#include "files.h"

#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <exception>
#include <random>
#include <string>
#include <system_error>
#include <utility>

namespace fs = std::filesystem;

namespace {

constexpr char kOwnMark[] = ".tarvelin-";
// Twelve hexadecimal digits carry the low 48 bits of the number given to OwnFileName; its upper 16
// bits never reach the name.
constexpr std::size_t kOwnDigits = 12;

}  // namespace

// Digits are filled from the last to the first, each from the low four bits, so the number reads
// in order. For example, random 0x1A2B beside "dir/a.tar" gives
// "dir/.a.tar.tarvelin-000000001a2b".
fs::path OwnFileName(const fs::path& path, std::uint64_t random) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string digits(kOwnDigits, '0');
  for (std::size_t i = kOwnDigits; i > 0; --i) {
    digits[i - 1] = kDigits[random & 0xFU];
    random >>= 4U;
  }
  fs::path name = ".";
  name += path.filename();
  name += kOwnMark;
  name += digits;
  return path.parent_path() / name;
}

// The exact length comes first, so only twelve digits after the prefix pass. Uppercase hexadecimal
// is refused, as OwnFileName never writes it. For example, beside "a.tar" the name must be 1 + 5 +
// 10 + 12 = 28 characters long.
bool IsOwnFileName(const std::string& name, const std::string& beside) {
  const std::string prefix = "." + beside + kOwnMark;
  return name.size() == prefix.size() + kOwnDigits &&
         name.compare(0, prefix.size(), prefix) == 0 &&
         name.find_first_not_of("0123456789abcdef", prefix.size()) ==
             std::string::npos;
}

// The seed is made once, on the first call, from the clock, from the random device where it does
// not throw, and from a stack address. Each call then steps a counter by a fixed odd constant and
// mixes it.
std::uint64_t RandomForName() {
  // The clock and an address as well: some systems' random_device is not.
  static std::uint64_t drawn = [] {
    std::uint64_t seed = static_cast<std::uint64_t>(
        std::chrono::high_resolution_clock::now().time_since_epoch().count());
    try {
      std::random_device device;
      // Two draws of the random device fill the high and the low half of 64 bits.
      seed ^= (static_cast<std::uint64_t>(device()) << 32U) ^ device();
    } catch (const std::exception&) {
      // The clock alone, then.
    }
    int local = 0;
    return seed ^ reinterpret_cast<std::uintptr_t>(&local);
  }();
  // splitmix64: every draw of a run differs.
  drawn += 0x9E3779B97F4A7C15ULL;
  // These shifts and multiplications spread each bit of the counter over the whole result, so
  // consecutive counters give unrelated names.
  std::uint64_t mixed = drawn;
  mixed = (mixed ^ (mixed >> 30U)) * 0xBF58476D1CE4E5B9ULL;
  mixed = (mixed ^ (mixed >> 27U)) * 0x94D049BB133111EBULL;
  return mixed ^ (mixed >> 31U);
}

std::vector<fs::path> OwnFilesBeside(const fs::path& path) {
  std::vector<fs::path> found;
  try {
    // A bare name such as "a.tar" has an empty parent, so the current folder is listed.
    const fs::path parent =
        path.parent_path().empty() ? fs::path(".") : path.parent_path();
    const std::string beside = path.filename().u8string();
    std::error_code error;
    // With the error_code forms, a folder that cannot be opened yields nothing. A listing that
    // fails part-way keeps what was found before the failure.
    for (fs::directory_iterator entry(fs::path(SystemPath(parent)), error), end;
         !error && entry != end; entry.increment(error)) {
      if (IsOwnFileName(entry->path().filename().u8string(), beside)) {
        found.push_back(entry->path());
      }
    }
  } catch (const std::exception&) {
    // A name this system cannot spell, or no memory: none found.
  }
  return found;
}

void RemoveOwnLeftovers(const fs::path& path) {
  // Only names OwnFilesBeside matched are handed on; RemoveIfLeftover decides, for each platform,
  // whether one is still being written.
  for (const fs::path& leftover : OwnFilesBeside(path)) {
    RemoveIfLeftover(leftover);
  }
}

FileSource::FileSource(const fs::path& path, std::uint64_t size,
                       bool close_at_end, FileIdentity listed)
    : path_(path.native()),
      size_(size),
      close_at_end_(close_at_end),
      listed_(listed) {}

// ReadPiece may return fewer bytes than asked, so the loop reads until n is used up. A read of 0
// bytes before that means the file shrank. After any failure the file is closed, so the next call
// reopens it and checks it again.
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
  // Only a read that ends exactly at the size closes the file: with size 100, reads of 60 and then
  // 40 bytes close it after the second.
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
  // Checking the offset first keeps size_ - offset from wrapping around. For example, size 10,
  // offset 8 and length 5 fail because 5 > 2.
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
    // A name that no longer leads to a regular file is not an error: the caller passes over it.
    if (*pass_over) {
      return true;
    }
    if (replaced) {
      *why = Name() + " changed while it was packed";
      return false;
    }
    return CannotRead(path_, reason, why);
  }
  // An empty file never reaches ReadAt's close at the end, so it is closed here.
  if (close_at_end_ && size_ == 0) {
    file_.Reset();  // nothing will be read to close it
  }
  return true;
}

bool FileSource::OpenChecked(bool* not_a_file, bool* replaced,
                             std::string* why) {
  *not_a_file = false;
  *replaced = false;
  // An open file is not checked again: its identity is compared only when it is opened.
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
  // Identities compare equal only when both are known, so an unknown listing skips the check.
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
  // This removes a new file left by an earlier Open that was never closed.
  DiscardFresh();
  std::string reason;
  bool other_names = false;
  // When a file has other names, OpenOut opens nothing, and the bytes go to a file made by
  // CreateOut.
  if (!OpenOut(path, &other_names, &reason)) {
    return CannotWrite(path, reason, why);
  }
  if (other_names) {
    // What a run that ended before its rename left: its name is only ours.
    RemoveOwnLeftovers(path);
    if (!CreateOut(path, &reason)) {
      return CannotWrite(path, reason, why);
    }
    fresh_open_ = true;
  }
  path_ = path;
  crc32_ = 0;
  size_ = 0;
  write_failed_ = false;
  return true;
}

bool PlainFileWriter::Write(std::string_view bytes, std::string* why) {
  // The CRC and the size count the bytes before the write is tried, so they include bytes of a
  // failed write.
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
  const bool fresh = fresh_open_ && !write_failed_;
  // NameOut needs the file still open, so it comes before CloseOut. If it fails, the short circuit
  // skips CloseOut, and the file is closed below instead.
  if ((fresh && !NameOut(&reason)) || !CloseOut(&reason)) {
    std::string ignored;
    if (file_.IsOpen()) {
      CloseOut(&ignored);
    }
    DiscardFresh();
    return CannotWrite(path_, reason, why);
  }
  // A new file after a failed write is deleted here, and the name keeps its old bytes.
  if (!fresh) {
    DiscardFresh();
    return true;
  }
  if (!ReplaceOut(fresh_, path_, &reason)) {
    DiscardFresh();
    return CannotWrite(path_, reason, why);
  }
  fresh_open_ = false;
  fresh_.clear();
  return true;
}

void PlainFileWriter::DiscardFresh() {
  // An unnamed file, or one the system deletes, went when it was closed.
  if (!fresh_.empty() && !fresh_marked_) {
    RemoveOut(fresh_);
  }
  // All state is cleared, so a second call, such as the destructor's, does nothing.
  fresh_open_ = false;
  fresh_marked_ = false;
  fresh_.clear();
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
  // Any file already held is closed before it is replaced.
  Abandon();
  path_ = path;
  file_ = std::move(file);
  position_ = 0;
}

void FileSink::Abandon() { file_.Reset(); }

bool FileSink::Close(std::string* why) {
  std::string reason;
  return file_.Close(&reason) || CannotWrite(path_, reason, why);
}

bool FileSink::Write(std::string_view bytes, std::string* why) {
  if (!WriteAt(position_, bytes, why)) {
    return false;
  }
  // The position moves only when the whole write succeeded.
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
  // Later Writes then continue at the new end.
  position_ = size;
  return true;
}

bool FileSink::FlushAndClose(std::string* why) {
  std::string reason;
  bool done = Flush(&reason);
  std::string close_reason;
  // The file is closed even when the flush failed. The flush's reason is kept first, and the
  // close's reason is used only when the flush succeeded.
  if (!file_.Close(&close_reason) && done) {
    reason = close_reason;
    done = false;
  }
  return done || CannotWrite(path_, reason, why);
}
