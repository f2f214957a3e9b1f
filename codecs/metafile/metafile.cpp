#include "codecs/metafile/metafile.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "imageio/base/kit.h"
#include "imageio/base/progress.h"

namespace pravik {

namespace {

constexpr std::uint32_t kPlaceableKey = 0x9AC6CDD7u;
constexpr std::size_t kPlaceableSize = 22;
constexpr std::size_t kWmfHeaderSize = 18;  // 9 words
constexpr std::uint16_t kWmfEof = 0x0000, kWmfSetWindowOrg = 0x020B, kWmfSetWindowExt = 0x020C;
constexpr std::uint32_t kEmrHeader = 1, kEmrEof = 14;
constexpr std::size_t kEmfHeaderSize = 88;  // the header record without its later extensions

void Put16(std::vector<std::uint8_t>& b, std::uint16_t v) { b.insert(b.end(), {std::uint8_t(v), std::uint8_t(v >> 8)}); }
void Put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
  Put16(b, std::uint16_t(v));
  Put16(b, std::uint16_t(v >> 16));
}
void Set16(std::vector<std::uint8_t>& b, std::size_t at, std::uint16_t v) {
  b[at] = std::uint8_t(v);
  b[at + 1] = std::uint8_t(v >> 8);
}
void Set32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  Set16(b, at, std::uint16_t(v));
  Set16(b, at + 2, std::uint16_t(v >> 16));
}

// A WMF record with two parameters, x and y (a record stores them last first).
void PutWmfRecord(std::vector<std::uint8_t>& b, std::uint16_t function, int x, int y) {
  Put32(b, 5);
  Put16(b, function);
  Put16(b, std::uint16_t(y));
  Put16(b, std::uint16_t(x));
}

bool FitsInt16(int v) { return v >= INT16_MIN && v <= INT16_MAX; }

const char* WmfForPlay(const std::vector<std::uint8_t>& file, TMetafilePlay& play) {
  std::size_t start = 0;
  if (file.size() >= 4 && IELE32(file.data()) == kPlaceableKey) {
    if (file.size() < kPlaceableSize) return "truncated WMF placeable header";
    const std::uint8_t* p = file.data();
    play.Placeable = true;
    play.Left = std::int16_t(IELE16(p + 6));
    play.Top = std::int16_t(IELE16(p + 8));
    play.Right = std::int16_t(IELE16(p + 10));
    play.Bottom = std::int16_t(IELE16(p + 12));
    play.UnitsPerInch = IELE16(p + 14);
    // The checksum in the last word is not checked: GDI never sees this
    // header, and Windows programs draw files whose checksum is wrong.
    if (play.Left == play.Right || play.Top == play.Bottom) return "empty WMF bounding box";
    start = kPlaceableSize;
  }
  if (file.size() - start < kWmfHeaderSize) return "truncated WMF header";
  const std::uint8_t* header = file.data() + start;
  const std::uint16_t type = IELE16(header), words = IELE16(header + 2), version = IELE16(header + 4);
  if ((type != 1 && type != 2) || words != 9 || (version != 0x0100 && version != 0x0300)) return "bad WMF header";

  // Whole records up to the end record; the header's own size fields are not
  // trusted (they are rewritten below).
  const std::size_t first = start + kWmfHeaderSize;
  std::size_t at = first;
  std::uint32_t largest = 3;
  bool window = false;
  for (;;) {
    const std::size_t left = file.size() - at;
    if (left < 6) {
      play.Damage = "WMF cut short";
      break;
    }
    const std::uint32_t size = IELE32(file.data() + at);  // in words
    const std::uint16_t function = IELE16(file.data() + at + 4);
    if (size < 3) {
      play.Damage = "bad WMF record size";
      break;
    }
    if (size > left / 2) {
      play.Damage = "WMF cut short";
      break;
    }
    if (function == kWmfEof) break;
    window = window || function == kWmfSetWindowExt;
    largest = std::max(largest, size);
    at += std::size_t(size) * 2;
  }

  std::vector<std::uint8_t>& out = play.Bits;
  out.reserve(at - start + 32);
  out.assign(header, header + kWmfHeaderSize);
  if (play.Placeable && !window) {
    // The bounding box is the picture's window in logical units: without it
    // GDI would map one logical unit to one pixel.
    const int width = play.Right - play.Left, height = play.Bottom - play.Top;
    if (!FitsInt16(width) || !FitsInt16(height)) return "WMF bounding box too large";
    PutWmfRecord(out, kWmfSetWindowOrg, play.Left, play.Top);
    PutWmfRecord(out, kWmfSetWindowExt, width, height);
    largest = std::max<std::uint32_t>(largest, 5);
    play.WindowAdded = true;
  }
  out.insert(out.end(), file.begin() + std::ptrdiff_t(first), file.begin() + std::ptrdiff_t(at));
  Put32(out, 3);
  Put16(out, kWmfEof);
  if (out.size() / 2 > UINT32_MAX) return "WMF too large";
  // GDI takes memory metafiles of version 3 only; a disk metafile's records
  // are the same, and version 1 records are a subset of version 3's.
  Set16(out, 0, 1);
  Set16(out, 4, 0x0300);
  Set32(out, 6, std::uint32_t(out.size() / 2));
  Set32(out, 12, largest);
  return nullptr;
}

const char* EmfForPlay(std::vector<std::uint8_t>& file, TMetafilePlay& play) {
  play.Enhanced = true;
  if (file.size() < kEmfHeaderSize) return "truncated EMF header";
  const std::uint32_t headerSize = IELE32(file.data() + 4);
  if (IELE32(file.data()) != kEmrHeader || headerSize < kEmfHeaderSize || headerSize % 4 != 0) return "bad EMF header";
  if (headerSize > file.size()) return "truncated EMF header";

  // Whole records up to the end record; the header's byte and record counts
  // are not trusted (they are rewritten below).
  std::size_t at = headerSize;
  std::uint32_t records = 1;
  bool ended = false;
  for (;;) {
    const std::size_t left = file.size() - at;
    if (left < 8) {
      play.Damage = "EMF cut short";
      break;
    }
    const std::uint32_t type = IELE32(file.data() + at), size = IELE32(file.data() + at + 4);
    if (size < 8 || size % 4 != 0) {
      play.Damage = "bad EMF record size";
      break;
    }
    if (size > left) {
      play.Damage = "EMF cut short";
      break;
    }
    at += size;
    ++records;
    if (type == kEmrEof) {
      ended = true;
      break;
    }
  }
  file.resize(at);
  if (!ended) {
    // An end record without palette entries.
    Put32(file, kEmrEof);
    Put32(file, 20);
    Put32(file, 0);   // palette entries
    Put32(file, 16);  // where they would start
    Put32(file, 20);  // the record's size again
    ++records;
  }
  if (file.size() > UINT32_MAX) return "EMF too large";
  Set32(file, 48, std::uint32_t(file.size()));
  Set32(file, 52, records);
  play.Bits = std::move(file);
  return nullptr;
}

}  // namespace

bool IEWMFTryStream(TStream& stream) {
  std::uint8_t h[22] = {};
  const std::int64_t got = IEPeek(stream, h, sizeof h);
  if (got >= 22 && IELE32(h) == kPlaceableKey) return true;
  // A plain metafile: type 1 (memory) or 2 (disk), a header of 9 words,
  // version 0x0100 or 0x0300.
  if (got < 18) return false;
  const std::uint16_t type = IELE16(h), words = IELE16(h + 2), version = IELE16(h + 4);
  return (type == 1 || type == 2) && words == 9 && (version == 0x0100 || version == 0x0300);
}

bool IEEMFTryStream(TStream& stream) {
  std::uint8_t h[44] = {};
  return IEPeek(stream, h, sizeof h) == 44 && IELE32(h) == kEmrHeader && std::memcmp(h + 40, " EMF", 4) == 0;
}

void MetafileNotDrawnHere(TStream&, TIEBitmap&, TIOParamsVals&, TProgressRec& progress, bool) {
  progress.Fail("Windows metafiles are read by the Windows edition");
}

const char* IEMetafileForPlay(std::vector<std::uint8_t> file, TMetafilePlay& play) {
  play = TMetafilePlay{};
  const bool enhanced = file.size() >= 44 && IELE32(file.data()) == kEmrHeader && std::memcmp(file.data() + 40, " EMF", 4) == 0;
  return enhanced ? EmfForPlay(file, play) : WmfForPlay(file, play);
}

}  // namespace pravik
