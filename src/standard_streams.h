#pragma once

// The program's own standard input and output: descriptors 0, 1 and 2 made
// safe at start, and stream buffers that remember why a read or a write
// failed, so that the failure can be reported once, at the end.

#include <cstddef>
#include <streambuf>
#include <string>

// Opens each of the standard streams that is closed (descriptors 0, 1 and 2;
// on Windows the standard handles too) on the null device, so that no file
// the program or zip opens later takes its place.
void OpenMissingStandardStreams();

// Standard output, written straight to descriptor 1 (so "\n" becomes CR LF
// on Windows, as the C library's text mode writes it). A write that fails
// is remembered and the rest still attempted: the job goes on.
class StdoutBuffer : public std::streambuf {
 public:
  // True if everything written reached the system; else false with the
  // reason ("write error: " and the system's words).
  bool Finish(std::string* why) const;

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* text, std::streamsize size) override;

 private:
  int error_ = 0;
};

// Standard input as the dialogue reads it, from `source`: a text that
// begins with a byte-order mark is read as the text it holds, as Notepad
// and PowerShell write answers to a file. A UTF-8 mark (EF BB BF) is
// skipped. After a UTF-16 mark (FF FE little-endian, FE FF big-endian) each
// code unit below 0x80 is that byte, and any other (and an odd last byte)
// the byte 0xFF, which no reading of a number takes for a digit, a sign or
// a space. Without a mark the bytes pass as they are. Reads from `source`
// only what it hands on, and at the start at most the three bytes that a
// mark would take.
class MarkedTextBuffer : public std::streambuf {
 public:
  explicit MarkedTextBuffer(std::streambuf* source) : source_(source) {}

 protected:
  int_type underflow() override;

 private:
  enum class Encoding { kUnknown, kBytes, kUtf16LittleEndian, kUtf16BigEndian };

  // The next byte of the source, or the end once it has ended.
  int_type SourceByte();
  // The next byte from what was looked at to find a mark, then the source's.
  int_type NextByte();

  std::streambuf* source_;
  bool ended_ = false;
  Encoding encoding_ = Encoding::kUnknown;
  std::string looked_at_;  // bytes that began like a mark but were none
  std::size_t next_looked_at_ = 0;
  char byte_ = 0;
};

// Standard input, read straight from descriptor 0 one character at a time,
// so nothing past the answers is taken. A read that fails ends the input as
// its end does, and is remembered.
class StdinBuffer : public std::streambuf {
 public:
  // True if every read either succeeded or met the end of input; else false
  // with the reason ("cannot read standard input: " and the system's words).
  bool Finish(std::string* why) const;

 protected:
  int_type underflow() override;

 private:
  char byte_ = 0;
  int error_ = 0;
};
