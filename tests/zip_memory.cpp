// The zip container in memory.
#include "zip_memory.h"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zip_test_reader.h"
#include "zip_test_writer.h"

bool StringByteSource::ReadAt(std::uint64_t offset, std::size_t n, char* out,
                              std::string* why) {
  // Compares the offset first so that `bytes_.size() - offset` cannot wrap around. With 10 bytes,
  // offset 8 and n 3 is refused because 3 > 2, while offset 10 with n 0 succeeds and copies
  // nothing.
  if (offset > bytes_.size() || n > bytes_.size() - offset) {
    *why = "a read past the end of the bytes";
    return false;
  }
  bytes_.copy(out, n, static_cast<std::size_t>(offset));
  return true;
}

// Appends at the end, which is also where Position points, and never fails.
bool StringByteSink::Write(std::string_view bytes, std::string* /*why*/) {
  bytes_->append(bytes.data(), bytes.size());
  return true;
}

bool StringByteSink::WriteAt(std::uint64_t offset, std::string_view bytes,
                             std::string* why) {
  // The same two-step bounds check as ReadAt. WriteAt only overwrites bytes already written and
  // never grows the string, so patching a header needs the header written first.
  if (offset > bytes_->size() || bytes.size() > bytes_->size() - offset) {
    *why = "a write past the end of the bytes";
    return false;
  }
  bytes_->replace(static_cast<std::size_t>(offset), bytes.size(), bytes.data(),
                  bytes.size());
  return true;
}

// Only shrinks. A size equal to the current one leaves the bytes as they are.
bool StringByteSink::Truncate(std::uint64_t size, std::string* why) {
  if (size > bytes_->size()) {
    *why = "a truncation past the end of the bytes";
    return false;
  }
  bytes_->resize(static_cast<std::size_t>(size));
  return true;
}

bool ReadZipArchive(std::string_view archive, ZipArchiveInfo* info,
                    std::string* why) {
  StringByteSource source(archive);
  return ReadZipArchive(&source, info, why);
}

bool ReadZipDirectory(std::string_view archive, ZipArchiveInfo* info,
                      std::string* why) {
  StringByteSource source(archive);
  return ReadZipDirectory(&source, info, why);
}

// Each input is copied in as a plain ZipInput. Where it has no source, its source is set to a
// StringByteSource over the caller's `data`, so the caller's vector must outlive these inputs.
// Holding the sources through unique_ptr keeps their addresses stable as `sources_` grows.
MemoryInputs::MemoryInputs(const std::vector<DataInput>& inputs) {
  for (const DataInput& input : inputs) {
    inputs_.push_back(input);
    if (input.source == nullptr) {
      sources_.push_back(std::make_unique<StringByteSource>(input.data));
      inputs_.back().source = sources_.back().get();
    }
  }
}

bool UpdateZipArchive(const std::string* existing,
                      const std::vector<DataInput>& inputs, std::string* out,
                      std::string* why) {
  // The source is built either way, over no bytes when there is no archive. It is only read or
  // passed on when `existing` is set.
  StringByteSource source(existing != nullptr ? std::string_view(*existing)
                                              : std::string_view());
  ZipArchiveInfo info;
  if (existing != nullptr && !ReadZipArchive(&source, &info, why)) {
    return false;
  }
  const MemoryInputs memory(inputs);
  const ZipArchiveInfo* kept = existing != nullptr ? &info : nullptr;
  if (!CheckZipLimits(kept, memory.inputs(), why)) {
    return false;
  }
  // The archive is written into a local string and moved into `out` only after WriteZipArchive
  // succeeds.
  std::string result;
  StringByteSink sink(&result);
  if (!WriteZipArchive(existing != nullptr ? &source : nullptr, kept,
                       memory.inputs(), &sink, {}, why)) {
    return false;
  }
  *out = std::move(result);
  return true;
}

DataInput File(const std::string& name, const std::string& data) {
  DataInput input;
  input.name = name;
  input.data = data;
  input.version_made_by = 0x031E;          // Unix, 3.0
  input.external_attributes = 0x81A40000;  // -rw-r--r--
  input.dos_date = zip_test::DosDate(2024, 3, 15);
  input.dos_time = zip_test::DosTime(13, 45, 30);
  return input;
}

DataInput Directory(const std::string& name) {
  DataInput input = File(name, "");
  input.external_attributes = 0x41ED0010;  // drwxr-xr-x, and the DOS bit
  return input;
}

std::string SmallArchive(const std::string& script) {
  std::string zip;
  std::string why;
  if (!UpdateZipArchive(nullptr,
                        {Directory("maps/"), File("maps/_loadout.gsc", script)},
                        &zip, &why)) {
    return "";
  }
  return zip;
}

std::string Contents(std::string_view zip, const ZipEntryInfo& entry) {
  // Checks the offset before subtracting so the length test cannot wrap around.
  if (entry.data_offset > zip.size() ||
      entry.compressed_size > zip.size() - entry.data_offset) {
    return "<\"" + entry.name + "\" runs past the archive>";
  }
  const std::string_view stored =
      zip.substr(static_cast<std::size_t>(entry.data_offset),
                 static_cast<std::size_t>(entry.compressed_size));
  if (entry.method == 0) {
    return std::string(stored);
  }
  std::string plain;
  // Methods other than 0 and 8 get the same text as a failed inflate. So does an inflate whose
  // output length differs from `uncompressed_size`.
  if (entry.method != 8 ||
      !zip_test::RawInflate(stored, entry.uncompressed_size, &plain) ||
      plain.size() != entry.uncompressed_size) {
    return "<cannot inflate \"" + entry.name + "\">";
  }
  return plain;
}
