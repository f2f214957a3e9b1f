// PSD reader: header, palette, resources, layer section and merged image.
// Every length in the file is checked against the bytes its section holds;
// layer channels are found by their recorded lengths, so a channel this
// reader does not understand is skipped without derailing the others.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include <zlib.h>

#include "codecs/jpeg/jpeg.h"
#include "codecs/psd/psd.h"
#include "codecs/psd/psd_private.h"
#include "codecs/tiff/tiff_packbits.h"
#include "image/bitmap.h"
#include "image/colour.h"
#include "imageio/base/kit.h"
#include "imageio/base/limits.h"
#include "imageio/base/metadata.h"
#include "imageio/base/params.h"
#include "imageio/base/progress.h"
#include "imageio/base/reader.h"
#include "imageio/base/rows.h"
#include "imageio/base/stream.h"

namespace pravik {

namespace {

struct TPSDHeader {
  int Channels = 0, Height = 0, Width = 0, Depth = 0, Mode = 0;
};

// The header fields; false when the signature or a field fails the content
// test's rules.
bool ReadHeader(TIEReader& r, TPSDHeader& h) {
  std::uint8_t b[kPSDHeaderSize];
  if (!r.Read(b, kPSDHeaderSize) || std::memcmp(b, "8BPS", 4) != 0 || PSDBE16(b + 4) != 1) return false;
  h.Channels = PSDBE16(b + 12);
  const std::uint32_t height = PSDBE32(b + 14), width = PSDBE32(b + 18);
  h.Height = height > 0x7FFFFFFF ? -1 : static_cast<int>(height);
  h.Width = width > 0x7FFFFFFF ? -1 : static_cast<int>(width);
  h.Depth = PSDBE16(b + 22);
  h.Mode = PSDBE16(b + 24);
  return h.Channels >= 1 && h.Channels <= 24 && h.Depth >= 1 && h.Depth <= 32 && h.Mode < 10;
}

// ---- rows into pixels ------------------------------------------------------------------------
// One stored row of one channel (big-endian samples) into an image row.
using TPSDRowFunc = void (*)(const std::uint8_t* src, std::uint8_t* dst, int width);

void RowInverted(const std::uint8_t* s, std::uint8_t* d, int width) {
  // The file stores 1 for black, ie1g 1 for white.
  for (int i = 0, n = (width + 7) / 8; i < n; ++i) d[i] = static_cast<std::uint8_t>(~s[i]);
}
void RowCopy(const std::uint8_t* s, std::uint8_t* d, int width) { std::memcpy(d, s, std::size_t(width)); }
void RowHigh(const std::uint8_t* s, std::uint8_t* d, int width) {
  for (int x = 0; x < width; ++x) d[x] = s[2 * x];
}
void RowWords(const std::uint8_t* s, std::uint8_t* d, int width) {
  for (int x = 0; x < width; ++x) {
    const std::uint16_t v = PSDBE16(s + 2 * x);
    std::memcpy(d + 2 * x, &v, 2);
  }
}
// A float sample as a word: 0 to 1 spans the range, beyond it (infinities
// too) is clamped, NaN is 0; rounded to nearest.
std::uint16_t FloatWord(const std::uint8_t* p) {
  const std::uint32_t bits = PSDBE32(p);
  float f;
  std::memcpy(&f, &bits, 4);
  const double v = double(f) * 65535.0;
  if (!(v > 0)) return 0;
  return v >= 65535.0 ? std::uint16_t(65535) : static_cast<std::uint16_t>(v + 0.5);
}
void RowFloatWords(const std::uint8_t* s, std::uint8_t* d, int width) {
  for (int x = 0; x < width; ++x) {
    const std::uint16_t v = FloatWord(s + 4 * x);
    std::memcpy(d + 2 * x, &v, 2);
  }
}
void RowFloatHigh(const std::uint8_t* s, std::uint8_t* d, int width) {
  for (int x = 0; x < width; ++x) d[x] = static_cast<std::uint8_t>(FloatWord(s + 4 * x) >> 8);
}
template <int Channel>
void RowFloatRGB48(const std::uint8_t* s, std::uint8_t* d, int width) {
  for (int x = 0; x < width; ++x) {
    const std::uint16_t v = FloatWord(s + 4 * x);
    std::memcpy(d + (x * 3 + Channel) * 2, &v, 2);
  }
}
template <int Stride, int Offset>
void RowInto8(const std::uint8_t* s, std::uint8_t* d, int width) {
  for (int x = 0; x < width; ++x) d[x * Stride + Offset] = s[x];
}
template <int Stride, int Offset>
void RowInto16High(const std::uint8_t* s, std::uint8_t* d, int width) {
  for (int x = 0; x < width; ++x) d[x * Stride + Offset] = s[2 * x];
}
// Lab a and b are stored offset by 128.
template <int Offset>
void RowLab8(const std::uint8_t* s, std::uint8_t* d, int width) {
  for (int x = 0; x < width; ++x) d[x * 3 + Offset] = static_cast<std::uint8_t>(s[x] - 128);
}
template <int Offset>
void RowLab16(const std::uint8_t* s, std::uint8_t* d, int width) {
  for (int x = 0; x < width; ++x) d[x * 3 + Offset] = static_cast<std::uint8_t>(s[2 * x] - 128);
}
template <int Channel>
void RowRGB48(const std::uint8_t* s, std::uint8_t* d, int width) {
  for (int x = 0; x < width; ++x) {
    const std::uint16_t v = PSDBE16(s + 2 * x);
    std::memcpy(d + (x * 3 + Channel) * 2, &v, 2);
  }
}

// The row function of colour channel c of a format (null: not stored).
TPSDRowFunc ColourRow(const TPSDFormat& f, int c) {
  const bool words = f.Depth == 16, floats = f.Depth == 32;
  switch (f.Format) {
    case ie1g: return c == 0 ? RowInverted : nullptr;
    case ie8g: case ie8p: return c == 0 ? RowCopy : nullptr;
    case ie16g: return c != 0 ? nullptr : floats ? RowFloatWords : RowWords;
    case ie24RGB: {
      constexpr TPSDRowFunc rows[] = {RowInto8<3, 2>, RowInto8<3, 1>, RowInto8<3, 0>};
      return rows[c];
    }
    case ie48RGB: {
      constexpr TPSDRowFunc rows[] = {RowRGB48<0>, RowRGB48<1>, RowRGB48<2>};
      constexpr TPSDRowFunc fromFloats[] = {RowFloatRGB48<0>, RowFloatRGB48<1>, RowFloatRGB48<2>};
      return floats ? fromFloats[c] : rows[c];
    }
    case ieCMYK: {
      constexpr TPSDRowFunc bytes[] = {RowInto8<4, 0>, RowInto8<4, 1>, RowInto8<4, 2>, RowInto8<4, 3>};
      constexpr TPSDRowFunc high[] = {RowInto16High<4, 0>, RowInto16High<4, 1>, RowInto16High<4, 2>,
                                      RowInto16High<4, 3>};
      return words ? high[c] : bytes[c];
    }
    case ieCIELab: {
      constexpr TPSDRowFunc bytes[] = {RowInto8<3, 0>, RowLab8<1>, RowLab8<2>};
      constexpr TPSDRowFunc high[] = {RowInto16High<3, 0>, RowLab16<1>, RowLab16<2>};
      return words ? high[c] : bytes[c];
    }
    default: return nullptr;
  }
}

// A one-bit transparency channel (only a made-up file has one: bitmap mode
// has no layers) is read as that mode reads its pixels, 1 for black: clear.
void RowBitsClear(const std::uint8_t* s, std::uint8_t* d, int width) {
  for (int x = 0; x < width; ++x) d[x] = (s[x >> 3] & (0x80 >> (x & 7))) != 0 ? 0 : 255;
}

// Transparency into the 8-bit alpha channel, or whole into ie16g words.
TPSDRowFunc AlphaRow(int depth) {
  return depth == 32 ? RowFloatHigh : depth == 16 ? RowHigh : depth == 1 ? RowBitsClear : RowCopy;
}
TPSDRowFunc AlphaWordsRow(int depth) { return depth == 32 ? RowFloatWords : RowWords; }

// Where a channel's rows go: target null skips them.
struct TPSDSink {
  TIEBitmap* Target = nullptr;
  TPSDRowFunc Row = nullptr;
};

struct TPSDDecode {
  int Width = 0, Height = 0, Depth = 0;
  std::int64_t RowLen = 0;  // stored bytes per row
  bool Damaged = false;     // a PackBits row held fewer bytes than its row
  std::vector<std::uint8_t> Row, Packed;
  TIERowProgress* Rows = nullptr;
  std::int64_t RowsDone = 0;
  bool Stopped = false;
};

// Stored row y of a channel from r into d.Row: raw, or PackBits of counts[y]
// bytes (a row they do not fill is padded with 0: d.Damaged). False when the
// data ended first. d.Row and d.Packed are sized.
bool DecodeRow(TIEReader& r, const std::uint16_t* counts, int y, TPSDDecode& d) {
  if (counts == nullptr) return r.Read(d.Row.data(), d.RowLen);
  const std::int64_t n = counts[y];
  if (!r.Read(d.Packed.data(), n)) return false;
  std::int64_t pos = 0;
  const std::int64_t got = PackBitsDecodeRow(d.Packed.data(), n, pos, d.Row.data(), d.RowLen);
  if (got < d.RowLen) {
    std::memset(d.Row.data() + got, 0, std::size_t(d.RowLen - got));
    d.Damaged = true;
  }
  return true;
}

void SizeDecode(TPSDDecode& d) {
  d.Row.resize(std::size_t(d.RowLen));
  d.Packed.resize(65536);
}

// Decodes height rows of one channel from r: raw, or PackBits with counts
// (one per row). Returns the rows decoded; fewer when the data ended or the
// user stopped.
int DecodeChannel(TIEReader& r, const std::uint16_t* counts, TPSDDecode& d, const TPSDSink& sink) {
  SizeDecode(d);
  for (int y = 0; y < d.Height; ++y) {
    if (!DecodeRow(r, counts, y, d)) return y;
    if (sink.Target != nullptr) sink.Row(d.Row.data(), sink.Target->GetScanLine(y), d.Width);
    if (d.Rows != nullptr && !d.Rows->Done(++d.RowsDone)) {
      d.Stopped = true;
      return y + 1;
    }
  }
  return d.Height;
}

// The fewest bytes PackBits codes `rows` rows of rowLen bytes in (with the
// count table): full 128-byte runs of two bytes each.
std::int64_t ShortestPackBits(std::int64_t rowLen, std::int64_t rows) { return rows * (2 + (rowLen + 127) / 128 * 2); }

// ---- resources -------------------------------------------------------------------------------

struct TPSDRead {
  TPSDHeader Header;
  const TPSDFormat* Format = nullptr;
  std::uint8_t Palette[768] = {};
  bool HasPalette = false;
  int TransparentIndex = -1;
  bool ThumbnailLoaded = false;
  bool MergedAlpha = false;  // negative layer count: the first extra channel is the merged transparency
};

void HandleResource(int id, const std::uint8_t* p, std::int64_t n, TIOParamsVals& params, TPSDRead& t) {
  switch (id) {
    case prResolution:
      if (n >= 16) {
        // 16.16 fixed pixels per inch; the unit fields are display choices only.
        params.SetDpiX(static_cast<int>(PSDBE32(p) >> 16));
        params.SetDpiY(static_cast<int>(PSDBE32(p + 8) >> 16));
      }
      break;
    case prIPTC: params.IPTC_INFO.LoadFromStandardBuffer(p, n); break;
    case prICC: params.GetInputICC().LoadFromBuffer(p, n); break;
    case prTransparentIndex:
      if (n >= 2) t.TransparentIndex = PSDBE16(p);
      break;
    case prXMP: params.XMP_INFO.assign(reinterpret_cast<const char*>(p), std::size_t(n)); break;
    case prThumbnail: {
      if (n <= 28 || PSDBE32(p) != 1) break;  // format 1: JPEG
      auto thumb = std::make_unique<TIEBitmap>();
      TReadOnlyMemoryStream jpeg(p + 28, n - 28);
      TIOParamsVals scratch;
      TProgressRec quiet;
      bool aborted = false;
      quiet.AbortFlag = &aborted;
      ReadJPegStream(jpeg, nullptr, *thumb, scratch, quiet, false, false, false, false, true, false, -1, false);
      if (aborted || thumb->IsEmpty()) break;
      params.EXIF_THUMBNAIL = std::move(thumb);
      t.ThumbnailLoaded = true;
      break;
    }
    default: break;
  }
}

// The resource section at r's position; r ends after it. False when the
// section does not fit in the file.
bool ReadResources(TIEReader& r, TIOParamsVals& params, TProgressRec& progress, TPSDRead& t) {
  const std::uint32_t length = r.U32BE();
  if (r.Failed() || !r.Fits(length)) return false;
  const std::int64_t end = r.Offset() + length;
  std::vector<std::uint8_t> data;
  while (end - r.Offset() >= 12) {
    char sig[4];
    r.Read(sig, 4);
    if (std::memcmp(sig, "8BIM", 4) != 0) {
      progress.Warn("damaged PSD resource section");
      break;
    }
    const int id = r.U16BE();
    const int nameLen = r.U8();
    // The name with its length byte takes an even number of bytes.
    r.Skip(nameLen + ((nameLen + 1) & 1));
    const std::uint32_t size = r.U32BE();
    if (r.Failed() || r.Offset() > end || size > std::uint64_t(end - r.Offset())) {
      progress.Warn("damaged PSD resource section");
      break;
    }
    data.resize(size);
    r.Read(data.data(), size);
    if (size > 0) HandleResource(id, data.data(), size, params, t);
    if ((size & 1) != 0 && r.Offset() < end) r.Skip(1);
  }
  return r.SeekOffset(end);
}

// ---- layers ----------------------------------------------------------------------------------

struct TPSDChannel {
  int Id = 0;
  std::uint32_t Length = 0;
};

struct TPSDRecord {
  std::int64_t Top = 0, Left = 0, Bottom = 0, Right = 0;
  std::vector<TPSDChannel> Channels;
  std::uint8_t Opacity = 255, Clipping = 0, Flags = 0;
  bool HasMask = false;
  std::int64_t MaskTop = 0, MaskLeft = 0, MaskBottom = 0, MaskRight = 0;
  std::string Name;
};

bool SaneRect(std::int64_t top, std::int64_t left, std::int64_t bottom, std::int64_t right) {
  return bottom - top >= 0 && bottom - top <= kPSDMaxSide && right - left >= 0 && right - left <= kPSDMaxSide;
}

// One layer record; false when it does not fit in [.., end) or its
// rectangles are impossible.
bool ReadRecord(TIEReader& r, std::int64_t end, TPSDRecord& rec) {
  if (end - r.Offset() < 18) return false;
  rec.Top = r.I32BE();
  rec.Left = r.I32BE();
  rec.Bottom = r.I32BE();
  rec.Right = r.I32BE();
  const int channels = r.U16BE();
  if (!SaneRect(rec.Top, rec.Left, rec.Bottom, rec.Right)) return false;
  if (end - r.Offset() < std::int64_t(channels) * 6 + 16) return false;
  rec.Channels.resize(std::size_t(channels));
  for (TPSDChannel& c : rec.Channels) {
    c.Id = r.I16BE();
    c.Length = r.U32BE();
  }
  r.Skip(8);  // "8BIM" and the blend key
  rec.Opacity = r.U8();
  rec.Clipping = r.U8();
  rec.Flags = r.U8();
  r.U8();
  const std::uint32_t extra = r.U32BE();
  if (r.Failed() || extra > std::uint64_t(end - r.Offset())) return false;
  const std::int64_t extraEnd = r.Offset() + extra;
  auto left = [&] { return extraEnd - r.Offset(); };
  if (left() < 4) return r.SeekOffset(extraEnd);
  const std::uint32_t mask = r.U32BE();
  if (mask > std::uint64_t(left())) return false;
  const std::int64_t maskEnd = r.Offset() + mask;
  if (mask >= 16) {
    rec.MaskTop = r.I32BE();
    rec.MaskLeft = r.I32BE();
    rec.MaskBottom = r.I32BE();
    rec.MaskRight = r.I32BE();
    rec.HasMask = SaneRect(rec.MaskTop, rec.MaskLeft, rec.MaskBottom, rec.MaskRight);
  }
  r.SeekOffset(maskEnd);
  if (left() >= 4) {
    const std::uint32_t blend = r.U32BE();
    if (blend > std::uint64_t(left())) return false;
    r.Skip(blend);
  }
  if (left() >= 1) {
    const int n = r.U8();
    if (n > left()) return false;
    rec.Name.resize(std::size_t(n));
    r.Read(rec.Name.data(), n);
  }
  // Tagged blocks after the padded name are not read.
  return r.SeekOffset(extraEnd) && r.Ok();
}

std::unique_ptr<TIEBitmap> NewBitmap(int width, int height, TIEPixelFormat format) {
  auto b = std::make_unique<TIEBitmap>();
  if (!IEImageSizeAllowed(width, height, IEPixelFormatBits[format]) || !b->Allocate(width, height, format)) return nullptr;
  return b;
}

// The fewest bytes deflate codes n bytes in: 258-byte matches of one-bit
// codes, about 1 to 1032, and the stream's header and check.
std::int64_t ShortestDeflate(std::int64_t n) { return n / 1032 + 6; }

// Undoes ZIP prediction in one row: each sample was stored as its difference
// from the one before it (words big-endian); a 32-bit row is four planes of
// bytes (all first bytes, then all second ...) differenced as one run.
void Unpredict(std::uint8_t* row, int width, int depth, std::vector<std::uint8_t>& scratch) {
  if (depth == 16) {
    for (int x = 1; x < width; ++x) {
      const auto v = static_cast<std::uint16_t>(PSDBE16(row + 2 * x) + PSDBE16(row + 2 * x - 2));
      row[2 * x] = std::uint8_t(v >> 8);
      row[2 * x + 1] = std::uint8_t(v);
    }
    return;
  }
  const int n = depth == 32 ? 4 * width : width;
  for (int i = 1; i < n; ++i) row[i] = static_cast<std::uint8_t>(row[i] + row[i - 1]);
  if (depth != 32) return;
  scratch.assign(row, row + n);
  for (int x = 0; x < width; ++x)
    for (int k = 0; k < 4; ++k) row[4 * x + k] = scratch[std::size_t(k) * width + x];
}

// ZIP channel data (after its compression word) inflated into out, rows of
// rowLen bytes at most; returns the whole rows there, prediction undone.
int InflateRows(const std::uint8_t* in, std::size_t n, std::int64_t rowLen, int rows, int width, int depth,
                bool predicted, std::vector<std::uint8_t>& out) {
  out.assign(std::size_t(rowLen) * std::size_t(rows), 0);
  z_stream z{};
  if (rowLen <= 0 || inflateInit(&z) != Z_OK) return 0;
  z.next_in = const_cast<Bytef*>(in);
  z.avail_in = static_cast<uInt>(n);
  std::size_t done = 0;
  while (done < out.size()) {
    const std::size_t chunk = std::min<std::size_t>(out.size() - done, std::size_t(1) << 30);
    z.next_out = out.data() + done;
    z.avail_out = static_cast<uInt>(chunk);
    const int rc = inflate(&z, Z_SYNC_FLUSH);
    done += chunk - z.avail_out;
    if (rc != Z_OK) break;  // the stream's end, damage, or no more input
  }
  inflateEnd(&z);
  const int whole = int(done / std::size_t(rowLen));
  std::vector<std::uint8_t> scratch;
  if (predicted)
    for (int y = 0; y < whole; ++y) Unpredict(out.data() + std::size_t(y) * std::size_t(rowLen), width, depth, scratch);
  return whole;
}

// Decodes one channel of a layer from its recorded bytes: raw, PackBits or
// ZIP (3: with prediction).
void DecodeLayerChannel(const std::vector<std::uint8_t>& bytes, int width, int height, int depth, const TPSDSink& sink,
                        bool& damaged) {
  TReadOnlyMemoryStream s(bytes.data(), std::int64_t(bytes.size()));
  TIEReader r(s);
  const int compression = r.U16BE();
  if (compression == 2 || compression == 3) {
    std::int64_t rowLen = 0;
    IECheckedRowLen(width, depth, 8, rowLen);
    std::vector<std::uint8_t> rows;
    const int whole = InflateRows(bytes.data() + 2, bytes.size() - 2, rowLen, height, width, depth, compression == 3, rows);
    for (int y = 0; y < whole; ++y)
      sink.Row(rows.data() + std::size_t(y) * std::size_t(rowLen), sink.Target->GetScanLine(y), width);
    if (whole < height) damaged = true;
    return;
  }
  TPSDDecode d;
  d.Width = width;
  d.Height = height;
  d.Depth = depth;
  IECheckedRowLen(width, depth, 8, d.RowLen);
  std::vector<std::uint16_t> counts;
  if (compression == 1) {
    if (!r.Fits(height, 2)) {
      damaged = true;
      return;
    }
    counts.resize(std::size_t(height));
    for (auto& c : counts) c = r.U16BE();
  }
  const int rows = DecodeChannel(r, compression == 1 ? counts.data() : nullptr, d, sink);
  if (rows < height || d.Damaged) damaged = true;
}

// The layer section's head: where it and its layer information end, and
// the records of the layers to be read.
struct TPSDLayerHead {
  std::int64_t SectionEnd = 0, InfoEnd = 0;
  std::vector<TPSDRecord> Records;
};

// The layer section at r's position (its length word first) up to its
// channel data: the layer count (t.MergedAlpha) and, when the layers are read
// (a list to take them, and one layer or loadLayers), their records; r then
// stands at the first channel's data, otherwise after the section. False
// when the section does not fit in the file (failed).
bool ReadLayerHead(TIEReader& r, TProgressRec& progress, TPSDRead& t, bool loadLayers, bool listed,
                   TPSDLayerHead& head) {
  const std::uint32_t sectionLength = r.U32BE();
  if (r.Failed() || !r.Fits(sectionLength)) {
    // The merged image follows the layer section: it cannot be in the file.
    progress.Fail("truncated PSD layer section");
    return false;
  }
  const std::int64_t sectionEnd = head.SectionEnd = r.Offset() + sectionLength;
  auto passOver = [&] {
    r.SeekOffset(sectionEnd);
    return true;
  };
  if (sectionLength < 6) return passOver();
  const std::uint32_t infoLength = r.U32BE();
  head.InfoEnd = r.Offset() + std::min<std::int64_t>(infoLength, sectionEnd - r.Offset());
  if (infoLength < 2) return passOver();
  const int signedCount = r.I16BE();
  t.MergedAlpha = signedCount < 0;
  const int count = std::abs(signedCount);
  if (!listed || count == 0 || (count > 1 && !loadLayers)) return passOver();
  for (int i = 0; i < count; ++i) {
    TPSDRecord rec;
    if (!ReadRecord(r, head.InfoEnd, rec)) {
      progress.Warn("damaged PSD layer records");
      head.Records.clear();
      return passOver();
    }
    head.Records.push_back(std::move(rec));
  }
  return true;
}

// A lone layer over the whole canvas may be the picture, with its true
// colours where the merged image has them over white: it is read whole
// (PSDLayerIsThePicture tells).
bool LayerReadWhole(const TPSDRecord& rec, const TPSDRead& t, bool loadLayers) {
  const TIEPixelFormat format = t.Format->Format;
  return loadLayers || (rec.Top == 0 && rec.Left == 0 && rec.Bottom == t.Header.Height &&
                        rec.Right == t.Header.Width && format != ie1g && format != ie8p);
}

// Read for the image only: the mask channel (and the colour channels of a
// layer smaller than the canvas) are passed over.
bool LayerChannelRead(int id, bool whole, bool loadLayers) { return loadLayers || id == -1 || (whole && id >= 0); }

// A layer gets a bitmap only when its channels could hold one.
bool LayerChannelsCanHold(int width, int height, std::int64_t rowLen, std::int64_t recorded) {
  return width > 0 && height > 0 &&
         IEDataCanHold(recorded, std::min(ShortestPackBits(rowLen, height), ShortestDeflate(rowLen * height)));
}

// The layer section at r's position (its length word first); r ends after
// it. Layers go into list when there is one and they are wanted.
void ReadLayers(TIEReader& r, TProgressRec& progress, TPSDRead& t, bool loadLayers, std::vector<TPSDLayer>* list) {
  TPSDLayerHead head;
  if (!ReadLayerHead(r, progress, t, loadLayers, list != nullptr, head) || head.Records.empty()) return;
  const TPSDFormat& f = *t.Format;
  const std::int64_t infoEnd = head.InfoEnd, sectionEnd = head.SectionEnd;
  const std::vector<TPSDRecord>& records = head.Records;

  std::vector<TPSDLayer> layers;
  std::vector<std::uint8_t> bytes;
  bool cut = false, badChannel = false, unknown = false;
  for (std::size_t li = 0; li < records.size(); ++li) {
    const TPSDRecord& rec = records[li];
    const int width = int(rec.Right - rec.Left), height = int(rec.Bottom - rec.Top);
    TPSDLayer layer;
    layer.Left = int(rec.Left);
    layer.Top = int(rec.Top);
    layer.Opacity = rec.Opacity;
    layer.Visible = (rec.Flags & 2) == 0;
    layer.BaseClip = rec.Clipping == 0;
    layer.Name = rec.Name;
    TPSDLayer mask;
    mask.IsMask = true;
    mask.Left = int(rec.MaskLeft);
    mask.Top = int(rec.MaskTop);
    const int maskWidth = int(rec.MaskRight - rec.MaskLeft), maskHeight = int(rec.MaskBottom - rec.MaskTop);
    std::int64_t recorded = 0;
    for (const TPSDChannel& c : rec.Channels) recorded += c.Length;
    // Lengths are believed only as far as the bytes are there.
    recorded = std::min<std::int64_t>(recorded, infoEnd - r.Offset());
    std::int64_t rowLen = 0;
    IECheckedRowLen(width, f.Depth, 8, rowLen);
    const bool whole = LayerReadWhole(rec, t, loadLayers);
    int colours = 0;  // colour channels decoded in full
    if (LayerChannelsCanHold(width, height, rowLen, recorded))
      layer.Bitmap = NewBitmap(width, height, whole ? f.Format : ie1g);
    for (const TPSDChannel& c : rec.Channels) {
      if (cut) break;
      if (c.Length > std::uint64_t(std::max<std::int64_t>(0, infoEnd - r.Offset()))) {
        cut = true;
        break;
      }
      if (!LayerChannelRead(c.Id, whole, loadLayers)) {
        r.Skip(c.Length);
        continue;
      }
      bytes.resize(c.Length);
      r.Read(bytes.data(), c.Length);
      if (c.Length < 2) continue;
      const int compression = PSDBE16(bytes.data());
      if (compression > 3) {
        // Without the channel the layer's transparency is unknown.
        unknown = true;
        if (c.Id == -1) layer.AlphaDropped = true;
        layer.Damaged = true;
        continue;
      }
      TPSDSink sink;
      int w = width, h = height;
      if (c.Id == -2) {
        if (!rec.HasMask || maskWidth == 0 || maskHeight == 0) continue;
        if (!mask.Bitmap) mask.Bitmap = NewBitmap(maskWidth, maskHeight, ie8g);
        sink = {mask.Bitmap.get(), AlphaRow(f.Depth)};
        w = maskWidth;
        h = maskHeight;
      } else if (!layer.Bitmap) {
        continue;
      } else if (c.Id == -1) {
        sink = {layer.Bitmap->GetAlphaChannel(), AlphaRow(f.Depth)};
        layer.Bitmap->GetAlphaChannel()->AllSet = false;
      } else if (c.Id >= 0 && c.Id < f.ColourChannels) {
        sink = {layer.Bitmap.get(), ColourRow(f, c.Id)};
      } else {
        continue;
      }
      if (sink.Target == nullptr) continue;
      bool bad = false;
      DecodeLayerChannel(bytes, w, h, f.Depth, sink, bad);
      if (bad) badChannel = layer.Damaged = true;
      else if (c.Id >= 0) ++colours;
      // A ZIP stream that fails fails whole: its transparency says nothing.
      if (bad && c.Id == -1 && compression > 1) layer.AlphaDropped = true;
    }
    if (cut || colours < f.ColourChannels) layer.Damaged = true;
    if (layer.AlphaDropped && layer.Bitmap) layer.Bitmap->RemoveAlphaChannel();
    // Layers without pixels (and their masks) are dropped.
    if (layer.Bitmap) {
      if (layer.Bitmap->GetPixelFormat() == ie8p) {
        for (int i = 0; i < 256; ++i)
          layer.Bitmap->SetPalette(i, CreateRGB(t.Palette[i], t.Palette[256 + i], t.Palette[512 + i]));
      }
      layers.push_back(std::move(layer));
      if (mask.Bitmap) layers.push_back(std::move(mask));
    }
    progress.Report(int((li + 1) * 100 / records.size()));
  }
  if (cut) progress.Warn("truncated PSD layer data");
  // Only a caller who asked for the layers loses something: for a one-layer
  // file the merged image is complete and just keeps no layer transparency.
  else if (unknown && loadLayers) progress.Warn("PSD layer channels of an unknown compression skipped");
  else if (badChannel) progress.Warn("damaged PSD layer channel");
  for (TPSDLayer& l : layers) list->push_back(std::move(l));
  r.SeekOffset(sectionEnd);
}

// ---- merged image ----------------------------------------------------------------------------

// The 8-bit alpha channel from transparency words: their high bytes.
void AlphaFromWords(TIEBitmap& alpha, TIEBitmap& words) {
  for (int y = 0; y < alpha.GetHeight(); ++y) RowHigh(words.GetScanLine(y) + 1, alpha.GetScanLine(y), alpha.GetWidth());
}

// The merged image's layout, up to its rows.
struct TPSDMerged {
  std::int64_t RowLen = 0;             // stored bytes per row
  bool Alpha = false;                  // its first extra channel is the transparency
  int Channels = 0;                    // decoded: the colour channels and the transparency
  std::vector<std::uint16_t> Counts;   // PackBits: bytes per row of every stored channel; raw: empty
  std::int64_t DataStart = 0;          // where the first row lies
};

// The merged transparency is there only when the layer count says so.
bool MergedHasAlpha(const TPSDRead& t) {
  const TIEPixelFormat format = t.Format->Format;
  return t.MergedAlpha && format != ie1g && format != ie8p && t.Header.Channels > t.Format->ColourChannels;
}

// The merged image's compression word and PackBits counts at r's position;
// r then stands at its first row. False when the file cannot give it (failed).
bool OpenMerged(TIEReader& r, TProgressRec& progress, const TPSDRead& t, TPSDMerged& m) {
  const TPSDHeader& h = t.Header;
  const TPSDFormat& f = *t.Format;
  const int compression = r.U16BE();
  if (r.Failed()) return progress.Fail("PSD file has no image data"), false;
  if (compression == 2 || compression == 3)
    return progress.Fail("ZIP-compressed PSD image data is not supported"), false;
  if (compression > 1) return progress.Fail("unknown PSD compression"), false;
  IECheckedRowLen(h.Width, h.Depth, 8, m.RowLen);
  m.Alpha = MergedHasAlpha(t);
  m.Channels = f.ColourChannels + (m.Alpha ? 1 : 0);
  if (compression == 1) {
    if (!r.Require(std::int64_t(h.Channels) * h.Height, 2)) return progress.Fail("truncated PSD image data"), false;
    m.Counts.resize(std::size_t(h.Channels) * std::size_t(h.Height));
    for (auto& c : m.Counts) c = r.U16BE();
  }
  const std::int64_t rows = std::int64_t(m.Channels) * h.Height;
  const std::int64_t shortest =
      compression == 1 ? ShortestPackBits(m.RowLen, rows) - 2 * rows : m.RowLen * rows;
  if (!IEDataCanHold(r.Remaining(), shortest))
    return progress.Fail("PSD data far too short for the image size"), false;
  m.DataStart = r.Position();
  return true;
}

void ReadMerged(TIEReader& r, TIEBitmap& bitmap, TProgressRec& progress, TPSDRead& t) {
  const TPSDHeader& h = t.Header;
  const TPSDFormat& f = *t.Format;
  TPSDMerged m;
  if (!OpenMerged(r, progress, t, m)) return;
  TPSDDecode d;
  d.Width = h.Width;
  d.Height = h.Height;
  d.Depth = h.Depth;
  d.RowLen = m.RowLen;
  const bool alpha = m.Alpha;
  const int channels = m.Channels;
  // Photoshop composites RGB and grey documents with transparency over white
  // (so that readers without it show them flat). Past 8 bits the
  // transparency is kept in words for taking the white back out.
  const bool matted = alpha && PSDMattedMode(h.Mode);
  std::unique_ptr<TIEBitmap> alphaWords;
  const std::vector<std::uint16_t>& counts = m.Counts;
  bitmap.ForceReallocate = true;
  if (!bitmap.Allocate(h.Width, h.Height, f.Format)) return progress.Fail("not enough memory for the PSD image");
  if (matted && h.Depth > 8 && !(alphaWords = NewBitmap(h.Width, h.Height, ie16g)))
    return progress.Fail("not enough memory for the PSD image");
  // Called once the channels are in, whole or cut: the alpha channel and the
  // colours without the white.
  auto finishAlpha = [&] {
    if (!alpha) return;
    TIEBitmap& a = *bitmap.GetAlphaChannel();
    a.AllSet = false;
    if (alphaWords) AlphaFromWords(a, *alphaWords);
    if (!matted) return;
    const int samples = f.ColourChannels;
    if (alphaWords) PSDMatte<std::uint16_t, std::uint16_t>(bitmap, *alphaWords, samples, samples, false);
    else PSDMatte<std::uint8_t, std::uint8_t>(bitmap, a, samples, samples, false);
  };
  if (f.Format == ie8p)
    for (int i = 0; i < 256; ++i) bitmap.SetPalette(i, CreateRGB(t.Palette[i], t.Palette[256 + i], t.Palette[512 + i]));

  TIERowProgress rows(progress, std::int64_t(channels) * h.Height);
  d.Rows = &rows;
  for (int c = 0; c < channels; ++c) {
    const TPSDSink sink = c < f.ColourChannels ? TPSDSink{&bitmap, ColourRow(f, c)}
                          : alphaWords         ? TPSDSink{alphaWords.get(), AlphaWordsRow(h.Depth)}
                                               : TPSDSink{bitmap.GetAlphaChannel(), AlphaRow(h.Depth)};
    const int done = DecodeChannel(r, counts.empty() ? nullptr : counts.data() + std::size_t(c) * h.Height, d, sink);
    if (d.Stopped) return;
    if (done < h.Height) {
      // Rows the transparency did not reach are clear, and keep their colours.
      if (c == f.ColourChannels) finishAlpha();
      return progress.RowsMissing("truncated PSD image data", c == 0 ? done : h.Height, h.Height);
    }
  }
  finishAlpha();
  if (d.Damaged) progress.Warn("damaged PSD image data");
  if (f.Format == ie8p && t.TransparentIndex >= 0 && t.TransparentIndex < 256) {
    TIEBitmap* a = bitmap.GetAlphaChannel();
    a->AllSet = false;
    const auto index = static_cast<std::uint8_t>(t.TransparentIndex);
    for (int y = 0; y < h.Height; ++y) {
      const std::uint8_t* s = bitmap.GetScanLine(y);
      std::uint8_t* o = a->GetScanLine(y);
      for (int x = 0; x < h.Width; ++x) o[x] = s[x] == index ? 0 : 255;
    }
  }
}

// CMYK into ie24RGB through a file's own profile; the alpha channel stays.
void ThroughProfile(TIEBitmap& bitmap, const TIECMYKProfileTransform& transform) {
  TIEBitmap rgb;
  if (!rgb.Allocate(bitmap.GetWidth(), bitmap.GetHeight(), ie24RGB)) return bitmap.ConvertToPixelFormat(ie24RGB);
  for (int y = 0; y < bitmap.GetHeight(); ++y)
    transform.ToRGB(reinterpret_cast<const TCMYK*>(bitmap.GetScanLine(y)), reinterpret_cast<TRGB*>(rgb.GetScanLine(y)),
                    bitmap.GetWidth());
  if (bitmap.GetHasAlphaChannel()) rgb.GetAlphaChannel()->Assign(*bitmap.GetAlphaChannel());
  bitmap.Assign(rgb);
}

}  // namespace

bool IETryPSD(TStream& stream) {
  const std::int64_t pos = stream.GetPosition();
  bool ok = false;
  {
    TIEReader r(stream, kPSDHeaderSize, kPSDHeaderSize);
    TPSDHeader h;
    ok = ReadHeader(r, h);
  }
  stream.Seek(pos, soBeginning);
  return ok;
}

namespace {

// Header, colour data and resources into t and the record; r then stands at
// the layer section. False when the file cannot go on (failed).
bool ReadFront(TIEReader& r, TIOParamsVals& params, TProgressRec& progress, TPSDRead& t) {
  TPSDHeader& h = t.Header;
  if (!ReadHeader(r, h))
    return progress.Fail(r.Failed() ? "truncated PSD header" : "not a PSD version 1 file"), false;
  params.WIDTH = h.Width;
  params.HEIGHT = h.Height;
  params.ORIGINALWIDTH = h.Width;
  params.ORIGINALHEIGHT = h.Height;
  params.BITSPERSAMPLE = h.Depth;
  params.SAMPLESPERPIXEL = h.Channels;
  params.SetDpiX(96);
  params.SetDpiY(96);
  if (h.Width < 1 || h.Height < 1 || h.Width > kPSDMaxSide || h.Height > kPSDMaxSide)
    return progress.Fail("bad PSD image size"), false;
  t.Format = PSDFindFormat(h.Mode, h.Depth);
  if (t.Format == nullptr) return progress.Fail("unsupported PSD colour mode or depth"), false;
  if (h.Channels < t.Format->ColourChannels) return progress.Fail("PSD image lacks colour channels"), false;

  const std::uint32_t colourData = r.U32BE();
  if (r.Failed() || !r.Fits(colourData)) return progress.Fail("truncated PSD colour data"), false;
  if (t.Format->Format == ie8p) {
    if (colourData < 768) return progress.Fail("PSD indexed image without a palette"), false;
    r.Read(t.Palette, 768);
    r.Skip(colourData - 768);
  } else {
    r.Skip(colourData);
  }
  if (!ReadResources(r, params, progress, t)) return progress.Fail("truncated PSD resources"), false;
  return true;
}

// ---- rows in order ---------------------------------------------------------------------------

// One channel's rows where they lie, read in order through a reader of its
// own: the channels of a planar image then come together a row at a time,
// each holding a buffer and a row, never a plane.
class TPSDPlane {
 public:
  // rows rows of rowLen bytes from stream position at, inside length bytes
  // (to the stream's end when length is negative); raw until SetCounts or
  // ReadCounts.
  TPSDPlane(TStream& stream, std::int64_t at, std::int64_t length, std::int64_t rowLen, int rows) {
    d_.RowLen = rowLen;
    d_.Height = rows;
    SizeDecode(d_);
    if (at < 0 || at > stream.GetSize() || stream.Seek(at, soBeginning) != at) {
      End();
      return;
    }
    r_ = std::make_unique<TIEReader>(stream, length, 32 * 1024);
  }
  // PackBits rows of counts[y] bytes.
  void SetCounts(std::vector<std::uint16_t> counts) {
    counts_ = std::move(counts);
    packed_ = true;
  }
  ~TPSDPlane() {
    if (zip_) inflateEnd(&z_);
  }
  TPSDPlane(const TPSDPlane&) = delete;
  TPSDPlane& operator=(const TPSDPlane&) = delete;

  // Deflate-coded rows of width samples of depth bits (prediction undone
  // when predicted), inflated a row at a time as InflateRows inflates them
  // whole. False when that cannot be promised: a stream that declares a
  // window below 32 KB (its distances are checked against what the window
  // holds, which a whole inflation never runs short of).
  bool Inflate(int width, int depth, bool predicted) {
    width_ = width;
    depth_ = depth;
    predicted_ = predicted;
    in_.resize(32 * 1024);
    std::uint8_t head = 0;
    if (!ended_ && r_->Peek(&head, 1) == 1 && (head & 0x0F) == 8 && (head >> 4) < 7) return false;
    if (ended_ || d_.RowLen <= 0 || inflateInit(&z_) != Z_OK) return End();
    zip_ = true;
    return true;
  }
  // PackBits rows whose counts come first; false (no rows then) when they
  // do not fit.
  bool ReadCounts() {
    packed_ = true;
    if (ended_ || !r_->Fits(d_.Height, 2)) return End();
    counts_.resize(std::size_t(d_.Height));
    for (auto& c : counts_) c = r_->U16BE();
    return true;
  }
  // The next stored row into Row(); false when the data ended first (or
  // the rows did): that row and the ones after it are not there.
  bool Next() {
    if (ended_ || y_ >= d_.Height) return false;
    if (zip_ ? !InflateRow() : !DecodeRow(*r_, packed_ ? counts_.data() : nullptr, y_, d_)) return End();
    ++y_;
    return true;
  }
  const std::uint8_t* Row() const { return d_.Row.data(); }
  int Rows() const { return y_; }
  // A PackBits row held fewer bytes than its row.
  bool Damaged() const { return d_.Damaged; }

 private:
  bool End() {
    ended_ = true;
    return false;
  }

  // The next row out of the stream, fed from the reader as it asks.
  bool InflateRow() {
    z_.next_out = d_.Row.data();
    z_.avail_out = static_cast<uInt>(d_.RowLen);
    while (z_.avail_out > 0) {
      if (z_.avail_in == 0) {
        z_.next_in = in_.data();
        z_.avail_in = static_cast<uInt>(r_->ReadSome(in_.data(), std::int64_t(in_.size())));
      }
      // The stream's end, damage, or no more input.
      if (inflate(&z_, Z_SYNC_FLUSH) != Z_OK) break;
    }
    if (z_.avail_out > 0) return false;
    if (predicted_) Unpredict(d_.Row.data(), width_, depth_, scratch_);
    return true;
  }

  TPSDDecode d_;
  std::unique_ptr<TIEReader> r_;
  std::vector<std::uint16_t> counts_;
  bool packed_ = false, ended_ = false;
  int y_ = 0;
  z_stream z_{};
  bool zip_ = false, predicted_ = false;
  int width_ = 0, depth_ = 0;
  std::vector<std::uint8_t> in_, scratch_;
};

// Colour channel rows into the rows the load gives: ie1g in bitmap mode,
// otherwise ie24RGB as IEReadPSD turns the document's pixels into it, by the
// same conversions a row at a time.
class TPSDRowMaker {
 public:
  TPSDRowMaker(const TPSDRead& t, int width, const TIECMYKProfileTransform* cmyk)
      : f_(*t.Format), width_(width), cmyk_(cmyk), direct_(f_.Format == ie1g || f_.Format == ie24RGB) {
    if (direct_) return;
    native_.Allocate(width, 1, f_.Format);
    if (f_.Format == ie8p)
      for (int i = 0; i < 256; ++i) native_.SetPalette(i, CreateRGB(t.Palette[i], t.Palette[256 + i], t.Palette[512 + i]));
    rgb_.Allocate(width, 1, ie24RGB);
  }
  TIEPixelFormat Format() const { return f_.Format == ie1g ? ie1g : ie24RGB; }
  bool Ok() const { return direct_ || (!native_.IsEmpty() && !rgb_.IsEmpty()); }

  // rows[c]: colour channel c's stored row, or null (its samples stay 0).
  void Make(const std::uint8_t* const* rows, std::uint8_t* out) {
    std::uint8_t* pixels = direct_ ? out : native_.GetScanLine(0);
    std::memset(pixels, 0, direct_ ? std::size_t(IEBitmapRowLen(width_, IEPixelFormatBits[f_.Format], 8))
                                   : std::size_t(native_.GetRowLen()));
    for (int c = 0; c < f_.ColourChannels; ++c)
      if (rows[c] != nullptr) ColourRow(f_, c)(rows[c], pixels, width_);
    if (direct_) return;
    if (cmyk_ != nullptr && f_.Format == ieCMYK) {
      cmyk_->ToRGB(reinterpret_cast<const TCMYK*>(pixels), reinterpret_cast<TRGB*>(out), width_);
      return;
    }
    rgb_.CopyAndConvertFormat(native_);
    std::memcpy(out, rgb_.GetScanLine(0), std::size_t(width_) * 3);
  }

 private:
  const TPSDFormat& f_;
  int width_;
  const TIECMYKProfileTransform* cmyk_;
  bool direct_;
  TIEBitmap native_, rgb_;
};

// The merged image as rows, for the documents whose load gives a picture
// without transparency: the merged image read channel by channel from where
// each row lies, or a lone layer's colours where the load takes them. What
// the load does with a lone layer is found first, a channel at a time.
class TPSDRowSource final : public TIERowSource {
 public:
  TPSDRowSource(std::unique_ptr<TStream> stream, const TProgressRec& progress)
      : stream_(std::move(stream)), progress_(progress), r_(*stream_) {}

  // False: failed (in the progress record), or rows cannot be given
  // (Rowable() false).
  bool Open(TIOParamsVals& params) {
    if (!ReadFront(r_, params, progress_, t_)) return false;
    const TPSDHeader& h = t_.Header;
    const TPSDFormat& f = *t_.Format;
    // A thumbnail asked for, pixels kept as stored, or a transparent
    // palette index: the whole load.
    if (params.GETTHUMBNAIL() || params.ISNATIVEPIXELFORMAT || (f.Format == ie8p && t_.TransparentIndex >= 0 &&
                                                                 t_.TransparentIndex < 256))
      return true;
    TPSDLayerHead head;
    if (!ReadLayerHead(r_, progress_, t_, false, true, head)) return false;
    if (MergedHasAlpha(t_)) return true;  // a transparent picture
    TUse use = TUse::Merged;
    if (!head.Records.empty()) use = ScanLayer(head, r_.Offset());
    if (use == TUse::Whole) return true;
    r_.SeekOffset(head.SectionEnd);
    if (!OpenMerged(r_, progress_, t_, merged_) || !FindCut()) return false;
    if (f.Format == ieCMYK) cmyk_ = IECMYKToSRGB(params);
    maker_ = std::make_unique<TPSDRowMaker>(t_, h.Width, cmyk_.get());
    if (!maker_->Ok()) return progress_.Fail("not enough memory for the PSD image"), false;
    if (use == TUse::Compare) use = LayerIsThePicture() ? TUse::Layer : TUse::Merged;
    if (use == TUse::Layer) {
      // The merged image was read through for the comparison: its damage is
      // known now.
      if (mergedDamaged_ && !cut_) progress_.Warn("damaged PSD image data");
      planes_ = LayerPlanes();
    } else {
      mergedRows_ = true;
      for (int c = 0; c < merged_.Channels; ++c) planes_.push_back(MergedPlane(c));
    }
    SetShape(h.Width, h.Height, maker_->Format());
    progressRows_.emplace(progress_, h.Height);
    rowable_ = true;
    return true;
  }
  bool Rowable() const { return rowable_; }

 private:
  // What the rows come from: the merged image, the lone layer's colours,
  // the lone layer's colours if they are the picture, or none (the load
  // gives a transparent picture).
  enum class TUse { Merged, Layer, Compare, Whole };
  struct TStored {
    std::int64_t At = -1, Length = 0;  // the channel's bytes after its compression word
    int Compression = 0;
  };

  bool DoRead(std::uint8_t* const* rows, int count) override {
    std::vector<const std::uint8_t*> in(planes_.size());
    for (int i = 0; i < count; ++i) {
      if (!progressRows_->Done(Position() + i)) return false;  // the user's stop
      for (std::size_t c = 0; c < planes_.size(); ++c) in[c] = planes_[c] && planes_[c]->Next() ? planes_[c]->Row() : nullptr;
      maker_->Make(in.data(), rows[i]);
    }
    // The load tells of damaged rows once it has them all (not in a cut file).
    if (mergedRows_ && !cut_ && Position() + count == Height()) {
      bool damaged = false;
      for (const auto& p : planes_) damaged = damaged || (p && p->Damaged());
      if (damaged) progress_.Warn("damaged PSD image data");
    }
    return true;
  }

  std::int64_t Absolute(std::int64_t offset) const { return r_.Start() + offset; }

  // The file's one layer, as ReadLayers and PSDFrameRead take it when the
  // layers themselves are not asked for: the same warnings, and whether the
  // picture keeps the merged colours, is opaque, or may take the layer's.
  TUse ScanLayer(const TPSDLayerHead& head, std::int64_t at) {
    const TPSDRecord& rec = head.Records.front();
    const TPSDFormat& f = *t_.Format;
    const int w = t_.Header.Width, h = t_.Header.Height;
    const int width = int(rec.Right - rec.Left), height = int(rec.Bottom - rec.Top);
    std::int64_t recorded = 0;
    for (const TPSDChannel& c : rec.Channels) recorded += c.Length;
    recorded = std::min<std::int64_t>(recorded, head.InfoEnd - at);
    std::int64_t rowLen = 0;
    IECheckedRowLen(width, f.Depth, 8, rowLen);
    const bool whole = LayerReadWhole(rec, t_, false);
    const bool bitmap = LayerChannelsCanHold(width, height, rowLen, recorded) &&
                        IEImageSizeAllowed(width, height, IEPixelFormatBits[whole ? f.Format : ie1g]);
    // The canvas the layer covers, where its transparency goes.
    const int x0 = int(std::max<std::int64_t>(0, rec.Left)), y0 = int(std::max<std::int64_t>(0, rec.Top));
    const int x1 = int(std::min<std::int64_t>(w, rec.Right)), y1 = int(std::min<std::int64_t>(h, rec.Bottom));
    const bool covers = x0 == 0 && y0 == 0 && x1 == w && y1 == h;
    bool cut = false, bad = false, damaged = false, alphaDropped = false, hasAlpha = false, opaque = true;
    int colours = 0;
    std::vector<std::uint8_t> alpha(std::size_t(std::max(width, 0)));
    for (const TPSDChannel& c : rec.Channels) {
      if (c.Length > std::uint64_t(std::max<std::int64_t>(0, head.InfoEnd - at))) {
        cut = true;
        break;
      }
      const std::int64_t start = at;
      at += c.Length;
      if (!LayerChannelRead(c.Id, whole, false) || c.Length < 2) continue;
      r_.SeekOffset(start);
      const int compression = r_.U16BE();
      if (compression > 3) {
        alphaDropped = alphaDropped || c.Id == -1;
        damaged = true;
        continue;
      }
      if (!bitmap || (c.Id != -1 && c.Id >= f.ColourChannels)) continue;
      const TStored stored{Absolute(start) + 2, std::int64_t(c.Length) - 2, compression};
      TPSDPlane plane(*stream_, stored.At, stored.Length, rowLen, height);
      if (compression > 1 && !plane.Inflate(width, f.Depth, compression == 3)) return TUse::Whole;
      bool channelBad = compression == 1 && !plane.ReadCounts();
      if (c.Id == -1) {
        hasAlpha = true;
        // Rows not decoded keep the alpha channel's 255.
        for (int y = 0; plane.Next(); ++y) {
          AlphaRow(f.Depth)(plane.Row(), alpha.data(), width);
          const std::int64_t canvasY = rec.Top + y;
          if (canvasY < y0 || canvasY >= y1) continue;
          for (int x = x0; x < x1 && opaque; ++x) opaque = alpha[std::size_t(x - rec.Left)] == 255;
        }
      } else {
        while (plane.Next()) {
        }
        colourChannels_[std::size_t(c.Id)] = stored;
      }
      channelBad = channelBad || plane.Rows() < height || plane.Damaged();
      if (channelBad) bad = damaged = true;
      else if (c.Id >= 0) ++colours;
      // A ZIP stream that fails fails whole: its transparency says nothing.
      alphaDropped = alphaDropped || (channelBad && c.Id == -1 && compression > 1);
    }
    if (cut) progress_.Warn("truncated PSD layer data");
    else if (bad) progress_.Warn("damaged PSD layer channel");
    if (cut || colours < f.ColourChannels) damaged = true;
    // PSDFrameRead: a layer without a bitmap is dropped, one whose
    // transparency was not decoded says nothing.
    if (!bitmap || alphaDropped) return TUse::Merged;
    if (!hasAlpha) return covers ? TUse::Merged : TUse::Whole;
    if (!covers || !opaque) return TUse::Whole;
    const bool mayBeThePicture = whole && rec.Opacity == 255 && (rec.Flags & 2) == 0 && !damaged;
    layerRowLen_ = rowLen;
    return mayBeThePicture ? TUse::Compare : TUse::Merged;
  }

  // The rows of each merged channel the file holds in full, read one channel
  // after another as the load reads them: a cut file says what it lacks
  // before any row is asked for. False when no row came (failed).
  bool FindCut() {
    const int height = t_.Header.Height;
    std::int64_t at = merged_.DataStart;
    const std::int64_t end = r_.End();
    cutChannel_ = merged_.Channels;
    for (int c = 0; c < merged_.Channels && !cut_; ++c) {
      starts_.push_back(at);
      for (int y = 0; y < height; ++y) {
        const std::int64_t n = merged_.Counts.empty() ? merged_.RowLen : merged_.Counts[std::size_t(c) * height + y];
        if (n > end - at) {
          cut_ = true;
          cutChannel_ = c;
          cutRow_ = y;
          break;
        }
        at += n;
      }
    }
    if (cut_) progress_.RowsMissing("truncated PSD image data", cutChannel_ == 0 ? cutRow_ : height, height);
    return !progress_.Aborted();
  }

  // Merged colour channel c's rows, those before the cut.
  std::unique_ptr<TPSDPlane> MergedPlane(int c) {
    const int height = t_.Header.Height;
    if (c > cutChannel_) return nullptr;
    auto plane = std::make_unique<TPSDPlane>(*stream_, starts_[std::size_t(c)], -1, merged_.RowLen,
                                             c == cutChannel_ ? cutRow_ : height);
    if (!merged_.Counts.empty())
      plane->SetCounts(std::vector<std::uint16_t>(merged_.Counts.begin() + std::ptrdiff_t(c) * height,
                                                  merged_.Counts.begin() + std::ptrdiff_t(c + 1) * height));
    return plane;
  }

  // The lone layer's colour channels (the last of each number, whole and
  // undamaged when the layer may be the picture).
  std::vector<std::unique_ptr<TPSDPlane>> LayerPlanes() {
    std::vector<std::unique_ptr<TPSDPlane>> planes;
    for (int c = 0; c < t_.Format->ColourChannels; ++c) {
      const TStored& s = colourChannels_[std::size_t(c)];
      auto plane = std::make_unique<TPSDPlane>(*stream_, s.At, s.Length, layerRowLen_, t_.Header.Height);
      if (s.Compression == 1) plane->ReadCounts();
      if (s.Compression > 1) plane->Inflate(t_.Header.Width, t_.Format->Depth, s.Compression == 3);
      planes.push_back(std::move(plane));
    }
    return planes;
  }

  // PSDLayerIsThePicture for an opaque layer over the whole canvas: every
  // sample within one of the merged image's. The merged image's damage is
  // known then too.
  bool LayerIsThePicture() {
    std::vector<std::unique_ptr<TPSDPlane>> layer = LayerPlanes(), merged;
    for (int c = 0; c < merged_.Channels; ++c) merged.push_back(MergedPlane(c));
    const std::size_t bytes = RowBytesFor(maker_->Format());
    std::vector<std::uint8_t> a(bytes), b(bytes);
    std::vector<const std::uint8_t*> in(layer.size());
    bool near = true;
    for (int y = 0; y < t_.Header.Height; ++y) {
      for (std::size_t c = 0; c < layer.size(); ++c) in[c] = layer[c]->Next() ? layer[c]->Row() : nullptr;
      maker_->Make(in.data(), a.data());
      for (std::size_t c = 0; c < merged.size(); ++c) in[c] = merged[c] && merged[c]->Next() ? merged[c]->Row() : nullptr;
      maker_->Make(in.data(), b.data());
      for (std::size_t i = 0; i < bytes && near; ++i) near = std::abs(int(a[i]) - int(b[i])) <= 1;
    }
    for (const auto& p : merged) mergedDamaged_ = mergedDamaged_ || (p && p->Damaged());
    return near;
  }

  std::size_t RowBytesFor(TIEPixelFormat format) const {
    return std::size_t(IEBitmapRowLen(t_.Header.Width, IEPixelFormatBits[format], 8));
  }

  std::unique_ptr<TStream> stream_;
  TProgressRec progress_;
  TIEReader r_;
  TPSDRead t_;
  TPSDMerged merged_;
  std::unique_ptr<TIECMYKProfileTransform> cmyk_;
  std::unique_ptr<TPSDRowMaker> maker_;
  std::vector<std::unique_ptr<TPSDPlane>> planes_;
  std::optional<TIERowProgress> progressRows_;
  std::vector<std::int64_t> starts_;  // where each merged channel's rows start
  TStored colourChannels_[4];
  std::int64_t layerRowLen_ = 0;
  bool cut_ = false;
  int cutChannel_ = 0, cutRow_ = 0;
  bool mergedRows_ = false;     // the rows come from the merged image
  bool mergedDamaged_ = false;  // found by the comparison with the layer
  bool rowable_ = false;
};

}  // namespace

void IEReadPSD(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress, bool preview,
               bool loadLayers, std::vector<TPSDLayer>* layers) {
  progress.Report(0);
  TIEReader r(stream);
  TPSDRead t;
  if (!ReadFront(r, params, progress, t) || preview) return;

  ReadLayers(r, progress, t, loadLayers, layers);
  if (progress.Aborted()) return;
  if (params.GETTHUMBNAIL() && t.ThumbnailLoaded) {
    bitmap.Assign(*params.EXIF_THUMBNAIL);
    return;
  }
  ReadMerged(r, bitmap, progress, t);
  if (progress.Aborted() || params.ISNATIVEPIXELFORMAT) return;
  // A CMYK document's own profile (when lcms2 takes it) says what its inks
  // are; the press profile stands in only without one.
  std::unique_ptr<TIECMYKProfileTransform> cmyk;
  if (t.Format->Format == ieCMYK) cmyk = IECMYKToSRGB(params);
  auto toRGB = [&](TIEBitmap& b) {
    if (b.IsEmpty() || b.GetPixelFormat() == ie1g) return;
    if (cmyk && b.GetPixelFormat() == ieCMYK) ThroughProfile(b, *cmyk);
    else b.ConvertToPixelFormat(ie24RGB);
  };
  if (layers != nullptr)
    for (TPSDLayer& l : *layers)
      if (!l.IsMask && l.Bitmap) toRGB(*l.Bitmap);
  toRGB(bitmap);
}

std::unique_ptr<TIERowSource> PSDOpenRows(std::unique_ptr<TStream> stream, TIOParamsVals& params,
                                          const TProgressRec& progress) {
  auto source = std::make_unique<TPSDRowSource>(std::move(stream), progress);
  if (!source->Open(params) || !source->Rowable()) return nullptr;
  return source;
}

// The one layer is the picture when it covers the canvas, is shown plainly
// and the merged image agrees with it: the same transparency where the
// merged image has its own, and the colours as near as a merged image over
// white keeps them; or the merged colours were stored as they are (as
// ImageMagick writes them), so that taking the white out made them what the
// layer's would make; clear pixels white or as stored. A layer mask, fill
// opacity or layer effects make them differ.
bool PSDLayerIsThePicture(TIEBitmap& bitmap, TPSDLayer& layer) {
  TIEBitmap& src = *layer.Bitmap;
  const TIEPixelFormat format = bitmap.GetPixelFormat();
  if (layer.Left != 0 || layer.Top != 0 || src.GetWidth() != bitmap.GetWidth() ||
      src.GetHeight() != bitmap.GetHeight() || src.GetPixelFormat() != format || format == ie1g || format == ie8p ||
      !src.GetHasAlphaChannel() || layer.Opacity != 255 || !layer.Visible || layer.Damaged)
    return false;
  const int bytes = format == ie16g || format == ie48RGB ? 2 : 1;
  const int samples = bitmap.GetBitCount() / (8 * bytes);
  const int top = bytes == 2 ? 65535 : 255;
  TIEBitmap* own = bitmap.GetHasAlphaChannel() && !bitmap.GetAlphaChannel()->AllSet ? bitmap.GetAlphaChannel() : nullptr;
  TIEBitmap& alpha = *src.GetAlphaChannel();
  const auto sample = [bytes](const std::uint8_t* row, int i) {
    if (bytes == 1) return int(row[i]);
    std::uint16_t v;
    std::memcpy(&v, row + 2 * i, 2);
    return int(v);
  };
  for (int y = 0; y < bitmap.GetHeight(); ++y) {
    const std::uint8_t* m = bitmap.GetScanLine(y);
    const std::uint8_t* l = src.GetScanLine(y);
    const std::uint8_t* a = alpha.GetScanLine(y);
    const std::uint8_t* o = own ? own->GetScanLine(y) : nullptr;
    for (int x = 0; x < bitmap.GetWidth(); ++x) {
      if (o && o[x] != a[x]) return false;
      // In units of 8 bits: what a byte over white at this alpha keeps, and
      // one for rounding.
      const int near = a[x] == 255 ? 1 : a[x] == 0 ? 0 : 255 / (2 * a[x]) + 2;
      for (int i = x * samples; i < (x + 1) * samples; ++i) {
        const int got = sample(m, i), was = sample(l, i);
        const int limit = near * (top / 255);
        if (a[x] == 0 ? !o && got != was && got != top
                      : std::abs(got - was) > limit &&
                            !(o && std::abs(got - PSDMatteSample(was, a[x] * (top / 255), top, false)) <= limit))
          return false;
      }
    }
  }
  return true;
}

}  // namespace pravik
