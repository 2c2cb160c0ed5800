#pragma once

// The zip container in memory, for the tests and the archive fuzzer: bytes
// in a string as a ByteSource or a ByteSink, inputs whose bytes are in memory,
// an archive updated as the packer updates one (read, checked against the
// limits, written), and the bytes of an entry as ReadZipArchive places it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "zip_reader.h"
#include "zip_writer.h"

// A ByteSource over bytes in memory, which must outlive it.
class StringByteSource : public ByteSource {
 public:
  explicit StringByteSource(std::string_view bytes) : bytes_(bytes) {}
  std::uint64_t Size() const override { return bytes_.size(); }
  bool ReadAt(std::uint64_t offset, std::size_t n, char* out,
              std::string* why) override;

 private:
  std::string_view bytes_;
};

// A ByteSink into a string in memory.
class StringByteSink : public ByteSink {
 public:
  explicit StringByteSink(std::string* bytes) : bytes_(bytes) {}
  std::uint64_t Position() const override { return bytes_->size(); }
  bool Write(std::string_view bytes, std::string* why) override;
  bool WriteAt(std::uint64_t offset, std::string_view bytes,
               std::string* why) override;
  bool Truncate(std::uint64_t size, std::string* why) override;

 private:
  std::string* bytes_;
};

// ReadZipArchive of bytes in memory.
bool ReadZipArchive(std::string_view archive, ZipArchiveInfo* info,
                    std::string* why);

// ReadZipDirectory of bytes in memory.
bool ReadZipDirectory(std::string_view archive, ZipArchiveInfo* info,
                      std::string* why);

// An input with its bytes in memory: `data`, unless `source` is set.
struct DataInput : ZipInput {
  std::string data;
};

// The inputs as the container takes them, each one's bytes read from its
// `data` where it has no source of its own. Must outlive what reads them.
class MemoryInputs {
 public:
  explicit MemoryInputs(const std::vector<DataInput>& inputs);
  const std::vector<ZipInput>& inputs() const { return inputs_; }

 private:
  std::vector<std::unique_ptr<StringByteSource>> sources_;
  std::vector<ZipInput> inputs_;
};

// The archive `existing` (nullptr when there is none) updated with `inputs`
// as the packer updates one: read with ReadZipArchive, the inputs checked
// with CheckZipLimits, then WriteZipArchive. The new archive lands in
// `out`, which is left as it was on failure.
bool UpdateZipArchive(const std::string* existing,
                      const std::vector<DataInput>& inputs, std::string* out,
                      std::string* why);

// What a test puts in UpdateZipArchive's `out` to see it left as it was.
inline constexpr char kUntouched[] = "left as it was";

// A file of a Unix zip 3.0, -rw-r--r--, dated 2024-03-15 13:45:30.
DataInput File(const std::string& name, const std::string& data);
// A directory of a Unix zip 3.0, drwxr-xr-x with the MS-DOS directory bit.
DataInput Directory(const std::string& name);

// A small archive of the packer's own: "maps/" and "maps/_loadout.gsc"
// holding `script`; "" if it cannot be made.
std::string SmallArchive(const std::string& script);

// The bytes of an entry as ReadZipArchive places it in `zip`, inflated where
// deflated; where they cannot be, a text saying so that no entry holds.
std::string Contents(std::string_view zip, const ZipEntryInfo& entry);
