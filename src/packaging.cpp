// The staging directory `maps`, the zip command, the choice between zip and
// the archive without it, and the clean-up after a made archive.
#include "packaging.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "archive_check.h"
#include "archive_file.h"
#include "files.h"
#include "loadout.h"
#include "packer.h"
#include "process.h"
#include "staging.h"
#include "zip_split_archive.h"

namespace {

// zip -r ./sc_loadout.pk3 ./maps: the names as zip stores and shows them
// follow from these.
const std::vector<std::string> kZipCommand = {
    "zip", "-r", std::string("./") + kArchivePath,
    std::string("./") + kStagingDirectory};

// Whether zip was not found, the one case where the archive is made without
// it. One that is there but cannot be started (not executable, not a
// program) is the user's to mend, and one that ran gave its own verdict,
// whatever its status.
bool ZipNotFound(const CommandResult& zip) {
  return zip.kind == CommandResult::Kind::kNotFound;
}

// A source that remembers whether a read failed, to tell an archive that
// could not be read from one that is no zip archive this program reads.
class WatchedSource : public ByteSource {
 public:
  explicit WatchedSource(ByteSource* source) : source_(source) {}
  std::uint64_t Size() const override { return source_->Size(); }
  bool ReadAt(std::uint64_t offset, std::size_t n, char* out,
              std::string* why) override {
    if (!source_->ReadAt(offset, n, out, why)) {
      failed_ = true;
      return false;
    }
    return true;
  }
  bool failed() const { return failed_; }

 private:
  ByteSource* source_;
  bool failed_ = false;
};

// Whether zip may be run on sc_loadout.pk3 as it is before zip runs. One
// that exists but is not a file (links followed; see LookAtName), or that
// zip would take for a part of an archive split over disks, is refused
// (false, the reason in `why`): zip would wait on it, or ask for the other
// parts, forever. The entries outside maps/ of one this program can read
// are left in `kept`, for the check after zip; `known` says whether they
// could be read.
bool ZipMayUpdateArchive(EntryList* kept, bool* known, std::string* why) {
  *known = false;
  const NameLeadsTo archive = LookAtName(kArchivePath);
  if (archive == NameLeadsTo::kUnknown) {
    return true;  // none yet, or one that cannot be looked at: zip says so
  }
  if (archive == NameLeadsTo::kNotAFile) {
    *why = std::string("the existing ") + kArchivePath + " is not a file";
    return false;
  }
  std::uint64_t size = 0;
  std::string ignored;
  if (!FileSize(kArchivePath, &size, &ignored)) {
    return true;
  }
  FileSource file(kArchivePath, size, false);
  WatchedSource source(&file);
  bool split = false;
  if (!LooksLikeSplitArchive(&source, &split, why)) {
    return false;  // the file's read failed, and says so
  }
  if (split) {
    *why = std::string("the existing ") + kArchivePath +
           " is a part of an archive split over several disks, which zip "
           "cannot update";
    return false;
  }
  std::string reason;
  if (!ReadOtherEntries(&source, kept, &reason)) {
    if (source.failed()) {
      *why = reason;  // the file's read failed, and says so
      return false;
    }
    return true;  // not one this program reads: zip's to judge
  }
  *known = true;
  return true;
}

// Whether `name` is one Info-ZIP gives its temporary file, beside the
// archive: "zi" and six letters or digits.
bool IsZipTemporaryName(const std::string& name) {
  constexpr std::size_t kLength = 8;
  return name.size() == kLength && name.compare(0, 2, "zi") == 0 &&
         std::all_of(name.begin() + 2, name.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                  (c >= '0' && c <= '9');
         });
}

// The names in the current folder that Info-ZIP gives its temporary file,
// sorted.
std::vector<std::string> ZipTemporaryNames() {
  std::vector<std::string> names;
  std::error_code error;
  for (std::filesystem::directory_iterator entry(".", error), end;
       !error && entry != end; entry.increment(error)) {
    const std::string name = entry->path().filename().string();
    if (IsZipTemporaryName(name)) {
      names.push_back(name);
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Info-ZIP's status for a file it was to add and could not open: it leaves
// the file out and writes the archive all the same.
constexpr int kZipCouldNotRead = 18;

// How many of the entries an archive lost a message names.
constexpr std::size_t kLostNamed = 3;

// What the name sc_loadout.pk3 leads to at one moment, links followed:
// nothing, or a file with its identity, its size and a checksum of what
// tells its content (ArchiveContentChecksum), each where it could be looked
// at. One whose name cannot be looked at counts as there.
struct ArchiveOnDisk {
  bool there = false;
  FileIdentity identity;
  bool size_known = false;
  std::uint64_t size = 0;
  bool content_known = false;
  std::uint32_t content = 0;

  // Whether nothing is known to differ between this and `other`: both
  // nothing, or the same file (where both identities are known) of the same
  // size and content (each where both are known). zip writes an archive
  // with other names in place, where the size alone may stay.
  bool SameAs(const ArchiveOnDisk& other) const {
    if (there != other.there || !there) {
      return there == other.there;
    }
    return (!identity.known || !other.identity.known ||
            identity == other.identity) &&
           (!size_known || !other.size_known || size == other.size) &&
           (!content_known || !other.content_known || content == other.content);
  }
};

ArchiveOnDisk LookAtArchiveOnDisk() {
  ArchiveOnDisk archive;
  std::string ignored;
  if (!IdentifyFile(kArchivePath, &archive.identity, &archive.there,
                    &ignored)) {
    archive.there = true;
  }
  archive.size_known =
      archive.there && FileSize(kArchivePath, &archive.size, &ignored);
  return archive;
}

// Adds to `archive`, looked at by LookAtArchiveOnDisk, the checksum of its
// content, where it can be read.
void LookAtContent(ArchiveOnDisk* archive) {
  if (archive->size_known) {
    FileSource file(kArchivePath, archive->size, false);
    std::string ignored;
    archive->content_known =
        ArchiveContentChecksum(&file, &archive->content, &ignored);
  }
}

// "2 of its other entries (a.txt, b.txt)": how many were lost, and the
// first of them by name.
std::string LostEntries(std::size_t lost,
                        const std::vector<std::string>& names) {
  std::string text = std::to_string(lost) + " of its other entries (";
  for (std::size_t i = 0; i < names.size(); ++i) {
    text += (i > 0 ? ", " : "") + names[i];
  }
  if (lost > names.size()) {
    text += " and " + std::to_string(lost - names.size()) + " more";
  }
  return text + ")";
}

// What zip answered, as a reason says it.
enum class ZipAnswer {
  kSuccess,
  kStatus,        // any other status
  kCouldNotRead,  // kZipCouldNotRead, where zip changed the archive
  kSignal,
};

// What zip left at the archive's name, looked at again after it ended.
enum class ZipLeft {
  kNone,        // no archive, none before, and zip answered 0
  kNotMade,     // the name as it was, or, where none was, no zip archive
  kZip64,       // an archive the game cannot read
  kGone,        // the old archive is gone
  kUnreadable,  // the old archive replaced by one that cannot be read
  kScript,      // an archive that holds the new script
  kNoScript,    // an archive that does not
};

// Which answers a row of kAfterZipWords is for.
enum class AnswerIs { kAny, kSuccess, kCouldNotRead };

// The reason for what zip left, where it is not what was asked, and what
// joins the entries from outside maps that were lost, where it may have
// lost some (null where not). In the words: %Z what zip answered, %A the
// archive, %M "made" or "updated", %W what the archive lacks, or why it
// cannot be read. The first row that fits is taken.
struct AfterZipWords {
  ZipLeft left;
  AnswerIs answer;
  const char* words;
  const char* lost;
};
constexpr AfterZipWords kAfterZipWords[] = {
    {ZipLeft::kNone, AnswerIs::kAny, "zip made no %A", nullptr},
    {ZipLeft::kNotMade, AnswerIs::kSuccess, "%A was not made: %Z but %W",
     nullptr},
    {ZipLeft::kNotMade, AnswerIs::kAny, "%A was not made: %Z", nullptr},
    {ZipLeft::kZip64, AnswerIs::kSuccess,
     "zip made %A as a zip64 archive (4 GiB or more), which the game cannot "
     "read",
     nullptr},
    {ZipLeft::kZip64, AnswerIs::kAny,
     "%Z; %A was %M as a zip64 archive (4 GiB or more), which the game "
     "cannot read",
     ", and lost "},
    {ZipLeft::kGone, AnswerIs::kAny, "%Z; %A is gone", ", and with it "},
    {ZipLeft::kUnreadable, AnswerIs::kAny, "%Z; %A was replaced, and %W",
     ", and lost "},
    {ZipLeft::kScript, AnswerIs::kCouldNotRead,
     "%Z; %A was %M and holds the new script, but not those files",
     ", and lost "},
    {ZipLeft::kScript, AnswerIs::kAny, "%Z; %A was %M and holds the new script",
     ", but lost "},
    {ZipLeft::kNoScript, AnswerIs::kAny, "%Z; %A was %M, but %W",
     ", and lost "},
};

bool AnswerFits(AnswerIs row, ZipAnswer answer) {
  switch (row) {
    case AnswerIs::kAny:
      return true;
    case AnswerIs::kSuccess:
      return answer == ZipAnswer::kSuccess;
    case AnswerIs::kCouldNotRead:
      return answer == ZipAnswer::kCouldNotRead;
  }
  return false;
}

// "zip exited with status 12": what zip answered, in words.
std::string AnswerWords(ZipAnswer answer, const CommandResult& zip) {
  switch (answer) {
    case ZipAnswer::kSuccess:
      return "zip reported success";
    case ZipAnswer::kStatus:
      return "zip exited with status " + DescribeExitStatus(zip.value);
    case ZipAnswer::kCouldNotRead:
      return "zip could not read some files in maps (status " +
             std::to_string(kZipCouldNotRead) + ")";
    case ZipAnswer::kSignal:
      return "zip was ended by signal " + DescribeSignal(zip.value);
  }
  return {};
}

// `words` with their marks filled in.
std::string FillWords(std::string_view words, const std::string& answer,
                      const std::string& made, const std::string& wrong) {
  std::string text;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (words[i] != '%' || i + 1 == words.size()) {
      text += words[i];
      continue;
    }
    switch (words[++i]) {
      case 'Z':
        text += answer;
        break;
      case 'A':
        text += kArchivePath;
        break;
      case 'M':
        text += made;
        break;
      case 'W':
        text += wrong;
        break;
      default:
        text += words.substr(i - 1, 2);
    }
  }
  return text;
}

// After zip ended, whatever its status: whether sc_loadout.pk3 holds the
// bytes this run wrote as the script (zip carries on past a file it cannot
// read, and may answer 0 all the same), once, and every entry outside maps/
// it held before zip ran (zip takes an archive it cannot open for none and
// writes a new one from maps alone); `kept` holds those, where `kept_known`.
// Where it does not, or zip did not answer 0, `why` says, whole, what zip
// answered and what the archive is now, looked at again (kAfterZipWords).
bool ArchiveAfterZip(const CommandResult& zip, const ScriptWritten& script,
                     const ArchiveOnDisk& before, const EntryList& kept,
                     bool kept_known, std::string* why) {
  const bool succeeded =
      zip.kind == CommandResult::Kind::kExited && zip.value == 0;
  // The disk writes what zip made while it is read back here.
  StartWritingArchiveOut(kArchivePath);
  ArchiveOnDisk now = LookAtArchiveOnDisk();
  EntryList now_entries;
  ArchiveRead read = ArchiveRead::kNot;
  bool holds = false;
  std::string wrong;  // what the archive lacks, or why it cannot be read
  std::uint64_t size = 0;
  if (now.there && FileSize(kArchivePath, &size, &wrong)) {
    FileSource archive(kArchivePath, size, false);
    holds = ArchiveHoldsScript(&archive, kScriptPath, script, &now_entries,
                               &read, &wrong);
  }
  std::vector<std::string> lost_names;
  const std::size_t lost =
      kept_known && (read == ArchiveRead::kWhole || !now.there)
          ? kept.CountMissingFrom(now_entries, kLostNamed, &lost_names)
          : 0;
  if (succeeded && holds && lost == 0) {
    return true;
  }
  LookAtContent(&now);

  ZipLeft left = ZipLeft::kNoScript;
  if ((before.SameAs(now) && lost == 0) ||
      (!before.there && now.there && read == ArchiveRead::kNot)) {
    left = succeeded && !now.there ? ZipLeft::kNone : ZipLeft::kNotMade;
  } else if (!now.there) {
    left = ZipLeft::kGone;
  } else if (read == ArchiveRead::kZip64) {
    left = ZipLeft::kZip64;
  } else if (read == ArchiveRead::kNot) {
    left = ZipLeft::kUnreadable;
  } else if (holds) {
    left = ZipLeft::kScript;
  }
  ZipAnswer answer = ZipAnswer::kStatus;
  if (zip.kind == CommandResult::Kind::kSignalled) {
    answer = ZipAnswer::kSignal;
  } else if (succeeded) {
    answer = ZipAnswer::kSuccess;
  } else if (zip.value == kZipCouldNotRead && left != ZipLeft::kNotMade) {
    answer = ZipAnswer::kCouldNotRead;
  }
  for (const AfterZipWords& row : kAfterZipWords) {
    if (row.left != left || !AnswerFits(row.answer, answer)) {
      continue;
    }
    *why = FillWords(row.words, AnswerWords(answer, zip),
                     before.there ? "updated" : "made", wrong);
    if (lost > 0 && row.lost != nullptr) {
      *why += row.lost + LostEntries(lost, lost_names);
    }
    return false;
  }
  *why = AnswerWords(answer, zip);
  return false;
}

}  // namespace

CommandRunner RemovingZipLeftovers(CommandRunner run) {
  return [run = std::move(run)](const std::vector<std::string>& arguments) {
    const std::vector<std::string> before = ZipTemporaryNames();
    CommandResult zip = run(arguments);
    const bool answered =
        zip.kind == CommandResult::Kind::kExited && zip.value == 0;
    if (zip.kind == CommandResult::Kind::kNotFound ||
        zip.kind == CommandResult::Kind::kNotStarted || answered) {
      return zip;
    }
    for (const std::string& name : ZipTemporaryNames()) {
      if (!std::binary_search(before.begin(), before.end(), name)) {
        RemoveZipTemporaryFile(name);
      }
    }
    return zip;
  };
}

bool PrepareStagingDirectory(std::string* why) {
  if (!CreateStagingDirectory(why)) {
    return false;
  }
  // A script of an earlier run is made ready to be written over (on
  // Windows, where names differing in case name one file).
  TidyEarlierScript();
  return true;
}

bool PackageLoadout(const ScriptWritten& script, const CommandRunner& run,
                    std::ostream& out, std::vector<std::string>* notes,
                    std::string* why) {
  const std::string not_made = std::string(kArchivePath) + " was not made: ";
  // Another program (the game) holds the archive open without sharing its
  // deletion: neither zip nor the packer could put a new one in its place;
  // zip not even where it does share it. Said whole, with what to do.
  if (ArchiveHeldOpen(kArchivePath, ProgramIsThere(kZipCommand[0]))) {
    *why = HeldOpenReason(kArchivePath);
    return false;
  }
  EntryList kept;
  bool kept_known = false;
  std::string refusal;
  ArchiveOnDisk before;
  CommandResult zip;
  if (ZipMayUpdateArchive(&kept, &kept_known, &refusal)) {
    before = LookAtArchiveOnDisk();
    LookAtContent(&before);
    zip = run(kZipCommand);
  } else if (ProgramIsThere(kZipCommand[0])) {
    // zip would wait on it, or ask for other parts, forever.
    *why = not_made + refusal;
    return false;
  } else {
    // No zip to hang: the archive without zip judges the archive itself, in
    // its own words, as it does whenever zip is not found.
    zip.kind = CommandResult::Kind::kNotFound;
  }
  bool refused = false;
  std::string unflushed;
  if (ZipNotFound(zip)) {
    const std::string cause = "zip was not found";
    PlacementFailure failure = PlacementFailure::kOther;
    if (!PackWithoutZip(script, out, notes, &failure, why)) {
      // Held open since the look above: said as it was there.
      if (failure != PlacementFailure::kHeldOpen) {
        *why = not_made + cause + "; " + *why;
      }
      return false;
    }
    notes->push_back(cause + "; " + kArchivePath + " was made without it");
  } else if (zip.kind == CommandResult::Kind::kNotStarted) {
    *why = not_made + "zip could not be started: " + zip.reason;
    return false;
  } else if (!ArchiveAfterZip(zip, script, before, kept, kept_known, why)) {
    return false;
  } else if (!SyncArchive(kArchivePath, &refused, &unflushed)) {
    if (!refused) {
      *why =
          std::string(kArchivePath) + " holds the new script, but " + unflushed;
      return false;
    }
    // zip made it and it was read back whole; only its flush is not sure,
    // and the program that holds it is the player's.
    notes->push_back(unflushed);
  }
  RemoveStagedScript(notes);
  return true;
}
