#pragma once

// The archive's own file: the new archive written beside the old one and put
// in its place (or into it, where it has other names), flushed to the disk;
// its temporary file removed on every way out, a signal's included, and by
// the next run where a killed one left it.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "files.h"

// The new archive while it is written, beside the file it will replace and
// never under a name a player may have given a file: created new, written
// front to back with its local headers patched in place, then finished
// (mode, flushed to the disk, named, closed) and put in place, or discarded.
// On Linux it has no name until it is finished (O_TMPFILE), so a killed run
// leaves nothing; where the file system has no unnamed files, and on
// Windows, it is created under a name only this program gives
// (OwnFileName), on Windows marked for deletion by the system until
// it is finished, so that a run ended by TerminateProcess leaves nothing
// either. Discarded when destroyed unless released. Reasons name the file it
// will replace ("cannot write sc_loadout.pk3: No space left on device").
class TemporaryArchive : public FileSink {
 public:
  TemporaryArchive() = default;
  ~TemporaryArchive() override { Discard(); }
  TemporaryArchive(const TemporaryArchive&) = delete;
  TemporaryArchive& operator=(const TemporaryArchive&) = delete;

  // Creates the new file beside `target`, with permissions `mode` at most
  // (POSIX; see CreationMode).
  bool Create(const std::filesystem::path& target, unsigned mode,
              std::string* why);
  // Gives the file its final `mode` (POSIX), flushes it to the disk, gives
  // it its name (name()) and closes it. Windows attributes come only once it
  // has replaced the old archive (PutInPlace): Windows refuses to replace a
  // read-only file.
  bool Finish(unsigned mode, std::string* why);
  // Closes and deletes the file, whatever its attributes.
  void Discard();
  // Once it has taken the place of the old archive, it is not ours to
  // discard.
  void Release();
  // Writes the finished file into the existing file `to` (CopyInto), for an
  // archive with other names, with the signals that end a run held back
  // until the copy is flushed (POSIX) and this file, the only complete copy
  // while `to` is overwritten, not removed by one. Where the copy fails once
  // it began, the file is kept (released) under its name for the next run
  // (RemoveStaleTemporaryArchives), and `why` says so.
  bool CopyInto(const std::filesystem::path& to, std::string* why);
  // The file's name: empty while it has none (Linux, until Finish).
  const std::filesystem::path& name() const { return name_; }

 private:
  bool ours_ = false;
  std::filesystem::path name_;
  // Windows: the system deletes the file when it is closed.
  bool marked_ = false;
};

// Removes at once the temporary archive being written, if there is one: for
// a signal (POSIX: async-signal-safe) or a console control event (Windows)
// that ends the run. The old archive stays as it was.
void RemoveTemporaryArchiveNow();

// Removes the temporary archives a killed run left beside `archive`, or
// beside the file it leads to where it is a link: files of the names
// OwnFileName gives, and only those no running process holds
// (RemoveOwnLeftovers). Only safe where no other run of ours can be starting
// one (the folder lock is held). Where the archive is not there, nothing is
// removed: a Windows replacement that failed half-way leaves the new archive
// as its only copy under such a name. Nor is anything removed while the
// archive does not read whole as a zip archive (ReadZipArchive): a run ended
// while it copied its new archive into an archive with other names
// (CopyInto) left that archive damaged and the new one complete beside it.
// Then the copy is finished from the newest leftover that reads whole and
// that the archive begins as (the leftover goes, the others with it), and
// `finished` says so in one line ("ARCHIVE was left damaged by a run that
// was ended while it wrote the archive in place; it was written again from
// LEFTOVER, which that run kept"); where none can be, or the copy fails,
// false with `why` whole, naming the leftover, which stays ("ARCHIVE cannot
// be read as a zip archive (...), and LEFTOVER, left beside it by a run that
// was ended, is no complete archive that was being written into it; both
// are kept as they are"). Files it cannot remove stay.
bool RemoveStaleTemporaryArchives(const std::filesystem::path& archive,
                                  std::string* finished, std::string* why);

// The new archive kept by an earlier run whose replacement failed half way
// (PutInPlace's `kept`, on Windows), put back as the next run's first
// business: where `archive` (or the file it leads to) is not there and one
// such archive is beside it (a read-only file of a name OwnFileName gives:
// it was complete and flushed), it is renamed into its place, read-only no
// longer, and `restored` says so ("ARCHIVE was missing; ..."). False where
// it is there and cannot be put back, or where more than one is there,
// with the reason naming them and what to do; nothing is changed then.
// True with nothing done where there is none (always on POSIX). Only safe
// where no other run of ours can be starting one (the folder lock is held).
bool RestoreKeptArchive(const std::filesystem::path& archive,
                        std::string* restored, std::string* why);

// Whether the existing archive `target` (the file `archive` leads to) is one
// zip refuses to update for being read-only, so that the archive without
// zip refuses it too, untouched: on Windows a file with the read-only
// attribute, which zip.exe can neither replace nor write ("Could not create
// output file"). `why` is then the whole reason, with how to mend it
// ("ARCHIVE is read-only; clear its read-only attribute (attrib -r
// ARCHIVE) and run tarvelin again"). On POSIX where the system refuses
// this user write access to it (its mode, a read-only file system; never
// for root, whom zip's open is not refused either): "the existing ARCHIVE
// is read-only (the system's words); make it writable and run tarvelin
// again".
bool ArchiveReadOnly(const std::filesystem::path& archive,
                     const std::filesystem::path& target, std::string* why);

// The permissions the temporary archive is created with: never wider than
// 0600, nor than the old archive's (`old`, when `exists`). 0 on Windows.
unsigned CreationMode(const std::filesystem::file_status& old, bool exists);

// The permissions the new archive ends with: the old archive's, as zip
// keeps them; for a new one, what creating a file gives. 0 on Windows.
unsigned FinalMode(const std::filesystem::file_status& old, bool exists);

// What a failed PutInPlace left, where its caller acts on it.
enum class PlacementFailure {
  kOther,     // as `why` says; `from` is the caller's to discard
  kHeldOpen,  // another program holds `to` open; `to` is as it was
  kNewKept,   // the old `to` is gone from its name; `from` is its only copy
};

// Puts the finished file `from` in the place of `to` and flushes that to the
// disk: on POSIX a rename and a flush of the directory; on Windows
// ReplaceFileW (MoveFileExW written through where it fails or `to` is new),
// the old file's hidden and system attributes and creation time kept, a
// read-only `to` made writable for it and the result read-only again. `why`
// is the whole reason ("cannot write TO: ..." where the rename is refused on
// POSIX, and `from` is then the caller's to discard; on Windows "cannot
// rename FROM to TO: ..."; or "cannot flush TO to the disk: ..." once
// replaced; where another program holds `to` open,
// HeldOpenReason, `failure` kHeldOpen). On Windows a replacement that fails
// half way, the old file gone from its name, is tried again, and where it
// still fails `from` is kept (`failure` kNewKept, never on POSIX),
// read-only, and `why` ends by saying so ("; the old TO is gone and the new
// one is kept as FROM: rename it to TO").
bool PutInPlace(const std::filesystem::path& from,
                const std::filesystem::path& to, PlacementFailure* failure,
                std::string* why);

// One of the two calls PutInPlace makes on Windows to put a file in the
// place of another, ReplaceFileW and MoveFileExW, with the names as the
// system takes them: 0, or the system's error.
using PlacementCall = std::function<unsigned long(
    const std::filesystem::path& from, const std::filesystem::path& to)>;

// Puts `replace` and `move` in the place of the system's ReplaceFileW and
// MoveFileExW in PutInPlace (empty ones: the system's again), for tests of
// answers the system cannot be made to give. Nothing on POSIX.
void SetPlacementCalls(const PlacementCall& replace, const PlacementCall& move);

// The call TemporaryArchive::Finish makes on Windows to flush the finished
// file (its HANDLE) to the disk, FlushFileBuffers: 0, or the system's error.
using FlushCall = std::function<unsigned long(std::intptr_t file)>;

// Puts `flush` in the place of the system's FlushFileBuffers in
// TemporaryArchive::Finish (an empty one: the system's again), for tests to
// see the file as it is flushed. Defined on Windows only.
void SetFlushCall(const FlushCall& flush);

// Whether another program holds the archive `archive` open without sharing
// its deletion or its reading, so that it can be neither replaced nor read:
// on Windows, opened as both need (DELETE and read access, every sharing
// allowed) and refused with a sharing or lock violation
// (HeldOpenByAnother), whatever share mode the other program chose, and
// still so after a short hold is waited out (about two seconds). Where zip
// is to replace it (`for_zip`), held open in any share mode: zip.exe deletes
// the old archive, which a program sharing its deletion keeps under its
// name until it closes it, and then cannot give the new one that name, so
// the player would be left with no archive. Never on POSIX, where an open
// file stops no rename.
bool ArchiveHeldOpen(const std::filesystem::path& archive, bool for_zip);

// What is said where the archive is held open: "ARCHIVE is open in another
// program (is the game running?); close it and run tarvelin again".
std::string HeldOpenReason(const std::filesystem::path& archive);

// Writes the finished file `from` into the existing file `to`, flushed to
// the disk: for a file with other names, which a rename would part from it.
// The space is reserved first, so a full disk leaves `to` as it was. The
// signals that end a run are held back until the copy is flushed (POSIX).
// Not atomic: a failure once writing began leaves `to` damaged, `damaged`
// says so, and `why` ends by saying that `from`, which the caller keeps, is
// the complete archive ("; TO was being written in place, so it is damaged;
// the complete new archive is kept as FROM, from which the next run writes
// it again"). `why` is the whole reason ("cannot write TO: ...", or "cannot
// read FROM: ..." where `from` fails).
bool CopyInto(const std::filesystem::path& from,
              const std::filesystem::path& to, bool* damaged, std::string* why);

// How many names the file at `path` has (hard links); a link is followed.
// `why` is the whole reason ("cannot read PATH: ...").
bool CountLinks(const std::filesystem::path& path, std::uint64_t* links,
                std::string* why);

// Starts writing the archive `archive` zip made to the disk, without waiting
// for it, so that the disk is at work while the archive is checked and the
// flush after (SyncArchive) has less to wait for. A hint: where it cannot
// be given (on Windows, or where the system refuses), nothing happens.
void StartWritingArchiveOut(const std::filesystem::path& archive);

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
// it: any error that may be such a hold (MayBeAShortHold).
bool FlushRefused(unsigned long error);

// --- The Windows rules, decided on every platform ---

// How long PutInPlace, and the look at the archive before a run packs it
// (ArchiveHeldOpen), wait out another program's hold: tried kPlacementTries
// times in all, kPlacementWaitMilliseconds apart, about two seconds.
inline constexpr unsigned kPlacementTries = 11;
inline constexpr unsigned kPlacementWaitMilliseconds = 200;

// What the system answered to one try at putting the new archive in the old
// one's place, which failed.
struct PlacementAnswers {
  // ReplaceFileW's error, 0 where it was not called; MoveFileExW's error.
  std::uint32_t replace_error = 0;
  std::uint32_t move_error = 0;
  // Whether the old archive was there before the first try, and whether its
  // name still leads to a file now.
  bool old_existed = false;
  bool old_there = false;
  // Whether another program holds the old archive, or the new one, open
  // without sharing what replacing needs (HeldOpenByAnother).
  bool old_held = false;
  bool new_held = false;
};

// What PutInPlace does after a try failed.
enum class FailedPlacement {
  kOldKept,       // the old archive is there as it was: the new one is
                  // discarded and MoveFileExW's reason said
  kHeldOpen,      // the same, and another program holds the old one open:
                  // that is said, with what to do
  kNewHeldOpen,   // the same, and another program holds the new one open:
                  // that is said
  kReplaceAgain,  // the old archive is there, and the failure may be a short
                  // hold: the whole replacement again after a wait
  kMoveAgain,     // the old archive is gone (a replacement that failed half
                  // way, or a rename that removed it): MoveFileExW again
                  // after a wait
  kNewKept,       // the old archive is gone and the tries are over: the new
                  // one is kept under its own name, which the reason gives
};

// Decides from the system's answers `answers` what PutInPlace does once the
// `tries`th try failed. The new archive is never discarded where the old one
// is gone, whatever the answers: after ERROR_UNABLE_TO_MOVE_REPLACEMENT(_2)
// the old one's name may lead to nothing, and then it is the only copy of
// the old one's other entries. A hold (MayBeAShortHold, or either archive
// held) is waited out for kPlacementTries tries before the run gives up.
FailedPlacement DecideFailedPlacement(const PlacementAnswers& answers,
                                      unsigned tries);
