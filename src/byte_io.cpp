// The byte source's and sink's own behaviour: nothing to prepare, and the
// copy a chunk at a time.
#include "byte_io.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

bool ByteSource::Prepare(bool* pass_over, std::string* /*why*/) {
  *pass_over = false;
  return true;
}

bool ByteSink::CopyFrom(ByteSource* source, std::uint64_t offset,
                        std::uint64_t length, std::string* why) {
  std::string chunk(
      static_cast<std::size_t>(std::min<std::uint64_t>(length, kChunkSize)),
      '\0');
  while (length > 0) {
    const auto n =
        static_cast<std::size_t>(std::min<std::uint64_t>(length, kChunkSize));
    if (!source->ReadAt(offset, n, &chunk[0], why) ||
        !Write(std::string_view(chunk.data(), n), why)) {
      return false;
    }
    offset += n;
    length -= n;
  }
  return true;
}
