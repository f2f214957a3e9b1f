// TIFF LZW (compression 5): codes packed most significant bit first, widths
// 9 to 12 bits that grow one code early (at 511, 1023 and 2047 entries),
// Clear 256, End of Information 257. The PostScript and PDF writers use the
// same coder for their LZW streams.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "imageio/base/paramtypes.h"

namespace pravik {

class TStream;

// Decodes one strip (or tile) held in memory, a piece at a time.
class TTIFFLZWDecoder {
 public:
  enum class TStatus : std::uint8_t {
    More,     // more output may follow
    End,      // End of Information, or the data ended
    BadCode,  // a code not yet in the table
  };

  TTIFFLZWDecoder(const std::uint8_t* data, std::int64_t size);

  // Writes up to count bytes to dest; returns how many were written (fewer
  // only when the status is no longer More; up to seven bytes after those
  // may then read 0).
  std::int64_t Decode(std::uint8_t* dest, std::int64_t count);
  TStatus Status() const { return status_; }

 private:
  // Writes the string of code into dest (room bytes there) by walking the
  // table, for a string that lies in an earlier call's output or does not
  // fit; what does not fit is kept for the next call.
  std::int64_t Emit(int code, std::uint8_t* dest, std::int64_t room);

  static constexpr int kTableSize = 4096;
  const std::uint8_t* data_;
  std::int64_t size_, pos_ = 0;
  std::uint64_t acc_ = 0;
  int accBits_ = 0;
  int width_ = 9;
  int next_ = 258;
  int prev_ = -1;
  std::int64_t prevAt_ = 0;   // where the previous code's string starts in the output
  std::int64_t emitted_ = 0;  // bytes handed out by earlier calls
  TStatus status_ = TStatus::More;
  std::int64_t at_[kTableSize];  // where each code's string stands in the output
  std::uint16_t prefix_[kTableSize];
  std::uint16_t length_[kTableSize];
  std::uint8_t suffix_[kTableSize];
  std::uint8_t first_[kTableSize];
  // Tail of a string that did not fit in the caller's buffer.
  std::uint8_t pending_[kTableSize];
  int pendingPos_ = 0, pendingLen_ = 0;
};

// Data written by the old, least-significant-bit-first variant of TIFF LZW
// (it starts with a Clear code stored LSB first). Not decoded: readers fail
// cleanly on it.
bool TIFFLZWIsOldStyle(const std::uint8_t* data, std::int64_t size);

// Encodes one code stream (one strip), written to the stream as it fills.
// Short writes set abortFlag (and nothing more is written).
class TTIFFLZWEncoder {
 public:
  TTIFFLZWEncoder(TStream& stream, bool& abortFlag);
  ~TTIFFLZWEncoder();
  TTIFFLZWEncoder(const TTIFFLZWEncoder&) = delete;
  TTIFFLZWEncoder& operator=(const TTIFFLZWEncoder&) = delete;

  void Encode(const std::uint8_t* data, std::int64_t count);
  // Writes the last string and End of Information and flushes. Called by the
  // destructor when not called before.
  void Finish();

 private:
  void Put(int code);
  void Flush();

  static constexpr int kHashSize = 5003;
  TStream& stream_;
  bool& abort_;
  std::vector<std::uint8_t> out_;
  std::uint64_t acc_ = 0;
  int accBits_ = 0;
  int width_ = 9;
  int next_ = 258;
  int prefix_ = -1;
  bool finished_ = false;
  std::int32_t hashKey_[kHashSize];
  std::uint16_t hashCode_[kHashSize];
};

// The record's LZW hooks (TIFF_LZWDECOMPFUNC, TIFF_LZWCOMPFUNC) and their
// process-wide defaults. The decoder hands out one row per call (zeros where
// the code stream ends early) and null on a corrupt code stream; with data
// null it frees the state. The encoder starts a code stream when state is
// null, continues it otherwise, and ends and frees it when data is null.
const std::uint8_t* TIFFLZWDecompress(const std::uint8_t* data, std::int64_t size, int rowLen, void*& state,
                                      int fillOrder);
void TIFFLZWCompress(const std::uint8_t* data, int length, TStream& stream, void*& state, bool& abortFlag);

// The process-wide defaults where a record's hook is null; constant-
// initialised, so they are in place before any code runs.
inline constinit TTIFFLZWDecompFunc DefTIFF_LZWDECOMPFUNC = TIFFLZWDecompress;
inline constinit TTIFFLZWCompFunc DefTIFF_LZWCOMPFUNC = TIFFLZWCompress;

}  // namespace pravik
