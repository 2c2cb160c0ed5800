// The standard streams' buffers: what a console is shown, a write or a read
// that failed remembered, and answers read as the text they hold.
#include "standard_streams.h"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <ios>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

#include "utf8.h"

// Pending bytes go first, so a character split between two writes is decoded once, whole.
std::u16string ConsoleText(std::string_view bytes, std::string* pending) {
  std::string text = *pending;
  text.append(bytes);
  pending->clear();
  constexpr char16_t kReplacement = 0xFFFD;
  std::u16string shown;
  shown.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    char32_t code = 0;
    std::size_t length = 0;
    const Utf8Step step = DecodeUtf8(text, at, &code, &length);
    if (step == Utf8Step::kCutShort) {
      *pending = text.substr(at);  // the rest may come with the next piece
      break;
    }
    // The position moves on by the length DecodeUtf8 reports even for an invalid sequence, so each
    // invalid step becomes one U+FFFD.
    at += length;
    if (step == Utf8Step::kInvalid) {
      shown += kReplacement;
    } else if (code == '\n') {
      shown += u"\r\n";
    } else if (code >= 0x10000) {
      // Above U+FFFF the character becomes a surrogate pair: U+1F600 less 0x10000 is 0xF600,
      // giving 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
      code -= 0x10000;
      shown += static_cast<char16_t>(0xD800 + (code >> 10));
      shown += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
    } else {
      shown += static_cast<char16_t>(code);
    }
  }
  return shown;
}

namespace {

// The slot of a stream's own storage that says its text a console shows.
int ShownOnConsoleSlot() {
  // One index for every stream, allocated on first use; iword of a fresh index reads 0, so an
  // unmarked stream answers false.
  static const int slot = std::ios_base::xalloc();
  return slot;
}

}  // namespace

void MarkShownOnConsole(std::ostream& out) {
  out.iword(ShownOnConsoleSlot()) = 1;
}

bool ShownOnConsole(std::ostream& out) {
  return out.iword(ShownOnConsoleSlot()) != 0;
}

OutputBuffer::OutputBuffer(int descriptor)
    : OutputBuffer(
          IsConsole(descriptor),
          [descriptor](const char* bytes, std::size_t size) {
            return TransferStandard(descriptor, const_cast<char*>(bytes), size,
                                    /*write=*/true);
          },
          [descriptor](const std::u16string& text) {
            return WriteConsoleText(descriptor, text);
          }) {}

OutputBuffer::OutputBuffer(bool console, ByteWriter write_bytes,
                           ConsoleWriter write_console)
    : console_(console),
      write_bytes_(std::move(write_bytes)),
      write_console_(std::move(write_console)) {}

// Only the first failure is kept, since error_ is set only while it is still 0.
bool OutputBuffer::Finish(std::string* why) const {
  if (error_ != 0) {
    *why = std::string("write error: ") + std::strerror(error_);
  }
  return error_ == 0;
}

// With no put area, EOF here is a flush request, which has nothing to do; a character goes through
// xsputn so the console's pending bytes apply to it too.
OutputBuffer::int_type OutputBuffer::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) {
    return traits_type::not_eof(c);
  }
  const char single = traits_type::to_char_type(c);
  return xsputn(&single, 1) == 1 ? c : traits_type::eof();
}

std::streamsize OutputBuffer::xsputn(const char* text, std::streamsize size) {
  if (console_) {
    const std::u16string shown = ConsoleText(
        std::string_view(text, static_cast<std::size_t>(size)), &pending_);
    // Text that was all an unfinished character shows nothing yet and still counts as written.
    // WriteConsoleText sets no errno, so a failure is recorded as EIO.
    if (!shown.empty() && !write_console_(shown)) {
      if (error_ == 0) {
        error_ = EIO;
      }
      return 0;
    }
    return size;
  }
  const std::string bytes(text, static_cast<std::size_t>(size));
  std::size_t at = 0;
  while (at < bytes.size()) {
    // Short writes are retried from where they stopped; a write of 0 would make no progress, so it
    // ends the loop as EIO.
    const long long done = write_bytes_(&bytes[at], bytes.size() - at);
    if (done <= 0) {
      if (error_ == 0) {
        error_ = done < 0 ? errno : EIO;
      }
      break;
    }
    at += static_cast<std::size_t>(done);
  }
  return static_cast<std::streamsize>(at);
}

bool StdinBuffer::Finish(std::string* why) const {
  if (error_ != 0) {
    *why = std::string("cannot read standard input: ") + std::strerror(error_);
  }
  return error_ == 0;
}

StdinBuffer::int_type StdinBuffer::underflow() {
  if (gptr() < egptr()) {
    return traits_type::to_int_type(*gptr());
  }
  // One byte per read, so nothing past what the caller consumes is taken from descriptor 0; a
  // count of 0 is the end of input, not an error.
  const long long done = TransferStandard(0, &byte_, 1, /*write=*/false);
  if (done <= 0) {
    if (done < 0 && error_ == 0) {
      error_ = errno;
    }
    return traits_type::eof();
  }
  setg(&byte_, &byte_, &byte_ + 1);
  return traits_type::to_int_type(byte_);
}

MarkedTextBuffer::int_type MarkedTextBuffer::SourceByte() {
  // Once the source has ended it is not asked again: a terminal would wait
  // for another line.
  if (ended_) {
    return traits_type::eof();
  }
  const int_type c = source_->sbumpc();
  ended_ = traits_type::eq_int_type(c, traits_type::eof());
  return c;
}

MarkedTextBuffer::int_type MarkedTextBuffer::NextByte() {
  if (next_looked_at_ < looked_at_.size()) {
    return traits_type::to_int_type(looked_at_[next_looked_at_++]);
  }
  return SourceByte();
}

MarkedTextBuffer::int_type MarkedTextBuffer::underflow() {
  if (gptr() < egptr()) {
    return traits_type::to_int_type(*gptr());
  }
  constexpr int_type kEnd = traits_type::eof();
  // encoding_ is settled before looking, so the detection runs once; where no mark is found, the
  // bytes taken stay in looked_at_ and NextByte hands them on first.
  if (encoding_ == Encoding::kUnknown) {
    // Only as many bytes as could still be a mark are taken to look at.
    const auto take = [this]() {
      const int_type c = SourceByte();
      if (c != kEnd) {
        looked_at_ += traits_type::to_char_type(c);
      }
      return c;
    };
    encoding_ = Encoding::kBytes;
    const int_type first = take();
    // SourceByte's values run 0 to 255, so they compare with the mark's bytes; && stops at the
    // first mismatch, so EF BB 41 leaves those three bytes to be read as they are.
    if (first == 0xEF && take() == 0xBB && take() == 0xBF) {
      looked_at_.clear();
    } else if (first == 0xFF || first == 0xFE) {
      const int_type second = take();
      if (second == (first == 0xFF ? 0xFE : 0xFF)) {
        encoding_ = first == 0xFF ? Encoding::kUtf16LittleEndian
                                  : Encoding::kUtf16BigEndian;
        looked_at_.clear();
      }
    }
  }
  int_type c = NextByte();
  if (c != kEnd && encoding_ != Encoding::kBytes) {
    const int_type second = NextByte();
    // A missing second byte makes 0x100, so an odd last byte falls into the 0xFF case.
    // Little-endian 31 00 gives unit 0x31, the byte '1'; E9 00 gives 0xE9, passed on as 0xFF.
    const int_type unit = second == kEnd ? 0x100
                          : encoding_ == Encoding::kUtf16LittleEndian
                              ? c | second << 8
                              : c << 8 | second;
    c = unit < 0x80 ? unit : 0xFF;
  }
  if (c == kEnd) {
    return kEnd;
  }
  byte_ = traits_type::to_char_type(c);
  setg(&byte_, &byte_, &byte_ + 1);
  return traits_type::to_int_type(byte_);
}
