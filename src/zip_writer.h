#pragma once

// Writing a new zip archive through the ByteSink seam, as zip does when it
// updates an archive: the kept entries copied and the inputs written
// (zip_input_writer.h) in zip's order, then the central directory and the
// end record; the limits of an archive without zip64, and zip's progress
// lines. Knows nothing of files on disk.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "byte_io.h"
#include "zip_directory.h"
#include "zip_input_writer.h"

// The line zip prints for an entry it has written, without the line end:
// "  adding: NAME (deflated NN%)", "  adding: NAME (stored 0%)", and
// "updating: ..." for an entry that replaced one of the same name. Control
// characters in the name are shown as zip shows them: ^J for a newline.
// The warnings of the entry it replaced come between the name and the
// saving, each on a line of its own: "updating: NAME", the warning lines,
// then " (deflated NN%)". For a kept entry, its warning lines alone.
std::string ZipProgressLine(const ZipEntryResult& result);

// What ZipReplacedEntries gives an entry no input replaces.
inline constexpr std::size_t kNotReplaced = static_cast<std::size_t>(-1);

// For each entry of `existing`, the index of the input among `inputs` that
// replaces it, as zip finds it, or kNotReplaced: zip looks each file's name
// up among the entries sorted by name, names compared as C strings (up to
// a NUL), and replaces the one its binary search comes to first; other
// entries of that name are kept as they are. Where a name is there once,
// that entry.
std::vector<std::size_t> ZipReplacedEntries(
    const ZipArchiveInfo& existing, const std::vector<ZipInput>& inputs);

// An entry's name as zip shows it in a warning: its bytes as they are, but
// where `utf8` (the central header flags it so) each character past ASCII
// as "#U" and four lower-case hex digits, or "#L" and six past U+FFFF:
// "caf#U00e9.txt". Bytes that are no UTF-8 are shown as they are.
std::string ZipShownName(const std::string& name, bool utf8);

// The lines zip prints on standard output, without the line ends, where the
// local header of an existing entry disagrees with its central header,
// checked as zip copies the entry (`replaced` false) or replaces it with a
// file of that name (true), in this order: the version needed to extract
// (for a replaced entry with both values), the flags, and the CRC (for a
// kept entry only where the central header does not flag a data descriptor,
// whose CRC zip then takes for the local one). The method, times, sizes and
// extra field are not compared. None where they agree.
std::vector<std::string> ZipLocalHeaderWarnings(const ZipEntryInfo& entry,
                                                bool replaced);

// Why zip -r on POSIX passes over a name it finds in a directory it adds.
enum class ZipPassesOver {
  kFifo,         // a named pipe, which zip reads only when given -FI
  kSpecialFile,  // a character device
  kNotMatched,   // stat fails: a link to nothing, or round a loop of links
};

// The line zip prints on standard output, without the line end, for a name
// it passes over: a tab, "zip warning: " and the reason, then `name` as zip
// spells it (from its command line, "./maps/..."), its bytes as they are.
std::string ZipWarningLine(ZipPassesOver why, const std::string& name);

// The refusal of what would need zip64, worded here alone: `what`, then
// `joiner` and that such archives are not made, then `after`.
std::string Zip64Refusal(const std::string& what, const char* joiner = ", and ",
                         const char* after = "");

// The one check of the zip64 limits, before anything is read or written:
// that `inputs` can be stored with the entries of `existing` (nullptr when
// there is none) kept without zip64: names of at most 65,535 bytes, none
// given twice, no file of 4 GiB or more, at most 65,535 entries (zip writes
// that many in a plain archive, counted 0xFFFF) and less
// than 4 GiB of archive even if nothing deflates. False with the reason,
// which names the file, otherwise.
bool CheckZipLimits(const ZipArchiveInfo* existing,
                    const std::vector<ZipInput>& inputs, std::string* why);

// Writes to `out` a whole new archive, as zip does when it updates an
// existing archive with the files `inputs`. `existing` is the archive that
// ReadZipArchive read into `info` (both nullptr when there is none yet), and
// `inputs` must have passed CheckZipLimits with `info`: that is what keeps
// every size and offset within its 32-bit field.
// - the bytes before the first entry of `existing` are kept and counted in
//   the offsets; its entries are kept in their order with their data
//   unchanged, the local header written as zip writes it (its own fields,
//   the central directory's CRC and sizes, flag bit 3 cleared and no data
//   descriptor but for an encrypted entry), the central header as it was
//   with the new offset and the sizes it gave in a zip64 extra field; the
//   one of each name among `inputs` that zip would find
//   (ZipReplacedEntries) is replaced in its place by that input, others of
//   that name kept; the inputs left over follow, in their order; the
//   existing archive's comment is kept, zip64 records and bytes after the
//   end record are not;
// - every input is stored with CRC-32 and both sizes in its local header (no
//   data descriptor, no zip64), read and deflated in chunks (zlib, default
//   level, raw deflate) and written as it goes, the local header patched
//   afterwards; where deflate does not make a file smaller it is written
//   anew, stored, and that second read must give the CRC-32 of the first
//   ("NAME changed while it was packed" otherwise); a directory or an empty
//   file is stored with size 0;
// - each file's source is prepared (ByteSource::Prepare) before its entry is
//   begun; one it passes over is left out, as if it had not been given;
// - `report`, when set, is called with each input's result once written,
//   and with each kept entry's warnings (ZipLocalHeaderWarnings), if it has
//   any, as it is copied.
// Reads of `existing` are of the kept entries' data only. Only the central
// directory is held in memory. On failure (a read or write failing, a file
// that changed size) returns false with the reason; what was written is
// then of no use.
bool WriteZipArchive(ByteSource* existing, const ZipArchiveInfo* info,
                     const std::vector<ZipInput>& inputs, ByteSink* out,
                     const std::function<void(const ZipEntryResult&)>& report,
                     std::string* why);
