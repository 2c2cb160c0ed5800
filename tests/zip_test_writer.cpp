// The tests' own zip writer, written apart from the program's.
#include "zip_test_writer.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "zip_test_reader.h"

namespace zip_test {

void PutLittle(std::string* bytes, std::size_t at, std::uint64_t value,
               std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) {
    bytes->at(at + i) = static_cast<char>(value >> (8 * i) & 0xFF);
  }
}

void Put16(std::string* bytes, std::size_t at, std::uint32_t value) {
  PutLittle(bytes, at, value, 2);
}

void Put32(std::string* bytes, std::size_t at, std::uint32_t value) {
  PutLittle(bytes, at, value, 4);
}

namespace {

void AppendLittle(std::string* bytes, std::uint64_t value, std::size_t width) {
  bytes->append(width, '\0');
  PutLittle(bytes, bytes->size() - width, value, width);
}

}  // namespace

void Append16(std::string* bytes, std::uint32_t value) {
  AppendLittle(bytes, value, 2);
}

void Append32(std::string* bytes, std::uint32_t value) {
  AppendLittle(bytes, value, 4);
}

void Append64(std::string* bytes, std::uint64_t value) {
  AppendLittle(bytes, value, 8);
}

std::uint32_t Size32(const std::string& bytes) {
  return static_cast<std::uint32_t>(bytes.size());
}

namespace {

constexpr std::uint16_t kTime = DosTime(12, 0, 0);
constexpr std::uint16_t kDate = DosDate(2020, 6, 1);

}  // namespace

std::string HandLocal(const HandEntry& entry) {
  const std::uint32_t crc = Crc32(entry.data);
  const std::uint32_t size = Size32(entry.data);
  std::string bytes;
  Append32(&bytes, kLocalSignature);
  Append16(&bytes, 10);
  Append16(&bytes, entry.descriptor ? kDescriptorFlag : 0);
  Append16(&bytes, 0);  // stored
  Append16(&bytes, kTime);
  Append16(&bytes, kDate);
  Append32(&bytes, entry.descriptor ? 0 : crc);
  Append32(&bytes, entry.descriptor ? 0 : size);
  Append32(&bytes, entry.descriptor ? 0 : size);
  Append16(&bytes, Size32(entry.name));
  Append16(&bytes, 0);
  bytes += entry.name + entry.data;
  if (entry.descriptor) {
    if (entry.descriptor_signature) {
      Append32(&bytes, kDescriptorSignature);
    }
    Append32(&bytes, crc);
    Append32(&bytes, size);
    Append32(&bytes, size);
  }
  return bytes;
}

std::string HandCentral(const HandEntry& entry, std::size_t local_offset) {
  const bool flagged = entry.descriptor && entry.central_flags_descriptor;
  std::string bytes;
  Append32(&bytes, kCentralSignature);
  Append16(&bytes, 0x031E);
  Append16(&bytes, 10);
  Append16(&bytes, flagged ? kDescriptorFlag : 0);
  Append16(&bytes, 0);
  Append16(&bytes, kTime);
  Append16(&bytes, kDate);
  Append32(&bytes, Crc32(entry.data));
  Append32(&bytes, Size32(entry.data));
  Append32(&bytes, Size32(entry.data));
  Append16(&bytes, Size32(entry.name));
  Append16(&bytes, 0);  // extra field
  Append16(&bytes, 0);  // comment
  Append16(&bytes, 0);  // disk
  Append16(&bytes, 0);  // internal attributes
  Append32(&bytes, 0x81A40000);
  Append32(&bytes, static_cast<std::uint32_t>(local_offset));
  bytes += entry.name;
  return bytes;
}

std::string HandEnd(std::size_t entries, std::size_t directory_size,
                    std::size_t directory_offset, const std::string& comment) {
  std::string bytes;
  Append32(&bytes, kEndSignature);
  Append16(&bytes, 0);
  Append16(&bytes, 0);
  Append16(&bytes, static_cast<std::uint32_t>(entries));
  Append16(&bytes, static_cast<std::uint32_t>(entries));
  Append32(&bytes, static_cast<std::uint32_t>(directory_size));
  Append32(&bytes, static_cast<std::uint32_t>(directory_offset));
  Append16(&bytes, Size32(comment));
  return bytes + comment;
}

std::string HandArchive(const std::vector<HandEntry>& entries,
                        const std::string& comment) {
  std::string locals;
  std::string directory;
  for (const HandEntry& entry : entries) {
    directory += HandCentral(entry, locals.size());
    locals += HandLocal(entry);
  }
  return locals + directory +
         HandEnd(entries.size(), directory.size(), locals.size(), comment);
}

std::string HandArchiveWithAHeaderInAName(std::uint32_t disk,
                                          std::size_t before, bool into_name) {
  std::string planted = HandCentral({"x.txt", ""}, 0);
  Put16(&planted, 34, disk);
  const HandEntry entry{std::string(before + 1, 'n') + planted, "hello\n"};
  const std::string local = HandLocal(entry);
  const std::string directory = HandCentral(entry, 0);
  // The central header's fixed part and the name's first byte.
  const std::size_t in_name = local.size() + 46 + 1;
  return local + directory +
         HandEnd(1, into_name ? directory.size() - 47 : directory.size(),
                 into_name ? in_name : local.size());
}

}  // namespace zip_test
