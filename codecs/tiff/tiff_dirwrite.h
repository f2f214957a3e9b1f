// Building one little-endian TIFF directory: entries are collected in any
// order and laid out as TIFF wants them (values of more than 4 bytes in data
// blocks at even offsets, entries sorted by tag, the next-directory link
// last). The layout is made in memory, so the image writer and the EXIF block
// share it and neither does offset arithmetic of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace pravik {

class TTIFFDirWriter {
 public:
  // Values of the given type, stored little-endian.
  void Bytes(std::uint16_t tag, std::uint16_t type, const std::vector<std::uint8_t>& values);
  // Values already in little-endian form, count of them (a stored tag).
  void Raw(std::uint16_t tag, std::uint16_t type, std::uint32_t count, const std::vector<std::uint8_t>& data);
  void Byte(std::uint16_t tag, const std::vector<std::uint8_t>& values) { Bytes(tag, 1, values); }
  void Undefined(std::uint16_t tag, const std::vector<std::uint8_t>& values) { Bytes(tag, 7, values); }
  void Short(std::uint16_t tag, const std::vector<std::uint32_t>& values);
  void Long(std::uint16_t tag, const std::vector<std::uint32_t>& values);
  // Numerator, denominator pairs.
  void Rational(std::uint16_t tag, const std::vector<std::pair<std::uint32_t, std::uint32_t>>& values);
  void SRational(std::uint16_t tag, const std::vector<std::pair<std::int32_t, std::int32_t>>& values);
  // Real numbers as rationals (TIFFRational / TIFFSRational below).
  void Rational(std::uint16_t tag, const std::vector<double>& values);
  void SRational(std::uint16_t tag, const std::vector<double>& values);
  // Text with its terminating zero; empty text writes nothing.
  void Ascii(std::uint16_t tag, const std::string& text);
  // A directory written before this one; the entry (LONG) holds its offset.
  void SubDirectory(std::uint16_t tag, TTIFFDirWriter sub);
  void Remove(std::uint16_t tag);
  bool Has(std::uint16_t tag) const;
  bool Empty() const { return entries_.empty(); }

  // Lays out the data blocks (and sub-directories), then the directory, for
  // placement at offset `at` (relative to the TIFF header). Returns the bytes;
  // dirOffset receives the directory's offset and linkOffset the offset of
  // its next-directory field (which holds `next`). False when an offset would
  // pass 4 GB.
  bool Layout(std::uint64_t at, std::uint32_t next, std::vector<std::uint8_t>& out, std::uint32_t& dirOffset,
              std::uint32_t& linkOffset) const;

 private:
  struct TEntry {
    std::uint16_t Tag = 0;
    std::uint16_t Type = 0;
    std::uint32_t Count = 0;
    std::vector<std::uint8_t> Data;        // little-endian values
    std::shared_ptr<TTIFFDirWriter> Sub;   // sub-directory entries
  };
  void Put(TEntry entry);
  std::vector<TEntry> entries_;
};

// A real number as a rational: the denominator starts at 1,000,000 and is
// divided by 10 while value x denominator passes 2,147,483,640 (never below
// 1); the numerator is rounded and clamped to the type's range.
std::pair<std::uint32_t, std::uint32_t> TIFFRational(double value);
std::pair<std::int32_t, std::int32_t> TIFFSRational(double value);

}  // namespace pravik
