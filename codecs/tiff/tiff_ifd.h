// TIFF directories: the header, the walk along the chain of image file
// directories, and typed access to an entry's values. Every count and offset
// is checked against the stream before anything is read or allocated.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imageio/base/reader.h"

namespace pravik {

// Field types (TIFF 6.0 and BigTIFF).
enum TTIFFType : std::uint16_t {
  ttByte = 1, ttAscii = 2, ttShort = 3, ttLong = 4, ttRational = 5, ttSByte = 6, ttUndefined = 7,
  ttSShort = 8, ttSLong = 9, ttSRational = 10, ttFloat = 11, ttDouble = 12, ttIFD = 13,
  ttLong8 = 16, ttSLong8 = 17, ttIFD8 = 18,
};

// Bytes of one value of a type; 0 for types this reader does not know.
int TIFFTypeSize(int type);

// One entry. The value field keeps its raw bytes in file order (4 for classic
// files, 8 for BigTIFF); values are decoded by type when asked for, so "MM"
// files need no conversion step that could pick the wrong width.
struct TTIFFEntry {
  std::uint16_t Tag = 0;
  std::uint16_t Type = 0;
  std::uint64_t Count = 0;
  std::uint8_t Field[8] = {};
};

// One directory in memory and the file it came from.
class TTIFFEnv {
 public:
  // reader: a window over the whole file (offsets count from its start).
  TTIFFEnv(TIEReader& reader, bool littleEndian, bool bigTIFF)
      : r_(reader), little_(littleEndian), big_(bigTIFF) {}

  TIEReader& Reader() { return r_; }
  bool LittleEndian() const { return little_; }
  bool BigTIFF() const { return big_; }

  // Reads the directory at offset (from the window's start). False when it
  // cannot be read at all; a directory cut short keeps the entries that are
  // there. next receives the offset of the following directory (0: none).
  bool Load(std::uint64_t offset, std::uint64_t& next);
  std::vector<TTIFFEntry> Entries;

  const TTIFFEntry* Find(int tag) const;
  bool Has(int tag) const { return Find(tag) != nullptr; }
  std::uint64_t Count(int tag) const {
    const TTIFFEntry* e = Find(tag);
    return e ? e->Count : 0;
  }

  // Integer values of any integer type (signed types sign-extended), at most
  // maxCount of them; empty when the tag is missing, not an integer type, or
  // its data lies outside the file.
  std::vector<std::int64_t> Integers(int tag, std::uint64_t maxCount) const;
  // The first integer value, or def.
  std::int64_t Single(int tag, std::int64_t def) const;
  // Numeric values of any numeric type as doubles (rationals divided, a zero
  // denominator taken as 1), at most maxCount.
  std::vector<double> Numbers(int tag, std::uint64_t maxCount) const;
  double Number(int tag, double def) const;
  // The bytes of the entry's values (at most maxBytes; empty when they do not
  // fit in the file).
  std::vector<std::uint8_t> Raw(int tag, std::uint64_t maxBytes) const;
  // ASCII text without trailing zeros.
  std::string Text(int tag) const;

 private:
  // Where the entry's values are and how many bytes they take; false when
  // they lie outside the file.
  bool Locate(const TTIFFEntry& e, std::uint64_t maxCount, std::uint64_t& count, const std::uint8_t*& inlineData,
              std::int64_t& offset) const;
  std::uint64_t Unsigned(const std::uint8_t* p, int size) const;

  TIEReader& r_;
  bool little_, big_;
};

// The file header.
struct TTIFFHeader {
  bool LittleEndian = true;
  bool BigTIFF = false;
  std::uint64_t FirstIFD = 0;
};

// Reads the header at the window's start. False with a reason when the byte
// order mark or the version is not TIFF's.
bool TIFFReadHeader(TIEReader& reader, TTIFFHeader& header, const char*& reason);

// Walks the directory chain from the header: counts the directories and loads
// directory `index` into env (when index >= 0). A directory met a second
// time (a loop), one that cannot be read, or the cap on directories ends the
// walk. Returns the number of distinct directories; loaded tells whether
// directory `index` was there.
int TIFFWalkChain(TTIFFEnv& env, std::uint64_t first, int index, bool& loaded);

}  // namespace pravik
