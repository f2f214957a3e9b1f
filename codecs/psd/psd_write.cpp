// PSD writer: header, palette, resources, one record per layer with its
// PackBits channels, and the merged image. Lengths that precede their data
// are written as placeholders and filled in once the data is out.
#include <algorithm>
#include <cstring>
#include <vector>

#include "codecs/jpeg/jpeg.h"
#include "codecs/psd/psd.h"
#include "codecs/psd/psd_private.h"
#include "codecs/tiff/tiff_packbits.h"
#include "image/bitmap.h"
#include "imageio/base/kit.h"
#include "imageio/base/metadata.h"
#include "imageio/base/params.h"
#include "imageio/base/progress.h"
#include "imageio/base/reader.h"
#include "imageio/base/stream.h"

namespace pravik {

namespace {

// Converts a bitmap, optionally with the caller's layers, into PSD data on a seekable stream. The
// pixel format picks a colour mode, and for each colour channel a pack function that turns one
// scanline into big-endian stored bytes. Those rows are then PackBits coded, and each channel's
// per-row byte counts are written ahead of its data. TPSDWriter owns the stream writer, a progress
// count over every channel row of the file, and a latched stop flag; once that flag is set, no
// more rows are coded and the entry point reports failure. When the only layer is the unchanged
// image, its coded colour channels are kept and written again as the merged image instead of being
// coded twice.
struct TPSDTarget {
  int Mode, Depth, ColourChannels;
  bool Layers;  // Photoshop has no layers in bitmap and indexed mode
};

// Returns false for formats with no PSD mode, which makes IEWritePSD fail. ie32RGB gets three
// colour channels here; its fourth byte is handled apart, as a possible transparency plane.
bool TargetFor(TIEPixelFormat pf, TPSDTarget& t) {
  switch (pf) {
    case ie1g: t = {pmBitmap, 1, 1, false}; return true;
    case ie8g: t = {pmGrey, 8, 1, true}; return true;
    case ie16g: t = {pmGrey, 16, 1, true}; return true;
    case ie8p: t = {pmIndexed, 8, 1, false}; return true;
    case ie24RGB: case ie32RGB: t = {pmRGB, 8, 3, true}; return true;
    case ie48RGB: t = {pmRGB, 16, 3, true}; return true;
    case ieCMYK: t = {pmCMYK, 8, 4, true}; return true;
    case ieCIELab: t = {pmLab, 8, 3, true}; return true;
    default: return false;
  }
}

// ---- pixels into stored rows -----------------------------------------------------------------
// Channel c of image row src into the stored row (big-endian samples).
using TPSDPackFunc = void (*)(const std::uint8_t* src, std::uint8_t* dst, int width);

void PackInverted(const std::uint8_t* s, std::uint8_t* d, int width) {
  // n is the packed byte count. For width 10, n is 2, and the last-byte mask 0xFF00 >> 2 truncates
  // to 0xC0, keeping only the two used bits.
  const int n = (width + 7) / 8;
  for (int i = 0; i < n; ++i) d[i] = static_cast<std::uint8_t>(~s[i]);
  // Bits past the width stay 0 (white) rather than inverted padding.
  if ((width & 7) != 0) d[n - 1] &= static_cast<std::uint8_t>(0xFF00 >> (width & 7));
}
// Used for 8-bit grey, palette, 8-bit alpha and mask rows, where one sample is one byte.
void PackCopy(const std::uint8_t* s, std::uint8_t* d, int width) { std::memcpy(d, s, std::size_t(width)); }
// Reads each native 16-bit sample with memcpy and writes its high byte first.
void PackWords(const std::uint8_t* s, std::uint8_t* d, int width) {
  for (int x = 0; x < width; ++x) {
    std::uint16_t v;
    std::memcpy(&v, s + 2 * x, 2);
    d[2 * x] = std::uint8_t(v >> 8);
    d[2 * x + 1] = std::uint8_t(v);
  }
}
// Takes the byte at Offset from each Stride-byte pixel. For ie24RGB and ie32RGB, ColourPack gives
// PSD channel 0 offset 2 and channel 2 offset 0, so pixel bytes are read in reverse.
template <int Stride, int Offset>
void PackFrom8(const std::uint8_t* s, std::uint8_t* d, int width) {
  for (int x = 0; x < width; ++x) d[x] = s[x * Stride + Offset];
}
template <int Offset>
void PackLab(const std::uint8_t* s, std::uint8_t* d, int width) {
  for (int x = 0; x < width; ++x) d[x] = static_cast<std::uint8_t>(s[x * 3 + Offset] + 128);
}
template <int Channel>
void PackRGB48(const std::uint8_t* s, std::uint8_t* d, int width) {
  for (int x = 0; x < width; ++x) {
    std::uint16_t v;
    std::memcpy(&v, s + (x * 3 + Channel) * 2, 2);
    d[2 * x] = std::uint8_t(v >> 8);
    d[2 * x + 1] = std::uint8_t(v);
  }
}
// 16-bit images keep 8-bit alpha: each byte spread over the word.
void PackAlphaWords(const std::uint8_t* s, std::uint8_t* d, int width) {
  // For example, alpha 0xAB becomes 0xABAB, so 255 maps exactly to 65535.
  for (int x = 0; x < width; ++x) d[2 * x] = d[2 * x + 1] = s[x];
}

// c must be below the ColourChannels that TargetFor gives for the same format, since the arrays
// are indexed unchecked. Returns null for formats TargetFor rejects.
TPSDPackFunc ColourPack(TIEPixelFormat pf, int c) {
  switch (pf) {
    case ie1g: return PackInverted;
    case ie8g: case ie8p: return PackCopy;
    case ie16g: return PackWords;
    case ie24RGB: {
      constexpr TPSDPackFunc p[] = {PackFrom8<3, 2>, PackFrom8<3, 1>, PackFrom8<3, 0>};
      return p[c];
    }
    case ie32RGB: {
      constexpr TPSDPackFunc p[] = {PackFrom8<4, 2>, PackFrom8<4, 1>, PackFrom8<4, 0>};
      return p[c];
    }
    case ie48RGB: {
      constexpr TPSDPackFunc p[] = {PackRGB48<0>, PackRGB48<1>, PackRGB48<2>};
      return p[c];
    }
    case ieCMYK: {
      constexpr TPSDPackFunc p[] = {PackFrom8<4, 0>, PackFrom8<4, 1>, PackFrom8<4, 2>, PackFrom8<4, 3>};
      return p[c];
    }
    case ieCIELab: {
      constexpr TPSDPackFunc p[] = {PackFrom8<3, 0>, PackLab<1>, PackLab<2>};
      return p[c];
    }
    default: return nullptr;
  }
}

// Where a channel's rows come from.
struct TPSDSource {
  TIEBitmap* Bitmap;
  // Must fill the stored row for the depth passed to EncodeChannel, reading one scanline of
  // Bitmap.
  TPSDPackFunc Pack;
};

// Every EncodeChannel call advances one shared row count, so progress runs over all channels of
// all layers and the merged image. row_ is reused across channels.
class TPSDWriter {
 public:
  // The total is held at least 1, so the progress total is never zero.
  TPSDWriter(TStream& stream, TProgressRec& progress, std::int64_t totalRows)
      : w_(stream, progress), rows_(progress, std::max<std::int64_t>(1, totalRows)) {}

  TIEWriter& W() { return w_; }
  // Once progress refuses a row, stopped_ stays set; a failed writer also counts as stopped.
  bool Stopped() const { return stopped_ || w_.Aborted(); }

  // A length word to fill in later; returns its position.
  std::int64_t Placeholder() {
    const std::int64_t at = w_.Position();
    w_.U32BE(0);
    return at;
  }
  // Seeks back to the placeholder and then to the end, so the stream must allow seeking. Callers
  // measure value from the position just after the placeholder, so the length word never counts
  // itself.
  void FillLength(std::int64_t at, std::uint32_t value) {
    const std::int64_t end = w_.Position();
    w_.Seek(at);
    w_.U32BE(value);
    w_.Seek(end);
  }

  // One channel's rows coded with PackBits into out (counts first).
  void EncodeChannel(const TPSDSource& src, int depth, std::vector<std::uint16_t>& counts,
                     std::vector<std::uint8_t>& data) {
    const int width = src.Bitmap->GetWidth(), height = src.Bitmap->GetHeight();
    std::int64_t rowLen = 0;
    // rowLen is the stored row's byte count for this width and depth. The buffer is zero-filled to
    // it, so any bytes a pack function skips are zero.
    IECheckedRowLen(width, depth, 8, rowLen);
    row_.assign(std::size_t(rowLen), 0);
    counts.clear();
    data.clear();
    // After a stop, counts holds fewer than height entries; callers check Stopped before relying
    // on them.
    for (int y = 0; y < height && !Stopped(); ++y) {
      src.Pack(src.Bitmap->GetScanLine(y), row_.data(), width);
      const std::size_t before = data.size();
      PackBitsEncodeRow(row_.data(), rowLen, data);
      // Each row's coded size goes into a 16-bit count, as the PSD row table stores.
      counts.push_back(static_cast<std::uint16_t>(data.size() - before));
      if (!rows_.Done(++done_)) stopped_ = true;
    }
  }

 private:
  TIEWriter w_;
  TIERowProgress rows_;
  std::int64_t done_ = 0;
  bool stopped_ = false;
  std::vector<std::uint8_t> row_;
};

// The index every transparent pixel has and no visible pixel has, or -1.
int TransparentIndex(TIEBitmap& bitmap) {
  // Pixels with alpha below 128 count as transparent. An absent or fully set alpha plane means
  // there is nothing to mark.
  if (!bitmap.GetHasAlphaChannel() || bitmap.GetAlphaChannel()->AllSet) return -1;
  TIEBitmap* a = bitmap.GetAlphaChannel();
  bool clear[256] = {}, shown[256] = {};
  for (int y = 0; y < bitmap.GetHeight(); ++y) {
    const std::uint8_t* s = bitmap.GetScanLine(y);
    const std::uint8_t* o = a->GetScanLine(y);
    for (int x = 0; x < bitmap.GetWidth(); ++x) (o[x] < 128 ? clear : shown)[s[x]] = true;
  }
  int found = -1;
  // Succeeds only when exactly one index occurs in transparent pixels and never in visible ones.
  // If indices 3 and 7 are both transparent, or 3 also appears visible, the result is -1.
  for (int i = 0; i < 256; ++i) {
    if (!clear[i]) continue;
    if (shown[i] || found >= 0) return -1;
    found = i;
  }
  return found;
}

// An image resource block: signature, id, a two-byte empty name, the size, the data, then a pad
// byte when the size is odd. The pad is not counted in the size.
void Resource(TIEWriter& w, int id, const std::uint8_t* data, std::size_t size) {
  w.Text("8BIM");
  w.U16BE(static_cast<std::uint16_t>(id));
  w.U16BE(0);  // empty name
  w.U32BE(static_cast<std::uint32_t>(size));
  w.Write(data, std::int64_t(size));
  if ((size & 1) != 0) w.U8(0);
}

// An empty result means no thumbnail, or a JPEG coding failure or abort; the caller then writes no
// thumbnail resource.
std::vector<std::uint8_t> ThumbnailResource(const TIOParamsVals& params) {
  if (!params.EXIF_THUMBNAIL || params.EXIF_THUMBNAIL->IsEmpty()) return {};
  TIEBitmap thumb;
  // Works on a copy, so converting it to 24-bit RGB leaves the caller's thumbnail alone.
  thumb.Assign(*params.EXIF_THUMBNAIL);
  if (thumb.GetPixelFormat() != ie24RGB) thumb.ConvertToPixelFormat(ie24RGB);
  TMemoryStream jpeg;
  TIOParamsVals p;
  TProgressRec progress;
  bool aborted = false;
  // A separate local abort flag, so the thumbnail's coding never touches the main progress.
  progress.AbortFlag = &aborted;
  try {
    WriteJPegStream(jpeg, thumb, p, progress);
  } catch (const std::exception&) {
    return {};
  }
  if (aborted) return {};
  const std::uint32_t width = std::uint32_t(thumb.GetWidth()), height = std::uint32_t(thumb.GetHeight());
  // Row bytes padded to four. Width 100 gives (2400 + 31) / 32 * 4 = 300, and width 101 gives 304.
  const std::uint32_t widthBytes = (width * 24 + 31) / 32 * 4;
  // Six big-endian words: format 1, width, height, padded row bytes, their total over all rows,
  // and the JPEG byte count.
  const std::uint32_t fields[] = {1, width, height, widthBytes, widthBytes * height,
                                  std::uint32_t(jpeg.Bytes().size())};
  std::vector<std::uint8_t> out;
  for (std::uint32_t v : fields)
    out.insert(out.end(), {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)});
  out.insert(out.end(), {0, 24, 0, 1});  // bits per pixel, planes
  out.insert(out.end(), jpeg.Bytes().begin(), jpeg.Bytes().end());
  return out;
}

void WriteResources(TPSDWriter& pw, TIOParamsVals& params, TIEBitmap& bitmap) {
  TIEWriter& w = pw.W();
  const std::int64_t at = pw.Placeholder();
  const std::int64_t start = w.Position();
  // 16.16 fixed pixels per inch; the value must fit the signed field.
  const auto fixed = [](int dpi) { return std::uint32_t(std::clamp(dpi, 1, 32767)) << 16; };
  const std::uint32_t dx = fixed(params.DPIX()), dy = fixed(params.DPIY());
  // Each 8-byte half is a fixed-point resolution followed by two 16-bit fields of 1, horizontal
  // first, then vertical.
  const std::uint8_t res[16] = {std::uint8_t(dx >> 24), std::uint8_t(dx >> 16), 0, 0, 0, 1, 0, 1,
                                std::uint8_t(dy >> 24), std::uint8_t(dy >> 16), 0, 0, 0, 1, 0, 1};
  Resource(w, prResolution, res, 16);
  // Only palette images get a transparent index, and only when TransparentIndex finds exactly one
  // qualifying index.
  if (bitmap.GetPixelFormat() == ie8p) {
    const int index = TransparentIndex(bitmap);
    if (index >= 0) {
      const std::uint8_t v[2] = {0, std::uint8_t(index)};
      Resource(w, prTransparentIndex, v, 2);
    }
  }
  if (!params.IPTC_INFO.IsEmpty()) {
    const std::vector<std::uint8_t> iptc = params.IPTC_INFO.SaveToStandardBuffer(false);
    if (!iptc.empty()) Resource(w, prIPTC, iptc.data(), iptc.size());
  }
  // A profile already applied to the pixels no longer describes them.
  if (params.INPUTICC && !params.INPUTICC->Raw.empty() && params.INPUTICC->IsValid() && !params.INPUTICC->Applied)
    Resource(w, prICC, params.INPUTICC->Raw.data(), params.INPUTICC->Raw.size());
  const std::vector<std::uint8_t> thumb = ThumbnailResource(params);
  if (!thumb.empty()) Resource(w, prThumbnail, thumb.data(), thumb.size());
  if (!params.XMP_INFO.empty())
    Resource(w, prXMP, reinterpret_cast<const std::uint8_t*>(params.XMP_INFO.data()), params.XMP_INFO.size());
  // The section length covers only the resource blocks, not its own length word.
  pw.FillLength(at, std::uint32_t(w.Position() - start));
}

// A layer as written: its bitmap in the image's pixel format.
struct TPSDOutLayer {
  // Points into the caller's layer vector, which must stay alive until writing ends.
  const TPSDLayer* Layer = nullptr;
  // Either the caller's bitmap or Converted; only this one is packed.
  TIEBitmap* Bitmap = nullptr;
  std::unique_ptr<TIEBitmap> Converted;
  // Either the source's own alpha plane, or FourthBytes when the packed bitmap is ie32RGB.
  TIEBitmap* Alpha = nullptr;  // 8-bit transparency, or null
  std::unique_ptr<TIEBitmap> FourthBytes;
  // The mask entry that directly follows this layer in the caller's vector.
  const TPSDLayer* Mask = nullptr;
  int Left = 0, Top = 0;
  std::uint8_t Opacity = 255;
  bool Visible = true;
  std::string Name;
};

// The fourth bytes of an ie32RGB image as an 8-bit plane.
std::unique_ptr<TIEBitmap> FourthBytes(TIEBitmap& b) {
  auto out = std::make_unique<TIEBitmap>();
  // Returns null when allocation fails; PrepareLayer then ends up with no alpha for the layer.
  if (!out->Allocate(b.GetWidth(), b.GetHeight(), ie8g)) return nullptr;
  for (int y = 0; y < b.GetHeight(); ++y) {
    const std::uint8_t* s = b.GetScanLine(y);
    std::uint8_t* d = out->GetScanLine(y);
    for (int x = 0; x < b.GetWidth(); ++x) d[x] = s[4 * x + 3];
  }
  return out;
}

void PrepareLayer(TPSDOutLayer& o, TIEBitmap& source, TIEPixelFormat format) {
  o.Bitmap = &source;
  // An ie32RGB source is left as is when the target is ie24RGB: its pack functions read four-byte
  // pixels, and its fourth byte may become alpha.
  if (source.GetPixelFormat() != format && !(format == ie24RGB && source.GetPixelFormat() == ie32RGB)) {
    o.Converted = std::make_unique<TIEBitmap>();
    o.Converted->Assign(source);
    o.Converted->ConvertToPixelFormat(format);
    o.Bitmap = o.Converted.get();
  }
  // A real, partly transparent alpha plane wins. Otherwise the fourth byte of an ie32RGB bitmap
  // becomes the layer's transparency. Alpha is read from the source even when the colours were
  // converted.
  if (source.GetHasAlphaChannel() && !source.GetAlphaChannel()->AllSet) {
    o.Alpha = source.GetAlphaChannel();
  } else if (o.Bitmap->GetPixelFormat() == ie32RGB) {
    o.FourthBytes = FourthBytes(*o.Bitmap);
    o.Alpha = o.FourthBytes.get();
  }
}

void WritePascalName(TIEWriter& w, const std::string& name) {
  // Names longer than 255 bytes are cut short to fit the length byte.
  const std::size_t n = std::min<std::size_t>(name.size(), 255);
  w.U8(std::uint8_t(n));
  w.Write(name.data(), std::int64_t(n));
  // Length byte and name take a multiple of 4 bytes.
  w.Fill(1, std::int64_t((4 - (n + 1) % 4) % 4));
}

// Writes compression 1 (PackBits), the row counts, then the data. The patched length also covers
// the compression word. counts and data keep the coded channel afterwards, so the caller may move
// them out.
void WriteChannel(TPSDWriter& pw, const TPSDSource& src, int depth, std::int64_t lengthAt,
                  std::vector<std::uint16_t>& counts, std::vector<std::uint8_t>& data) {
  TIEWriter& w = pw.W();
  pw.EncodeChannel(src, depth, counts, data);
  const std::int64_t start = w.Position();
  w.U16BE(1);
  for (std::uint16_t c : counts) w.U16BE(c);
  w.Write(data.data(), std::int64_t(data.size()));
  pw.FillLength(lengthAt, std::uint32_t(w.Position() - start));
}

// The coded colour channels of a layer that is the image itself: the merged
// image repeats them, so they are coded once.
struct TPSDCodedChannels {
  // Set by IEWritePSD. WriteLayers then fills Counts and Data in colour channel order, and
  // WriteMerged reuses them.
  bool Active = false;
  std::vector<std::vector<std::uint16_t>> Counts;
  std::vector<std::vector<std::uint8_t>> Data;
};

// mergedAlpha: the merged image's first extra channel is its transparency,
// which a negative layer count says.
void WriteLayers(TPSDWriter& pw, std::vector<TPSDOutLayer>& layers, const TPSDTarget& t, bool mergedAlpha,
                 TProgressRec& progress, TPSDCodedChannels& coded) {
  TIEWriter& w = pw.W();
  const std::int64_t sectionAt = pw.Placeholder();
  const std::int64_t sectionStart = w.Position();
  // Bitmap and indexed modes have no layers, so the section is just a zero length word.
  if (layers.empty()) {
    pw.FillLength(sectionAt, 0);
    return;
  }
  const std::int64_t infoAt = pw.Placeholder();
  const std::int64_t infoStart = w.Position();
  const int count = int(layers.size());
  // A negative count is stored as its 16-bit two's complement; one layer with merged transparency
  // gives 0xFFFF.
  w.U16BE(static_cast<std::uint16_t>(mergedAlpha ? -count : count));
  // Channel length positions, per layer in channel order.
  std::vector<std::vector<std::int64_t>> lengthAt(layers.size());
  for (std::size_t i = 0; i < layers.size(); ++i) {
    const TPSDOutLayer& o = layers[i];
    const int top = o.Top, left = o.Left;
    w.U32BE(std::uint32_t(top));
    w.U32BE(std::uint32_t(left));
    w.U32BE(std::uint32_t(top + o.Bitmap->GetHeight()));
    w.U32BE(std::uint32_t(left + o.Bitmap->GetWidth()));
    const int channels = t.ColourChannels + (o.Alpha ? 1 : 0) + (o.Mask ? 1 : 0);
    w.U16BE(std::uint16_t(channels));
    auto entry = [&](int id) {
      w.U16BE(std::uint16_t(std::int16_t(id)));
      lengthAt[i].push_back(pw.Placeholder());
    };
    // Channel ids go in the order alpha (-1), colours 0 and up, then mask (-2). The data loop
    // below uses the same order through k.
    if (o.Alpha) entry(-1);
    for (int c = 0; c < t.ColourChannels; ++c) entry(c);
    if (o.Mask) entry(-2);
    // Blend mode signature, then the normal blend key.
    w.Text("8BIMnorm");
    w.U8(o.Opacity);
    w.U8(0);                       // clipping: base
    w.U8(o.Visible ? 0 : 2);       // bit 1: hidden
    w.U8(0);
    const std::int64_t extraAt = pw.Placeholder();
    const std::int64_t extraStart = w.Position();
    if (o.Mask) {
      const TIEBitmap& m = *o.Mask->Bitmap;
      // Mask data: the 16-byte rectangle, a default colour byte, a flags byte and two padding
      // bytes, 20 in all.
      w.U32BE(20);
      w.U32BE(std::uint32_t(o.Mask->Top));
      w.U32BE(std::uint32_t(o.Mask->Left));
      w.U32BE(std::uint32_t(o.Mask->Top + m.GetHeight()));
      w.U32BE(std::uint32_t(o.Mask->Left + m.GetWidth()));
      w.U8(0);
      w.U8(0);
      w.U16BE(0);
    } else {
      w.U32BE(0);
    }
    w.U32BE(0);  // blending ranges
    WritePascalName(w, o.Name);
    pw.FillLength(extraAt, std::uint32_t(w.Position() - extraStart));
  }
  std::vector<std::uint16_t> counts;
  std::vector<std::uint8_t> data;
  // After a stop, the remaining channel lengths stay 0.
  for (std::size_t i = 0; i < layers.size() && !pw.Stopped(); ++i) {
    const TPSDOutLayer& o = layers[i];
    std::size_t k = 0;
    if (o.Alpha)
      WriteChannel(pw, {o.Alpha, t.Depth == 16 ? PackAlphaWords : PackCopy}, t.Depth, lengthAt[i][k++], counts, data);
    for (int c = 0; c < t.ColourChannels; ++c) {
      WriteChannel(pw, {o.Bitmap, ColourPack(o.Bitmap->GetPixelFormat(), c)}, t.Depth, lengthAt[i][k++], counts,
                   data);
      // Moved-from vectors are cleared so the next channel starts empty.
      if (coded.Active) {
        coded.Counts.push_back(std::move(counts));
        coded.Data.push_back(std::move(data));
        counts.clear();
        data.clear();
      }
    }
    if (o.Mask) WriteChannel(pw, {o.Mask->Bitmap.get(), PackCopy}, 8, lengthAt[i][k++], counts, data);
    // Reports per-layer progress as a percentage of all layers.
    progress.Report(int((i + 1) * 100 / layers.size()));
  }
  // Readers expect the layer information to take an even number of bytes.
  if (((w.Position() - infoStart) & 1) != 0) w.U8(0);
  pw.FillLength(infoAt, std::uint32_t(w.Position() - infoStart));
  w.U32BE(0);  // global layer mask information
  pw.FillLength(sectionAt, std::uint32_t(w.Position() - sectionStart));
}

// The merged image: the colour channels, then the transparency when there is one.
void WriteMerged(TPSDWriter& pw, TIEBitmap& bitmap, TIEBitmap* alpha, const TPSDTarget& t,
                 const TPSDCodedChannels& coded) {
  TIEWriter& w = pw.W();
  const int height = bitmap.GetHeight();
  w.U16BE(1);
  // Reuse needs the merged image to be the unmatted image, so there is then no transparency
  // channel. All count tables come first, then all data, channel by channel.
  if (coded.Active && int(coded.Data.size()) == t.ColourChannels) {
    for (const auto& counts : coded.Counts)
      for (std::uint16_t c : counts) w.U16BE(c);
    for (const auto& data : coded.Data) w.Write(data.data(), std::int64_t(data.size()));
    return;
  }
  const int channels = t.ColourChannels + (alpha ? 1 : 0);
  const std::int64_t tableAt = w.Position();
  // Reserves a zeroed count table for every row of every channel; it is patched once the data is
  // out.
  w.Fill(0, std::int64_t(channels) * height * 2);
  std::vector<std::uint16_t> all, counts;
  std::vector<std::uint8_t> data;
  for (int c = 0; c < channels && !pw.Stopped(); ++c) {
    const TPSDSource src = c < t.ColourChannels ? TPSDSource{&bitmap, ColourPack(bitmap.GetPixelFormat(), c)}
                                                : TPSDSource{alpha, t.Depth == 16 ? PackAlphaWords : PackCopy};
    pw.EncodeChannel(src, t.Depth, counts, data);
    w.Write(data.data(), std::int64_t(data.size()));
    all.insert(all.end(), counts.begin(), counts.end());
  }
  // After a stop, the count table is left zeroed.
  if (pw.Stopped()) return;
  const std::int64_t end = w.Position();
  w.Seek(tableAt);
  for (std::uint16_t c : all) w.U16BE(c);
  w.Seek(end);
}

}  // namespace

// Fails through progress, writing nothing, for an empty bitmap, an unsupported format, or a side
// above kPSDMaxSide.
void IEWritePSD(TStream& stream, TIOParamsVals& params, TProgressRec& progress, TIEBitmap& bitmap,
                std::vector<TPSDLayer>* layers) {
  TPSDTarget t{};
  const TIEPixelFormat pf = bitmap.GetPixelFormat();
  if (bitmap.IsEmpty() || !TargetFor(pf, t)) return progress.Fail("PSD has no colour mode for this pixel format");
  const int width = bitmap.GetWidth(), height = bitmap.GetHeight();
  if (width > kPSDMaxSide || height > kPSDMaxSide) return progress.Fail("image too large for PSD (30,000 pixels a side)");
  // ie32RGB layers are converted toward ie24RGB, but PrepareLayer leaves ie32RGB sources
  // unconverted.
  const TIEPixelFormat layerFormat = pf == ie32RGB ? ie24RGB : pf;

  // The layers: the caller's, or the image itself as the one layer.
  std::vector<TPSDOutLayer> out;
  // The caller's layers are used only in modes that have layers; otherwise they are ignored.
  if (t.Layers && layers != nullptr && !layers->empty()) {
    for (std::size_t i = 0; i < layers->size(); ++i) {
      const TPSDLayer& l = (*layers)[i];
      // Mask entries are not layers of their own; each is taken up by the layer before it.
      if (l.IsMask || !l.Bitmap || l.Bitmap->IsEmpty()) continue;
      if (l.Bitmap->GetWidth() > kPSDMaxSide || l.Bitmap->GetHeight() > kPSDMaxSide)
        return progress.Fail("layer too large for PSD (30,000 pixels a side)");
      TPSDOutLayer o;
      o.Layer = &l;
      o.Left = l.Left;
      o.Top = l.Top;
      o.Opacity = l.Opacity;
      o.Visible = l.Visible;
      o.Name = l.Name;
      PrepareLayer(o, *l.Bitmap, layerFormat);
      // A mask that is not 8-bit grey is dropped.
      if (i + 1 < layers->size() && (*layers)[i + 1].IsMask && (*layers)[i + 1].Bitmap &&
          (*layers)[i + 1].Bitmap->GetPixelFormat() == ie8g)
        o.Mask = &(*layers)[i + 1];
      out.push_back(std::move(o));
    }
  } else if (t.Layers) {
    TPSDOutLayer o;
    PrepareLayer(o, bitmap, layerFormat);
    out.push_back(std::move(o));
  }
  // A transparent RGB or grey document stores its merged image over white,
  // with the transparency as its first extra channel; the layers keep the
  // true colours.
  TIEBitmap* mergedAlpha = nullptr;
  std::unique_ptr<TIEBitmap> fourth;
  TIEBitmap matted;
  // Only modes for which PSDMattedMode holds, and only when there are layers, give the merged
  // image a transparency channel.
  if (!out.empty() && PSDMattedMode(t.Mode)) {
    if (bitmap.GetHasAlphaChannel() && !bitmap.GetAlphaChannel()->AllSet) mergedAlpha = bitmap.GetAlphaChannel();
    else if (pf == ie32RGB) mergedAlpha = (fourth = FourthBytes(bitmap)).get();
  }
  TIEBitmap* merged = &bitmap;
  if (mergedAlpha) {
    // The matting works on a pixel copy, so the caller's bitmap and the layers keep their true
    // colours.
    matted.AssignImage(bitmap);
    if (matted.IsEmpty()) return progress.Fail("not enough memory for the PSD image");
    const int samples = t.ColourChannels, stride = pf == ie32RGB ? 4 : samples;
    if (t.Depth == 16) PSDMatte<std::uint16_t, std::uint8_t>(matted, *mergedAlpha, samples, stride, true);
    else PSDMatte<std::uint8_t, std::uint8_t>(matted, *mergedAlpha, samples, stride, true);
    merged = &matted;
  }
  const int mergedChannels = t.ColourChannels + (mergedAlpha ? 1 : 0);
  // Coding once spares a second pass over the pixels at the cost of holding
  // the coded channels; images of ordinary size only.
  TPSDCodedChannels coded;
  // Reuse also requires that the layer was not converted. The row-size cap of 128 MiB limits how
  // much coded data is held at once.
  coded.Active = out.size() == 1 && out[0].Bitmap == merged &&
                 std::int64_t(bitmap.GetRowLen()) * height <= (std::int64_t(128) << 20);
  // With reuse, the merged rows are not coded again, so they are left out of the progress total.
  std::int64_t totalRows = coded.Active ? 0 : std::int64_t(mergedChannels) * height;
  for (const TPSDOutLayer& o : out)
    totalRows += std::int64_t(t.ColourChannels + (o.Alpha ? 1 : 0)) * o.Bitmap->GetHeight() +
                 (o.Mask ? o.Mask->Bitmap->GetHeight() : 0);

  TPSDWriter pw(stream, progress, totalRows);
  TIEWriter& w = pw.W();
  // Header: signature, version 1, six reserved zero bytes, channel count, height, width, depth,
  // mode.
  w.Text("8BPS");
  w.U16BE(1);
  w.Fill(0, 6);
  w.U16BE(std::uint16_t(mergedChannels));
  w.U32BE(std::uint32_t(height));
  w.U32BE(std::uint32_t(width));
  w.U16BE(std::uint16_t(t.Depth));
  w.U16BE(std::uint16_t(t.Mode));
  // Colour mode data holds a 768-byte palette: 256 reds, then 256 greens, then 256 blues. Entries
  // past the palette length are black.
  if (pf == ie8p) {
    w.U32BE(768);
    for (int part = 0; part < 3; ++part)
      for (int i = 0; i < 256; ++i) {
        const TRGB c = i < bitmap.GetPaletteLen() ? bitmap.GetPalette(i) : TRGB{};
        w.U8(part == 0 ? c.r : part == 1 ? c.g : c.b);
      }
  } else {
    w.U32BE(0);
  }
  WriteResources(pw, params, bitmap);
  WriteLayers(pw, out, t, mergedAlpha != nullptr, progress, coded);
  // The merged image is written only when nothing has stopped.
  if (!pw.Stopped()) WriteMerged(pw, *merged, mergedAlpha, t, coded);
  w.Flush();
  // A writer abort and a progress stop get different messages.
  if (pw.Stopped()) progress.Fail(w.Aborted() ? "could not write the PSD file" : "PSD writing stopped");
}

}  // namespace pravik
