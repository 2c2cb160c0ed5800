#pragma once

// The zip container: reads an existing archive and writes a new one,
// streaming, through the ZipSource and ZipSink seams. Knows nothing of
// loadouts, files or directories on disk.

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// Bytes to read: an existing archive, or the content of a file to store.
class ZipSource {
 public:
  virtual ~ZipSource() = default;
  // The number of bytes there are.
  virtual std::uint64_t Size() const = 0;
  // Reads exactly `n` bytes from `offset` into `out`; false with the reason
  // if it cannot (including when they run past the end).
  virtual bool ReadAt(std::uint64_t offset, std::size_t n, char* out,
                      std::string* why) = 0;
  // Called once before a file to store is read: `pass_over` set where the
  // source turns out to be no file to store after all (a file that became
  // a pipe or a device since it was listed), so the input is left out as
  // if it had never been listed. Bytes in memory always stay.
  virtual bool Prepare(bool* pass_over, std::string* /*why*/) {
    *pass_over = false;
    return true;
  }
};

// Where a new archive goes: written front to back, with the local headers
// patched in place and an entry cut off again to be written anew.
class ZipSink {
 public:
  virtual ~ZipSink() = default;
  // The number of bytes written so far: where the next Write lands.
  virtual std::uint64_t Position() const = 0;
  // Appends `bytes`.
  virtual bool Write(std::string_view bytes, std::string* why) = 0;
  // Overwrites bytes already written, from `offset`.
  virtual bool WriteAt(std::uint64_t offset, std::string_view bytes,
                       std::string* why) = 0;
  // Drops everything from `size` on; the next Write lands there.
  virtual bool Truncate(std::uint64_t size, std::string* why) = 0;
  // Appends `length` bytes of `source` from `offset`: a kept entry's data.
  // This reads and writes them a chunk at a time; a sink may do better (a
  // file system's own copy from one file to another).
  virtual bool CopyFrom(ZipSource* source, std::uint64_t offset,
                        std::uint64_t length, std::string* why);
};

// A ZipSource over bytes in memory, which must outlive it.
class StringZipSource : public ZipSource {
 public:
  explicit StringZipSource(std::string_view bytes) : bytes_(bytes) {}
  std::uint64_t Size() const override { return bytes_.size(); }
  bool ReadAt(std::uint64_t offset, std::size_t n, char* out,
              std::string* why) override;

 private:
  std::string_view bytes_;
};

// A ZipSink into a string in memory.
class StringZipSink : public ZipSink {
 public:
  explicit StringZipSink(std::string* bytes) : bytes_(bytes) {}
  std::uint64_t Position() const override { return bytes_->size(); }
  bool Write(std::string_view bytes, std::string* why) override;
  bool WriteAt(std::uint64_t offset, std::string_view bytes,
               std::string* why) override;
  bool Truncate(std::uint64_t size, std::string* why) override;

 private:
  std::string* bytes_;
};

// One file or directory to store in an archive.
struct ZipInput {
  // Relative, '/'-separated, no "./" and no leading '/'; a directory's name
  // ends in '/'. A name that is UTF-8 beyond ASCII gets flag bit 11; any
  // other is stored as its bytes, unflagged.
  std::string name;
  // The file's bytes, read from `source` when that is set (it must stay
  // valid while the archive is written), else taken from `data`. Nothing
  // for a directory.
  std::string data;
  ZipSource* source = nullptr;
  // Last modification, MS-DOS format (see ToDosDateTime).
  std::uint16_t dos_date = kDosEpochDate;
  std::uint16_t dos_time = 0;
  // "Version made by" of the central directory: high byte the host system
  // (0 MS-DOS/FAT, 3 Unix), low byte the zip format version times ten.
  std::uint16_t version_made_by = 0;
  // External attributes as that host system reads them (for Unix the mode in
  // the high 16 bits, for MS-DOS the attribute byte in the low one).
  std::uint32_t external_attributes = 0;
  // Unix times in seconds: with `has_unix_times`, an extended timestamp
  // field ("UT", 0x5455) is written as zip writes it on Unix, the
  // modification and access time in the local header, the modification time
  // alone in the central directory.
  bool has_unix_times = false;
  std::int64_t modified = 0;
  std::int64_t accessed = 0;
  // Unix owner: with `has_unix_ids`, a Unix UID/GID field ("ux", 0x7875) of
  // 4-byte ids follows, in both headers.
  bool has_unix_ids = false;
  std::uint32_t uid = 0;
  std::uint32_t gid = 0;

  // The number of bytes of the file: the source's size, or data's.
  std::uint64_t Size() const;

  // 1980-01-01, the first day MS-DOS dates can hold: month 1, day 1.
  static constexpr std::uint16_t kDosEpochDate = (1 << 5) | 1;
};

// One entry of an existing archive, as its central directory lists it. The
// offsets and sizes have been checked against the archive they came from.
struct ZipEntryInfo {
  std::string name;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t crc32 = 0;
  std::uint32_t compressed_size = 0;
  std::uint32_t uncompressed_size = 0;
  // Where the entry's bytes lie in the archive: local header, name, extra
  // field, data and (flag bit 3) the data descriptor, in [begin, end).
  std::size_t local_header_offset = 0;
  std::size_t end_offset = 0;
  // Where its data alone begins (compressed_size bytes from there).
  std::size_t data_offset = 0;
  // The entry's central directory header with its name, extra field and
  // comment, as they stand in the archive.
  std::size_t central_header_offset = 0;
  std::size_t central_header_size = 0;
};

// A whole existing archive, checked.
struct ZipArchiveInfo {
  std::vector<ZipEntryInfo> entries;  // in central directory order
  // Bytes before the first entry (a self-extractor's program, when zip -A
  // has adjusted the offsets to count it), kept as they are on update.
  std::size_t prefix_size = 0;
  std::size_t central_directory_offset = 0;
  std::string comment;
};

// The MS-DOS date and time of a local time, as zip stores it: odd seconds
// rounded up to the next even one, into the next minute, hour, day, month or
// year as need be; years before 1980 give 1980-01-01 00:00, times after the
// last MS-DOS time 2107-12-31 23:59:58.
void ToDosDateTime(const std::tm& local, std::uint16_t* dos_date,
                   std::uint16_t* dos_time);

// External attributes as zip on Unix writes them for a file of Unix mode
// `mode` (type and permission bits): the mode in the high 16 bits, and in
// the low byte the MS-DOS directory bit (0x10) for a directory and read-only
// bit (0x01) when the owner may not write.
std::uint32_t UnixExternalAttributes(std::uint32_t mode);

// Checks `archive` as a whole zip archive: the end record at the very end, no
// zip64 and no second disk, a central directory that lies inside the file and
// lists every entry, every entry's local header, name, data and data
// descriptor inside the file and before the central directory, entries not
// overlapping. Nothing outside `archive` is read. Returns false with the
// reason in `why` (e.g. "the central directory ends past the end of the
// file") if any check fails. Reads only the end record, the central
// directory and the local headers, never an entry's data.
bool ReadZipArchive(ZipSource* archive, ZipArchiveInfo* info, std::string* why);
bool ReadZipArchive(std::string_view archive, ZipArchiveInfo* info,
                    std::string* why);

// Whether zip would take `archive` for one part of an archive split over
// several disks, and ask for the others: an end record near the end of the
// file (the last one there, or one whose comment reaches exactly to the
// end) that names a disk other than the first, or a zip64 end locator just
// before it whose count of disks is not 1. Reads only the last 64 KiB or so
// of the file; false only where that cannot be read.
bool LooksLikeSplitArchive(ZipSource* archive, bool* split, std::string* why);

// What became of one input, as zip reports it.
struct ZipEntryResult {
  std::string name;
  bool replaced = false;     // an entry of that name was in the archive
  std::uint16_t method = 0;  // 0 stored, 8 deflated
  std::uint64_t uncompressed_size = 0;
  std::uint64_t compressed_size = 0;
};

// The line zip prints for an entry it has written, without the line end:
// "  adding: NAME (deflated NN%)", "  adding: NAME (stored 0%)", and
// "updating: ..." for an entry that replaced one of the same name.
std::string ZipProgressLine(const ZipEntryResult& result);

// Checks, before anything is read or written, that `inputs` can be stored
// with the entries of `existing` (nullptr when there is none) kept without
// zip64: names of at most 65,535 bytes, none given twice, no file of 4 GiB or
// more, fewer than 65,535 entries and less than 4 GiB of archive even if
// nothing deflates. False with the reason, which names the file, otherwise.
bool CheckZipLimits(const ZipArchiveInfo* existing,
                    const std::vector<ZipInput>& inputs, std::string* why);

// Writes to `out` a whole new archive, as zip does when it updates an
// existing archive with the files `inputs`:
// - `existing` (nullptr when there is no archive yet) is read with
//   ReadZipArchive first and `inputs` checked with CheckZipLimits; when
//   either fails, returns false with the reason and writes nothing;
// - the bytes before the first entry of `existing` are kept and counted in
//   the offsets; its entries are kept in their order with their data
//   unchanged, the local header rewritten as the central directory has it
//   (CRC and sizes filled in, flag bit 3 cleared, no data descriptor); each
//   one whose name is among `inputs` is replaced in its place by that
//   input; the inputs left over follow, in their order; the existing
//   archive's comment is kept;
// - every input is stored with CRC-32 and both sizes in its local header (no
//   data descriptor, no zip64), read and deflated in chunks (zlib, default
//   level, raw deflate) and written as it goes, the local header patched
//   afterwards; where deflate does not make a file smaller it is written
//   anew, stored; a directory or an empty file is stored with size 0;
// - `report`, when set, is called with each input's result once written.
// Only the central directory is held in memory. On failure (a read or write
// failing, a file that changed size, a limit) returns false with the reason;
// what was written is then of no use.
bool WriteZipArchive(ZipSource* existing, const std::vector<ZipInput>& inputs,
                     ZipSink* out,
                     const std::function<void(const ZipEntryResult&)>& report,
                     std::string* why);

// WriteZipArchive in memory: `existing` (nullptr when there is none) and
// the new archive in `out`, which is left as it was on failure.
bool UpdateZipArchive(const std::string* existing,
                      const std::vector<ZipInput>& inputs, std::string* out,
                      std::string* why);
