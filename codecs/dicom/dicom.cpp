#include "codecs/dicom/dicom.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "codecs/dicom/dicom_lossless_jpeg.h"
#include "codecs/dicom/dicom_module.h"
#include "codecs/dicom/dicom_pixels.h"
#include "codecs/tiff/tiff_packbits.h"
#include "image/bitmap.h"
#include "imageio/base/allocation_cap.h"
#include "imageio/base/kit.h"
#include "imageio/base/limits.h"
#include "imageio/base/params.h"
#include "imageio/base/progress.h"
#include "imageio/base/quiet_progress.h"
#include "codecs/jpeg/jpeg.h"
#include "codecs/jpeg2000/jpeg2000.h"
#include "imageio/base/rows.h"
#include "imageio/base/stream.h"

namespace pravik {

namespace {

// GDCM, loaded by the first DICOM file.
const TModuleTable<TGdcm> Gdcm("dicom", PRAVIK_LINKED(pravik_dicom_module), "The DICOM reader");

struct TDicomCloser {
  void operator()(TDicomFile* file) const { Gdcm().Close(file); }
};

void GreyFrame(const TDicomInfo& info, const std::uint8_t* frame, int w, int h, TIEBitmap& bitmap) {
  TGreyWindow window(info);
  const std::size_t n = std::size_t(w) * h;
  if (window.NeedsRange()) window.Include(frame, 0, n);
  window.Finish();
  for (int y = 0; y < h; ++y) window.Map(frame, std::size_t(y) * w, static_cast<std::size_t>(w), bitmap.GetScanLine(y));
}

// A frame of three samples a pixel, interleaved or planar, to 8-bit
// interleaved ones (more than 8 bits shown by their high byte).
void ColourFrame(const std::uint8_t* px, std::size_t n, std::size_t step, bool planar, std::uint8_t* out) {
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t c = 0; c < 3; ++c) out[i * 3 + c] = px[(planar ? c * n + i : i * 3 + c) * step + step - 1];
}

// One RLE frame of three samples of more than 8 bits, to 8-bit interleaved
// samples: GDCM scrambles their bytes, so the segment of each sample's high
// byte is decoded here. Each segment runs to the next one's offset (the
// last to the fragment's end); the header was checked before GDCM read the
// file. False when a segment is cut short (the rest stays 0).
bool RleColourFrame(const std::string& fragment, std::size_t n, std::size_t step, std::uint8_t* out) {
  const auto* f = reinterpret_cast<const std::uint8_t*>(fragment.data());
  if (fragment.size() < 64 || IELE32(f) != 3 * step) return false;
  std::vector<std::uint8_t> plane(n);
  bool whole = true;
  for (std::size_t c = 0; c < 3; ++c) {
    const std::size_t segment = c * step;
    const std::size_t from = IELE32(f + 4 + 4 * segment), to = segment + 1 < 3 * step ? IELE32(f + 8 + 4 * segment) : fragment.size();
    std::int64_t pos = 0;
    std::fill(plane.begin(), plane.end(), 0);
    if (from <= to && to <= fragment.size())
      whole = PackBitsDecodeRow(f + from, static_cast<std::int64_t>(to - from), pos, plane.data(), static_cast<std::int64_t>(n)) ==
                  static_cast<std::int64_t>(n) && whole;
    else
      whole = false;
    for (std::size_t i = 0; i < n; ++i) out[i * 3 + c] = plane[i];
  }
  return whole;
}

// Full-range YCbCr (JPEG's, and the standard's YBR_FULL) to RGB, in place;
// bgr: in the bitmap's order, blue first.
void YbrToRgb(std::uint8_t* px, std::size_t n, bool bgr) {
  const auto clamp = [](double v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); };
  const int r = bgr ? 2 : 0, b = bgr ? 0 : 2;
  for (std::size_t i = 0; i < n; ++i) {
    std::uint8_t* p = px + i * 3;
    const double y = p[0], cb = p[1] - 128.0, cr = p[2] - 128.0;
    const std::uint8_t red = clamp(y + 1.402 * cr), green = clamp(y - 0.344136 * cb - 0.714136 * cr), blue = clamp(y + 1.772 * cb);
    p[r] = red;
    p[1] = green;
    p[b] = blue;
  }
}

// A segmented palette table (0028,1221-1223) expanded. Its items are bytes
// for 8-bit entries and words for 16-bit ones; a segment is an opcode and a
// length: 0 discrete (the entries follow), 1 linear (from the last entry to
// the one value that follows, in `length` steps), 2 indirect (copies
// `length` segments from a 32-bit byte offset into the data, low half
// first). An indirect segment may not copy another, so nothing loops, and
// the table never grows past its descriptor's entry count.
class TSegmentedTable {
 public:
  TSegmentedTable(const std::string& data, int itemBytes, std::size_t entries)
      : data_(data), itemBytes_(itemBytes), count_(data.size() / itemBytes), entries_(entries), budget_(count_ + entries) {}

  // The table, or empty with the reason in `why`.
  std::vector<std::uint16_t> Expand(std::string& why) {
    if (!Segments(0, 0, false)) {
      why = why_;
      return {};
    }
    return std::move(out_);
  }

 private:
  std::uint32_t Item(std::size_t i) const {
    const auto* p = reinterpret_cast<const std::uint8_t*>(data_.data()) + i * itemBytes_;
    return itemBytes_ == 1 ? p[0] : IELE16(p);
  }
  bool Fail(const char* why) {
    why_ = why;
    return false;
  }
  // From item `at`: `segments` of them (0: to the end of the data).
  bool Segments(std::size_t at, std::uint32_t segments, bool copied) {
    for (std::uint32_t done = 0; segments == 0 ? at + 1 < count_ : done < segments; ++done) {
      if (at + 1 >= count_) return Fail("an indirect segment that copies past the end");
      if (work_++ == budget_) return Fail("too many segments");
      const std::uint32_t opcode = Item(at), length = Item(at + 1);
      at += 2;
      if (opcode > 2) return Fail("an unknown segment type");
      if (opcode != 0 && out_.empty()) return Fail("a linear or indirect segment first");
      if (opcode == 2) {
        if (copied) return Fail("an indirect segment that copies another");
        const std::size_t words = itemBytes_ == 1 ? 4 : 2;
        if (at + words > count_) return Fail("a segment past the end");
        const std::uint32_t offset =
            itemBytes_ == 1 ? Item(at) | Item(at + 1) << 8 | Item(at + 2) << 16 | Item(at + 3) << 24 : Item(at) | Item(at + 1) << 16;
        at += words;
        if (offset % itemBytes_ != 0 || offset / itemBytes_ >= count_) return Fail("an indirect segment that points outside the data");
        if (length > 0 && !Segments(offset / itemBytes_, length, true)) return false;
        continue;
      }
      if (length > entries_ - out_.size()) return Fail("more entries than its descriptor says");
      if (opcode == 0) {
        if (length > count_ - at) return Fail("a segment past the end");
        for (std::uint32_t i = 0; i < length; ++i) out_.push_back(static_cast<std::uint16_t>(Item(at + i)));
        at += length;
      } else {
        if (at >= count_) return Fail("a segment past the end");
        const double y0 = out_.back(), y1 = Item(at++);
        // Rounded half to even, as the reference decoders do.
        for (std::uint32_t i = 1; i <= length; ++i) out_.push_back(static_cast<std::uint16_t>(std::nearbyint(y0 + (y1 - y0) * i / length)));
      }
    }
    return true;
  }

  const std::string& data_;
  const int itemBytes_;
  const std::size_t count_, entries_, budget_;
  std::size_t work_ = 0;
  std::vector<std::uint16_t> out_;
  std::string why_;
};

// Palette colour to 8-bit RGB. GDCM applies plain tables; segmented ones
// (which GDCM was told are not there: see DICOMFrameRead) are expanded here
// and applied as the standard says: values below the first one mapped take
// the first entry, values past the end the last.
bool PaletteFrame(const TGdcm& gdcm, TDicomFile* file, const TDicomInfo& info, const std::uint8_t* px, std::size_t n,
                  std::uint8_t* rgb, TProgressRec& progress) {
  const std::size_t step = std::max(1, info.BitsAllocated / 8);
  std::string segmented[3];
  if (!gdcm.Element(file, 0x0028, 0x1221, segmented[0])) {
    if (!gdcm.Palette(file, rgb, n * 3, px, n * step)) {
      progress.Fail("bad DICOM palette");
      return false;
    }
    return true;
  }
  for (int c = 0; c < 3; ++c) {
    std::string descriptor;
    if ((c > 0 && !gdcm.Element(file, 0x0028, static_cast<std::uint16_t>(0x1221 + c), segmented[c])) ||
        !gdcm.Element(file, 0x0028, static_cast<std::uint16_t>(0x1101 + c), descriptor) || descriptor.size() < 6) {
      progress.Fail("bad DICOM palette: a segmented table or its descriptor is missing");
      return false;
    }
    const auto* d = reinterpret_cast<const std::uint8_t*>(descriptor.data());
    const std::size_t entries = IELE16(d) == 0 ? 65536 : IELE16(d);
    const int first = info.Signed ? static_cast<std::int16_t>(IELE16(d + 2)) : IELE16(d + 2), bits = IELE16(d + 4);
    if (bits != 8 && bits != 16) {
      progress.Fail("bad DICOM palette: entries of " + std::to_string(bits) + " bits");
      return false;
    }
    std::string why;
    std::vector<std::uint16_t> table = TSegmentedTable(segmented[c], bits / 8, entries).Expand(why);
    if (table.empty()) {
      progress.Fail("bad DICOM palette: its segmented table has " + (why.empty() ? std::string("no entry") : why));
      return false;
    }
    if (table.size() < entries) {
      progress.Warn("DICOM palette shorter than its descriptor says (" + std::to_string(table.size()) + " of " +
                    std::to_string(entries) + " entries); the rest repeat its last");
      table.resize(entries, table.back());
    }
    for (std::size_t i = 0; i < n; ++i) {
      const std::int64_t value = static_cast<std::int64_t>(Sample(px, i, info.BitsAllocated, info.BitsStored, info.Signed));
      const std::uint16_t entry = table[static_cast<std::size_t>(std::clamp<std::int64_t>(value - first, 0, std::int64_t(entries) - 1))];
      rgb[i * 3 + c] = static_cast<std::uint8_t>(bits == 16 ? entry >> 8 : entry);
    }
  }
  return true;
}

// GDCM peeks into a JPEG 2000 frame's header (for its lossy flag) with a
// walk of its own that trusts every marker and box length: a length past
// the fragment sends it reading far beyond. The same walk is retraced here,
// with GDCM's own count of the bytes left (which wraps where GDCM's does),
// and a frame is refused where a read of that walk would leave the fragment.
class TGdcmJ2kWalk {
 public:
  TGdcmJ2kWalk(const std::uint8_t* data, std::size_t size) : Data(data), Size(size) {}

  bool Safe() {
    static constexpr std::uint8_t kJp2[12] = {0, 0, 0, 12, 'j', 'P', ' ', ' ', 13, 10, 0x87, 10};
    if (Size < sizeof kJp2 + 1) return false;  // GDCM compares 13 bytes before it looks further
    return std::memcmp(Data, kJp2, sizeof kJp2) == 0 ? Boxes() : Markers(0, Size);
  }

 private:
  const std::uint8_t* Data;
  std::size_t Size;
  bool Outside = false;

  // A big-endian read of `bytes` at `pos`, as GDCM makes it: refused when
  // its count says too few are left, flagged when the fragment ends first.
  bool Read(std::size_t& pos, std::size_t& left, int bytes, std::uint64_t& value) {
    if (left < static_cast<std::size_t>(bytes)) return false;
    if (pos > Size || Size - pos < static_cast<std::size_t>(bytes)) {
      Outside = true;
      return false;
    }
    value = 0;
    for (int i = 0; i < bytes; ++i) value = value << 8 | Data[pos + i];
    pos += bytes;
    left -= bytes;
    return true;
  }

  bool Markers(std::size_t pos, std::size_t left) {
    std::uint64_t marker = 0, length = 0;
    while (Read(pos, left, 2, marker)) {
      const bool bare = (marker >= 0xFF30 && marker <= 0xFF3F) || marker == 0xFF4F || marker == 0xFF93 || marker == 0xFFD9 || marker == 0xFF92;
      if (bare) {
        if (marker == 0xFF93) return true;  // start of data: the walk ends
        continue;
      }
      if (!Read(pos, left, 2, length) || length < 2) break;
      if (marker == 0xFF52) {  // COD: two bytes looked at unchecked; only a reversible transform goes on
        if (pos > Size || Size - pos < 10) return false;
        if (Data[pos + 4] > 1 || Data[pos + 9] != 1) return true;
      }
      pos += length - 2;
      left -= length - 2;  // wraps as GDCM's does
    }
    return !Outside;
  }

  bool Boxes() {
    std::size_t pos = 0, left = Size;
    std::uint64_t length = 0, type = 0;
    while (Read(pos, left, 4, length) && Read(pos, left, 4, type)) {
      if (length == 1) {  // a 64-bit length (GDCM goes on when it is missing)
        Read(pos, left, 8, length);
        length -= 8;
      }
      if (type == 0x6A703263) {  // jp2c: the code stream
        if (length == 0) length = Size - pos + 8;
        return !Outside && Markers(pos, static_cast<std::size_t>(length - 8));
      }
      pos += static_cast<std::size_t>(length - 8);  // GDCM skips without counting it
    }
    return !Outside;
  }
};

// GDCM copies a decoded JPEG 2000 frame into a buffer sized from the data
// set (rows, columns, samples, bits allocated) but writes what the code
// stream holds: a frame of another size, more components or wider samples
// wrote past it. "" when the frame's SIZ matches the image, else why not.
std::string Jpeg2000FrameMismatch(std::string_view frame, const TDicomInfo& info) {
  std::size_t at = 0;
  auto be = [&](std::size_t pos, int bytes) {
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = v << 8 | static_cast<std::uint8_t>(frame[pos + i]);
    return v;
  };
  static constexpr char kJp2[12] = {0, 0, 0, 12, 'j', 'P', ' ', ' ', 13, 10, '\x87', 10};
  if (frame.size() >= sizeof kJp2 && frame.compare(0, sizeof kJp2, kJp2, sizeof kJp2) == 0) {
    // A JP2 file: its code stream is the jp2c box's contents.
    bool found = false;
    while (!found && frame.size() - at >= 8) {
      std::uint64_t length = be(at, 4), header = 8;
      const std::uint64_t type = be(at + 4, 4);
      if (length == 1) {
        if (frame.size() - at < 16) break;
        length = be(at + 8, 8), header = 16;
      } else if (length == 0) {
        length = frame.size() - at;
      }
      if (length < header || length > frame.size() - at) break;
      found = type == 0x6A703263;
      at += found ? header : length;
    }
    if (!found) return "no code stream in a JPEG 2000 frame";
  }
  // SOC, then SIZ: Lsiz Rsiz Xsiz Ysiz XOsiz YOsiz XTsiz YTsiz XTOsiz YTOsiz Csiz, 3 bytes a component.
  if (frame.size() - at < 42 || be(at, 4) != 0xFF4FFF51) return "a JPEG 2000 frame without its size";
  const std::uint64_t xsiz = be(at + 8, 4), ysiz = be(at + 12, 4), x0 = be(at + 16, 4), y0 = be(at + 20, 4);
  const std::uint64_t components = be(at + 40, 2);
  if (frame.size() - at < 42 + 3 * components) return "a JPEG 2000 frame without its size";
  const std::string image = std::to_string(info.Width) + "x" + std::to_string(info.Height);
  if (components != static_cast<std::uint64_t>(info.Samples))
    return "a JPEG 2000 frame's components (" + std::to_string(components) + ") are not the image's samples (" +
           std::to_string(info.Samples) + ")";
  for (std::uint64_t c = 0; c < components; ++c) {
    const std::size_t p = at + 42 + 3 * c;
    const std::uint64_t precision = (be(p, 1) & 0x7F) + 1, dx = be(p + 1, 1), dy = be(p + 2, 1);
    if (dx == 0 || dy == 0) return "a JPEG 2000 frame without its size";
    const auto ceilDiv = [](std::uint64_t a, std::uint64_t b) { return (a + b - 1) / b; };
    const std::uint64_t w = ceilDiv(xsiz, dx) - std::min(ceilDiv(x0, dx), ceilDiv(xsiz, dx));
    const std::uint64_t h = ceilDiv(ysiz, dy) - std::min(ceilDiv(y0, dy), ceilDiv(ysiz, dy));
    if (w != static_cast<std::uint64_t>(info.Width) || h != static_cast<std::uint64_t>(info.Height))
      return "a JPEG 2000 frame is " + std::to_string(w) + "x" + std::to_string(h) + ", the image " + image;
    const std::uint64_t bytes = precision <= 8 ? 1 : precision <= 16 ? 2 : 4;
    if (bytes * 8 > static_cast<std::uint64_t>(std::max(info.BitsAllocated, 0)))
      return "a JPEG 2000 frame has " + std::to_string(precision) + "-bit samples, the image " +
             std::to_string(info.BitsAllocated) + "-bit";
  }
  return {};
}

// GDCM takes an element's length on trust and allocates it whole, so a few
// hostile bytes can ask for gigabytes. Every length the file states is
// checked against the bytes that follow it first (a file cut short still
// loads what it holds: the house rule of a sixteenth), in a linear walk that
// steps into sequences and items and over encapsulated fragments. GDCM's RLE
// decoder also trusts each fragment's header (its segment count and
// offsets) and reads past the fragment when they lie, so those are checked
// too. The reason the file is refused, or empty. A walk that loses its way
// stops there and leaves the file to GDCM. total: the size of the file when
// f is only its head (the lengths checked against it, the walk ending where
// the head does).
struct TWalkFound {
  // The data set is deflated (GDCM inflates it, and the walk ends there).
  bool Deflated = false;
  // Where the walk met the value of a photometric interpretation "PALETTE
  // COLOR", at any depth (offset and length); whether it met a segmented
  // palette table.
  std::vector<std::pair<std::size_t, std::size_t>> Palettes;
  bool Segmented = false;
  // The last native pixel data of little-endian data (the image's, unless
  // GDCM finds otherwise): where its 4-byte length lies (0: none), where its
  // value starts and the length it claims.
  std::size_t PixelsLengthAt = 0, PixelsAt = 0, PixelsLength = 0;
  // The items of the last encapsulated pixel data, the offset table first:
  // where each one's 4-byte length lies and the length it claims; whether
  // the data is RLE.
  struct TItem {
    std::size_t LengthAt, Length;
  };
  std::vector<TItem> Items;
  bool Rle = false, LosslessJpeg = false;
  std::size_t EncapsulatedAt = 0;  // where that element starts
  // Where the values of every Samples per Pixel, Rows, Columns and Bits
  // Allocated (0028,0002 0010 0011 0100) met lie: SIZE_MAX for one that is
  // not a single 2-byte number.
  std::vector<std::size_t> Shape[4];
};

constexpr std::uint16_t kShapeElements[4] = {0x0002, 0x0010, 0x0011, 0x0100};

std::string UnsafeForTheLibrary(const std::vector<std::uint8_t>& f, TWalkFound& found, std::size_t total = 0) {
  bool& deflated = found.Deflated;
  bool& segmented = found.Segmented;
  auto& palettes = found.Palettes;
  const std::string tooLong = "bad DICOM file: an element claims far more than the file holds";
  // GDCM's RLE decoder divides by the segment count of a header it reads
  // from nothing then (a crash).
  const std::string noRleFrame = "bad DICOM file: RLE pixel data without a frame";
  const std::size_t n = f.size(), whole = std::max(n, total);
  std::size_t pos = n >= 132 && std::memcmp(f.data() + 128, "DICM", 4) == 0 ? 132 : 0;
  auto u16 = [&](std::size_t at, bool big) { return big ? std::uint32_t(f[at]) << 8 | f[at + 1] : std::uint32_t(f[at + 1]) << 8 | f[at]; };
  auto u32 = [&](std::size_t at, bool big) {
    return big ? u16(at, true) << 16 | u16(at + 2, true) : u16(at + 2, false) << 16 | u16(at, false);
  };
  // A value representation GDCM knows; any other two bytes it reads as the
  // start of an implicit element's 4-byte length, and so does the walk.
  auto letters = [&](std::size_t at) {
    static const char* kVRs[] = {"AE", "AS", "AT", "CS", "DA", "DS", "DT", "FD", "FL", "IS", "LO", "LT", "OB", "OD", "OF", "OL", "OV",
                                 "OW", "PN", "SH", "SL", "SQ", "SS", "ST", "SV", "TM", "UC", "UI", "UL", "UN", "UR", "US", "UT", "UV"};
    return std::any_of(std::begin(kVRs), std::end(kVRs), [&](const char* v) { return f[at] == v[0] && f[at + 1] == v[1]; });
  };
  // The meta group is explicit little endian; the transfer syntax says what follows.
  bool explicitVR = pos + 6 <= n && letters(pos + 4), big = false, fragments = false, rle = false, j2k = false, lossless = false;
  int fragment = 0;  // items seen in the encapsulated pixel data (the first is the offset table)
  // An RLE fragment's header: 1 to 15 segments, the first right after the
  // 64-byte header, each after the one before and inside the fragment.
  auto rleHeaderSound = [&](std::size_t at, std::uint32_t length) {
    if (length < 64 || at + 64 > n) return false;
    const std::uint32_t segments = u32(at, false);
    if (segments < 1 || segments > 15 || u32(at + 4, false) != 64) return false;
    for (std::uint32_t i = 1; i < segments; ++i) {
      const std::uint32_t offset = u32(at + 4 + 4 * i, false);
      if (offset < u32(at + 4 * i, false) || offset > length) return false;
    }
    return true;
  };
  std::string syntax;
  // What comes first: the meta group (0002), or a data set without one
  // (0008, or 0800: ACR-NEMA's big-endian files). GDCM guesses at anything
  // else, byte order included, and a guess can read a length as gigabytes.
  if (pos + 8 <= n) {
    const std::uint32_t first = u16(pos, false);
    if (first == 0x0800) {
      big = true;
    } else if (first != 0x0002 && first != 0x0008) {
      return "bad DICOM file: neither a meta header nor a data set where one begins";
    }
  }
  while (pos + 8 <= n) {
    const std::uint32_t group = u16(pos, big && !(pos + 2 <= n && f[pos] == 0x02 && f[pos + 1] == 0)), element = u16(pos + 2, big);
    if (group != 0x0002 && !syntax.empty()) {
      // Leaving the meta group: the data set's encoding.
      if (syntax.rfind("1.2.840.10008.1.2.1.99", 0) == 0) {
        deflated = true;
        return {};
      }
      rle = syntax == "1.2.840.10008.1.2.5";
      lossless = syntax == "1.2.840.10008.1.2.4.57" || syntax == "1.2.840.10008.1.2.4.70";
      j2k = syntax.rfind("1.2.840.10008.1.2.4.9", 0) == 0 && syntax.size() == 22;  // .90 to .93
      explicitVR = syntax != "1.2.840.10008.1.2" && syntax.rfind("1.2.840.113619.5.2", 0) != 0;
      // GE's private syntax keeps little-endian headers (only its pixels are big-endian).
      big = syntax.rfind("1.2.840.10008.1.2.2", 0) == 0;
      syntax.clear();
      continue;
    }
    if (u16(pos, big) == 0xFFFE) {  // items and delimiters: tag and a 4-byte length, no VR
      const std::uint32_t length = u32(pos + 4, big);
      pos += 8;
      if (element == 0xE0DD) {
        if (fragments && rle && fragment < 2) return noRleFrame;
        fragments = false;
      }
      if (element == 0xE000 && length != 0xFFFFFFFFu) {
        if (length > whole - pos && !IEDataCanHold(static_cast<std::int64_t>(whole - pos), length)) return tooLong;
        if (fragments) {  // a fragment of encapsulated pixel data
          const int index = fragment++;
          found.Items.push_back({pos - 4, length});
          const std::size_t held = std::min<std::size_t>(length, n - pos);
          if (index > 0 && rle && !rleHeaderSound(pos, length)) return "bad DICOM file: an RLE fragment's header is damaged";
          // A frame starts in the first data fragment, or where a code stream or JP2 file begins.
          const bool frameStart = index == 1 || (held >= 6 && ((f[pos] == 0xFF && f[pos + 1] == 0x4F) || std::memcmp(f.data() + pos, "\0\0\0\x0CjP", 6) == 0));
          if (index > 0 && j2k && frameStart && !TGdcmJ2kWalk(f.data() + pos, held).Safe())
            return "bad DICOM file: a JPEG 2000 frame's header is damaged";
          pos += length;
        }
      }
      continue;
    }
    if (group == 0x0028 && element >= 0x1221 && element <= 0x1223) segmented = true;
    std::uint32_t length = 0;
    std::size_t header = 8;
    bool sequence = false, shortLength = false;
    // An element without a VR in an explicit data set is read as implicit,
    // as GDCM reads it.
    if ((explicitVR || group == 0x0002) && letters(pos + 4)) {
      const char vr[3] = {static_cast<char>(f[pos + 4]), static_cast<char>(f[pos + 5]), 0};
      static const char* kLong[] = {"OB", "OD", "OF", "OL", "OV", "OW", "SQ", "SV", "UC", "UN", "UR", "UT", "UV"};
      const bool longForm = std::any_of(std::begin(kLong), std::end(kLong), [&](const char* v) { return std::strcmp(v, vr) == 0; });
      if (longForm) {
        if (pos + 12 > n) return {};
        length = u32(pos + 8, big);
        header = 12;
      } else {
        length = u16(pos + 6, big);
        shortLength = true;
      }
      sequence = std::strcmp(vr, "SQ") == 0;
    } else {
      length = u32(pos + 4, big);
    }
    pos += header;
    if (length == 0xFFFFFFFFu) {
      // Undefined length: a sequence, or encapsulated pixel data.
      if (u16(pos - header, big) == 0x7FE0 && element == 0x0010) {
        fragments = true;
        fragment = 0;
        found.Items.clear();
        found.Rle = rle;
        found.LosslessJpeg = lossless;
        found.EncapsulatedAt = pos - header;
      }
      continue;
    }
    if (length > whole - pos && !IEDataCanHold(static_cast<std::int64_t>(whole - pos), length)) return tooLong;
    if (sequence) continue;  // its items follow
    if (group == 0x7FE0 && element == 0x0010 && !big && !shortLength) {
      found.PixelsLengthAt = pos - 4;
      found.PixelsAt = pos;
      found.PixelsLength = length;
    }
    if (group == 0x0028)
      for (int i = 0; i < 4; ++i)
        if (element == kShapeElements[i]) found.Shape[i].push_back(length == 2 && length <= n - pos ? pos : SIZE_MAX);
    static constexpr char kPalette[] = "PALETTE COLOR";
    if (group == 0x0028 && element == 0x0004 && length >= sizeof kPalette - 1 && length <= n - pos &&
        std::memcmp(f.data() + pos, kPalette, sizeof kPalette - 1) == 0)
      palettes.emplace_back(pos, length);
    if (group == 0x0002 && element == 0x0010) {
      // What the file holds of it (a file cut short may end inside it).
      syntax.assign(reinterpret_cast<const char*>(f.data() + pos), std::min<std::size_t>(length, n - pos));
      syntax.erase(std::find(syntax.begin(), syntax.end(), '\0'), syntax.end());
      while (!syntax.empty() && syntax.back() == ' ') syntax.pop_back();
      if (syntax.empty()) syntax = "1.2.840.10008.1.2.1";
    }
    pos += length;
  }
  if (fragments && rle && fragment < 2 && n >= whole) return noRleFrame;
  return {};
}

}  // namespace

bool IEDICOMTryStream(TStream& stream) {
  std::uint8_t head[136] = {};
  const std::int64_t got = IEPeek(stream, head, sizeof head);
  if (got >= 132 && std::memcmp(head + 128, "DICM", 4) == 0) return true;
  // No preamble: a first element of group 0002 or 0008 with an explicit VR
  // (two capital letters) or a small implicit length.
  if (got < 8 || !((head[0] == 0x02 || head[0] == 0x08) && head[1] == 0)) return false;
  const bool vr = head[4] >= 'A' && head[4] <= 'Z' && head[5] >= 'A' && head[5] <= 'Z';
  const std::uint32_t length = head[4] | head[5] << 8 | head[6] << 16 | std::uint32_t(head[7]) << 24;
  return vr || length < 1024;
}

namespace {

// GDCM allocates what an element claims, and its recovery paths re-read a
// damaged data set in other encodings: no single value of a legible file
// needs more than the house rule lets a file cut short claim (a deflated
// one: what the decoded-size limit allows, since deflate shrinks a plain
// image a thousandfold).
constexpr std::size_t kLeeway = std::size_t(64) << 20;

// What the load and the row reader share: the file read and checked, GDCM's
// reading of it, and what was worked out from that.
struct TDicomOpen {
  const TGdcm* Gdcm = nullptr;
  std::unique_ptr<TDicomFile, TDicomCloser> File;
  TDicomInfo Info;
  bool Palette = false;     // palette colour, told to GDCM or not
  bool Deflated = false;
  bool Subsampled = false;  // native YBR_FULL_422: two samples a pixel as stored
  std::int64_t FileBytes = 0;
  std::int64_t Raw = 0;     // every frame's stored bytes
  std::int64_t Start = 0;   // the stream's position where the file starts
  std::int64_t Hole = 0;    // bytes of pixels left out of what was read (OpenNativeHead)
  // Native pixel data as the walk met it: where its value starts, the
  // length it claims and as many bytes of it as the file holds.
  std::size_t PixelsAt = 0, PixelsClaimed = 0, PixelsHeld = 0;
  // A native frame of ours (NativeFrameOurs): the file; else empty.
  std::vector<std::uint8_t> Bytes;
  // One frame of RLE (RleFrameOurs) or lossless JPEG (LosslessFrameOurs)
  // of ours, which GDCM was given without its data: where its fragment's
  // value starts in the file and its length.
  bool RleOurs = false, LosslessOurs = false;
  std::size_t RleAt = 0, RleLength = 0;
  // Set before OpenDicom: GDCM decodes every frame (ours declined one).
  bool GdcmOnly = false;
};

// GDCM's reading of the file, within the allocations a file of fileBytes
// may make.
TDicomEnd ReadWithGdcm(TDicomOpen& open, std::string&& bytes) {
  const std::size_t claimable = kLeeway + 16 * static_cast<std::size_t>(open.FileBytes);
  const TAllocationCap cap(open.Deflated ? std::max<std::size_t>(claimable, static_cast<std::size_t>(iegMaxDecodedBytes)) : claimable);
  TDicomFile* opened = nullptr;
  open.File.reset();
  open.Info = {};
  const TDicomEnd end = open.Gdcm->Read(std::move(bytes), &opened, open.Info);
  open.File.reset(opened);
  return end;
}

// One frame of native 8-bit RGB or YBR_FULL, interleaved, or a native grey
// frame (any frame of many of 8 bits or more) whose stored bits are the low
// ones: its bytes are read where they lie in the file, so GDCM is given the
// file without them (an empty pixel data value) and never holds a copy.
bool NativeGreyOurs(const TDicomInfo& info) {
  const bool grey = info.Colour == TDicomInfo::TColour::Monochrome2 || info.Colour == TDicomInfo::TColour::Monochrome1;
  const bool depth = info.BitsAllocated == 1 ? info.Frames <= 1 : info.BitsAllocated == 8 || info.BitsAllocated == 16 || info.BitsAllocated == 32;
  return grey && info.Samples == 1 && depth && info.BitsStored >= 1 && info.BitsStored <= info.BitsAllocated &&
         info.HighBit == info.BitsStored - 1;
}
bool NativeFrameOurs(const TDicomInfo& info) {
  if (!info.NativeLittle || info.Encapsulated) return false;
  return NativeGreyOurs(info) || (info.Frames <= 1 && info.Samples == 3 && info.BitsAllocated == 8 && info.BitsStored == 8 && !info.Planar &&
                                  (info.Colour == TDicomInfo::TColour::RGB || info.Colour == TDicomInfo::TColour::YBRFull));
}

// One frame of RLE in 8 or 16-bit grey, or in 8-bit RGB or YBR_FULL: its
// segments are decoded here, as rows, from the file where they lie.
bool RleFrameOurs(const TDicomInfo& info) {
  if (!info.Rle || !info.Encapsulated || info.Frames > 1) return false;
  const bool grey = info.Colour == TDicomInfo::TColour::Monochrome2 || info.Colour == TDicomInfo::TColour::Monochrome1;
  if (info.Samples == 1)
    return grey && (info.BitsAllocated == 8 || info.BitsAllocated == 16) && info.BitsStored >= 1 &&
           info.BitsStored <= info.BitsAllocated && info.HighBit == info.BitsStored - 1;
  return info.Samples == 3 && info.BitsAllocated == 8 && info.BitsStored == 8 &&
         (info.Colour == TDicomInfo::TColour::RGB || info.Colour == TDicomInfo::TColour::YBRFull);
}

// One grey frame of lossless JPEG, 8 or 16 bits allocated.
bool LosslessFrameOurs(const TDicomInfo& info) {
  const bool grey = info.Colour == TDicomInfo::TColour::Monochrome2 || info.Colour == TDicomInfo::TColour::Monochrome1;
  return info.Encapsulated && !info.Rle && !info.Jpeg2000 && !info.JpegBaseline && info.Frames <= 1 && info.Samples == 1 && grey &&
         (info.BitsAllocated == 8 || info.BitsAllocated == 16);
}

// The precision of a lossless JPEG's frame header, or 0.
int LosslessPrecision(const std::uint8_t* f, std::size_t size) {
  if (size < 4 || f[0] != 0xFF || f[1] != 0xD8) return 0;
  for (std::size_t at = 2; at + 5 <= size && f[at] == 0xFF;) {
    if (f[at + 1] == 0xFF) {
      ++at;
      continue;
    }
    if (f[at + 1] == 0xC3) return f[at + 4];
    if (f[at + 1] == 0xDA) return 0;
    at += 2 + (f[at + 2] << 8 | f[at + 3]);
  }
  return 0;
}

// What GDCM is given for a frame of ours when it reads the file (see
// OpenDicom): a frame of one pixel coded as the real one is, or empty when
// the file's frame may not be read the short way (not one fragment held
// whole after the one image shape the file states, or RLE whose segment
// count is not what that shape needs).
std::string OnePixelFrame(const std::vector<std::uint8_t>& file, const TWalkFound& found) {
  if ((!found.Rle && !found.LosslessJpeg) || found.Items.size() != 2 || found.Items[1].Length > file.size() - found.Items[1].LengthAt - 4)
    return {};
  for (const auto& at : found.Shape)
    if (at.size() != 1 || at[0] == SIZE_MAX || at[0] >= found.Items[1].LengthAt) return {};
  const std::uint8_t* frame = file.data() + found.Items[1].LengthAt + 4;
  const std::size_t length = found.Items[1].Length;
  const std::uint32_t samples = IELE16(file.data() + found.Shape[0][0]), bits = IELE16(file.data() + found.Shape[3][0]);
  if (found.LosslessJpeg) {
    // SOI; a table of 5-bit codes for every category; SOF3 1 x 1, one
    // component; SOS, predictor 1; the one sample's difference 0; EOI.
    const int precision = LosslessPrecision(frame, length);
    if (precision < 2 || precision > 16) return {};
    std::string fake = {'\xFF', '\xD8', '\xFF', '\xC4', 0, 36, 0};
    for (int i = 1; i <= 16; ++i) fake += static_cast<char>(i == 5 ? 17 : 0);
    for (int i = 0; i <= 16; ++i) fake += static_cast<char>(i);
    fake += std::string({'\xFF', '\xC3', 0, 11, static_cast<char>(precision), 0, 1, 0, 1, 1, 1, 0x11, 0});
    fake += std::string({'\xFF', '\xDA', 0, 8, 1, 1, 0, 1, 0, 0, 0x07, '\xFF', '\xD9'});
    return fake;
  }
  if (length < 64 || (bits != 8 && bits != 16) || IELE32(frame) != samples * bits / 8) return {};
  // The header, then a segment for each of the real one's: a literal run
  // of one 0.
  const std::uint32_t segments = IELE32(frame);
  std::string fake(64, '\0');
  fake[0] = static_cast<char>(segments);
  for (std::uint32_t i = 0; i < segments; ++i) {
    fake[4 + 4 * i] = static_cast<char>(64 + 2 * i);
    fake += std::string(2, '\0');
  }
  return fake;
}

// The file up to its pixels: read, checked, parsed, the record filled as the
// load fills it. False when it failed, or for a preview (done then).
bool OpenDicom(TStream& stream, TIOParamsVals& params, TProgressRec& progress, bool preview, TDicomOpen& open) {
  std::vector<std::uint8_t> file;
  open.Start = stream.GetPosition();
  // Room for the padding of rows that may become the bitmap's where they lie
  // (a third more at most); only reserved, never touched otherwise.
  if (const std::int64_t rest = stream.GetSize() - open.Start; rest > 0 && rest < (std::int64_t(2) << 30))
    file.reserve(static_cast<std::size_t>(rest + rest / 3 + 16));
  if (!IEReadRest(stream, file, progress)) return false;
  TWalkFound found;
  if (const std::string unsafe = UnsafeForTheLibrary(file, found); !unsafe.empty()) {
    progress.Fail(unsafe);
    return false;
  }
  // GDCM asserts on every segmented palette table it reads (and on a palette
  // image without a plain one): in a file that has them, GDCM is told its
  // palette images are grey, and the tables are expanded here.
  const bool paletteHere = found.Segmented && !found.Palettes.empty();
  if (paletteHere)
    for (const auto& [at, length] : found.Palettes) {
      static constexpr char kGrey[] = "MONOCHROME2";
      std::memset(file.data() + at, ' ', length);
      std::memcpy(file.data() + at, kGrey, sizeof kGrey - 1);
    }
  open.FileBytes = static_cast<std::int64_t>(file.size()) + open.Hole;
  open.Deflated = found.Deflated;
  open.Gdcm = Gdcm.Load(progress);
  if (open.Gdcm == nullptr) return false;
  const TGdcm& gdcm = *open.Gdcm;
  TDicomInfo& info = open.Info;
  TDicomEnd end = TDicomEnd::kFailed;
  const std::size_t held = found.PixelsLengthAt > 0 ? std::min(found.PixelsLength, file.size() - found.PixelsAt) : 0;
  open.PixelsAt = found.PixelsAt;
  open.PixelsClaimed = found.PixelsLength;
  open.PixelsHeld = held;
  if (held > 0 && !preview && !paletteHere) {
    // GDCM reads the file without the pixels' bytes first; the empty value
    // it then finds is the one the walk met when it holds the image.
    std::string bytes;
    bytes.reserve(file.size() - held);
    bytes.append(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(found.PixelsAt));
    std::memset(bytes.data() + found.PixelsLengthAt, 0, 4);
    bytes.append(file.begin() + static_cast<std::ptrdiff_t>(found.PixelsAt + held), file.end());
    end = ReadWithGdcm(open, std::move(bytes));
    if (end == TDicomEnd::kDone && info.NativeBytes == 0 && NativeFrameOurs(info)) open.Bytes = std::move(file);
  } else if (const std::string fake = preview || paletteHere || open.GdcmOnly ? std::string() : OnePixelFrame(file, found);
             !fake.empty()) {
    // One fragment of RLE or lossless JPEG, decoded here from the file
    // where GDCM finds the frame is one of ours. GDCM decodes every frame
    // while it reads a file (to learn whether its compression lost
    // anything), through buffers many times the picture's size: it reads a
    // copy whose image is one pixel coded as the real frame is, and the real
    // size is put back after.
    const std::size_t lengthAt = found.Items[1].LengthAt, length = found.Items[1].Length;
    std::string bytes;
    bytes.reserve(file.size() - length + fake.size());
    bytes.append(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(lengthAt));
    for (int i = 1; i <= 2; ++i) bytes.replace(found.Shape[i][0], 2, std::string("\1\0", 2));
    const std::uint8_t fakeLength[4] = {static_cast<std::uint8_t>(fake.size()), 0, 0, 0};
    bytes.append(std::begin(fakeLength), std::end(fakeLength));
    bytes += fake;
    bytes.append(file.begin() + static_cast<std::ptrdiff_t>(lengthAt + 4 + length), file.end());
    end = ReadWithGdcm(open, std::move(bytes));
    std::vector<std::string> fragments;
    const auto shape = [&](int i) { return static_cast<int>(IELE16(file.data() + found.Shape[i][0])); };
    const bool kind = found.Rle ? RleFrameOurs(info) : LosslessFrameOurs(info);
    if (end == TDicomEnd::kDone && info.Width == 1 && info.Height == 1 && info.Samples == shape(0) && info.BitsAllocated == shape(3) &&
        kind && gdcm.Fragments(open.File.get(), fragments) && fragments.size() == 1 && fragments[0] == fake) {
      info.Width = shape(2);
      info.Height = shape(1);
      info.BufferLength = std::size_t(info.Width) * info.Height * info.Samples * (info.BitsAllocated / 8);
      (found.Rle ? open.RleOurs : open.LosslessOurs) = true;
      open.RleAt = lengthAt + 4;
      open.RleLength = length;
    }
  }
  if (open.Bytes.empty() && !open.RleOurs && !open.LosslessOurs) {
    std::string bytes(file.begin(), file.end());
    IEReleaseMemory(file);
    end = ReadWithGdcm(open, std::move(bytes));
  }
  if (end != TDicomEnd::kDone) {
    progress.Fail(end == TDicomEnd::kGaveUp ? "bad DICOM file (its parser gave up)" : "bad DICOM file, or no image in it");
    return false;
  }
  const int w = info.Width, h = info.Height, frames = info.Frames, samples = info.Samples;
  // The image's own interpretation was one of those told grey when it is
  // as long as "PALETTE COLOR" (a real MONOCHROME2 is 12 bytes at most).
  std::string told;
  open.Palette = info.Colour == TDicomInfo::TColour::Palette ||
                 (paletteHere && info.Colour == TDicomInfo::TColour::Monochrome2 &&
                  gdcm.Element(open.File.get(), 0x0028, 0x0004, told) && told.size() >= 13);
  const bool colour = samples == 3 || open.Palette;
  params.WIDTH = params.ORIGINALWIDTH = w;
  params.HEIGHT = params.ORIGINALHEIGHT = h;
  params.BITSPERSAMPLE = 8;
  params.SAMPLESPERPIXEL = colour ? 3 : 1;
  params.FreeColorMap();
  params.SetImageCount(std::max(1, frames));
  if (preview) return false;
  const int bitsAllocated = info.BitsAllocated;
  if (w < 1 || h < 1 || (samples != 1 && samples != 3) ||
      (bitsAllocated != 1 && bitsAllocated != 8 && bitsAllocated != 16 && bitsAllocated != 32) ||
      (bitsAllocated == 1 && samples != 1)) {
    progress.Fail("unsupported DICOM image");
    return false;
  }
  if (!IEImageSizeAllowed(w, h, 24) || !IEImageSizeAllowed(w, std::int64_t(h) * std::max(1, frames), 32LL * samples) ||
      info.BufferLength > static_cast<unsigned long>(std::min<std::int64_t>(iegMaxDecodedBytes, std::numeric_limits<long>::max()))) {
    progress.Fail("DICOM image too large");
    return false;
  }
  // Frames the file cannot hold are not decoded into a buffer of their size:
  // raw data needs its bytes, compressed data a fraction of them (a deflated
  // data set: deflate's best, 1032 to 1).
  // Native YBR_FULL_422 keeps two samples a pixel (Y Y Cb Cr for two
  // pixels); GDCM decodes it to three.
  open.Subsampled = info.Colour == TDicomInfo::TColour::YBRFull422 && !info.Encapsulated && samples == 3;
  const std::size_t n = std::size_t(w) * h, step = std::max(1, bitsAllocated / 8);
  const std::size_t storedFrame = open.Subsampled ? n * 2 * step : n * samples * std::max(1, bitsAllocated) / 8;
  open.Raw = static_cast<std::int64_t>(storedFrame) * std::max(1, frames);
  const std::int64_t shortest = info.Encapsulated ? open.Raw / 1024 : open.Deflated ? open.Raw / 1032 : open.Raw;
  if (!IEDataCanHold(open.FileBytes, shortest, open.Raw, std::int64_t(64) << 20)) {
    progress.Fail("DICOM file too short for the image it claims");
    return false;
  }
  if (info.Jpeg2000) {
    // Each frame starts a fragment (one frame may span several).
    std::vector<std::string> fragments;
    if (gdcm.Fragments(open.File.get(), fragments))
      for (std::size_t i = 0; i < fragments.size(); ++i) {
        const std::string& f = fragments[i];
        const bool start = i == 0 || (f.size() >= 2 && static_cast<std::uint8_t>(f[0]) == 0xFF && static_cast<std::uint8_t>(f[1]) == 0x4F) ||
                           f.rfind(std::string("\0\0\0\x0CjP", 6), 0) == 0;
        if (const std::string why = start ? Jpeg2000FrameMismatch(f, info) : std::string(); !why.empty()) {
          progress.Fail("bad DICOM file: " + why);
          return false;
        }
      }
  }
  return true;
}

// One frame of JPEG baseline (8 bits) in YBR colour: our own JPEG reader
// decodes its fragments as rows, without GDCM's copies of the picture, and
// the YBR samples are turned into the bitmap's RGB as the whole frame is.
class TDicomJpegRows final : public TIERowSource {
 public:
  explicit TDicomJpegRows(std::string frame) : frame_(std::move(frame)) {}

  // False when the JPEG is not one to decode so (not three components of 8
  // bits, not the image's size: GDCM decodes it then), or with
  // progress.Fail when its data is bad.
  bool Open(const TDicomInfo& info, const TProgressRec& progress) {
    jpeg_ = JPEGOpenStoredRows(std::make_unique<TReadOnlyMemoryStream>(frame_.data(), static_cast<std::int64_t>(frame_.size())),
                               progress);
    if (jpeg_ == nullptr || jpeg_->Width() != info.Width || jpeg_->Height() != info.Height) return false;
    SetShape(info.Width, info.Height, ie24RGB);
    return true;
  }

 private:
  bool DoRead(std::uint8_t* const* rows, int count) override {
    if (!jpeg_->Read(rows, count)) return false;
    for (int i = 0; i < count; ++i) YbrToRgb(rows[i], static_cast<std::size_t>(Width()), true);
    return true;
  }
  const std::string frame_;  // before the reader that reads it
  std::unique_ptr<TIERowSource> jpeg_;
};

// The rows of a frame of ours in JPEG, or null: nothing failed (GDCM
// decodes it then), or progress.Fail on bad data.
std::unique_ptr<TIERowSource> OpenJpegFrame(const TDicomOpen& open, const TProgressRec& progress) {
  const TDicomInfo& info = open.Info;
  const bool ybr = info.Colour == TDicomInfo::TColour::YBRFull || info.Colour == TDicomInfo::TColour::YBRFull422;
  if (!info.JpegBaseline || !ybr || open.Palette || info.Frames > 1 || info.Samples != 3 || info.BitsAllocated != 8 ||
      info.BitsStored != 8 || info.Planar)
    return nullptr;
  // A single frame is every fragment, one after the other.
  std::vector<std::string> fragments;
  if (!open.Gdcm->Fragments(open.File.get(), fragments) || fragments.empty()) return nullptr;
  for (std::size_t i = 1; i < fragments.size(); ++i) {
    fragments[0] += fragments[i];
    fragments[i] = {};
  }
  auto rows = std::make_unique<TDicomJpegRows>(std::move(fragments[0]));
  if (!rows->Open(info, progress)) return nullptr;
  return rows;
}

// What a native frame of ours lacks, said as the load has always said it
// (against every frame's bytes).
void WarnNativeCutShort(const TDicomOpen& open, const TProgressRec& progress) {
  const std::size_t stored = open.Info.BufferLength;
  if (open.PixelsHeld < stored)
    progress.Warn("DICOM pixel data cut short (" + std::to_string(open.PixelsHeld) + " of " + std::to_string(stored) +
                  " bytes); the rest is black");
}

// Where in the pixel data the frame the record asks for starts (frame 0
// when its index is out of range).
std::size_t NativeFrameAt(const TDicomInfo& info, const TIOParamsVals& params) {
  const int frames = std::max(1, info.Frames), index = params.IMAGEINDEX() > 0 && params.IMAGEINDEX() < frames ? params.IMAGEINDEX() : 0;
  return info.BufferLength / static_cast<std::size_t>(frames) * static_cast<std::size_t>(index);
}

// A native frame of ours as rows read from the file where they lie; grey
// without a window is read twice, for its range first. owned: the stream,
// when the source keeps it.
class TDicomNativeRows final : public TIERowSource {
 public:
  TDicomNativeRows(TStream& stream, std::unique_ptr<TStream> owned, const TDicomOpen& open, std::size_t frameAt,
                   const TProgressRec& progress)
      : owned_(std::move(owned)),
        stream_(stream),
        progress_(progress),
        progressRows_(progress_, open.Info.Height),
        pixelsAt_(open.Start + static_cast<std::int64_t>(open.PixelsAt)),
        frameAt_(frameAt),
        held_(open.PixelsHeld),
        bits_(open.Info.Samples == 1 ? open.Info.BitsAllocated : 0),
        ybr_(open.Info.Colour == TDicomInfo::TColour::YBRFull),
        window_(open.Info) {
    SetShape(open.Info.Width, open.Info.Height, bits_ > 0 ? ie8g : ie24RGB);
  }

  // Grey without a window: the frame's range, read first. False with
  // progress.Fail when the file cannot be read.
  bool Open() {
    if (bits_ > 0 && window_.NeedsRange())
      for (int y = 0; y < Height(); ++y) {
        std::size_t skip = 0;
        if (!GreyStored(y, skip)) return false;
        window_.Include(stored_.data(), skip, static_cast<std::size_t>(Width()));
      }
    window_.Finish();
    return true;
  }

 private:
  bool DoRead(std::uint8_t* const* rows, int count) override {
    const std::size_t width = static_cast<std::size_t>(Width());
    for (int i = 0; i < count; ++i) {
      if (!progressRows_.Done(Position() + i)) return false;  // the user's stop
      const int y = Position() + i;
      if (bits_ > 0) {
        std::size_t skip = 0;
        if (!GreyStored(y, skip)) return false;
        window_.Map(stored_.data(), skip, width, rows[i]);
        continue;
      }
      if (!Stored(static_cast<std::size_t>(y) * width * 3, rows[i], width * 3)) return false;
      if (ybr_) {
        YbrToRgb(rows[i], width, true);
      } else {
        for (std::size_t x = 0; x < width; ++x) std::swap(rows[i][3 * x], rows[i][3 * x + 2]);
      }
    }
    return true;
  }

  // Row y's stored grey samples into stored_, the first `skip` samples in
  // (1-bit rows need not start on a byte).
  bool GreyStored(int y, std::size_t& skip) {
    const std::size_t width = static_cast<std::size_t>(Width());
    std::size_t from = 0, bytes = 0;
    if (bits_ == 1) {
      const std::size_t bit = static_cast<std::size_t>(y) * width;
      from = bit / 8;
      bytes = (bit + width + 7) / 8 - from;
      skip = bit % 8;
    } else {
      bytes = width * static_cast<std::size_t>(bits_ / 8);
      from = static_cast<std::size_t>(y) * bytes;
      skip = 0;
    }
    stored_.resize(bytes);
    return Stored(frameAt_ + from, stored_.data(), bytes);
  }

  // count bytes of the pixel data from `from` on; black past what the file
  // holds.
  bool Stored(std::size_t from, std::uint8_t* to, std::size_t count) {
    const std::size_t want = from < held_ ? std::min(count, held_ - from) : 0;
    std::int64_t got = 0;
    try {
      if (want > 0 && position_ != from) stream_.Seek(pixelsAt_ + static_cast<std::int64_t>(from), soBeginning);
      while (got < static_cast<std::int64_t>(want)) {
        const std::int64_t n = stream_.Read(to + got, static_cast<std::int64_t>(want) - got);
        if (n <= 0) break;
        got += n;
      }
    } catch (const EStreamError&) {
      return progress_.Fail("cannot read the file"), false;
    }
    position_ = want > 0 ? from + static_cast<std::size_t>(got) : position_;
    // The file changed since it was opened: what is missing is black too.
    if (got < static_cast<std::int64_t>(want)) held_ = from + static_cast<std::size_t>(got);
    std::memset(to + got, 0, count - static_cast<std::size_t>(got));
    return true;
  }

  std::unique_ptr<TStream> owned_;
  TStream& stream_;
  TProgressRec progress_;
  TIERowProgress progressRows_;
  const std::int64_t pixelsAt_;
  const std::size_t frameAt_;
  std::size_t held_;
  std::size_t position_ = SIZE_MAX;  // where in the pixel data the stream is
  const int bits_;  // grey: bits allocated; colour: 0
  const bool ybr_;
  TGreyWindow window_;
  std::vector<std::uint8_t> stored_;
};

// The rows of a native frame of ours, read from the stream; null with
// progress.Fail when the file cannot be read.
std::unique_ptr<TDicomNativeRows> OpenNativeRows(TStream& stream, std::unique_ptr<TStream> owned, const TDicomOpen& open,
                                                 const TIOParamsVals& params, const TProgressRec& progress) {
  WarnNativeCutShort(open, progress);
  auto rows = std::make_unique<TDicomNativeRows>(stream, std::move(owned), open, NativeFrameAt(open.Info, params), progress);
  if (!rows->Open()) return nullptr;
  return rows;
}

// One RLE frame of ours (RleFrameOurs) as rows, its segments (one a byte of
// each sample, the most significant first) read from the file where they
// lie. Open decodes the whole frame once first: for grey without a window,
// its range; for every frame, whether it is sound as GDCM would judge it
// (the segments the image needs, none cut short, none with a run past the
// frame). GDCM decodes any other.
class TDicomRleRows final : public TIERowSource {
 public:
  enum class TOpened { kOurs, kGdcms, kFailed };

  TDicomRleRows(TStream& stream, const TDicomOpen& open, const TProgressRec& progress)
      : stream_(stream),
        progress_(progress),
        progressRows_(progress_, open.Info.Height),
        frameAt_(open.Start + static_cast<std::int64_t>(open.RleAt)),
        frameLength_(static_cast<std::int64_t>(open.RleLength)),
        segments_(open.Info.Samples == 3 ? 3 : open.Info.BitsAllocated / 8),
        grey_(open.Info.Samples == 1),
        ybr_(open.Info.Colour == TDicomInfo::TColour::YBRFull),
        window_(open.Info) {
    SetShape(open.Info.Width, open.Info.Height, grey_ ? ie8g : ie24RGB);
  }

  // The stream is the source's from now on.
  void Own(std::unique_ptr<TStream> stream) { owned_ = std::move(stream); }

  TOpened Open() {
    try {
      std::uint8_t header[64];
      stream_.Seek(frameAt_, soBeginning);
      if (frameLength_ < 64 || stream_.Read(header, 64) != 64 || IELE32(header) != static_cast<std::uint32_t>(segments_))
        return TOpened::kGdcms;
      for (int i = 0; i < segments_; ++i) {
        const std::int64_t from = IELE32(header + 4 + 4 * i), to = i + 1 < segments_ ? IELE32(header + 8 + 4 * i) : frameLength_;
        if (from < 64 || from > to || to > frameLength_) return TOpened::kGdcms;
        bounds_[i] = {frameAt_ + from, frameAt_ + to};
      }
      Rewind();
      std::vector<std::uint8_t> row(RowBytes());
      for (int y = 0; y < Height(); ++y) {
        if (!Decode(row.data())) return TOpened::kGdcms;
        if (grey_ && window_.NeedsRange()) window_.Include(stored_.data(), 0, static_cast<std::size_t>(Width()));
      }
      for (int i = 0; i < segments_; ++i)
        if (!segment_[i].Exact()) return TOpened::kGdcms;
      window_.Finish();
      Rewind();
      return TOpened::kOurs;
    } catch (const EStreamError&) {
      progress_.Fail("cannot read the file");
      return TOpened::kFailed;
    }
  }

 private:
  bool DoRead(std::uint8_t* const* rows, int count) override {
    for (int i = 0; i < count; ++i) {
      if (!progressRows_.Done(Position() + i)) return false;  // the user's stop
      bool decoded = false;
      try {
        decoded = Decode(rows[i]);
      } catch (const EStreamError&) {
      }
      // It decoded whole when opened: the file changed since.
      if (!decoded) return progress_.Fail("cannot read the file"), false;
    }
    return true;
  }

  void Rewind() {
    for (int i = 0; i < segments_; ++i) segment_[i].Start(bounds_[i].first, bounds_[i].second);
  }

  // The next row: grey as stored samples in stored_ (little-endian) mapped
  // into row, colour into row as the bitmap holds it.
  bool Decode(std::uint8_t* row) {
    const std::size_t w = static_cast<std::size_t>(Width());
    if (grey_) {
      stored_.resize(w * static_cast<std::size_t>(segments_));
      for (int i = 0; i < segments_; ++i)
        if (!segment_[i].Take(stream_, stored_.data() + (segments_ - 1 - i), w, static_cast<std::size_t>(segments_))) return false;
      window_.Map(stored_.data(), 0, w, row);
      return true;
    }
    for (int c = 0; c < 3; ++c)
      if (!segment_[c].Take(stream_, row + (ybr_ ? c : 2 - c), w, 3)) return false;
    if (ybr_) YbrToRgb(row, w, true);
    return true;
  }

  std::unique_ptr<TStream> owned_;
  TStream& stream_;
  TProgressRec progress_;
  TIERowProgress progressRows_;
  const std::int64_t frameAt_, frameLength_;
  const int segments_;
  const bool grey_, ybr_;
  TGreyWindow window_;
  std::pair<std::int64_t, std::int64_t> bounds_[3];
  TRleSegment segment_[3];
  std::vector<std::uint8_t> stored_;
};

// The file opened again for GDCM to decode a frame of ours that was declined
// (progress.Fail when that fails).
void ReopenForGdcm(TStream& stream, TDicomOpen& open, TIOParamsVals& params, TProgressRec& progress) {
  const std::int64_t start = open.Start;
  open = {};
  open.GdcmOnly = true;
  stream.Seek(start, soBeginning);
  OpenDicom(stream, params, progress, false, open);
}

// The rows of an RLE frame of ours, or null: failed (progress.Fail), or GDCM
// is to decode it (with `params`, open is then made again for that, the
// stream rewound).
std::unique_ptr<TDicomRleRows> OpenRleRows(TStream& stream, TDicomOpen& open, TIOParamsVals* params, TProgressRec& progress) {
  auto rows = std::make_unique<TDicomRleRows>(stream, open, progress);
  switch (rows->Open()) {
    case TDicomRleRows::TOpened::kOurs: return rows;
    case TDicomRleRows::TOpened::kFailed: return nullptr;
    case TDicomRleRows::TOpened::kGdcms: break;
  }
  rows.reset();
  if (params != nullptr) ReopenForGdcm(stream, open, *params, progress);
  return nullptr;
}

// A native frame of ours, whole: the file's bytes become the bitmap's rows
// where they lie.
void NativeFrameWhole(TDicomOpen& open, TIEBitmap& bitmap, const TProgressRec& progress) {
  const int w = open.Info.Width, h = open.Info.Height;
  const std::size_t n = std::size_t(w) * h, keep = std::min(open.PixelsHeld, n * 3);
  WarnNativeCutShort(open, progress);
  std::vector<std::uint8_t> px = std::move(open.Bytes);
  std::memmove(px.data(), px.data() + open.PixelsAt, keep);
  px.resize(keep);
  px.resize(n * 3, 0);
  if (open.Info.Colour == TDicomInfo::TColour::YBRFull) YbrToRgb(px.data(), n, false);
  if (!IEAdoptInterleaved(bitmap, std::move(px), w, h, std::int64_t(w) * 3, 3, 8)) {
    progress.Fail("not enough memory for the DICOM image");
    return;
  }
  progress.Report(100);
}

// A row source's rows into the bitmap, whole.
void ReadAllRows(TIERowSource& rows, TIEBitmap& bitmap, const TProgressRec& progress) {
  bitmap.ForceReallocate = true;  // rows not reached stay 0
  if (!bitmap.Allocate(rows.Width(), rows.Height(), rows.PixelFormat())) {
    progress.Fail("not enough memory for the DICOM image");
    return;
  }
  constexpr int kBand = 16;
  std::uint8_t* band[kBand];
  for (int y = 0; y < rows.Height();) {
    const int count = std::min(kBand, rows.Height() - y);
    for (int i = 0; i < count; ++i) band[i] = bitmap.GetScanLine(y + i);
    if (!rows.Read(band, count)) return;
    y += count;
  }
  progress.Report(100);
}

// Whether GDCM's decoder writes no more than a grey image's stated bytes:
// its own codecs (native data, RLE) and JPEG 2000 (each frame's header was
// checked against the image) do; one frame of JPEG or JPEG-LS does when its
// header says the image's size, one component and samples no wider than
// the image's.
bool GreyDecodedAsStated(const TDicomOpen& open) {
  const TDicomInfo& info = open.Info;
  if (info.Samples != 1 || open.Subsampled) return false;
  if (!info.Encapsulated || info.Rle || info.Jpeg2000) return true;
  std::vector<std::string> fragments;
  if (info.Frames > 1 || !open.Gdcm->Fragments(open.File.get(), fragments) || fragments.empty()) return false;
  const auto* f = reinterpret_cast<const std::uint8_t*>(fragments[0].data());
  const std::size_t size = fragments[0].size();
  if (size < 2 || f[0] != 0xFF || f[1] != 0xD8) return false;
  for (std::size_t at = 2; at + 4 <= size;) {
    const std::uint8_t marker = f[at + 1];
    if (f[at] != 0xFF) return false;
    if (marker == 0xFF) {
      ++at;
      continue;
    }
    const bool frameHeader = (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) || marker == 0xF7;
    if (frameHeader) {
      if (at + 10 > size) return false;
      const int precision = f[at + 4], height = f[at + 5] << 8 | f[at + 6], width = f[at + 7] << 8 | f[at + 8], components = f[at + 9];
      return components == 1 && width == info.Width && height == info.Height && (precision <= 8 ? 8 : 16) <= info.BitsAllocated;
    }
    if (marker == 0xDA || marker == 0xF8) return false;  // scan or JPEG-LS mapping before the frame header
    at += 2 + (f[at + 2] << 8 | f[at + 3]);
  }
  return false;
}

// One frame of JPEG 2000 in 8-bit RGB (a code stream of three unsigned
// 8-bit components, none subsampled): our JPEG 2000 reader decodes it into
// the bitmap a band of rows at a time, without GDCM's copies and
// OpenJPEG's whole-image buffers. Anything it warns of or fails on is
// GDCM's to decode, as before: false then, the bitmap as it was.
bool Jpeg2000FrameWhole(const TDicomOpen& open, TIEBitmap& bitmap, const TProgressRec& progress) {
  const TDicomInfo& info = open.Info;
  if (!info.Jpeg2000 || info.Frames > 1 || info.Samples != 3 || info.BitsAllocated != 8 || info.BitsStored != 8 ||
      info.Colour != TDicomInfo::TColour::RGB || open.Palette)
    return false;
  std::vector<std::string> fragments;
  if (!open.Gdcm->Fragments(open.File.get(), fragments) || fragments.empty()) return false;
  for (std::size_t i = 1; i < fragments.size(); ++i) {
    fragments[0] += fragments[i];
    IEReleaseMemory(fragments[i]);
  }
  const std::string& frame = fragments[0];
  const auto* f = reinterpret_cast<const std::uint8_t*>(frame.data());
  // SOC, SIZ (Lsiz Rsiz Xsiz Ysiz XOsiz YOsiz XTsiz YTsiz XTOsiz YTOsiz Csiz), then Ssiz XRsiz YRsiz a component.
  static constexpr std::uint8_t kStart[4] = {0xFF, 0x4F, 0xFF, 0x51};
  if (frame.size() < 42 + 9 || std::memcmp(f, kStart, 4) != 0 || f[40] != 0 || f[41] != 3) return false;
  for (int c = 0; c < 3; ++c)
    if (f[42 + 3 * c] != 7 || f[43 + 3 * c] != 1 || f[44 + 3 * c] != 1) return false;
  TIEQuietOutcome outcome;
  TIOParamsVals scratch;
  const auto rows = J2KOpenRows(std::make_unique<TReadOnlyMemoryStream>(frame.data(), static_cast<std::int64_t>(frame.size())), scratch,
                                outcome.Progress());
  const auto sound = [&] { return !outcome.Abort && outcome.Warning.empty(); };
  // Decoded beside the bitmap, which takes it once it is whole.
  TIEBitmap decoded;
  decoded.FileStorageThreshold = bitmap.FileStorageThreshold;
  decoded.DefaultDitherMethod = bitmap.DefaultDitherMethod;
  decoded.MemoryAllocator = bitmap.MemoryAllocator;
  decoded.RowAccess = bitmap.RowAccess;
  if (rows == nullptr || !sound() || rows->Width() != info.Width || rows->Height() != info.Height || rows->PixelFormat() != ie24RGB ||
      !decoded.Allocate(info.Width, info.Height, ie24RGB))
    return false;
  constexpr int kBand = 16;
  std::uint8_t* band[kBand];
  for (int y = 0; y < info.Height;) {
    const int count = std::min(kBand, info.Height - y);
    for (int i = 0; i < count; ++i) band[i] = decoded.GetScanLine(y + i);
    if (!rows->Read(band, count) || !sound()) return false;
    y += count;
  }
  decoded.SwitchTo(bitmap);
  progress.Report(100);
  return true;
}

// One grey frame of lossless JPEG (LosslessFrameOurs) decoded here into a
// frame of stored samples, which is then mapped as GDCM's would be: read
// from the file when GDCM was given it without its data, else from GDCM's
// fragments. False when the decoder does not take it (another process,
// damage): GDCM decodes it then.
bool LosslessJpegFrameWhole(TStream& stream, const TDicomOpen& open, TIEBitmap& bitmap, const TProgressRec& progress) {
  const TDicomInfo& info = open.Info;
  if (!LosslessFrameOurs(info) || open.Palette) return false;
  std::vector<std::uint8_t> frame;
  {
    std::vector<std::string> fragments(1);
    if (open.LosslessOurs) {
      fragments[0].resize(open.RleLength);
      try {
        stream.Seek(open.Start + static_cast<std::int64_t>(open.RleAt), soBeginning);
        std::int64_t got = 0;
        for (std::int64_t n = 0; got < static_cast<std::int64_t>(open.RleLength) &&
                                 (n = stream.Read(fragments[0].data() + got, static_cast<std::int64_t>(open.RleLength) - got)) > 0;)
          got += n;
        if (got < static_cast<std::int64_t>(open.RleLength)) return false;
      } catch (const EStreamError&) {
        return false;
      }
    } else {
      fragments.clear();
      if (!open.Gdcm->Fragments(open.File.get(), fragments) || fragments.empty()) return false;
      for (std::size_t i = 1; i < fragments.size(); ++i) {
        fragments[0] += fragments[i];
        IEReleaseMemory(fragments[i]);
      }
    }
    if (!DecodeLosslessJpeg(reinterpret_cast<const std::uint8_t*>(fragments[0].data()), fragments[0].size(), info.Width, info.Height,
                            info.BitsAllocated == 16, frame))
      return false;
  }
  if (!bitmap.Allocate(info.Width, info.Height, ie8g)) {
    progress.Fail("not enough memory for the DICOM image");
    return true;
  }
  GreyFrame(info, frame.data(), info.Width, info.Height, bitmap);
  progress.Report(100);
  return true;
}

// The frame the record asks for, decoded by GDCM.
void DecodeWithGdcm(TDicomOpen& open, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress) {
  const TDicomInfo& info = open.Info;
  const TGdcm& gdcm = *open.Gdcm;
  const int w = info.Width, h = info.Height, frames = info.Frames, samples = info.Samples, bitsAllocated = info.BitsAllocated;
  const std::size_t n = std::size_t(w) * h, step = std::max(1, bitsAllocated / 8);
  const bool palette = open.Palette, subsampled = open.Subsampled;
  progress.Report(10);
  // GDCM sizes the buffer of subsampled YBR data as stored, but its decoders
  // may deliver full RGB frames: room for those, whatever it says. A single
  // frame of interleaved 8-bit colour becomes the bitmap's rows where it
  // lies: room for their padding too.
  const std::size_t full = n * std::max(1, frames) * (GreyDecodedAsStated(open) ? 1 : std::max(3, samples)) * step;
  const bool inPlace = frames <= 1 && samples == 3 && !palette && step == 1 && !(info.Planar && !subsampled);
  std::vector<std::uint8_t> buffer;
  if (inPlace) buffer.reserve(std::max<std::size_t>(full, static_cast<std::size_t>(IEBitmapRowLen(w, 24, 32) * h)));
  buffer.resize(std::max<std::size_t>(info.BufferLength, full));
  TDicomEnd decoded = TDicomEnd::kFailed;
  TDicomInfo::TColour decodedAs = info.Colour;
  if (!buffer.empty()) {
    // Its decoders' buffers: a frame's or the whole image's, a copy or two.
    const TAllocationCap cap(kLeeway + 2 * (buffer.size() + static_cast<std::size_t>(open.FileBytes)));
    decoded = gdcm.Decode(open.File.get(), buffer.data(), decodedAs);
  }
  if (decoded == TDicomEnd::kGaveUp) {
    progress.Fail("DICOM pixel data could not be decoded (its decoder gave up)");
    return;
  }
  // Native pixel data cut short was padded with black for the decoder. GDCM
  // counts a value the end of the file cuts short as whole: what the file
  // holds of it is the walk's count.
  const std::size_t stored = subsampled ? static_cast<std::size_t>(open.Raw) : info.BufferLength;
  const std::size_t native = open.PixelsClaimed == info.NativeBytes ? std::min(info.NativeBytes, open.PixelsHeld) : info.NativeBytes;
  if (!info.Encapsulated && info.NativeBytes > 0 && native < stored)
    progress.Warn("DICOM pixel data cut short (" + std::to_string(native) + " of " + std::to_string(stored) +
                  " bytes); the rest is black");
  if (decoded != TDicomEnd::kDone) {
    progress.Fail("DICOM pixel data could not be decoded");
    return;
  }
  progress.Report(80);
  // YBR as the photometric interpretation says, unless the decoder made
  // it RGB already (GDCM keeps JPEG's YCbCr when the file says YBR,
  // whatever markers the JPEG data carries).
  const bool ybr = decodedAs == TDicomInfo::TColour::YBRFull || decodedAs == TDicomInfo::TColour::YBRFull422;
  if (inPlace) {
    buffer.resize(n * 3);
    if (ybr) YbrToRgb(buffer.data(), n, false);
    if (!IEAdoptInterleaved(bitmap, std::move(buffer), w, h, std::int64_t(w) * 3, 3, 8)) progress.Fail("not enough memory for the DICOM image");
    else progress.Report(100);
    return;
  }
  // The buffer holds every frame one after the other: the record's index
  // picks one (frame 0 when it is out of range).
  const int frameIndex = params.IMAGEINDEX() > 0 && params.IMAGEINDEX() < std::max(1, frames) ? params.IMAGEINDEX() : 0;
  const std::size_t frameBytes = info.BufferLength / static_cast<std::size_t>(std::max(1, frames));
  const std::size_t offset = frameBytes * static_cast<std::size_t>(frameIndex);
  if (offset + frameBytes > buffer.size()) {
    progress.Fail("DICOM frame outside the decoded data");
    return;
  }
  const std::uint8_t* const px = buffer.data() + offset;
  if (samples == 1 && !palette) {
    if (!bitmap.Allocate(w, h, ie8g)) {
      progress.Fail("not enough memory for the DICOM image");
      return;
    }
    GreyFrame(info, px, w, h, bitmap);
    progress.Report(100);
    return;
  }
  // Room for the bitmap's padded rows: the frame becomes the bitmap's rows.
  std::vector<std::uint8_t> rgb;
  rgb.reserve(std::max<std::size_t>(n * 3, static_cast<std::size_t>(IEBitmapRowLen(w, 24, 32) * h)));
  rgb.resize(n * 3);
  if (palette) {
    if (!PaletteFrame(gdcm, open.File.get(), info, px, n, rgb.data(), progress)) return;
  } else {
    std::vector<std::string> fragments;
    if (info.Rle && step > 1 && gdcm.Fragments(open.File.get(), fragments) && fragments.size() == static_cast<std::size_t>(std::max(1, frames))) {
      if (!RleColourFrame(fragments[static_cast<std::size_t>(frameIndex)], n, step, rgb.data()))
        progress.Warn("DICOM RLE data cut short or damaged; what is missing is black");
    } else {
      ColourFrame(px, n, step, info.Planar && !subsampled, rgb.data());
    }
    if (ybr) YbrToRgb(rgb.data(), n, false);
  }
  IEReleaseMemory(buffer);
  if (!IEAdoptInterleaved(bitmap, std::move(rgb), w, h, std::int64_t(w) * 3, 3, 8)) {
    progress.Fail("not enough memory for the DICOM image");
    return;
  }
  progress.Report(100);
}

// A big file whose native pixel data runs on past its first megabyte is
// read for its rows without that value: the head up to it, its length made
// 0, and what follows it, which is what GDCM is given of the whole file
// (OpenDicom), so the record and the checks come out the same. True when the
// frame is one of ours; false (nothing failed, the stream where it was)
// leaves the file to OpenDicom.
bool OpenNativeHead(TStream& stream, TIOParamsVals& params, TDicomOpen& open) {
  constexpr std::int64_t kHead = std::int64_t(1) << 20;
  const std::int64_t start = stream.GetPosition(), size = stream.GetSize() - start;
  if (size <= 16 * kHead) return false;
  std::vector<std::uint8_t> file(static_cast<std::size_t>(kHead));
  TWalkFound found;
  bool ours = false;
  const auto readAll = [&stream](std::uint8_t* to, std::int64_t count) {
    for (std::int64_t got = 0, n = 0; got < count; got += n)
      if ((n = stream.Read(to + got, count - got)) <= 0) return false;
    return true;
  };
  try {
    // (Files with segmented palettes are GDCM's, as OpenDicom leaves them.)
    if (!readAll(file.data(), kHead) || !UnsafeForTheLibrary(file, found, static_cast<std::size_t>(size)).empty() ||
        found.PixelsLengthAt == 0 || (found.Segmented && !found.Palettes.empty()))
      return stream.Seek(start, soBeginning), false;
    const std::size_t held = std::min<std::size_t>(found.PixelsLength, static_cast<std::size_t>(size) - found.PixelsAt);
    const std::int64_t after = static_cast<std::int64_t>(found.PixelsAt + held), rest = size - after;
    // Only a big value that a little data follows.
    if (after <= kHead || rest > kHead) return stream.Seek(start, soBeginning), false;
    file.resize(found.PixelsAt);
    std::memset(file.data() + found.PixelsLengthAt, 0, 4);
    file.resize(file.size() + static_cast<std::size_t>(rest));
    stream.Seek(start + after, soBeginning);
    if (!readAll(file.data() + found.PixelsAt, rest)) return stream.Seek(start, soBeginning), false;
    // Whatever fails here fails the whole file's load too, which reports it.
    TIEQuietOutcome outcome;
    TProgressRec quiet = outcome.Progress();
    TReadOnlyMemoryStream holed(file.data(), static_cast<std::int64_t>(file.size()));
    open.Hole = static_cast<std::int64_t>(held);
    ours = OpenDicom(holed, params, quiet, false, open) && open.Info.NativeBytes == 0 && NativeFrameOurs(open.Info) &&
           open.PixelsAt == found.PixelsAt;
    open.Start = start;
    open.PixelsClaimed = found.PixelsLength;
    open.PixelsHeld = held;
  } catch (const EStreamError&) {
  }
  if (!ours) stream.Seek(start, soBeginning);
  return ours;
}

}  // namespace

void DICOMFrameRead(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress, bool preview) {
  bitmap.RemoveAlphaChannel();
  if (TDicomOpen head; !preview && OpenNativeHead(stream, params, head)) {
    if (const auto rows = OpenNativeRows(stream, nullptr, head, params, progress)) ReadAllRows(*rows, bitmap, progress);
    return;
  }
  TDicomOpen open;
  if (!OpenDicom(stream, params, progress, preview, open)) return;
  if (open.RleOurs) {
    if (const auto rows = OpenRleRows(stream, open, &params, progress)) return ReadAllRows(*rows, bitmap, progress);
    if (progress.Aborted() || open.File == nullptr) return;
  }
  if (!open.Bytes.empty() && open.Info.Samples == 3) return NativeFrameWhole(open, bitmap, progress);
  if (!open.Bytes.empty()) {
    // Grey: the bitmap is a byte a pixel, the file's samples more; they
    // are read again where they lie.
    IEReleaseMemory(open.Bytes);
    if (const auto rows = OpenNativeRows(stream, nullptr, open, params, progress)) ReadAllRows(*rows, bitmap, progress);
    return;
  }
  if (std::unique_ptr<TIERowSource> rows = OpenJpegFrame(open, progress)) {
    open = {};
    ReadAllRows(*rows, bitmap, progress);
    return;
  }
  if (progress.Aborted() || Jpeg2000FrameWhole(open, bitmap, progress) || LosslessJpegFrameWhole(stream, open, bitmap, progress)) return;
  if (open.LosslessOurs) {
    ReopenForGdcm(stream, open, params, progress);
    if (progress.Aborted() || open.File == nullptr) return;
  }
  DecodeWithGdcm(open, bitmap, params, progress);
}

std::unique_ptr<TIERowSource> DICOMOpenRows(std::unique_ptr<TStream> stream, TIOParamsVals& params, const TProgressRec& progress) {
  TProgressRec reports = progress;  // the same flags
  if (TDicomOpen head; OpenNativeHead(*stream, params, head)) {
    TStream& in = *stream;
    return OpenNativeRows(in, std::move(stream), head, params, progress);
  }
  TDicomOpen open;
  if (!OpenDicom(*stream, params, reports, false, open)) return nullptr;
  if (!open.Bytes.empty()) {
    IEReleaseMemory(open.Bytes);
    TStream& in = *stream;
    return OpenNativeRows(in, std::move(stream), open, params, progress);
  }
  if (open.RleOurs) {
    // Declined (nothing failed then): the load has GDCM decode it.
    auto rows = OpenRleRows(*stream, open, nullptr, reports);
    if (rows != nullptr) rows->Own(std::move(stream));
    return rows;
  }
  return OpenJpegFrame(open, progress);
}

}  // namespace pravik
