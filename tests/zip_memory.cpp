// The zip container in memory.
#include "zip_memory.h"

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

bool StringZipSource::ReadAt(std::uint64_t offset, std::size_t n, char* out,
                             std::string* why) {
  if (offset > bytes_.size() || n > bytes_.size() - offset) {
    *why = "a read past the end of the bytes";
    return false;
  }
  bytes_.copy(out, n, static_cast<std::size_t>(offset));
  return true;
}

bool StringZipSink::Write(std::string_view bytes, std::string* /*why*/) {
  bytes_->append(bytes.data(), bytes.size());
  return true;
}

bool StringZipSink::WriteAt(std::uint64_t offset, std::string_view bytes,
                            std::string* why) {
  if (offset > bytes_->size() || bytes.size() > bytes_->size() - offset) {
    *why = "a write past the end of the bytes";
    return false;
  }
  bytes_->replace(static_cast<std::size_t>(offset), bytes.size(), bytes.data(),
                  bytes.size());
  return true;
}

bool StringZipSink::Truncate(std::uint64_t size, std::string* why) {
  if (size > bytes_->size()) {
    *why = "a truncation past the end of the bytes";
    return false;
  }
  bytes_->resize(static_cast<std::size_t>(size));
  return true;
}

bool ReadZipArchive(std::string_view archive, ZipArchiveInfo* info,
                    std::string* why) {
  StringZipSource source(archive);
  return ReadZipArchive(&source, info, why);
}

MemoryInputs::MemoryInputs(const std::vector<DataInput>& inputs) {
  for (const DataInput& input : inputs) {
    inputs_.push_back(input);
    if (input.source == nullptr) {
      sources_.push_back(std::make_unique<StringZipSource>(input.data));
      inputs_.back().source = sources_.back().get();
    }
  }
}

bool UpdateZipArchive(const std::string* existing,
                      const std::vector<DataInput>& inputs, std::string* out,
                      std::string* why) {
  StringZipSource source(existing != nullptr ? std::string_view(*existing)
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
  std::string result;
  StringZipSink sink(&result);
  if (!WriteZipArchive(existing != nullptr ? &source : nullptr, kept,
                       memory.inputs(), &sink, {}, why)) {
    return false;
  }
  *out = std::move(result);
  return true;
}
