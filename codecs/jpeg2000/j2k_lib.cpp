/*
 * Wraps our TStream as an OpenJPEG stream and creates codecs whose messages are collected for the
 * failure reason. OpenJPEG positions count from where the stream stood when the J2KStream was
 * made. Every callback catches all exceptions and answers with OpenJPEG's failure value. Failed
 * writes, skips and seeks also set a flag that callers read through Failed().
 */
#include "codecs/jpeg2000/j2k_lib.h"

#include <cstring>

#include "imageio/base/stream.h"

namespace pravik::j2kio {

namespace {

// OpenJPEG reads and writes through a buffer of this size.
constexpr OPJ_SIZE_T kChunk = 1 << 16;
// OpenJPEG's end-of-data and failure answer for size-returning callbacks: all bits set.
constexpr OPJ_SIZE_T kEnd = static_cast<OPJ_SIZE_T>(-1);

// OpenJPEG ends its messages with a newline; the reason is one line.
void Keep(std::string& slot, const char* text) {
  // Only the first message is kept. For example, "Stream too short.\n" is stored as "Stream too
  // short".
  if (!slot.empty() || text == nullptr) return;
  // Copying the text may throw; the catch leaves the slot empty rather than let an exception cross
  // OpenJPEG's C frames.
  try {
    slot = text;
    while (!slot.empty() && (slot.back() == '\n' || slot.back() == ' ' || slot.back() == '.')) slot.pop_back();
  } catch (...) {
    slot.clear();
  }
}

void OnError(const char* text, void* user) { Keep(static_cast<J2KMessages*>(user)->error, text); }
void OnWarning(const char* text, void* user) { Keep(static_cast<J2KMessages*>(user)->warning, text); }
// Info messages are dropped.
void OnInfo(const char*, void*) {}

}  // namespace

J2KStream::J2KStream(TStream& stream, bool input) : s_(stream), base_(stream.GetPosition()) {
  // An unknown position leaves stream_ null, which callers detect through Get().
  if (base_ < 0) return;
  stream_ = opj_stream_create(kChunk, input ? OPJ_TRUE : OPJ_FALSE);
  if (stream_ == nullptr) return;
  opj_stream_set_user_data(stream_, this, nullptr);
  opj_stream_set_read_function(stream_, Read);
  opj_stream_set_write_function(stream_, Write);
  opj_stream_set_skip_function(stream_, Skip);
  opj_stream_set_seek_function(stream_, Seek);
  if (input) {
    // JP2's last box may run to the end of the data, which OpenJPEG
    // learns from here.
    const std::int64_t size = stream.GetSize() - base_;
    // If the position lies past the stream's end, the length is clamped to 0.
    opj_stream_set_user_data_length(stream_, static_cast<OPJ_UINT64>(size > 0 ? size : 0));
  }
}

J2KStream::~J2KStream() {
  if (stream_ != nullptr) opj_stream_destroy(stream_);
}

OPJ_SIZE_T J2KStream::Read(void* buffer, OPJ_SIZE_T count, void* user) {
  auto* self = static_cast<J2KStream*>(user);
  try {
    const std::int64_t got = self->s_.Read(buffer, static_cast<std::int64_t>(count));
    // A read of 0 bytes is reported as end of data, never as a count of 0.
    return got > 0 ? static_cast<OPJ_SIZE_T>(got) : kEnd;
  } catch (...) {
    return kEnd;  // an unreadable stream ends the data
  }
}

OPJ_SIZE_T J2KStream::Write(void* buffer, OPJ_SIZE_T count, void* user) {
  auto* self = static_cast<J2KStream*>(user);
  try {
    if (self->s_.Write(buffer, static_cast<std::int64_t>(count)) == static_cast<std::int64_t>(count)) return count;
  } catch (...) {
  }
  self->failed_ = true;
  return kEnd;
}

OPJ_OFF_T J2KStream::Skip(OPJ_OFF_T count, void* user) {
  auto* self = static_cast<J2KStream*>(user);
  try {
    const std::int64_t from = self->s_.GetPosition();
    if (from >= 0 && self->s_.Seek(count, soCurrent) >= 0) return count;
  } catch (...) {
  }
  self->failed_ = true;
  return -1;
}

OPJ_BOOL J2KStream::Seek(OPJ_OFF_T position, void* user) {
  auto* self = static_cast<J2KStream*>(user);
  try {
    // A position of 12 over a base_ of 100 seeks to byte 112.
    if (position >= 0 && self->s_.Seek(self->base_ + position, soBeginning) >= 0) return OPJ_TRUE;
  } catch (...) {
  }
  self->failed_ = true;
  return OPJ_FALSE;
}

J2KCodec::J2KCodec(OPJ_CODEC_FORMAT format, bool decoder, J2KMessages& messages) {
  codec_ = decoder ? opj_create_decompress(format) : opj_create_compress(format);
  // A null codec gets no handlers; callers check Get().
  if (codec_ == nullptr) return;
  opj_set_error_handler(codec_, OnError, &messages);
  opj_set_warning_handler(codec_, OnWarning, &messages);
  opj_set_info_handler(codec_, OnInfo, &messages);
}

J2KCodec::~J2KCodec() {
  if (codec_ != nullptr) opj_destroy_codec(codec_);
}

}  // namespace pravik::j2kio
