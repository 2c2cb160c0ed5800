#pragma once

// What the archive zip updates is checked for: before zip, the entries it
// holds outside maps/; after zip, that it holds the script this run wrote
// and every one of those entries still. Each archive's central directory is
// read once, in blocks; entries are held by name, CRC-32 and sizes alone.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "loadout.h"
#include "zip_reader.h"

// Entries by name, CRC-32 and sizes: the names in one buffer, a fixed
// record each, so that 65,535 entries take a few megabytes at most.
class EntryList {
 public:
  // Room for `entries` entries whose names take `name_bytes` at most.
  void Reserve(std::size_t entries, std::size_t name_bytes) {
    entries_.reserve(entries);
    names_.reserve(name_bytes);
  }
  void Add(std::string_view name, std::uint32_t crc32,
           std::uint32_t compressed_size, std::uint32_t uncompressed_size);
  std::size_t size() const { return entries_.size(); }

  // How many entries of this list (each looked for alone: one entry of
  // `now` holds two equal ones) `now` does not hold with the same name, CRC-32
  // and sizes; the names of the first `named` of them, in the order they were
  // added, appended to `names`. Entries that come in the same order in both
  // are matched as they come; only where the orders part are they looked up
  // (by a hash of each, in a sorted index).
  std::size_t CountMissingFrom(const EntryList& now, std::size_t named,
                               std::vector<std::string>* names) const;

 private:
  struct Entry {
    std::uint32_t name_at = 0;
    std::uint32_t name_size = 0;
    std::uint32_t crc32 = 0;
    std::uint32_t compressed_size = 0;
    std::uint32_t uncompressed_size = 0;
  };
  std::string_view NameOf(const Entry& entry) const {
    return std::string_view(names_).substr(entry.name_at, entry.name_size);
  }
  std::uint64_t KeyOf(const Entry& entry) const;
  // Whether `entry` of this list and `other_entry` of `other` are the same.
  bool Same(const Entry& entry, const EntryList& other,
            const Entry& other_entry) const;

  std::string names_;
  std::vector<Entry> entries_;
};

// Whether `name` lies outside the staging directory maps/.
bool IsOutsideMaps(std::string_view name);

// The entries outside maps/ of `archive` in `other`, in directory order,
// its end record and directory checked as ReadZipDirectory checks them.
// False with the reason where the archive cannot be read so.
bool ReadOtherEntries(ByteSource* archive, EntryList* other, std::string* why);

// A checksum of what tells one state of `archive` from another where its
// identity and size stay (an update written in place): the CRC-32 of its
// bytes from its central directory to its end, where its end record and
// directory are found as ReadZipDirectory finds them, and otherwise of its
// last 128 KiB, where zip looks for the end record. False with the reason
// where the bytes cannot be read.
bool ArchiveContentChecksum(ByteSource* archive, std::uint32_t* checksum,
                            std::string* why);

// How far the look after zip read an archive.
enum class ArchiveRead {
  kWhole,  // its end record and central directory, whatever they list
  kNot,    // no zip archive this program reads, or its bytes failed
  kZip64,  // a zip64 archive, which this program does not read
};

// Whether `archive` lists the entry `name` once, with the CRC-32 and size
// of `script`, its local header agreeing and its data inside the archive;
// the entries outside maps/ in `other`, whole where `read` is kWhole. Reads
// the end record, the central directory in blocks and that one local
// header. On false, `why` says what is wrong ("the archive does not hold
// NAME", "the archive holds NAME 2 times", "the archive cannot be read:
// ...").
bool ArchiveHoldsScript(ByteSource* archive, const std::string& name,
                        const ScriptWritten& script, EntryList* other,
                        ArchiveRead* read, std::string* why);
