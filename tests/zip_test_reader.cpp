// The tests' own zip reader, written apart from the program's.
#include "zip_test_reader.h"

#include <zlib.h>

#include <cstddef>
#include <string>
#include <vector>

namespace zip_test {

// The first test keeps `at + width` from being computed when `at` is already past the end, so the
// subtraction cannot wrap; bytes are taken lowest first, so "\x50\x4b" at `at` gives 0x4b50.
std::uint32_t Little(std::string_view bytes, std::size_t at,
                     std::size_t width) {
  if (at > bytes.size() || bytes.size() - at < width) {
    return 0;
  }
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < width; ++i) {
    const auto byte = static_cast<unsigned char>(bytes[at + i]);
    value |= static_cast<std::uint32_t>(byte) << (8 * i);
  }
  return value;
}

std::uint16_t Get16(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint16_t>(Little(bytes, at, 2));
}

std::uint32_t Get32(std::string_view bytes, std::size_t at) {
  return Little(bytes, at, 4);
}

bool Decode(std::string_view zip, Decoded* out, std::string* why) {
  *out = Decoded();
  if (zip.size() < 22) {
    *why = "shorter than an end record";
    return false;
  }
  bool found = false;
  // Searches backwards from the last offset a 22-byte record fits at, taking the first signature
  // whose comment length reaches exactly to the end. For a 100-byte archive with no comment the
  // first offset tried is 78, and a signature inside a longer comment is passed over unless its
  // own comment length happens to end there too.
  for (std::size_t at = zip.size() - 22;; --at) {
    if (Get32(zip, at) == kEndSignature &&
        at + 22 + Get16(zip, at + 20) == zip.size()) {
      out->end.offset = at;
      found = true;
      break;
    }
    // Stops before `at` would wrap below zero, so an archive whose only candidate is offset 0 is
    // still tried.
    if (at == 0) {
      break;
    }
  }
  if (!found) {
    *why = "no end record";
    return false;
  }
  EndRecord& end = out->end;
  end.disk = Get16(zip, end.offset + 4);
  end.directory_disk = Get16(zip, end.offset + 6);
  end.entries_on_disk = Get16(zip, end.offset + 8);
  end.entries_total = Get16(zip, end.offset + 10);
  end.directory_size = Get32(zip, end.offset + 12);
  end.directory_offset = Get32(zip, end.offset + 16);
  end.comment = std::string(zip.substr(end.offset + 22));

  // Headers are read one after another from the end record's offset, `entries_total` times; the
  // count of entries on this disk is read but never used to walk.
  std::size_t at = end.directory_offset;
  for (unsigned i = 0; i < end.entries_total; ++i) {
    if (at + 46 > zip.size() || Get32(zip, at) != kCentralSignature) {
      *why = "no central header " + std::to_string(i) + " at " +
             std::to_string(at);
      return false;
    }
    CentralRecord c;
    c.offset = at;
    c.version_made_by = Get16(zip, at + 4);
    c.version_needed = Get16(zip, at + 6);
    c.flags = Get16(zip, at + 8);
    c.method = Get16(zip, at + 10);
    c.time = Get16(zip, at + 12);
    c.date = Get16(zip, at + 14);
    c.crc = Get32(zip, at + 16);
    c.compressed_size = Get32(zip, at + 20);
    c.uncompressed_size = Get32(zip, at + 24);
    const std::size_t n = Get16(zip, at + 28);
    const std::size_t m = Get16(zip, at + 30);
    const std::size_t k = Get16(zip, at + 32);
    c.disk_start = Get16(zip, at + 34);
    c.internal_attributes = Get16(zip, at + 36);
    c.external_attributes = Get32(zip, at + 38);
    c.local_header_offset = Get32(zip, at + 42);
    // Checks the name, extra field and comment together before any substr is taken, so a header
    // can end no further than the last byte.
    if (at + 46 + n + m + k > zip.size()) {
      *why = "central header " + std::to_string(i) + " runs past the end";
      return false;
    }
    c.name = std::string(zip.substr(at + 46, n));
    c.extra = std::string(zip.substr(at + 46 + n, m));
    c.comment = std::string(zip.substr(at + 46 + n + m, k));
    // The whole header's length; the next header is taken to start right after it, with no gap.
    c.size = 46 + n + m + k;
    at += c.size;

    LocalRecord l;
    l.offset = c.local_header_offset;
    // Each entry's local header is found through its central header's offset, not by position
    // after the previous entry.
    if (l.offset + 30 > zip.size() || Get32(zip, l.offset) != kLocalSignature) {
      *why = "no local header for \"" + c.name + "\" at " +
             std::to_string(l.offset);
      return false;
    }
    l.version_needed = Get16(zip, l.offset + 4);
    l.flags = Get16(zip, l.offset + 6);
    l.method = Get16(zip, l.offset + 8);
    l.time = Get16(zip, l.offset + 10);
    l.date = Get16(zip, l.offset + 12);
    l.crc = Get32(zip, l.offset + 14);
    l.compressed_size = Get32(zip, l.offset + 18);
    l.uncompressed_size = Get32(zip, l.offset + 22);
    const std::size_t local_n = Get16(zip, l.offset + 26);
    const std::size_t local_m = Get16(zip, l.offset + 28);
    // The data starts after the local header's own name and extra lengths, which may differ from
    // the central header's.
    l.data_offset = l.offset + 30 + local_n + local_m;
    // The central header's compressed size is used, since a local header followed by a data
    // descriptor can hold zeros there.
    if (l.data_offset + c.compressed_size > zip.size()) {
      *why = "data of \"" + c.name + "\" runs past the end";
      return false;
    }
    l.name = std::string(zip.substr(l.offset + 30, local_n));
    l.extra = std::string(zip.substr(l.offset + 30 + local_n, local_m));
    out->central.push_back(c);
    out->local.push_back(l);
  }
  // The sum is done in size_t, so an offset near 0xFFFFFFFF plus a size cannot wrap in 32 bits; an
  // empty directory must have size 0.
  if (at != std::size_t{end.directory_offset} + end.directory_size) {
    *why = "the central directory's size is " +
           std::to_string(end.directory_size) + " but its entries take " +
           std::to_string(at - end.directory_offset);
    return false;
  }
  return true;
}

bool RawInflate(std::string_view compressed, std::size_t limit,
                std::string* plain) {
  std::vector<Bytef> in(compressed.begin(), compressed.end());
  // With a limit of 6, data inflating to 7 bytes fills the spare byte, total_out becomes 7 and the
  // result is false rather than a silently cut output.
  std::vector<Bytef> out(limit + 1);  // a spare byte shows too long an output
  z_stream stream{};
  // Negative window bits tell zlib to expect raw deflate with a 32 KiB window and no header or
  // check value.
  if (inflateInit2(&stream, -15) != Z_OK) {
    return false;
  }
  stream.next_in = in.data();
  stream.avail_in = static_cast<uInt>(in.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  // A single call must finish the stream; output that does not fit ends with Z_BUF_ERROR instead
  // of Z_STREAM_END.
  const int status = inflate(&stream, Z_FINISH);
  // Bytes left after the stream's end also make the data count as not whole.
  const bool whole = status == Z_STREAM_END && stream.avail_in == 0 &&
                     stream.total_out <= limit;
  // `plain` receives whatever was inflated even when false is returned.
  plain->assign(out.begin(),
                out.begin() + static_cast<std::ptrdiff_t>(stream.total_out));
  inflateEnd(&stream);
  return whole;
}

std::uint32_t Crc32(std::string_view bytes) {
  uLong crc = crc32(0L, nullptr, 0);
  crc = crc32(crc, reinterpret_cast<const Bytef*>(bytes.data()),
              static_cast<uInt>(bytes.size()));
  return static_cast<std::uint32_t>(crc);
}

bool EntryData(std::string_view zip, const Decoded& decoded, std::size_t index,
               std::string* data, std::string* why) {
  // `at` throws std::out_of_range for an index past the decoded entries.
  const CentralRecord& c = decoded.central.at(index);
  const std::string_view stored =
      zip.substr(decoded.local.at(index).data_offset, c.compressed_size);
  if (c.method == 0) {
    *data = std::string(stored);
  } else if (c.method != 8) {
    *why = "\"" + c.name + "\" has method " + std::to_string(c.method) +
           ", neither stored (0) nor deflated (8)";
    return false;
  } else if (!RawInflate(stored, c.uncompressed_size, data) ||
             data->size() != c.uncompressed_size) {
    *why = "\"" + c.name + "\" does not inflate to its " +
           std::to_string(c.uncompressed_size) + " bytes";
    return false;
  }
  // Checked for stored and deflated entries alike.
  if (Crc32(*data) != c.crc) {
    *why = "\"" + c.name + "\" does not have the CRC of its central header";
    return false;
  }
  return true;
}

bool EntryNamed(std::string_view zip, const std::string& name,
                std::string* data, std::string* why) {
  Decoded decoded;
  if (!Decode(zip, &decoded, why)) {
    return false;
  }
  for (std::size_t i = 0; i < decoded.central.size(); ++i) {
    // Where names repeat, the first entry in directory order is the one returned.
    if (decoded.central[i].name == name) {
      return EntryData(zip, decoded, i, data, why);
    }
  }
  *why = "no entry \"" + name + "\" in the archive";
  return false;
}

std::vector<std::uint16_t> ExtraIds(std::string_view extra) {
  std::vector<std::uint16_t> ids;
  std::size_t at = 0;
  while (at + 4 <= extra.size()) {
    ids.push_back(Get16(extra, at));
    // Each block is a 2-byte id and a 2-byte length, then that many bytes.
    at += 4 + std::size_t{Get16(extra, at + 2)};
  }
  // An extra field of 6 bytes whose block claims 10 leaves `at` at 14; one to three trailing bytes
  // leave it short of the end; either way one 0xFFFF is added.
  if (at != extra.size()) {
    ids.push_back(0xFFFF);
  }
  return ids;
}

bool ExtendedModified(std::string_view extra, std::int64_t* seconds) {
  // Walks the blocks as ExtraIds does and stops at the first 0x5455 block holding the flags byte
  // and four time bytes.
  for (std::size_t at = 0; at + 4 <= extra.size();
       at += 4 + std::size_t{Get16(extra, at + 2)}) {
    // Flags byte, then the modification time where flag bit 0 is set.
    if (Get16(extra, at) == 0x5455 && Get16(extra, at + 2) >= 5 &&
        at + 9 <= extra.size()) {
      *seconds = static_cast<std::int32_t>(Get32(extra, at + 5));
      return true;
    }
  }
  return false;
}

bool IsNonAsciiUtf8(std::string_view name) {
  bool non_ascii = false;
  for (std::size_t at = 0; at < name.size();) {
    const auto lead = static_cast<unsigned char>(name[at]);
    // The length of the sequence, and the range of its second byte: what
    // rules out the overlong forms, the surrogates and what is past U+10FFFF.
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead < 0x80) {
      length = 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      // After E0 the second byte must be at least A0, shutting out overlong 3-byte forms; after ED
      // at most 9F, shutting out the surrogates.
      low = lead == 0xE0 ? 0xA0 : 0x80;
      high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      // After F0 at least 90 rules out overlong 4-byte forms; after F4 at most 8F keeps the code
      // point at or below U+10FFFF.
      low = lead == 0xF0 ? 0x90 : 0x80;
      high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
      return false;
    }
    // A lead byte whose sequence would run past the end of the name rejects it.
    if (name.size() - at < length) {
      return false;
    }
    for (std::size_t i = 1; i < length; ++i) {
      const auto next = static_cast<unsigned char>(name[at + i]);
      // Only the second byte has a narrowed range; the third and fourth just need the form
      // 10xxxxxx.
      if (i == 1 ? next < low || next > high : (next & 0xC0) != 0x80) {
        return false;
      }
    }
    non_ascii = non_ascii || length > 1;
    at += length;
  }
  // An empty or all-ASCII name gives false even though it is valid UTF-8.
  return non_ascii;
}

}  // namespace zip_test
