// GIF reader: walks every block of the file (to count the images and gather
// the comments) and decodes the one image the record selects.
#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <string_view>

#include "codecs/gif/gif.h"
#include "codecs/gif/gif_lzw.h"
#include "codecs/gif/gif_walk.h"
#include "image/bitmap.h"
#include "image/mask.h"
#include "imageio/base/kit.h"
#include "imageio/base/limits.h"
#include "imageio/base/params.h"
#include "imageio/base/progress.h"
#include "imageio/base/reader.h"
#include "imageio/base/stream.h"

namespace pravik {

namespace {

// A colour table in TRGB order, padded with black to 256 entries so that any
// index byte can be looked up.
struct TColourTable {
  std::array<TRGB, 256> Colours{};
  int Count = 0;
  int Bits = 0;
};

bool ReadColourTable(TIEReader& r, int sizeCode, TColourTable& t) {
  t.Bits = (sizeCode & 7) + 1;
  t.Count = 1 << t.Bits;
  std::uint8_t raw[3 * 256];
  if (!r.Read(raw, 3 * t.Count)) return false;
  for (int i = 0; i < t.Count; ++i) t.Colours[i] = CreateRGB(raw[3 * i], raw[3 * i + 1], raw[3 * i + 2]);
  return true;
}

// Images without any colour table: index i shows as grey level i.
TColourTable GreyRamp() {
  TColourTable t;
  t.Bits = 8;
  t.Count = 256;
  for (int i = 0; i < 256; ++i) t.Colours[i] = TRGB{std::uint8_t(i), std::uint8_t(i), std::uint8_t(i)};
  return t;
}

// Skips sub-blocks up to and including the zero length byte, or to the end of
// the data; returns the bytes of data skipped. Never fails the reader.
std::int64_t SkipSubBlocks(TIEReader& r) {
  std::int64_t total = 0;
  while (!r.AtEnd()) {
    const int len = r.U8();
    if (len == 0) break;
    const std::int64_t n = std::min<std::int64_t>(len, r.Remaining());
    r.Skip(n);
    total += n;
  }
  return total;
}


struct TImageDescriptor {
  int Left = 0, Top = 0, Width = 0, Height = 0;
  bool Interlaced = false;
};

// The state of one walk through the file.
class TGIFWalk {
 public:
  // sink null: decode the image at GIF_IMAGEINDEX into bitmap and mask.
  // Otherwise hand every image up to that index to the sink in turn.
  TGIFWalk(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress, bool preview,
           std::unique_ptr<TIEMask>& mask, bool ignoreAlpha, const TGIFFrameSink* sink = nullptr)
      : stream_(stream), r_(stream), bitmap_(bitmap), params_(params), progress_(progress), preview_(preview),
        mask_(mask), ignoreAlpha_(ignoreAlpha), sink_(sink) {}

  // Returns the number of images seen.
  int Run();

 private:
  void Extension();
  void ApplicationExtension();
  // False when the walk has to stop.
  bool Image();
  // True for the images this walk decodes (and whose control extension it reads).
  bool Wanted() const { return sink_ != nullptr ? requested_ < 0 || seen_ <= requested_ : seen_ == requested_; }
  void DecodeSelected(const TImageDescriptor& d, const TColourTable& map, TIEBitmap& bitmap,
                      std::unique_ptr<TIEMask>& mask);
  void FillImage(const TImageDescriptor& d, const TColourTable& map, TIEPixelFormat format, const std::uint8_t* idx,
                 TIEBitmap& bitmap, std::unique_ptr<TIEMask>& mask);

  TStream& stream_;
  TIEReader r_;
  TIEBitmap& bitmap_;
  TIOParamsVals& params_;
  TProgressRec& progress_;
  const bool preview_;
  std::unique_ptr<TIEMask>& mask_;
  const bool ignoreAlpha_;
  const TGIFFrameSink* sink_;

  TColourTable global_;
  bool hasGlobal_ = false;
  // Graphic control bytes of the next image: packed, delay (2), transparent index.
  std::uint8_t control_[4] = {0, 0, 0, 0};
  int requested_ = 0;
  int seen_ = 0;
  bool truncated_ = false;
  // Of the first image cut short: its rows whose pixels all arrived (file
  // order) and its height; interlaced images have holes everywhere instead.
  std::int64_t truncatedRows_ = 0, truncatedHeight_ = 0;
  int truncatedIndex_ = 0;
  bool lastCut_ = false;  // the image just decoded ended early
};

int TGIFWalk::Run() {
  std::uint8_t h[13];
  if (!r_.Read(h, 13) || h[0] != 'G' || h[1] != 'I' || h[2] != 'F') {
    progress_.Fail("not a GIF file");
    return 0;
  }
  params_.GIF_VERSION.assign(reinterpret_cast<const char*>(h), 6);
  params_.GIF_WINWIDTH = IELE16(h + 6);
  params_.GIF_WINHEIGHT = IELE16(h + 8);
  params_.GIF_RATIO = h[12];
  params_.GIF_LOOPCOUNT = -1;  // plays once unless a loop extension says otherwise
  params_.SetDpiX(gDefaultDPIX);
  params_.SetDpiY(gDefaultDPIY);
  params_.SAMPLESPERPIXEL = 1;
  hasGlobal_ = (h[10] & 0x80) != 0;
  if (hasGlobal_) {
    if (!ReadColourTable(r_, h[10], global_)) {
      progress_.Fail("truncated GIF colour table");
      return 0;
    }
    if (h[11] < global_.Count) params_.GIF_BACKGROUND = global_.Colours[h[11]];
  }
  requested_ = params_.GIF_IMAGEINDEX;
  if (r_.AtEnd()) {
    progress_.Fail("the GIF file holds no image");
    return 0;
  }

  // Every pass reads at least one byte, so the walk ends; the end of the data
  // counts as the trailer.
  while (!progress_.Aborted()) {
    const int b = r_.U8();
    if (r_.Failed() || r_.AtEnd()) break;
    if (b == 0x21) {
      Extension();
    } else if (b == 0x2C) {
      if (!Image()) break;
    } else if (b == 0x3B) {
      break;
    }
    // Any other byte is padding between blocks.
  }
  // A frame whose data ends early keeps the pixels that arrived (the rest
  // show colour 0).
  if (truncated_ && truncatedIndex_ > 0 && truncatedRows_ == 0) {
    progress_.Warn("truncated GIF image data");  // the frames before it came through
  } else if (truncated_) {
    progress_.RowsMissing("truncated GIF image data", truncatedRows_, truncatedHeight_);
  }
  return seen_;
}

void TGIFWalk::Extension() {
  const int label = r_.U8();
  if (label == 0xF9 && Wanted()) {
    // Graphic control: one sub-block of 4 bytes in well-formed files.
    const int len = r_.AtEnd() ? 0 : r_.U8();
    if (len == 0) return;
    std::uint8_t data[4] = {0, 0, 0, 0};
    const int take = std::min(len, 4);
    r_.ReadSome(data, take);
    r_.Skip(std::min<std::int64_t>(len - take, r_.Remaining()));
    std::memcpy(control_, data, 4);
    SkipSubBlocks(r_);
  } else if (label == 0xFF) {
    ApplicationExtension();
  } else if (label == 0xFE) {
    while (!r_.AtEnd()) {
      const int len = r_.U8();
      if (len == 0) break;
      char text[256];
      const auto got = static_cast<std::size_t>(r_.ReadSome(text, len));
      const std::size_t n = std::find(text, text + got, '\0') - text;
      if (n > 0) params_.GIF_COMMENTS.emplace_back(text, n);
    }
  } else {
    SkipSubBlocks(r_);
  }
}

// The looping extension ("NETSCAPE2.0", or the older "ANIMEXTS1.0"): a
// sub-block of 3 bytes, 1 and the loop count. Other applications' blocks are
// skipped.
void TGIFWalk::ApplicationExtension() {
  const int len = r_.AtEnd() ? 0 : r_.U8();
  if (len == 0) return;
  char id[255];
  const auto got = r_.ReadSome(id, len);
  const std::string_view name(id, static_cast<std::size_t>(got));
  if (got == 11 && (name == "NETSCAPE2.0" || name == "ANIMEXTS1.0")) {
    while (!r_.AtEnd()) {
      const int n = r_.U8();
      if (n == 0) return;
      std::uint8_t data[255];
      const auto had = r_.ReadSome(data, n);
      if (had >= 3 && data[0] == 1) params_.GIF_LOOPCOUNT = IELE16(data + 1);
    }
    return;
  }
  SkipSubBlocks(r_);
}

bool TGIFWalk::Image() {
  // A frame walk that ends inside an image's header has lost that frame.
  const auto cut = [this] {
    if (sink_ != nullptr) progress_.Fail("truncated GIF image");
    return false;
  };
  std::uint8_t raw[9];
  if (!r_.Read(raw, 9)) return cut();
  TImageDescriptor d;
  d.Left = IELE16(raw);
  d.Top = IELE16(raw + 2);
  d.Width = IELE16(raw + 4);
  d.Height = IELE16(raw + 6);
  d.Interlaced = (raw[8] & 0x40) != 0;
  TColourTable local;
  const bool hasLocal = (raw[8] & 0x80) != 0;
  if (hasLocal && !ReadColourTable(r_, raw[8], local)) return cut();

  if (!Wanted()) {
    if (!r_.AtEnd()) r_.U8();  // minimum code size
    SkipSubBlocks(r_);
    ++seen_;
    return true;
  }

  progress_.Report(30);
  if (progress_.Aborted()) return false;
  const TColourTable map = hasLocal ? local : hasGlobal_ ? global_ : GreyRamp();
  params_.GIF_TRANSPCOLOR = map.Colours[control_[3]];
  params_.GIF_XPOS = d.Left;
  params_.GIF_YPOS = d.Top;
  params_.WIDTH = params_.ORIGINALWIDTH = d.Width;
  params_.HEIGHT = params_.ORIGINALHEIGHT = d.Height;
  params_.GIF_DELAYTIME = IELE16(control_ + 1);
  params_.GIF_TRANSPARENT = (control_[0] & 1) != 0;
  params_.GIF_INTERLACED = d.Interlaced;
  params_.GIF_ACTION = static_cast<TIEGIFAction>((control_[0] >> 2) & 7);

  TIEBitmap frame;
  std::unique_ptr<TIEMask> frameMask;
  if (preview_) {
    if (!r_.AtEnd()) r_.U8();
    SkipSubBlocks(r_);
  } else if (sink_ != nullptr) {
    DecodeSelected(d, map, frame, frameMask);
  } else {
    DecodeSelected(d, map, bitmap_, mask_);
  }
  if (!progress_.Aborted()) {
    params_.SetColorMap(map.Colours.data(), map.Count);
    params_.BITSPERSAMPLE = map.Bits;
  }
  // A frame whose data ended early still goes to the sink; the walk reports
  // the failure at its end.
  if (sink_ != nullptr && !frame.IsEmpty() && !(*sink_)(frame, frameMask, seen_, !lastCut_)) return false;
  // A control extension belongs to the one image that follows it.
  std::memset(control_, 0, sizeof control_);
  ++seen_;
  return !progress_.Aborted();
}

void TGIFWalk::DecodeSelected(const TImageDescriptor& d, const TColourTable& map, TIEBitmap& bitmap,
                              std::unique_ptr<TIEMask>& mask) {
  if (d.Width == 0 || d.Height == 0) return progress_.Fail("the GIF image has no pixels");

  // A few bytes of code stream cannot fill a huge image: refuse before
  // allocating anything (decompression bombs).
  const std::int64_t dataPos = r_.Position();
  if (!r_.AtEnd()) r_.U8();  // minimum code size
  const std::int64_t dataBytes = SkipSubBlocks(r_);
  r_.Seek(dataPos);
  const std::int64_t pixels = std::int64_t(d.Width) * d.Height;
  if (pixels > GIFLZWMaxPixels(dataBytes))
    return progress_.Fail("the GIF image is larger than its data could fill");

  const bool blackWhite = map.Bits == 1 && map.Colours[0] == TRGB{0, 0, 0} && map.Colours[1] == TRGB{255, 255, 255};
  const TIEPixelFormat format = blackWhite ? ie1g : params_.ISNATIVEPIXELFORMAT ? ie8p : ie24RGB;
  if (!IEImageSizeAllowed(d.Width, d.Height, 8) || !IEImageSizeAllowed(d.Width, d.Height, IEPixelFormatBits[format]))
    return progress_.Fail("the GIF image is too large");

  std::unique_ptr<std::uint8_t[]> idx(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(pixels)]());
  if (!idx) return progress_.Fail("not enough memory for the GIF image");

  // The decoder reads the stream itself; the default one also says whether
  // the data reached every pixel.
  const TGIFLZWDecompFunc decoder = params_.GIF_LZWDECOMPFUNC ? params_.GIF_LZWDECOMPFUNC : DefGIF_LZWDECOMPFUNC;
  if (decoder == nullptr) return progress_.Fail("no GIF decoder is installed");
  r_.Sync();
  lastCut_ = false;
  if (decoder == &GIFLZWDecompress) {
    std::int64_t stored = 0;
    const bool decoded = GIFLZWDecode(stream_, d.Height, d.Width, idx.get(), d.Interlaced, stored);
    lastCut_ = decoded && stored < pixels;
    if (lastCut_ && !truncated_) {
      truncated_ = true;
      // Any pixel at all counts for an interlaced image: its passes spread
      // what arrived over the whole height, so no rows can be named.
      truncatedRows_ = d.Interlaced ? (stored > 0 ? d.Height : 0) : stored / d.Width;
      truncatedHeight_ = d.Interlaced ? truncatedRows_ : d.Height;
      truncatedIndex_ = sink_ != nullptr ? seen_ : 0;
    }
  } else {
    decoder(stream_, d.Height, d.Width, idx.get(), d.Interlaced);
  }
  const std::int64_t after = stream_.GetPosition();
  if (after == dataPos) return progress_.Fail("corrupt GIF image data");
  r_.Seek(after);
  progress_.Report(70);
  if (progress_.Aborted()) return;

  if (!bitmap.Allocate(d.Width, d.Height, format)) return progress_.Fail("not enough memory for the GIF image");
  FillImage(d, map, format, idx.get(), bitmap, mask);
}

void TGIFWalk::FillImage(const TImageDescriptor& d, const TColourTable& map, TIEPixelFormat format,
                         const std::uint8_t* idx, TIEBitmap& bitmap, std::unique_ptr<TIEMask>& maskOut) {
  const int w = d.Width;
  // A transparent index no pixel uses is no transparency.
  TIEAlphaCollector alpha(maskOut, !ignoreAlpha_ && params_.GIF_TRANSPARENT, w, d.Height, TIEAlphaDrop::Opaque);
  const std::uint8_t transparent = control_[3];
  if (format == ie8p) {
    for (int i = 0; i < map.Count; ++i) bitmap.SetPalette(i, map.Colours[i]);
    bitmap.PaletteColorCount = map.Count;
  }
  std::array<std::uint32_t, 256> wide{};
  for (int i = 0; i < 256; ++i) std::memcpy(&wide[i], &map.Colours[i], 3);
  for (int y = 0; y < d.Height; ++y) {
    const std::uint8_t* in = idx + std::int64_t(y) * w;
    std::uint8_t* row = bitmap.GetScanLine(y);
    switch (format) {
      case ie8p:
        std::memcpy(row, in, static_cast<std::size_t>(w));
        break;
      case ie1g: {
        std::memset(row, 0, static_cast<std::size_t>((w + 7) / 8));
        for (int x = 0; x < w; ++x)
          if (in[x] == 1) row[x >> 3] |= static_cast<std::uint8_t>(0x80 >> (x & 7));
        break;
      }
      default: {
        // Four bytes a pixel, each store overlapping the next pixel's first
        // byte; the last pixel of the row exactly.
        for (int x = 0; x + 1 < w; ++x) std::memcpy(row + 3 * std::int64_t(x), &wide[in[x]], 4);
        std::memcpy(row + 3 * std::int64_t(w - 1), &map.Colours[in[w - 1]], 3);
        break;
      }
    }
    if (std::uint8_t* m = alpha.Row(y))
      for (int x = 0; x < w; ++x)
        if (in[x] == transparent) m[x] = 0;
  }
  alpha.Finish();
}

}  // namespace

void ReadGIFStream(TStream& stream, TIEBitmap& bitmap, int& imageCount, TIOParamsVals& params,
                   TProgressRec& progress, bool preview, std::unique_ptr<TIEMask>& alphaMask, bool ignoreAlpha) {
  imageCount = 0;
  progress.Report(0);
  if (progress.Aborted()) return;
  TGIFWalk walk(stream, bitmap, params, progress, preview, alphaMask, ignoreAlpha);
  imageCount = walk.Run();
  params.SetImageCount(imageCount);
  if (!progress.Aborted()) progress.Report(100);
}

int ReadGIFFrames(TStream& stream, TIOParamsVals& params, TProgressRec& progress, const TGIFFrameSink& sink) {
  progress.Report(0);
  if (progress.Aborted()) return 0;
  TIEBitmap unused;
  std::unique_ptr<TIEMask> unusedMask;
  TGIFWalk walk(stream, unused, params, progress, false, unusedMask, false, &sink);
  const int count = walk.Run();
  params.SetImageCount(count);
  if (!progress.Aborted()) progress.Report(100);
  return count;
}

}  // namespace pravik
