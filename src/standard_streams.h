#pragma once

// The program's own standard input and output: descriptors 0, 1 and 2 made
// safe at start, and stream buffers that remember why a read or a write
// failed, so that the failure can be reported once, at the end.

#include <cstddef>
#include <functional>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>

// Opens each of the standard streams that is closed (descriptors 0, 1 and 2;
// on Windows the standard handles too) on the null device, so that no file
// the program or zip opens later takes its place.
void OpenMissingStandardStreams();

// The UTF-8 text `bytes` as a console shows it, in UTF-16: each "\n" as
// "\r\n", as the C library's text mode writes it, and each byte that is
// not part of a UTF-8 character as U+FFFD. `pending` holds the start of a
// character that the previous piece of text ended in; it is taken first,
// and a character that this piece ends in is left there for the next.
std::u16string ConsoleText(std::string_view bytes, std::string* pending);

// Reads or writes up to `size` bytes of a standard descriptor, in text mode
// on Windows as the C library's streams would, going on after an
// interruption; the count, 0 at the end of input, -1 on failure with errno
// set.
long long TransferStandard(int descriptor, char* bytes, std::size_t size,
                           bool write);

// Whether the descriptor is a console: one whose handle GetConsoleMode
// answers for (Windows); never elsewhere.
bool IsConsole(int descriptor);

// Shows UTF-16 text on the console of `descriptor` (WriteConsoleW, in pieces
// a console takes whatever its version); false if it could not. Elsewhere
// always false: there is no such console.
bool WriteConsoleText(int descriptor, const std::u16string& text);

// Marks `out` as a stream whose text a console shows (main marks standard
// output so where it is one), and tells whether it is marked: zip's lines,
// in the code page zip writes in, are then written as the console shows
// them (ZipLineOnConsole). A stream not marked is a file or a pipe.
void MarkShownOnConsole(std::ostream& out);
bool ShownOnConsole(std::ostream& out);

// Standard output (descriptor 1) or standard error (2), written straight
// to the descriptor (so "\n" becomes CR LF on Windows, as the C library's
// text mode writes it). To a console on Windows the text is shown as it is,
// whatever the console's code page: written as UTF-16 (ConsoleText) through
// WriteConsoleW; to a file or a pipe the bytes go as they are. A write that
// fails is remembered and the rest still attempted: the job goes on.
class OutputBuffer : public std::streambuf {
 public:
  // Writes up to `size` bytes; how many were written, or -1 with errno set.
  using ByteWriter =
      std::function<long long(const char* bytes, std::size_t size)>;
  // Shows the text on the console; false if it could not.
  using ConsoleWriter = std::function<bool(const std::u16string& text)>;

  // Descriptor `descriptor`, a console where GetConsoleMode answers for its
  // handle (Windows; elsewhere never).
  explicit OutputBuffer(int descriptor = 1);
  // The text to `write_console` if `console`, else to `write_bytes`.
  OutputBuffer(bool console, ByteWriter write_bytes,
               ConsoleWriter write_console);

  // True if everything written reached the system; else false with the
  // reason ("write error: " and the system's words).
  bool Finish(std::string* why) const;

  // Whether the text goes to a console.
  bool console() const { return console_; }

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* text, std::streamsize size) override;

 private:
  bool console_;
  ByteWriter write_bytes_;
  ConsoleWriter write_console_;
  std::string pending_;  // the start of a character, for the console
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
