// Writing one input as a new entry: its extra field, deflate through zlib,
// the stored copy checked against the first read.
#include "zip_input_writer.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace {

// These are the IDs of the extra field blocks InputExtra writes: extended timestamps and Unix
// owner IDs.
constexpr std::uint16_t kExtendedTimestampId = 0x5455;  // "UT"
constexpr std::uint16_t kUnixIdsId = 0x7875;            // "ux"
constexpr std::uint8_t kTimestampModified = 1 << 0;
constexpr std::uint8_t kTimestampAccessed = 1 << 1;
constexpr std::uint8_t kTimestampCreated = 1 << 2;
// Internal attribute bit 0 marks the entry as text; it is set from zlib's guess after deflating.
constexpr std::uint16_t kInternalText = 1 << 0;

// Continues a running CRC-32, so calling it on successive chunks gives the CRC of the whole.
std::uint32_t Crc32(std::uint32_t crc, std::string_view bytes) {
  // A chunk is far below zlib's 32-bit length.
  return static_cast<std::uint32_t>(
      crc32(crc, reinterpret_cast<const Bytef*>(bytes.data()),
            static_cast<uInt>(bytes.size())));
}

// A source read through once, front to back, its CRC-32 taken on the way.
class CheckedSource : public ByteSource {
 public:
  // The wrapped source is not owned and must outlive this object.
  explicit CheckedSource(ByteSource* source) : source_(source) {}
  std::uint64_t Size() const override { return source_->Size(); }
  bool ReadAt(std::uint64_t offset, std::size_t n, char* out,
              std::string* why) override {
    // A failed read leaves the CRC unchanged; the CRC grows in the order ReadAt is called, so it
    // matches the data only when reads come once, front to back.
    if (!source_->ReadAt(offset, n, out, why)) {
      return false;
    }
    crc_ = Crc32(crc_, std::string_view(out, n));
    return true;
  }
  std::uint32_t crc() const { return crc_; }

 private:
  ByteSource* source_;
  // The CRC starts from zlib's initial value, so the first ReadAt continues from it just as
  // Deflate's *crc does.
  std::uint32_t crc_ = Crc32(0, {});
};

// Stores `size` bytes of `from` at the end of `to`, read a second time after
// deflate did not make them smaller: they must be the bytes the first read
// saw, by their CRC-32 `crc`, or the entry would not match its header.
bool StoreBytes(ByteSource* from, std::uint64_t size, std::uint32_t crc,
                const std::string& name, ByteSink* to, std::string* why) {
  // The copy reads through the wrapper, so the CRC covers exactly the bytes written to `to`.
  CheckedSource checked(from);
  if (!to->CopyFrom(&checked, 0, size, why)) {
    return false;
  }
  if (checked.crc() != crc) {
    return Fail(why, name + " changed while it was packed");
  }
  return true;
}

}  // namespace

// zlib's deflate state and the chunks it reads and writes, made once for
// the inputs of an archive and reset between them.
class ZipInputWriter::Deflater {
 public:
  Deflater() = default;
  // deflateEnd runs only when deflateInit2 succeeded.
  ~Deflater() {
    if (started_) {
      deflateEnd(&stream_);
    }
  }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  // Deflates `size` bytes of `from` to the end of `to` as raw deflate, a
  // chunk at a time; gives their CRC-32, the deflated size and whether zlib
  // takes them for text.
  bool Deflate(ByteSource* from, std::uint64_t size, ByteSink* to,
               std::uint32_t* crc, std::uint64_t* deflated_size, bool* text,
               std::string* why);

 private:
  // The stream is zero-initialised, which leaves zalloc, zfree and opaque null so zlib uses its
  // own allocator.
  z_stream stream_{};
  bool started_ = false;
  std::string in_;
  std::string out_;
};

bool ZipInputWriter::Deflater::Deflate(ByteSource* from, std::uint64_t size,
                                       ByteSink* to, std::uint32_t* crc,
                                       std::uint64_t* deflated_size, bool* text,
                                       std::string* why) {
  // The first call initialises raw deflate: windowBits -15 omits the zlib header and trailer, as
  // zip entry data needs. Later calls only reset the stream and keep the buffers.
  if (!started_) {
    if (deflateInit2(&stream_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8,
                     Z_DEFAULT_STRATEGY) != Z_OK) {
      return Fail(why, "zlib could not start deflate");
    }
    started_ = true;
    in_.resize(kChunkSize);
    out_.resize(kChunkSize);
  } else if (deflateReset(&stream_) != Z_OK) {
    return Fail(why, "zlib could not start deflate");
  }
  // `fed` counts the bytes handed to zlib, which is also the offset of the next read.
  std::uint64_t fed = 0;
  *crc = Crc32(0, {});
  *deflated_size = 0;
  int result = Z_OK;
  while (result != Z_STREAM_END) {
    // The next chunk is read only once zlib has taken all of the last one, since in_ is reused for
    // every chunk.
    if (stream_.avail_in == 0 && fed < size) {
      const auto n = static_cast<std::size_t>(
          std::min<std::uint64_t>(size - fed, kChunkSize));
      if (!from->ReadAt(fed, n, &in_[0], why)) {
        return false;
      }
      *crc = Crc32(*crc, std::string_view(in_.data(), n));
      stream_.next_in = reinterpret_cast<Bytef*>(&in_[0]);
      stream_.avail_in = static_cast<uInt>(n);
      fed += n;
    }
    stream_.next_out = reinterpret_cast<Bytef*>(&out_[0]);
    stream_.avail_out = static_cast<uInt>(out_.size());
    // Z_FINISH is passed once every byte has been fed, and again on each later pass until zlib
    // returns Z_STREAM_END.
    result = deflate(&stream_, fed == size ? Z_FINISH : Z_NO_FLUSH);
    // Z_BUF_ERROR only means no progress was possible in this call, so the loop carries on with a
    // fresh output buffer.
    if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) {
      return Fail(why, "zlib could not deflate the data");
    }
    // out_ is refilled from its start on every pass, so whatever zlib produced must be written out
    // before the next deflate call.
    const std::size_t produced = out_.size() - stream_.avail_out;
    *deflated_size += produced;
    if (produced > 0 &&
        !to->Write(std::string_view(out_.data(), produced), why)) {
      return false;
    }
  }
  *text = stream_.data_type == Z_TEXT;
  return true;
}

std::uint64_t ZipInput::Size() const {
  // A directory, or an input without a source, counts 0 bytes, so Write never deflates it.
  return IsDirectory() || source == nullptr ? 0 : source->Size();
}

std::uint32_t ZipTime32(std::int64_t seconds) {
  // Negative times wrap by two's complement: -1 gives 0xFFFFFFFF.
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(seconds));
}

std::string InputExtra(const ZipInput& input, bool local, bool replacing) {
  std::string extra;
  if (input.has_unix_times) {
    const std::uint8_t flags = static_cast<std::uint8_t>(
        kTimestampModified | kTimestampAccessed |
        (input.has_creation_time ? kTimestampCreated : 0));
    // The local block carries the modification, access and, if present, creation times; the
    // central block carries only the modification time while its flags still name all of them. For
    // example, a local block with a creation time has length 1 + 4 * 3 = 13.
    const int times = !local ? 1 : input.has_creation_time ? 3 : 2;
    PutFixed16(&extra, kExtendedTimestampId);
    PutFixed16(&extra, static_cast<std::uint16_t>(1 + 4 * times));
    extra.push_back(static_cast<char>(flags));
    PutFixed32(&extra, ZipTime32(input.modified));
    if (local) {
      PutFixed32(&extra, ZipTime32(input.accessed));
      if (input.has_creation_time) {
        PutFixed32(&extra, ZipTime32(input.created));
      }
    }
  }
  if (input.has_unix_ids) {
    PutFixed16(&extra, kUnixIdsId);
    // The length 11 is the version byte, 1 size byte and 4 uid bytes, then 1 size byte and 4 gid
    // bytes.
    PutFixed16(&extra, 11);
    extra.push_back(1);  // version
    extra.push_back(4);  // size of the uid
    PutFixed32(&extra, input.uid);
    extra.push_back(4);  // size of the gid
    PutFixed32(&extra, input.gid);
  }
  // The Unicode Path field is added always, or only when replacing, as the input asks.
  if (input.unicode_path == ZipInput::UnicodePath::kAlways ||
      (input.unicode_path == ZipInput::UnicodePath::kWhenReplacing &&
       replacing)) {
    extra += UnicodePathExtra(input.name, input.unicode_name);
  }
  return extra;
}

ZipInputWriter::ZipInputWriter() : deflater_(std::make_unique<Deflater>()) {}

ZipInputWriter::~ZipInputWriter() = default;

bool ZipInputWriter::Write(const ZipInput& input, bool replacing, ByteSink* out,
                           CentralHeader* central, ZipEntryResult* result,
                           bool* passed_over, std::string* why) {
  *passed_over = false;
  // Prepare may decide to pass the input over; then nothing is written, and true is returned with
  // *passed_over set.
  if (!input.IsDirectory() && input.source != nullptr) {
    if (!input.source->Prepare(passed_over, why)) {
      return false;
    }
    if (*passed_over) {
      return true;
    }
  }
  // `start` is where the local header begins; it becomes the central header's local_header_offset.
  const std::uint64_t start = out->Position();
  const std::uint64_t size = input.Size();

  // The header is first written as stored, with CRC and compressed size 0, because both are known
  // only after the data; it is rewritten at `start` once they are.
  LocalHeader local;
  local.version_needed = 10;
  local.flags = 0;
  local.method = kMethodStored;
  local.time = input.dos_time;
  local.date = input.dos_date;
  local.uncompressed_size = static_cast<std::uint32_t>(size);
  local.name = input.name;
  local.extra = InputExtra(input, true, replacing);
  std::string header;
  local.EncodeTo(&header);
  if (!out->Write(header, why)) {
    return false;
  }
  bool text = false;
  // A size of 0 writes no data: the entry stays stored with CRC 0, and the first header is already
  // final.
  if (size > 0) {
    std::uint32_t crc = 0;
    std::uint64_t deflated = 0;
    if (!deflater_->Deflate(input.source, size, out, &crc, &deflated, &text,
                            why)) {
      return false;
    }
    local.crc32 = crc;
    // Deflated data is kept only when strictly smaller. Otherwise the output is cut back to just
    // after the header and the input is re-read and stored; for example, 100 bytes deflating to
    // 100 are stored.
    if (deflated < size) {
      local.version_needed = 20;
      local.method = kMethodDeflated;
      local.compressed_size = static_cast<std::uint32_t>(deflated);
    } else if (!out->Truncate(start + header.size(), why) ||
               !StoreBytes(input.source, size, crc, input.name, out, why)) {
      return false;
    } else {
      local.compressed_size = static_cast<std::uint32_t>(size);
    }
    // Re-encoding gives the same length, since the name and extra field are unchanged, so WriteAt
    // overwrites the first header exactly without shifting the data after it.
    header.clear();
    local.EncodeTo(&header);
    if (!out->WriteAt(start, header, why)) {
      return false;
    }
  }

  *central = CentralHeader();
  // The central header takes the final local values, so both headers agree on method, CRC and
  // sizes.
  central->version_made_by = input.version_made_by;
  central->version_needed = local.version_needed;
  central->flags = local.flags;
  central->method = local.method;
  central->time = local.time;
  central->date = local.date;
  central->crc32 = local.crc32;
  central->compressed_size = local.compressed_size;
  central->uncompressed_size = local.uncompressed_size;
  // `text` comes from zlib's guess during deflate, even when the bytes were then stored; an empty
  // entry is never marked text.
  central->internal_attributes = text ? kInternalText : 0;
  central->external_attributes = input.external_attributes;
  central->local_header_offset = static_cast<std::uint32_t>(start);
  central->name = input.name;
  central->extra = InputExtra(input, false, replacing);

  // The result reports the 64-bit input size, while the headers hold only its low 32 bits.
  result->name = input.name;
  result->method = local.method;
  result->crc32 = local.crc32;
  result->uncompressed_size = size;
  result->compressed_size = local.compressed_size;
  return true;
}
