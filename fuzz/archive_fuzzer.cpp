// libFuzzer target of the zip container: any bytes as the existing archive,
// updated with the two entries the program packs.
//
// Beyond what the sanitizers catch, every input is checked for:
// - ReadZipArchive, when it accepts: every offset and size it reports lies
//   inside the input, in the order the format has (local header, data,
//   descriptor; then the central directory, and the end record, which
//   bytes may follow), the signatures are where it says, no size is all
//   ones, and no two entries overlap;
// - UpdateZipArchive: it accepts exactly when ReadZipArchive does; when it
//   refuses it gives a reason and leaves `out` as it was; when it accepts,
//   ReadZipArchive accepts its output, a plain archive whose end record is
//   its last record, in which each input replaces the entry of its name
//   that zip would replace (one of that name, if any, as a C string) or
//   follows them, with the input's bytes, and every other entry, of an
//   input's name too, is kept in order with its data bytes unchanged; it
//   keeps the bytes before the first entry and the comment; in it, every
//   kept entry's local header is its old one (version needed, method,
//   times, name, extra field) with the central header's CRC and sizes, and
//   flags that zip keeps (no bit 3 but for an encrypted entry, bit 11 only
//   where the central header has it), and no entry but an encrypted one
//   has a data descriptor, which it keeps as it was;
// - LooksLikeSplitArchive: it answers for any bytes (a read in memory never
//   fails), and in bounded time;
// - ReadOtherEntries and ArchiveHoldsScript (the looks before and after
//   zip): they accept exactly when ReadZipDirectory does, each listing the
//   entries it lists outside maps/; where ReadZipArchive accepts, the
//   script is found in it exactly when it lists one entry of that name,
//   with that CRC and size, and the other entries compare equal to
//   themselves.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "archive_check.h"
#include "loadout.h"
#include "zip_memory.h"
#include "zip_test_reader.h"
#include "zip_writer.h"

namespace {

const std::vector<DataInput>& Inputs() {
  static const std::vector<DataInput> inputs = [] {
    DataInput directory;
    directory.name = "maps/";
    directory.version_made_by = 0x031E;
    directory.external_attributes = 0x41ED0010;
    DataInput script;
    script.name = "maps/_loadout.gsc";
    for (int line = 0; line < 20; ++line) {
      script.data += "\tlevel.player giveWeapon(\"m1garand\");\r\n";
    }
    script.version_made_by = 0x031E;
    script.external_attributes = 0x81A40000;
    return std::vector<DataInput>{directory, script};
  }();
  return inputs;
}

[[noreturn]] void Fail(const char* what, const std::string& detail,
                       std::string_view archive) {
  std::fprintf(stderr, "archive_fuzzer: %s%s%s\n  input: %zu bytes\n", what,
               detail.empty() ? "" : ": ", detail.c_str(), archive.size());
  std::abort();
}

// The little-endian field of `width` bytes at `at`, or 0 where the bytes run
// out (no signature is 0, and the other fields read lie inside the end
// record). The fields are read by the tests' own zip reader.
using zip_test::Little;

bool HasSignature(std::string_view bytes, std::size_t at,
                  std::uint32_t signature) {
  return Little(bytes, at, 4) == signature;
}

// The offsets and sizes ReadZipArchive reported, checked against the bytes.
void CheckInfo(std::string_view archive, const ZipArchiveInfo& info,
               const char* which, bool written) {
  const std::string where = which;
  const std::size_t size = archive.size();
  if (info.central_directory_offset > size) {
    Fail("the central directory starts past the end", where, archive);
  }
  std::size_t next_central = info.central_directory_offset;
  for (const ZipEntryInfo& e : info.entries) {
    const std::string entry = where + ", entry \"" + e.name + "\"";
    if (e.local_header_offset + 30 > e.data_offset ||
        e.data_offset + e.compressed_size > e.end_offset ||
        e.end_offset > info.central_directory_offset) {
      Fail("local header, data and end out of order", entry, archive);
    }
    const std::size_t after_data = e.data_offset + e.compressed_size;
    const std::size_t descriptor = e.end_offset - after_data;
    // A descriptor is wanted only after an encrypted entry; after another
    // entry flagged for one, none may follow.
    const bool described = (e.flags & (1u << 3)) != 0;
    const bool encrypted = (e.flags & 1u) != 0;
    const bool whole_descriptor = descriptor == 12 || descriptor == 16 ||
                                  descriptor == 20 || descriptor == 24;
    if (described ? !whole_descriptor && (encrypted || descriptor != 0)
                  : descriptor != 0) {
      Fail("the data descriptor's size does not match flag bit 3", entry,
           archive);
    }
    if (!HasSignature(archive, e.local_header_offset, 0x04034b50)) {
      Fail("no local header signature where the entry starts", entry, archive);
    }
    if (e.central_header_offset != next_central ||
        e.central_header_size < 46 + e.name.size() ||
        e.central_header_offset + e.central_header_size > size ||
        !HasSignature(archive, e.central_header_offset, 0x02014b50)) {
      Fail("the central headers do not follow each other", entry, archive);
    }
    if (archive.substr(e.central_header_offset + 46, e.name.size()) != e.name) {
      Fail("the name is not the central header's", entry, archive);
    }
    if (e.compressed_size == 0xFFFFFFFF || e.uncompressed_size == 0xFFFFFFFF) {
      Fail("zip64 sizes accepted", entry, archive);
    }
    next_central = e.central_header_offset + e.central_header_size;
  }
  // The end record follows the central directory, its comment within the
  // file (in an archive the packer wrote, reaching to its end); its size
  // and offset fields are those of the entries, or all ones where zip64
  // records give them.
  if (info.comment.size() + 22 > size) {
    Fail("the comment is longer than the file", where, archive);
  }
  std::size_t end_record = size - 22 - info.comment.size();
  if (!written) {
    while (end_record > 0 &&
           !(HasSignature(archive, end_record, 0x06054b50) &&
             Little(archive, end_record + 20, 2) == info.comment.size() &&
             archive.substr(end_record + 22, info.comment.size()) ==
                 info.comment)) {
      --end_record;
    }
  }
  if (!HasSignature(archive, end_record, 0x06054b50) ||
      Little(archive, end_record + 20, 2) != info.comment.size() ||
      archive.substr(end_record + 22, info.comment.size()) != info.comment) {
    Fail("the comment is not what follows the end record", where, archive);
  }
  const std::uint32_t directory_size = Little(archive, end_record + 12, 4);
  const std::uint32_t directory_offset = Little(archive, end_record + 16, 4);
  if (next_central > end_record ||
      (directory_size != next_central - info.central_directory_offset &&
       (written || directory_size != 0xFFFFFFFF)) ||
      (directory_offset != info.central_directory_offset &&
       (written || directory_offset != 0xFFFFFFFF))) {
    Fail("the central directory is not the one the end record gives", where,
         archive);
  }
  if (written && end_record >= 20 &&
      Little(archive, end_record - 20, 4) == 0x07064b50) {
    Fail("zip64 records written", where, archive);
  }

  // The bytes before the first entry, or before the central directory of
  // an archive without entries.
  std::size_t first = info.central_directory_offset;
  std::vector<const ZipEntryInfo*> by_offset;
  for (const ZipEntryInfo& e : info.entries) {
    by_offset.push_back(&e);
    first = std::min(first, e.local_header_offset);
  }
  if (info.prefix_size != first) {
    Fail("the prefix does not end at the first entry", where, archive);
  }
  std::sort(by_offset.begin(), by_offset.end(),
            [](const ZipEntryInfo* a, const ZipEntryInfo* b) {
              return a->local_header_offset < b->local_header_offset;
            });
  for (std::size_t i = 1; i < by_offset.size(); ++i) {
    if (by_offset[i - 1]->end_offset > by_offset[i]->local_header_offset) {
      Fail("entries overlap",
           where + ", \"" + by_offset[i - 1]->name + "\" and \"" +
               by_offset[i]->name + "\"",
           archive);
    }
  }
}

bool IsEncrypted(const ZipEntryInfo& entry) { return (entry.flags & 1u) != 0; }

// The entry's local header, name, extra field, data and descriptor.
std::string_view LocalBytes(std::string_view zip, const ZipEntryInfo& entry) {
  return zip.substr(entry.local_header_offset,
                    entry.end_offset - entry.local_header_offset);
}

void CheckUpdate(std::string_view archive, const ZipArchiveInfo& before,
                 const std::string& out) {
  ZipArchiveInfo after;
  std::string why;
  if (!ReadZipArchive(out, &after, &why)) {
    Fail("ReadZipArchive refuses the updated archive", why, archive);
  }
  CheckInfo(out, after, "updated archive", true);
  if (after.comment != before.comment) {
    Fail("the comment is not kept", "", archive);
  }

  // The entry each input replaces, as zip finds it: one of those whose name
  // is the input's as a C string, for each input that has any, and no
  // other; for an input that has none, the first other entry whose Unicode
  // Path field names it, if any.
  std::vector<ZipInput> zip_inputs(Inputs().begin(), Inputs().end());
  const std::vector<std::size_t> replaced_by =
      ZipReplacedEntries(before, zip_inputs);
  std::vector<std::size_t> replaced_count(Inputs().size(), 0);
  std::vector<bool> matched(Inputs().size(), false);
  std::vector<bool> by_field(before.entries.size(), false);
  for (std::size_t i = 0; i < before.entries.size(); ++i) {
    const std::string_view key(before.entries[i].name.c_str());
    for (std::size_t k = 0; k < Inputs().size(); ++k) {
      matched[k] = matched[k] || key == Inputs()[k].name;
    }
  }
  for (std::size_t k = 0; k < Inputs().size(); ++k) {
    if (matched[k]) {
      continue;
    }
    for (std::size_t i = 0; i < before.entries.size(); ++i) {
      const bool by_name =
          replaced_by[i] != kNotReplaced && replaced_by[i] < Inputs().size() &&
          before.entries[i].name.c_str() == Inputs()[replaced_by[i]].name;
      if (!by_name && before.entries[i].unicode_name == Inputs()[k].name) {
        matched[k] = true;
        by_field[i] = true;
        if (replaced_by[i] != k) {
          Fail("an input does not replace the entry its field names",
               Inputs()[k].name, archive);
        }
        break;
      }
    }
  }
  for (std::size_t i = 0; i < before.entries.size(); ++i) {
    const std::string_view key(before.entries[i].name.c_str());
    if (replaced_by[i] == kNotReplaced) {
      continue;
    }
    if (replaced_by[i] >= Inputs().size() ||
        (key != Inputs()[replaced_by[i]].name && !by_field[i])) {
      Fail("an entry is replaced by an input of another name",
           before.entries[i].name, archive);
    }
    ++replaced_count[replaced_by[i]];
  }
  for (std::size_t k = 0; k < Inputs().size(); ++k) {
    if (replaced_count[k] != (matched[k] ? 1u : 0u)) {
      Fail("an input does not replace exactly one entry of its name",
           Inputs()[k].name, archive);
    }
  }

  // The names in order: the existing ones, each input in place of the entry
  // it replaces, then the inputs that replace none; each input there once
  // with its bytes, every other entry the old one of its place.
  std::vector<std::size_t> input_at;  // per entry after: input or npos
  std::vector<const ZipEntryInfo*> kept_before;
  for (std::size_t i = 0; i < before.entries.size(); ++i) {
    input_at.push_back(replaced_by[i]);
    if (replaced_by[i] == kNotReplaced) {
      kept_before.push_back(&before.entries[i]);
    }
  }
  for (std::size_t k = 0; k < Inputs().size(); ++k) {
    if (!matched[k]) {
      input_at.push_back(k);
    }
  }
  if (input_at.size() != after.entries.size()) {
    Fail("the updated archive has the wrong number of entries", "", archive);
  }
  std::vector<const ZipEntryInfo*> kept_after;
  for (std::size_t j = 0; j < after.entries.size(); ++j) {
    const ZipEntryInfo& e = after.entries[j];
    if (input_at[j] == kNotReplaced) {
      kept_after.push_back(&e);
      continue;
    }
    const DataInput& input = Inputs()[input_at[j]];
    if (e.name != input.name) {
      Fail("an entry of the updated archive is out of place", e.name, archive);
    }
    if ((e.flags & (1u << 3)) != 0 || Contents(out, e) != input.data ||
        e.crc32 != zip_test::Crc32(input.data)) {
      Fail("an input is not stored as given", input.name, archive);
    }
  }

  // The other entries, in their order, with their local bytes as they were.
  for (std::size_t i = 0; i < kept_before.size(); ++i) {
    const ZipEntryInfo& old_entry = *kept_before[i];
    const ZipEntryInfo& new_entry = *kept_after[i];
    if (old_entry.name != new_entry.name ||
        archive.substr(old_entry.data_offset, old_entry.compressed_size) !=
            std::string_view(out).substr(new_entry.data_offset,
                                         new_entry.compressed_size)) {
      Fail("a kept entry's data changed", old_entry.name, archive);
    }
    if (old_entry.crc32 != new_entry.crc32 ||
        old_entry.uncompressed_size != new_entry.uncompressed_size ||
        old_entry.method != new_entry.method) {
      Fail("a kept entry's central header changed", old_entry.name, archive);
    }
    if (IsEncrypted(old_entry) &&
        (new_entry.flags != old_entry.flags ||
         LocalBytes(archive, old_entry)
                 .substr(old_entry.data_offset -
                         old_entry.local_header_offset) !=
             LocalBytes(out, new_entry)
                 .substr(new_entry.data_offset -
                         new_entry.local_header_offset))) {
      Fail("an encrypted entry's data or descriptor changed", old_entry.name,
           archive);
    }
    // The local header zip writes: the old one's fields and bytes, but for
    // the CRC, the sizes and the flags.
    const std::string_view old_local =
        LocalBytes(archive, old_entry)
            .substr(0, old_entry.data_offset - old_entry.local_header_offset);
    const std::string_view new_local =
        LocalBytes(out, new_entry)
            .substr(0, new_entry.data_offset - new_entry.local_header_offset);
    const std::uint32_t old_flags = Little(old_local, 6, 2);
    std::uint32_t kept_flags = old_flags;
    if (!IsEncrypted(new_entry)) {
      kept_flags &= ~(1u << 3);
    }
    if ((new_entry.flags & (1u << 11)) == 0) {
      kept_flags &= ~(1u << 11);
    }
    if (old_local.substr(0, 6) != new_local.substr(0, 6) ||
        old_local.substr(8, 6) != new_local.substr(8, 6) ||
        old_local.substr(26) != new_local.substr(26) ||
        Little(new_local, 6, 2) != kept_flags ||
        Little(new_local, 14, 4) != new_entry.crc32 ||
        Little(new_local, 18, 4) != new_entry.compressed_size ||
        Little(new_local, 22, 4) != new_entry.uncompressed_size) {
      Fail("a kept entry's local header is not the one zip writes",
           old_entry.name, archive);
    }
  }

  if (archive.substr(0, before.prefix_size) !=
      std::string_view(out).substr(0, before.prefix_size)) {
    Fail("the bytes before the first entry are not kept", "", archive);
  }

  // Every entry's two headers agree, without data descriptors, as the
  // tests' own reader sees them.
  for (const ZipEntryInfo& e : after.entries) {
    if (!IsEncrypted(e) &&
        ((e.flags & (1u << 3)) != 0 ||
         e.end_offset != e.data_offset + e.compressed_size)) {
      Fail("a data descriptor in the updated archive", e.name, archive);
    }
  }
  zip_test::Decoded decoded;
  std::string decode_why;
  if (!zip_test::Decode(out, &decoded, &decode_why)) {
    Fail("the tests' reader refuses the updated archive", decode_why, archive);
  }
  for (std::size_t i = 0; i < decoded.central.size(); ++i) {
    const zip_test::CentralRecord& central = decoded.central[i];
    const zip_test::LocalRecord& local = decoded.local[i];
    if (i >= input_at.size() || input_at[i] == kNotReplaced) {
      continue;  // its local header was compared with the old one above
    }
    if (local.flags != central.flags || local.method != central.method ||
        local.crc != central.crc ||
        local.compressed_size != central.compressed_size ||
        local.uncompressed_size != central.uncompressed_size ||
        local.name != central.name) {
      Fail("a local header disagrees with its central header", central.name,
           archive);
    }
  }
}

// The looks before and after zip, against ReadZipDirectory and, where it
// accepts the archive, ReadZipArchive's `whole`.
void CheckLooksAroundZip(const std::string& archive,
                         const ZipArchiveInfo* whole) {
  ZipArchiveInfo directory;
  std::string why;
  const bool listed = ReadZipDirectory(archive, &directory, &why);
  std::size_t outside = 0;
  for (const ZipEntryInfo& e : directory.entries) {
    outside += IsOutsideMaps(e.name) ? 1 : 0;
  }
  StringByteSource source(archive);
  EntryList before;
  why.clear();
  if (ReadOtherEntries(&source, &before, &why) != listed ||
      (listed && before.size() != outside) || (!listed && why.empty())) {
    Fail("ReadOtherEntries does not read as ReadZipDirectory does", why,
         archive);
  }
  // The script to look for: the first entry of its name, if there is one;
  // it is to be found only where it is the one entry of that name.
  ScriptWritten script{0x12345678, 7};
  std::size_t times = 0;
  for (const ZipEntryInfo& e : directory.entries) {
    if (e.name == kScriptPath && times++ == 0) {
      script = ScriptWritten{e.crc32, e.uncompressed_size};
    }
  }
  const bool named = times == 1;
  EntryList now;
  ArchiveRead read = ArchiveRead::kNot;
  why.clear();
  const bool holds =
      ArchiveHoldsScript(&source, kScriptPath, script, &now, &read, &why);
  if (holds && (!listed || !named || !why.empty())) {
    Fail("ArchiveHoldsScript finds a script that is not listed", why, archive);
  }
  // After zip, zip64 records and sizes all ones are what they are, where
  // the archive to update reads as the plain one they describe.
  if (!holds && (why.empty() || (whole != nullptr && named &&
                                 why.find("zip64") == std::string::npos))) {
    Fail("ArchiveHoldsScript refuses a script it should find", why, archive);
  }
  std::vector<std::string> first;
  if (holds && (read != ArchiveRead::kWhole || now.size() != outside ||
                before.CountMissingFrom(now, 1, &first) != 0 ||
                now.CountMissingFrom(before, 1, &first) != 0)) {
    Fail("the entries outside maps/ do not compare equal",
         first.empty() ? "" : first[0], archive);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string archive(reinterpret_cast<const char*>(data), size);

  ZipArchiveInfo info;
  std::string read_why;
  const bool read = ReadZipArchive(archive, &info, &read_why);
  if (read) {
    CheckInfo(archive, info, "input", false);
  } else if (read_why.empty()) {
    Fail("ReadZipArchive refuses without a reason", "", archive);
  }

  StringByteSource source(archive);
  bool split = false;
  std::string split_why;
  if (!LooksLikeSplitArchive(&source, &split, &split_why)) {
    Fail("LooksLikeSplitArchive fails on bytes in memory", split_why, archive);
  }

  CheckLooksAroundZip(archive, read ? &info : nullptr);

  std::string out = kUntouched;
  std::string update_why;
  const bool updated = UpdateZipArchive(&archive, Inputs(), &out, &update_why);
  if (updated != read) {
    Fail(read ? "UpdateZipArchive refuses what ReadZipArchive accepts"
              : "UpdateZipArchive accepts what ReadZipArchive refuses",
         read ? update_why : read_why, archive);
  }
  if (!updated) {
    if (out != kUntouched) {
      Fail("UpdateZipArchive refuses but changes out", update_why, archive);
    }
    if (update_why.empty()) {
      Fail("UpdateZipArchive refuses without a reason", "", archive);
    }
    return 0;
  }
  CheckUpdate(archive, info, out);
  return 0;
}
