#pragma once

// Bytes to read and a place to write them: the two seams that files on disk
// and the zip container both speak, so that neither knows the other. An
// archive, a file to store and the tests' bytes in memory are sources; the
// new archive is a sink.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// What is read, copied or deflated at a time: nothing is held whole.
inline constexpr std::size_t kChunkSize = std::size_t{64} * 1024;

// Bytes to read: an existing archive, or the content of a file to store.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // The number of bytes there are.
  virtual std::uint64_t Size() const = 0;
  // Reads exactly `n` bytes from `offset` into `out`; false with the reason
  // if it cannot (including when they run past the end).
  virtual bool ReadAt(std::uint64_t offset, std::size_t n, char* out,
                      std::string* why) = 0;
  // Called once before the bytes of a file to store are read: `pass_over`
  // set where the source turns out to hold no bytes to store after all (it
  // is no longer what was listed as one), so the input is left out as if it
  // had never been listed. Bytes in memory always stay.
  virtual bool Prepare(bool* pass_over, std::string* why);
};

// Where a new archive goes: written front to back, with the local headers
// patched in place and an entry cut off again to be written anew.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // The number of bytes written so far: where the next Write lands.
  virtual std::uint64_t Position() const = 0;
  // Appends `bytes`.
  virtual bool Write(std::string_view bytes, std::string* why) = 0;
  // Overwrites bytes already written, from `offset`.
  virtual bool WriteAt(std::uint64_t offset, std::string_view bytes,
                       std::string* why) = 0;
  // Drops everything from `size` on; the next Write lands there.
  virtual bool Truncate(std::uint64_t size, std::string* why) = 0;
  // Appends `length` bytes of `source` from `offset`, read in order: a kept
  // entry's data, or a file stored as it is. This reads and writes them a
  // chunk at a time (the one copy loop of the program); a sink that can
  // have the system copy from one file to another does so first.
  virtual bool CopyFrom(ByteSource* source, std::uint64_t offset,
                        std::uint64_t length, std::string* why);
};
