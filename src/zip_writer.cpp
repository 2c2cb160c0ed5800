// Writing a new archive: kept entries copied and inputs written in zip's
// order, the central directory and end record after them; the zip64 limits
// and zip's progress lines.
#include "zip_writer.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "utf8.h"
#include "zip_reader.h"

namespace {

// Bytes of the existing archive to be copied as they are, held back while
// what follows lies right after them, so a run of kept entries takes one
// copy.
class PendingCopy {
 public:
  PendingCopy(ByteSource* from, ByteSink* to) : from_(from), to_(to) {}
  // Where the next byte lands in `to` once what is held back is written.
  std::uint64_t Position() const { return to_->Position() + (end_ - begin_); }
  bool Add(std::uint64_t begin, std::uint64_t end, std::string* why) {
    if (begin != end_ && !Flush(why)) {
      return false;
    }
    if (begin_ == end_) {
      begin_ = begin;
    }
    end_ = end;
    return true;
  }
  bool Flush(std::string* why) {
    const std::uint64_t begin = begin_;
    const std::uint64_t end = end_;
    begin_ = end_ = 0;
    return begin == end || to_->CopyFrom(from_, begin, end - begin, why);
  }

 private:
  ByteSource* from_;
  ByteSink* to_;
  std::uint64_t begin_ = 0;
  std::uint64_t end_ = 0;
};

// Writes a kept entry at the end of `out` (through `copy`, which holds back
// bytes copied as they are), as zip copies one. Its local bytes are kept
// where zip would write them again as they are. Otherwise its local header
// is written as zip writes it: each field as the local header has it (the
// version needed, the method, the times, the name, the extra field byte for
// byte), the flags as KeptLocalFlags gives them, the CRC and sizes of the
// central directory; then its data as it is, and its data descriptor only
// where the entry is encrypted: the password check compares the time
// instead of the CRC where bit 3 is set, so that bit and the descriptor
// stay.
bool WriteKeptEntry(ByteSource* existing, const ZipEntryInfo& entry,
                    PendingCopy* copy, ByteSink* out, std::string* why) {
  if (entry.local_agrees) {
    return copy->Add(entry.local_header_offset, entry.end_offset, why);
  }
  LocalHeader local;
  if (!copy->Flush(why) ||
      !ReadLocalHeaderAgain(existing, entry, &local, why)) {
    return false;
  }
  local.flags = KeptLocalFlags(local.flags, entry.flags);
  local.crc32 = entry.crc32;
  local.compressed_size = entry.compressed_size;
  local.uncompressed_size = entry.uncompressed_size;
  std::string header;
  local.EncodeTo(&header);
  const std::uint64_t data_end =
      (entry.flags & kFlagEncrypted) != 0
          ? entry.end_offset
          : entry.data_offset + std::uint64_t{entry.compressed_size};
  return out->Write(header, why) && copy->Add(entry.data_offset, data_end, why);
}

// The name of `input` as UTF-8: the name of its Unicode Path field, or its
// own where it has none.
const std::string& UnicodeNameOf(const ZipInput& input) {
  return input.unicode_name.empty() ? input.name : input.unicode_name;
}

// After the search by stored names: each input that replaced nothing
// replaces the first entry no other input replaces whose name is its name
// in UTF-8, as a Unicode Path field written for the entry's stored name
// gives it (zip on Windows finds an entry so) or as the entry's own name
// flagged as UTF-8 (an earlier version of this program wrote names so,
// which zip does not find, and would add a second entry of that name).
void MatchByUnicodeName(const ZipArchiveInfo& existing,
                        const std::vector<ZipInput>& inputs,
                        std::vector<bool>* found,
                        std::vector<std::size_t>* replaced_by) {
  std::unordered_map<std::string_view, std::size_t> waiting;
  for (std::size_t input = 0; input < inputs.size(); ++input) {
    if (!(*found)[input]) {
      waiting.emplace(UnicodeNameOf(inputs[input]), input);
    }
  }
  for (std::size_t i = 0; i < existing.entries.size() && !waiting.empty();
       ++i) {
    const ZipEntryInfo& entry = existing.entries[i];
    if ((*replaced_by)[i] != kNotReplaced) {
      continue;
    }
    const bool flagged = (entry.flags & kFlagUtf8Name) != 0;
    if (entry.unicode_name.empty() && !flagged) {
      continue;
    }
    auto input = waiting.find(entry.unicode_name);
    if (input == waiting.end() && flagged) {
      input = waiting.find(entry.name);
    }
    if (input != waiting.end()) {
      (*replaced_by)[i] = input->second;
      (*found)[input->second] = true;
      waiting.erase(input);
    }
  }
}

}  // namespace

std::vector<std::size_t> ZipReplacedEntries(
    const ZipArchiveInfo& existing, const std::vector<ZipInput>& inputs) {
  const std::size_t count = existing.entries.size();
  std::vector<std::size_t> replaced_by(count, kNotReplaced);
  if (count == 0 || inputs.empty()) {
    return replaced_by;
  }
  // A name as zip compares it: a C string, up to its first NUL.
  const auto key = [](const std::string& name) {
    return std::string_view(name.c_str());
  };
  // Where no input's name is there more than once, each replaces the entry
  // of its name; only a name listed more than once needs zip's search.
  std::unordered_map<std::string_view, std::size_t> input_by_name;
  for (std::size_t input = 0; input < inputs.size(); ++input) {
    input_by_name.emplace(key(inputs[input].name), input);
  }
  std::vector<bool> found(inputs.size(), false);
  bool listed_twice = false;
  for (std::size_t i = 0; i < count && !listed_twice; ++i) {
    const auto input = input_by_name.find(key(existing.entries[i].name));
    if (input != input_by_name.end()) {
      listed_twice = found[input->second];
      found[input->second] = true;
      replaced_by[i] = input->second;
    }
  }
  if (!listed_twice) {
    MatchByUnicodeName(existing, inputs, &found, &replaced_by);
    return replaced_by;
  }
  std::fill(replaced_by.begin(), replaced_by.end(), kNotReplaced);
  std::fill(found.begin(), found.end(), false);
  // The entries sorted by name, those of one name in their order (zip's
  // sort keeps that order), searched for each input's name as zip searches:
  // halving [low, high] until the middle one has the name.
  std::vector<std::size_t> order(count);
  for (std::size_t i = 0; i < count; ++i) {
    order[i] = i;
  }
  std::stable_sort(
      order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return key(existing.entries[a].name) < key(existing.entries[b].name);
      });
  for (std::size_t input = 0; input < inputs.size(); ++input) {
    const std::string_view name = key(inputs[input].name);
    std::size_t low = 0;
    std::size_t high = count;  // one past the last left to look at
    while (low < high) {
      const std::size_t middle = low + (high - 1 - low) / 2;
      const int order_of =
          name.compare(key(existing.entries[order[middle]].name));
      if (order_of < 0) {
        high = middle;
      } else if (order_of > 0) {
        low = middle + 1;
      } else {
        replaced_by[order[middle]] = input;
        found[input] = true;
        break;
      }
    }
  }
  MatchByUnicodeName(existing, inputs, &found, &replaced_by);
  return replaced_by;
}

std::string ZipShownName(const std::string& name, bool utf8) {
  if (!utf8) {
    return name;
  }
  std::string shown;
  shown.reserve(name.size());
  for (std::size_t at = 0; at < name.size();) {
    char32_t code = 0;
    std::size_t length = 0;
    const Utf8Step step = DecodeUtf8(name, at, &code, &length);
    if (step != Utf8Step::kCharacter || code < 0x80) {
      shown.append(name, at, length);
    } else {
      char digits[16];
      std::snprintf(digits, sizeof digits, code > 0xFFFF ? "#L%06x" : "#U%04x",
                    static_cast<unsigned>(code));
      shown += digits;
    }
    at += length;
  }
  return shown;
}

std::vector<std::string> ZipLocalHeaderWarnings(const ZipEntryInfo& entry,
                                                bool replaced) {
  std::vector<std::string> lines;
  const bool crc_checked = replaced || (entry.flags & kFlagDataDescriptor) == 0;
  if (entry.local_version_needed == entry.version_needed &&
      entry.local_flags == entry.flags &&
      (entry.local_crc32 == entry.crc32 || !crc_checked)) {
    return lines;  // the usual case, with nothing to say
  }
  const std::string name =
      ZipShownName(entry.name, (entry.flags & kFlagUtf8Name) != 0);
  const std::string warning = "\tzip warning: ";
  if (entry.local_version_needed != entry.version_needed) {
    lines.push_back(
        warning +
        (replaced ? "Local Version Needed (" +
                        std::to_string(entry.local_version_needed) +
                        ") does not match CD (" +
                        std::to_string(entry.version_needed) + "): "
                  : std::string("Local Version Needed To Extract does not "
                                "match CD: ")) +
        name);
  }
  if (entry.local_flags != entry.flags) {
    lines.push_back(warning + "Local Entry Flag does not match CD: " + name);
  }
  if (entry.local_crc32 != entry.crc32 && crc_checked) {
    lines.push_back(warning + "Local Entry CRC does not match CD: " + name);
  }
  return lines;
}

std::string ZipProgressLine(const ZipEntryResult& result) {
  if (result.kept) {
    std::string lines;
    for (const std::string& warning : result.warnings) {
      lines += (lines.empty() ? "" : "\n") + warning;
    }
    return lines;
  }
  std::string line = result.replaced ? "updating: " : "  adding: ";
  // Control characters as zip shows them, a newline as ^J, so one entry is
  // one line; DEL and bytes past ASCII as they are.
  for (const char c : result.name) {
    if (static_cast<unsigned char>(c) < 0x20) {
      line += '^';
      line += static_cast<char>(c + 0x40);
    } else {
      line += c;
    }
  }
  for (const std::string& warning : result.warnings) {
    line += '\n' + warning;
  }
  if (!result.warnings.empty()) {
    line += '\n';
  }
  if (result.method == kMethodDeflated) {
    // The saving in percent, rounded half up, from integers alone.
    const std::uint64_t n = result.uncompressed_size;
    const std::uint64_t m = result.compressed_size;
    const std::uint64_t percent = n > m ? (200 * (n - m) / n + 1) / 2 : 0;
    line += " (deflated " + std::to_string(percent) + "%)";
  } else {
    line += " (stored 0%)";
  }
  return line;
}

std::string ZipWarningLine(ZipPassesOver why, const std::string& name) {
  const char* reason = "name not matched: ";
  if (why == ZipPassesOver::kFifo) {
    reason = "ignoring FIFO (Named Pipe) - use -FI to read: ";
  } else if (why == ZipPassesOver::kSpecialFile) {
    reason = "ignoring special file: ";
  }
  return std::string("\tzip warning: ") + reason + name;
}

std::string Zip64Refusal(const std::string& what, const char* joiner,
                         const char* after) {
  return what + joiner + "zip64 archives are not made" + after;
}

bool CheckZipLimits(const ZipArchiveInfo* existing,
                    const std::vector<ZipInput>& inputs, std::string* why) {
  std::unordered_map<std::string_view, std::size_t> input_by_name;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const std::string& name = inputs[i].name;
    if (name.empty()) {
      return Fail(why, "an entry without a name");
    }
    // The Unicode Path field holds the name again, with its other fields,
    // in one 16-bit length.
    if (name.size() > std::numeric_limits<std::uint16_t>::max() ||
        InputExtra(inputs[i], true, true).size() >
            std::numeric_limits<std::uint16_t>::max()) {
      return Fail(why, "an entry name longer than 65,535 bytes");
    }
    // One byte less is refused below, for the archive it would make.
    if (!inputs[i].IsDirectory() && inputs[i].Size() > kZip64Size) {
      return Fail(why, Zip64Refusal(QuotedEntry(UnicodeNameOf(inputs[i])) +
                                    " is 4 GiB or larger"));
    }
    const auto [first, added] = input_by_name.emplace(name, i);
    if (!added) {
      const std::string& other = UnicodeNameOf(inputs[first->second]);
      const std::string& shown = UnicodeNameOf(inputs[i]);
      // Two names zip on Windows would store in one form (Ωmega, Omega).
      return Fail(why, other == shown
                           ? QuotedEntry(name) + " is given twice"
                           : QuotedEntry(other) + " and " + QuotedEntry(shown) +
                                 " would be stored under one name");
    }
  }
  // The archive's size should nothing deflate: what is kept, then each
  // input stored, each with its central header.
  std::uint64_t entries = 0;
  std::uint64_t size = EndRecord::kFixedSize;
  if (existing != nullptr) {
    size += existing->prefix_size + existing->comment.size();
    const std::vector<std::size_t> replaced_by =
        ZipReplacedEntries(*existing, inputs);
    for (std::size_t i = 0; i < existing->entries.size(); ++i) {
      const ZipEntryInfo& entry = existing->entries[i];
      if (replaced_by[i] == kNotReplaced) {
        ++entries;
        // An encrypted entry keeps its data descriptor.
        const std::size_t end = (entry.flags & kFlagEncrypted) != 0
                                    ? entry.end_offset
                                    : entry.data_offset + entry.compressed_size;
        size += end - entry.local_header_offset + entry.central_header_size;
      }
    }
  }
  for (const ZipInput& input : inputs) {
    ++entries;
    size += LocalHeader::kFixedSize + CentralHeader::kFixedSize +
            2 * input.name.size() + InputExtra(input, true, true).size() +
            InputExtra(input, false, true).size() + input.Size();
    if (entries > kZip64Count) {
      return Fail(why, Zip64Refusal("with " + QuotedEntry(input.name) +
                                    " the archive would hold more than 65,535 "
                                    "entries"));
    }
    if (size > kMaxField) {
      return Fail(why, Zip64Refusal("with " + QuotedEntry(input.name) +
                                    " the archive could reach 4 GiB"));
    }
  }
  if (entries > kZip64Count) {
    return Fail(
        why, Zip64Refusal("the archive would hold more than 65,535 entries"));
  }
  if (size > kMaxField) {
    return Fail(why, Zip64Refusal("the archive would reach 4 GiB"));
  }
  return true;
}

bool WriteZipArchive(ByteSource* existing, const ZipArchiveInfo* info,
                     const std::vector<ZipInput>& inputs, ByteSink* out,
                     const std::function<void(const ZipEntryResult&)>& report,
                     std::string* why) {
  const ZipArchiveInfo nothing;  // no archive yet: no prefix, no entries
  const ZipArchiveInfo& kept = info != nullptr ? *info : nothing;
  PendingCopy copy(existing, out);
  if (!copy.Add(0, kept.prefix_size, why)) {
    return false;
  }
  // The central directory of the new archive, in order: each kept entry
  // with its new offset (its header is read again when the directory is
  // written), the inputs' headers where they replace one and after.
  struct Listed {
    const ZipEntryInfo* kept;  // nullptr for an input
    std::uint32_t offset;      // of a kept entry's local header
  };
  std::vector<Listed> listed;
  listed.reserve(kept.entries.size() + inputs.size());
  std::string headers;  // the inputs' central headers, in the order listed
  std::size_t headers_size = 0;
  for (const ZipInput& input : inputs) {
    headers_size += CentralHeader::kFixedSize + input.name.size() +
                    InputExtra(input, false, true).size();
  }
  headers.reserve(headers_size);
  std::vector<bool> placed(inputs.size(), false);
  ZipInputWriter input_writer;
  // `replaced` is the entry the input takes the place of, if any.
  const auto write_input = [&](std::size_t index,
                               const ZipEntryInfo* replaced) {
    placed[index] = true;
    CentralHeader central;
    ZipEntryResult result;
    bool passed_over = false;
    if (!copy.Flush(why) ||
        !input_writer.Write(inputs[index], replaced != nullptr, out, &central,
                            &result, &passed_over, why)) {
      return false;
    }
    if (passed_over) {
      return true;
    }
    if (replaced != nullptr) {
      result.replaced = true;
      result.warnings = ZipLocalHeaderWarnings(*replaced, true);
    }
    central.EncodeTo(&headers);
    listed.push_back({nullptr, 0});
    if (report) {
      report(result);
    }
    return true;
  };
  const std::vector<std::size_t> replaced_by = ZipReplacedEntries(kept, inputs);
  for (std::size_t i = 0; i < kept.entries.size(); ++i) {
    const ZipEntryInfo& entry = kept.entries[i];
    if (replaced_by[i] != kNotReplaced) {
      if (!write_input(replaced_by[i], &entry)) {
        return false;
      }
      continue;
    }
    ZipEntryResult result;
    result.kept = true;
    result.warnings = ZipLocalHeaderWarnings(entry, false);
    if (!result.warnings.empty() && report) {
      result.name = entry.name;
      report(result);
    }
    const auto offset = static_cast<std::uint32_t>(copy.Position());
    if (!WriteKeptEntry(existing, entry, &copy, out, why)) {
      return false;
    }
    listed.push_back({&entry, offset});
  }
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    if (!placed[i] && !write_input(i, nullptr)) {
      return false;
    }
  }
  if (!copy.Flush(why)) {
    return false;
  }

  const std::uint64_t directory_offset = out->Position();
  // Written a chunk at a time, which may run over by one header: the
  // headers of the inputs are held already, and this copy of them need not
  // be as large.
  std::string encoded;
  encoded.reserve(kChunkSize + CentralHeader::kFixedSize +
                  3 * std::size_t{std::numeric_limits<std::uint16_t>::max()});
  ZipReadAhead old_directory(existing, kHeaderBlockSize);
  std::string_view next_headers = headers;
  for (const Listed& entry : listed) {
    if (entry.kept == nullptr) {
      // As encoded above: its length is in its fixed part.
      std::string_view rest = next_headers;
      CentralHeader input_header;
      if (!input_header.DecodeFrom(&rest, why)) {
        return false;
      }
      encoded.append(next_headers.substr(0, next_headers.size() - rest.size()));
      next_headers = rest;
    } else {
      std::string_view bytes;
      if (!ReadCentralHeaderAgain(&old_directory, kept, *entry.kept, &bytes,
                                  why)) {
        return false;
      }
      const std::size_t at = encoded.size();
      encoded.append(bytes);
      PatchFixed32(&encoded, at + CentralHeader::kLocalHeaderOffsetAt,
                   entry.offset);
      // Sizes the header gave as all ones, which its zip64 extra field
      // gave, are written as zip writes them: in the header, the extra
      // field as it was.
      PatchFixed32(&encoded, at + CentralHeader::kCompressedSizeAt,
                   entry.kept->compressed_size);
      PatchFixed32(&encoded, at + CentralHeader::kUncompressedSizeAt,
                   entry.kept->uncompressed_size);
      if ((entry.kept->flags & kFlagEncrypted) == 0) {
        PatchFixed16(&encoded, at + CentralHeader::kFlagsAt,
                     static_cast<std::uint16_t>(entry.kept->flags &
                                                ~kFlagDataDescriptor));
      }
    }
    if (encoded.size() >= kChunkSize) {
      if (!out->Write(encoded, why)) {
        return false;
      }
      encoded.clear();
    }
  }
  EndRecord end;
  end.entries_on_disk = static_cast<std::uint16_t>(listed.size());
  end.entries_total = end.entries_on_disk;
  end.directory_size = static_cast<std::uint32_t>(
      out->Position() + encoded.size() - directory_offset);
  end.directory_offset = static_cast<std::uint32_t>(directory_offset);
  end.comment = kept.comment;
  end.EncodeTo(&encoded);
  return out->Write(encoded, why);
}
