#pragma once

// Listing `maps` as zip -r lists it, and reading each entry's facts from the
// file as zip on the platform stores them: what the archive without zip
// packs. Shared here: the order of the entries and what each is made of;
// each platform's listing and facts live in maps_listing_posix.cpp and
// maps_listing_win32.cpp.

#include <cstdint>
#include <deque>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "files.h"
#include "zip_writer.h"

// Everything under `maps` as zip -r takes it, into `inputs`, each file's
// bytes a FileSource in `sources` (never moved: the inputs point at them),
// read only when the archive is written: the directory itself, every file
// and directory below it, dot files included (on Windows, hidden and system
// ones left out as zip leaves them out). A link to a file is stored as that
// file, a link to a directory as that directory under the link's name; a
// link to nothing, or to itself, is passed over as zip passes it over, and
// so are named pipes, devices and sockets; where zip says so, on POSIX, of a
// named pipe, a character device or a link to nothing or round a loop, the
// line it prints goes into `zip_lines` (ZipWarningLine), in the order zip
// finds the names. A link back into a directory being listed (zip would
// follow that one until it is killed) is passed over with a line in
// `notes`. The archive itself (the file sc_loadout.pk3 leads to) is left
// out, as zip leaves out its own archive. On failure `why` names the file
// or directory that could not be read.
bool ListStagingDirectory(std::vector<ZipInput>* inputs,
                          std::deque<FileSource>* sources,
                          std::vector<std::string>* zip_lines,
                          std::vector<std::string>* notes, std::string* why);

// --- What each platform's listing provides, and what it shares ---

// The directories being listed, from `maps` down to the one at hand: each
// one's identity and its entry name (ending in '/').
using Ancestors = std::vector<std::pair<FileIdentity, std::string>>;

// Lists what is in the directory `directory` (whose entry name is `name`,
// ending in '/') into `found`, and what is in each directory below it, in
// the order the system lists each directory, as zip -r on the platform
// does: a link to a directory followed and its contents listed under the
// link's name (through ListSubdirectory). On Windows hidden and system
// files are left out and links are taken as TakeListedAs says. The lines
// zip prints for names it passes over go into `zip_lines`. Reasons name
// what could not be read ("cannot read PATH: ...").
bool ListDirectory(const std::filesystem::path& directory,
                   const std::string& name, Ancestors* ancestors,
                   std::vector<std::string>* found,
                   std::vector<std::string>* zip_lines,
                   std::vector<std::string>* notes, std::string* why);

// The directory `path` (entry name `entry`, without its '/') found while
// listing its parent: listed with all it holds, unless it leads back into a
// directory being listed, which would never end; that one is passed over
// with a line in `notes`.
bool ListSubdirectory(const std::filesystem::path& path, std::string entry,
                      Ancestors* ancestors, std::vector<std::string>* found,
                      std::vector<std::string>* zip_lines,
                      std::vector<std::string>* notes, std::string* why);

// The name zip gives the entry `entry` (its name in the archive,
// "maps/...") where it speaks of it, and stats it by: from its command
// line's ./maps, "./maps/...".
std::string ZipNameOf(const std::string& entry);

// The line zip -r on POSIX prints for the entry `entry` (its name in the
// archive, "maps/...") that is no file or directory to stat, which gives
// `type`: not_found where stat fails (a link to nothing, or round a loop of
// links), otherwise the type of what a link leads to. "" where zip passes
// the name over without a word, or does not pass it over.
std::string ZipPassOverLine(std::filesystem::file_type type,
                            const std::string& entry);

// What the entry `input` takes from the file or directory at `path`, as zip
// on the platform stores it (the times; on POSIX the mode and the owner, on
// Windows the MS-DOS host and the file's own attributes), and its size and
// identity; through a link, of what it leads to. On failure `why` is
// "cannot read PATH: " and the system's words.
bool ReadFileFacts(const std::filesystem::path& path, ZipInput* input,
                   std::uint64_t* size, FileIdentity* identity,
                   std::string* why);

// --- The Windows rules, decided on every platform ---

// Whether zip on Windows, not given -S, leaves out of `maps` a file or
// directory whose attributes (as GetFileAttributesW gives them) are
// `attributes`: a hidden or a system one, and a directory left out with all
// it holds. `maps` itself, named on zip's command line, is always taken.
bool ZipLeavesOut(std::uint32_t attributes);

// How the packer takes what it lists in `maps` on Windows.
enum class ListedAs {
  kFile,        // stored with the bytes it holds (or its link leads to)
  kDirectory,   // stored and listed in turn
  kPassedOver,  // not stored
};

// How zip on Windows takes an entry of `maps` from what the listing
// (FindFirstFileExW) says of the name itself, `attributes` and
// `reparse_tag` (0 where it is no reparse point), and, for a link, the
// attributes of what it leads to, `target_attributes`
// (kInvalidFileAttributes where it leads nowhere). A symbolic link or a
// junction is taken as what it leads to: a file's bytes, a directory
// followed (a loop is caught by the files' identities), nothing when it
// leads nowhere. Other reparse points (files in the cloud, deduplicated
// ones) are read through, as what their own attributes say. A device is
// passed over.
ListedAs TakeListedAs(std::uint32_t attributes, std::uint32_t reparse_tag,
                      std::uint32_t target_attributes);
