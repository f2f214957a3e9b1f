// CCITT fax coders for 1-bit rows: Modified Huffman (TIFF compression 2),
// T.4 one- and two-dimensional (compression 3), T.6 (compression 4). The
// PostScript and PDF writers use the encoders for their CCITTFax streams.
//
// Rows are packed, first pixel in the most significant bit. The code's white
// runs are pixel value 0 on the encoder side; the decoder returns them as 1
// (the ie1g convention, 1 = white), whatever the file's photometric says.
#pragma once

#include <cstdint>
#include <vector>

namespace pravik {

class TStream;

enum class TCCITTScheme : std::uint8_t {
  MH,    // Modified Huffman: one-dimensional rows, each starting on a byte
  T4,    // T.4: rows after optional end-of-line codes, not aligned
  T4_2D, // T.4 two-dimensional: end-of-line code and a tag bit before each row
  T6,    // T.6: two-dimensional rows, no end-of-line codes
};

// Decodes the rows of one strip held in memory (bits most significant first;
// reverse the bytes beforehand for fill order 2).
class TCCITTDecoder {
 public:
  enum class TRow : std::uint8_t {
    Complete,  // the row reached the full width
    Partial,   // the data ended, or an end-of-line code came early
    NoData,    // nothing left to decode (the row is all white)
  };

  TCCITTDecoder(const std::uint8_t* data, std::int64_t size, int width, TCCITTScheme scheme);

  // row receives ceil(width / 8) bytes: 1 for the code's white runs.
  TRow DecodeRow(std::uint8_t* row);
  // Codes that were not codes were met and skipped.
  bool Damaged() const { return damaged_; }

 private:
  struct TRun;
  std::uint32_t Peek(int bits) const;
  void Skip(int bits) { bit_ += bits; }
  bool AtEnd() const { return bit_ >= bitSize_; }
  int LeadingZeros(int limit) const;
  bool OnlyZerosLeft() const;
  bool SkipEOL();
  int ReadRun(bool black);
  bool Decode1D();
  bool Decode2D();
  bool Uncompressed(int& a0, bool& black);
  void Change(int at);
  void Render(std::uint8_t* row) const;

  const std::uint8_t* data_;
  std::int64_t size_, bitSize_;
  std::int64_t bit_ = 0;
  int width_;
  TCCITTScheme scheme_;
  bool damaged_ = false;
  bool first_ = true;
  std::vector<int> ref_, cur_;  // changing elements of the reference and current rows
};

// Writes rows of one strip or one stream. Input rows: 1 = black (the code's
// black runs), first pixel in the most significant bit. Output goes to the
// stream through checked writes; a short write sets abortFlag.
class TCCITTEncoder {
 public:
  TCCITTEncoder(TStream& stream, bool& abortFlag, int width, TCCITTScheme scheme, int fillOrder = 1);
  ~TCCITTEncoder();
  TCCITTEncoder(const TCCITTEncoder&) = delete;
  TCCITTEncoder& operator=(const TCCITTEncoder&) = delete;

  void EncodeRow(const std::uint8_t* row);
  // Ends the stream: T.4 two-dimensional adds an end-of-line code, T.6 the
  // end-of-facsimile block; the last byte is padded with zeros and written.
  // Called by the destructor when not called before.
  void Finish();

 private:
  void Bits(std::uint32_t code, int length);
  void Run(int run, bool black);
  void Encode1D();
  void Encode2D();
  void AlignByte();
  void Flush();

  TStream& stream_;
  bool& abort_;
  int width_;
  TCCITTScheme scheme_;
  int fillOrder_;
  bool finished_ = false;
  std::int64_t rows_ = 0;
  std::uint32_t acc_ = 0;
  int accBits_ = 0;
  std::vector<std::uint8_t> out_;
  std::vector<int> ref_, cur_;
};

}  // namespace pravik
