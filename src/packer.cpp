// The archive without zip: lists `maps`, streams its files and the old
// archive's entries into a temporary archive beside the old one, checks it,
// and puts it in the old one's place.
#include "packer.h"

#include <cstdint>
#include <deque>
#include <exception>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "archive_file.h"
#include "archive_place.h"
#include "files.h"
#include "loadout.h"
#include "maps_listing.h"
#include "standard_streams.h"
#include "zip_format.h"
#include "zip_names.h"
#include "zip_reader.h"
#include "zip_writer.h"

namespace fs = std::filesystem;

namespace {

// The largest archive without zip64: 4 GiB, its end record and comment.
constexpr std::uintmax_t kLargestArchive =
    kMaxField + 1 + EndRecord::kFixedSize + kMaxCommentSize;

// PackWithoutZip, which may throw: std::filesystem where a name cannot be
// spelt in this system's encoding, std::bad_alloc.
bool Pack(const ScriptWritten& script, std::ostream& out,
          std::vector<std::string>* notes, PlacementFailure* failure,
          std::string* why) {
  std::vector<ZipInput> inputs;
  std::deque<FileSource> sources;  // never moved: the inputs point at them
  std::vector<std::string> zip_lines;
  if (!ListStagingDirectory(&inputs, &sources, &zip_lines, notes, why)) {
    return false;
  }
  const fs::path archive = kArchivePath;
  fs::path target;
  bool exists = false;
  fs::file_status status;
  if (!LocateArchive(archive, &target, &exists, &status, why)) {
    return false;
  }
  std::unique_ptr<FileSource> existing;
  ZipArchiveInfo info;
  std::uint64_t links = 1;
  if (exists) {
    std::uint64_t size = 0;
    std::string ignored;
    if (!fs::is_regular_file(status) || !FileSize(target, &size, &ignored)) {
      *why = "the existing " + archive.string() + " is not a file";
      return false;
    }
    // Refused as zip refuses it, before anything is read or written.
    if (ArchiveReadOnly(archive, target, why)) {
      return false;
    }
    if (size > kLargestArchive) {
      *why = Zip64Refusal(
          "the existing " + archive.string() + " is larger than 4 GiB", "; ",
          " (the game's archive readers do not read them)");
      return false;
    }
    // Through a link, the file it leads to: the same file, named as the
    // player knows it.
    if (!CountLinks(archive, &links, why)) {
      return false;
    }
    existing = std::make_unique<FileSource>(target, size, false);
    if (!ReadZipArchive(existing.get(), &info, why)) {
      *why = "the existing " + archive.string() +
             " cannot be read as a zip archive: " + *why;
      return false;
    }
    // An update replaces one entry of a name and keeps the others, as zip
    // does; where one of those is the script, the archive would hold an old
    // one beside the new, which readers that take the last entry of a name
    // load.
    const std::vector<std::size_t> replaced_by =
        ZipReplacedEntries(info, inputs);
    for (std::size_t i = 0; i < info.entries.size(); ++i) {
      if (info.entries[i].name == kScriptPath &&
          replaced_by[i] == kNotReplaced) {
        *why = "the existing " + archive.string() + " holds " + kScriptPath +
               " more than once, and updated it would hold an old script "
               "beside the new one";
        return false;
      }
    }
  }
  // What zip says of the names it passes over, where zip says it: once
  // the archive it updates has been read, before any entry is written.
  for (const std::string& line : zip_lines) {
    out << line << '\n';
  }
  out.flush();
  // Sizes that would need zip64 are refused from the files' sizes, before
  // anything is read or written.
  if (!CheckZipLimits(exists ? &info : nullptr, inputs, why)) {
    *why = "cannot make the archive: " + *why;
    return false;
  }

  TemporaryArchive temporary;
  if (!temporary.Create(target, CreationMode(status, exists), why)) {
    return false;
  }
  // The script's entry as written, for the check below.
  bool script_written = false;
  std::uint32_t script_crc = 0;
  std::uint64_t script_size = 0;
  const auto report = [&](const ZipEntryResult& result) {
    if (result.name == kScriptPath) {
      script_written = true;
      script_crc = result.crc32;
      script_size = result.uncompressed_size;
    }
    // zip's own code page (on Windows the OEM one) as it stores names;
    // a console shows those characters.
    const std::string line = ZipProgressLine(result);
    out << (ShownOnConsole(out) ? ZipLineOnConsole(line) : line) << '\n';
    out.flush();
  };
  // The old archive's entries are copied from the file by the system.
  temporary.CopiesFrom(existing.get());
  if (!WriteZipArchive(existing.get(), exists ? &info : nullptr, inputs,
                       &temporary, report, why)) {
    *why = (exists ? "cannot update " : "cannot make ") + archive.string() +
           ": " + *why;
    return false;
  }
  existing.reset();
  // The script leaves maps only once the archive is seen to hold it: the
  // entry written for it holds the bytes this run wrote, whatever the file
  // holds now.
  if (!script_written || script_crc != script.crc32 ||
      script_size != script.size) {
    *why = std::string(
               "the new archive was not made as it should be: the "
               "archive does not hold ") +
           kScriptPath;
    return false;
  }
  // Finished (flushed, and on Windows no longer marked for deletion) just
  // before it takes the old one's place.
  if (!temporary.Finish(FinalMode(status, exists), why)) {
    return false;
  }
  if (links > 1) {
    // A rename would part the other names from the archive: its bytes are
    // written into the file itself, as zip does (not atomic). The temporary
    // file goes with `temporary`, unless the copy failed half-way.
    return temporary.CopyInto(target, why);
  }
  if (!PutInPlace(temporary.name(), target, failure, why)) {
    if (*failure == PlacementFailure::kNewKept) {
      temporary.Release();  // the only copy of the old archive's entries
    }
    return false;
  }
  temporary.Release();
  return true;
}

}  // namespace

bool PackWithoutZip(const ScriptWritten& script, std::ostream& out,
                    std::vector<std::string>* notes, PlacementFailure* failure,
                    std::string* why) {
  PlacementFailure ignored = PlacementFailure::kOther;
  if (failure == nullptr) {
    failure = &ignored;
  }
  *failure = PlacementFailure::kOther;
  try {
    return Pack(script, out, notes, failure, why);
  } catch (const std::exception& error) {
    // Names this system cannot spell, or no memory left.
    *why = error.what();
    return false;
  }
}
