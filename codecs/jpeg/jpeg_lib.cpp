/*
 * Connects libjpeg to the program's streams and error handling. The error manager turns libjpeg's
 * fatal errors into a longjmp to the jump buffer in JpegError, carrying the message text, and
 * counts warnings instead of printing them. The source manager refills from a TStream and ends a
 * short stream with a supplied EOI, setting flags the callers check afterwards. The destination
 * manager writes full buffers through SafeStreamWrite with a caller's abort flag. Decompressor and
 * Compressor each own their libjpeg struct, the managers and a kStreamBufferSize buffer; they are
 * used in order: construct, Create, then attach a source or destination.
 */
#include "codecs/jpeg/jpeg_lib.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "imageio/base/limits.h"
#include "imageio/base/stream.h"

namespace pravik::jpegio {

namespace {

// ---- error manager ---------------------------------------------------------------
// None of these callbacks owns an object with a destructor: ErrorExit's
// longjmp may cross any of them.

[[noreturn]] void ErrorExit(j_common_ptr cinfo) {
  // cinfo->err points at the pub field of a JpegError, so this cast relies on pub being that
  // struct's first member.
  auto* err = reinterpret_cast<JpegError*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  // Returns to wherever err.jump was set, with err.message already holding libjpeg's text.
  std::longjmp(err->jump, 1);
}

void EmitMessage(j_common_ptr cinfo, int level) {
  // libjpeg passes -1 for warnings and 0 or more for trace messages, so only warnings are counted.
  if (level != -1) return;  // trace messages
  auto* err = reinterpret_cast<JpegError*>(cinfo->err);
  ++err->warnings;
  err->lastWarning = cinfo->err->msg_code;
  // libjpeg met a marker where entropy-coded data should be, which happens when the data runs out.
  if (cinfo->err->msg_code == JWRN_HIT_MARKER) err->insufficientData = true;
}

// Kept empty so that libjpeg prints nothing.
void OutputMessage(j_common_ptr) {}

void ScanLimitMonitor(j_common_ptr cinfo) {
  if (!cinfo->is_decompressor) return;
  auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
  // libjpeg calls the progress monitor while decoding, and input_scan_number counts the scans read
  // so far. Going past kMaxScans ends the decode through the same jump as a libjpeg error.
  if (d->input_scan_number <= kMaxScans) return;
  auto* err = reinterpret_cast<JpegError*>(cinfo->err);
  std::snprintf(err->message, sizeof err->message, "too many scans in a progressive JPEG (more than %d)", kMaxScans);
  std::longjmp(err->jump, 1);
}

// ---- source manager --------------------------------------------------------------------

void InitSource(j_decompress_ptr) {}

boolean FillInputBuffer(j_decompress_ptr cinfo) {
  auto* src = reinterpret_cast<JpegSource*>(cinfo->src);
  std::int64_t got = 0;
  try {
    got = src->stream->Read(src->buffer, kStreamBufferSize);
  } catch (...) {
    got = 0;  // an unreadable stream ends the data like its end does
  }
  if (got <= 0) {
    // Nothing arrived before the first byte, so an empty input can be told apart from one cut
    // short.
    if (src->startOfFile) src->emptyAtStart = true;
    // End the data with an EOI marker, as libjpeg's own sources do: a
    // truncated file decodes up to where it ends.
    WARNMS(cinfo, JWRN_JPEG_EOF);
    src->buffer[0] = 0xFF;
    src->buffer[1] = JPEG_EOI;
    got = 2;
    // libjpeg now sees a clean end, so this flag is what tells callers the data was short
    // (JpegCarriedCoding and ReadsSoundly check it).
    src->ranDry = true;
  }
  src->pub.next_input_byte = src->buffer;
  src->pub.bytes_in_buffer = static_cast<std::size_t>(got);
  src->startOfFile = false;
  return TRUE;
}

void SkipInputData(j_decompress_ptr cinfo, long count) {
  auto* src = reinterpret_cast<JpegSource*>(cinfo->src);
  // libjpeg may ask for zero or a negative count, which skips nothing.
  if (count <= 0) return;
  // Example: with 10 bytes buffered and count 100, the 10 are dropped and the buffer is refilled
  // with 90 still to skip, until the rest fits in one buffer.
  while (count > static_cast<long>(src->pub.bytes_in_buffer)) {
    count -= static_cast<long>(src->pub.bytes_in_buffer);
    FillInputBuffer(cinfo);
    if (src->ranDry) return;  // the supplied EOI stays to be read
  }
  src->pub.next_input_byte += count;
  src->pub.bytes_in_buffer -= static_cast<std::size_t>(count);
}

void TermSource(j_decompress_ptr) {}

// ---- destination manager ------------------------------------------------------------------

void InitDestination(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<JpegDestination*>(cinfo->dest);
  dest->pub.next_output_byte = dest->buffer;
  dest->pub.free_in_buffer = kStreamBufferSize;
}

boolean EmptyOutputBuffer(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<JpegDestination*>(cinfo->dest);
  // libjpeg calls this only when the buffer is full, so the whole buffer is written.
  SafeStreamWrite(*dest->stream, *dest->abortFlag, dest->buffer, kStreamBufferSize);
  dest->pub.next_output_byte = dest->buffer;
  dest->pub.free_in_buffer = kStreamBufferSize;
  return TRUE;
}

void TermDestination(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<JpegDestination*>(cinfo->dest);
  // Whatever libjpeg left in the buffer at the end; free_in_buffer counts down from
  // kStreamBufferSize as bytes are placed.
  const std::size_t used = kStreamBufferSize - dest->pub.free_in_buffer;
  if (used > 0) SafeStreamWrite(*dest->stream, *dest->abortFlag, dest->buffer, static_cast<std::int64_t>(used));
}

}  // namespace

void InitError(JpegError& err) {
  // Fills libjpeg's defaults first; the lines after it replace the three callbacks that would
  // print or exit.
  jpeg_std_error(&err.pub);
  err.pub.error_exit = ErrorExit;
  err.pub.emit_message = EmitMessage;
  err.pub.output_message = OutputMessage;
  err.warnings = 0;
  err.lastWarning = 0;
  err.insufficientData = false;
  err.message[0] = '\0';
}

long JpegMemoryLimit() {
  // Coefficient buffers take two bytes per sample; the decoded image at most
  // four bytes per pixel. Twice the pixel cap covers the rest of libjpeg's needs.
  const std::int64_t limit = std::max<std::int64_t>(iegMaxDecodedBytes, 64 << 20) * 2;
  // long may be 32 bits, so the limit is clamped to LONG_MAX. Example: a cap of 100 MiB gives 200
  // MiB.
  return static_cast<long>(std::min<std::int64_t>(limit, LONG_MAX));
}

// ---- Decompressor ------------------------------------------------------------------------

Decompressor::Decompressor() : buffer_(std::make_unique<JOCTET[]>(kStreamBufferSize)) {
  // Zeroed so the fields the wrapper reads have defined values before Create and AttachSource fill
  // them.
  std::memset(&cinfo, 0, sizeof cinfo);
  std::memset(&src, 0, sizeof src);
  std::memset(&scanLimit, 0, sizeof scanLimit);
  InitError(err);
}

Decompressor::~Decompressor() {
  // Only a struct that was created has a memory manager for libjpeg to free.
  if (created_) jpeg_destroy_decompress(&cinfo);
}

bool Decompressor::Create() {
  cinfo.err = &err.pub;
  // Creation can itself raise a libjpeg error. JpegGuarded's result says whether it returned
  // normally.
  created_ = JpegGuarded(err, [this] { jpeg_create_decompress(&cinfo); });
  if (!created_) return false;
  // Set after creation, because cinfo.mem exists only from then on.
  cinfo.mem->max_memory_to_use = JpegMemoryLimit();
  scanLimit.pub.progress_monitor = ScanLimitMonitor;
  // scanLimit is a member, so the monitor lives as long as cinfo.
  cinfo.progress = &scanLimit.pub;
  return true;
}

void Decompressor::AttachSource(TStream& stream) {
  src.pub.init_source = InitSource;
  src.pub.fill_input_buffer = FillInputBuffer;
  src.pub.skip_input_data = SkipInputData;
  src.pub.resync_to_restart = jpeg_resync_to_restart;
  src.pub.term_source = TermSource;
  src.pub.next_input_byte = nullptr;
  src.pub.bytes_in_buffer = 0;
  src.stream = &stream;
  src.buffer = buffer_.get();
  src.startOfFile = true;
  src.emptyAtStart = false;
  src.ranDry = false;
  cinfo.src = &src.pub;
}

// ---- Compressor ----------------------------------------------------------------------------

Compressor::Compressor() : buffer_(std::make_unique<JOCTET[]>(kStreamBufferSize)) {
  std::memset(&cinfo, 0, sizeof cinfo);
  std::memset(&dest, 0, sizeof dest);
  InitError(err);
}

Compressor::~Compressor() {
  if (created_) jpeg_destroy_compress(&cinfo);
}

bool Compressor::Create() {
  cinfo.err = &err.pub;
  created_ = JpegGuarded(err, [this] { jpeg_create_compress(&cinfo); });
  return created_;
}

void Compressor::AttachDestination(TStream& stream, bool* abortFlag) {
  dest.pub.init_destination = InitDestination;
  dest.pub.empty_output_buffer = EmptyOutputBuffer;
  dest.pub.term_destination = TermDestination;
  dest.stream = &stream;
  dest.buffer = buffer_.get();
  // The flag belongs to the caller, who reads it once jpeg_finish_compress returns, so it must
  // outlive the compression.
  dest.abortFlag = abortFlag;
  cinfo.dest = &dest.pub;
}

}  // namespace pravik::jpegio
