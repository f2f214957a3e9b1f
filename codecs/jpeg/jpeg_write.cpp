// JPEG encoding: ie24RGB rows go to libjpeg as they are (blue, green, red
// through libjpeg-turbo's extended input colour space, which also does the
// RGB and grey files); CMYK files and 1-bit images pass one row buffer.
#include <algorithm>
#include <cstring>
#include <vector>
#include <memory>
#include <string>

#include "codecs/jpeg/jpeg.h"
#include "codecs/jpeg/jpeg_lib.h"
#include "codecs/jpeg/jpeg_private.h"
#include "image/bitmap.h"
#include "image/colour.h"
#include "image/convert.h"
#include "imageio/base/params.h"
#include "imageio/base/kit.h"
#include "imageio/base/progress.h"
#include "imageio/base/reader.h"
#include "imageio/base/rows.h"
#include "imageio/base/stream.h"

namespace pravik {

using namespace jpegio;

namespace {

// File colour space and input colour space per TIOJPEGColorspace; anything
// else writes RGB.
struct ColourSpaceRow {
  J_COLOR_SPACE File;
  bool CMYKInput;
};
ColourSpaceRow FileColourSpace(TIOJPEGColorspace cs) {
  switch (cs) {
    case ioJPEG_GRAYLEV: return {JCS_GRAYSCALE, false};
    case ioJPEG_YCbCr: return {JCS_YCbCr, false};
    case ioJPEG_CMYK: return {JCS_CMYK, true};
    case ioJPEG_YCbCrK: return {JCS_YCCK, true};
    default: return {JCS_RGB, false};
  }
}

// Luminance sampling factors per TIOJPEGCromaSubsampling (chroma 1 x 1).
void LumaSampling(TIOJPEGCromaSubsampling s, int& h, int& v) {
  switch (s) {
    case ioJPEG_MEDIUM: h = 2, v = 1; break;
    case ioJPEG_NONE: h = 1, v = 1; break;
    default: h = 2, v = 2; break;
  }
}

// The ICC colour space a file of this libjpeg colour space describes.
const char* ProfileSpaceFor(J_COLOR_SPACE space) {
  switch (space) {
    case JCS_GRAYSCALE: return "GRAY";
    case JCS_CMYK:
    case JCS_YCCK: return "CMYK";
    default: return "RGB ";
  }
}

// A profile the record carries from another format (a PNG's iCCP) goes out
// as APP2 chunks when the marker list has none of its own and it describes
// the colours this file holds; inks made here from RGB through the press
// profile carry that profile, so that readers see the colours meant. At most
// 255 chunks of 65,519 bytes.
std::vector<std::vector<std::uint8_t>> ProfileChunks(const TIOParamsVals& params, J_COLOR_SPACE space,
                                                     bool inksMadeHere) {
  for (const TIEMarker& m : params.JPEG_MARKERLIST.Markers())
    if (m.Type == JPEG_APP0 + 2 && m.Data.size() >= 12 && std::memcmp(m.Data.data(), "ICC_PROFILE\0", 12) == 0)
      return {};
  const TIEICC* icc = params.INPUTICC.get();
  const std::vector<std::uint8_t>* raw = nullptr;
  if (icc != nullptr && !icc->Applied && icc->Raw.size() >= 20 &&
      std::memcmp(icc->Raw.data() + 16, ProfileSpaceFor(space), 4) == 0)
    raw = &icc->Raw;
  else if (inksMadeHere && iegUseCMYKProfile && !IECMYKProfileBytes().empty())
    raw = &IECMYKProfileBytes();
  if (raw == nullptr) return {};
  constexpr std::size_t kChunk = 65519;
  const std::size_t count = (raw->size() + kChunk - 1) / kChunk;
  if (count > 255) return {};
  std::vector<std::vector<std::uint8_t>> chunks;
  for (std::size_t i = 0; i < count; ++i) {
    std::vector<std::uint8_t> c(reinterpret_cast<const std::uint8_t*>("ICC_PROFILE"),
                                reinterpret_cast<const std::uint8_t*>("ICC_PROFILE") + 12);
    c.push_back(static_cast<std::uint8_t>(i + 1));
    c.push_back(static_cast<std::uint8_t>(count));
    const std::size_t from = i * kChunk, to = std::min(raw->size(), from + kChunk);
    c.insert(c.end(), raw->begin() + static_cast<std::ptrdiff_t>(from), raw->begin() + static_cast<std::ptrdiff_t>(to));
    chunks.push_back(std::move(c));
  }
  return chunks;
}

[[noreturn]] void Raise(Compressor& c, TProgressRec& progress) {
  const std::string text = c.err.message[0] != '\0' ? c.err.message : "JPEG encoding failed";
  progress.Fail(text);
  throw EIEJpegException(text);
}

// Application and comment markers; libjpeg writes the Adobe marker (APP14)
// itself, and any other code in the list would break the file's structure.
bool IsWrittenMarker(std::uint8_t type) {
  return (type >= JPEG_APP0 && type <= JPEG_APP0 + 15 && type != JPEG_APP0 + 14) || type == JPEG_COM;
}

bool IsProfileChunk(const TIEMarker& m) {
  return m.Type == JPEG_APP0 + 2 && m.Data.size() >= 14 && std::memcmp(m.Data.data(), "ICC_PROFILE\0", 12) == 0;
}

UINT16 Density(int dpi, int fallback) {
  if (dpi <= 0) dpi = fallback;
  return static_cast<UINT16>(std::clamp(dpi, 1, 65535));
}

}  // namespace

void jpegio::SetDensity(jpeg_compress_struct& ci, const TIOParamsVals& params) {
  ci.density_unit = 1;
  ci.X_density = Density(params.DPIX(), gDefaultDPIX);
  ci.Y_density = Density(params.DPIY(), gDefaultDPIY);
}

bool jpegio::WriteMarkers(Compressor& c, const TIEMarkerList& markers,
                          const std::vector<std::vector<std::uint8_t>>& profile) {
  return JpegGuarded(c.err, [&] {
    for (const TIEMarker& m : markers.Markers())
      if (IsWrittenMarker(m.Type) && (profile.empty() || !IsProfileChunk(m)))
        jpeg_write_marker(&c.cinfo, m.Type, m.Data.data(), static_cast<unsigned>(m.Data.size()));
    for (const std::vector<std::uint8_t>& chunk : profile)
      jpeg_write_marker(&c.cinfo, JPEG_APP0 + 2, chunk.data(), static_cast<unsigned>(chunk.size()));
  });
}

namespace {

// The rows the encoder takes, top first: ie24RGB or ie1g (ie48RGB rows are
// taken to ie24RGB one at a time). Row(y) is asked in order; null when the
// rows stopped coming (the reason is in the record).
class RowFeed {
 public:
  RowFeed(TIEPixelFormat format, int width)
      : wide_(format == ie48RGB), narrow_(wide_ ? std::size_t(width) * 3 : 0) {}
  virtual ~RowFeed() = default;
  TIEPixelFormat Format(TIEPixelFormat format) const { return wide_ ? ie24RGB : format; }
  const std::uint8_t* Row(int y) {
    const std::uint8_t* row = Fetch(y);
    if (row == nullptr || !wide_) return row;
    IERGB48RowTo24(row, narrow_.data(), static_cast<int>(narrow_.size() / 3));
    return narrow_.data();
  }

 private:
  virtual const std::uint8_t* Fetch(int y) = 0;
  bool wide_;
  std::vector<std::uint8_t> narrow_;
};

class BitmapFeed final : public RowFeed {
 public:
  explicit BitmapFeed(TIEBitmap& bitmap) : RowFeed(bitmap.GetPixelFormat(), bitmap.GetWidth()), bitmap_(bitmap) {}

 private:
  const std::uint8_t* Fetch(int y) override { return bitmap_.GetScanLine(y); }
  TIEBitmap& bitmap_;
};

class SourceFeed final : public RowFeed {
 public:
  explicit SourceFeed(TIERowSource& source)
      : RowFeed(source.PixelFormat(), source.Width()), source_(source), row_(source.RowBytes()) {}

 private:
  const std::uint8_t* Fetch(int) override { return source_.ReadRow(row_.data()) ? row_.data() : nullptr; }
  TIERowSource& source_;
  std::vector<std::uint8_t> row_;
};

void EncodeRows(TStream& stream, int width, int height, TIEPixelFormat pf, RowFeed& feed, TIOParamsVals& params,
                TProgressRec& progress);

}  // namespace

void WriteJPegStream(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress) {
  const int width = bitmap.GetWidth(), height = bitmap.GetHeight();
  if (width == 0 || height == 0 || bitmap.IsEmpty()) {
    progress.Fail("there is no image to save");
    return;
  }
  // ie1g rows are spread into a row buffer and ie48RGB rows narrowed one at
  // a time; other formats are written from a converted copy, leaving the
  // caller's bitmap as it is.
  TIEBitmap* source = &bitmap;
  std::unique_ptr<TIEBitmap> copy;
  const TIEPixelFormat pf = bitmap.GetPixelFormat();
  if (pf != ie24RGB && pf != ie1g && pf != ie48RGB) {
    copy = std::make_unique<TIEBitmap>();
    copy->Assign(bitmap);
    copy->ConvertToPixelFormat(ie24RGB);
    if (copy->GetPixelFormat() != ie24RGB) {
      progress.Fail("not enough memory to convert the image");
      return;
    }
    source = copy.get();
  }
  BitmapFeed feed(*source);
  EncodeRows(stream, width, height, feed.Format(source->GetPixelFormat()), feed, params, progress);
}

bool JPEGTakesRows(TIEPixelFormat format, const TIOParamsVals&) {
  return format == ie24RGB || format == ie48RGB || format == ie1g;
}

void WriteJPegRows(TStream& stream, TIERowSource& source, TIOParamsVals& params, TProgressRec& progress) {
  const TIEPixelFormat pf = source.PixelFormat();
  if (pf != ie24RGB && pf != ie48RGB && pf != ie1g) return progress.Fail("JPEG rows in a form this writer cannot take");
  if (source.Width() < 1 || source.Height() < 1) return progress.Fail("there is no image to save");
  SourceFeed feed(source);
  EncodeRows(stream, source.Width(), source.Height(), feed.Format(pf), feed, params, progress);
}

void JPEGWriteRows(TStream& stream, TIERowSource& source, TIOParamsVals& params, TProgressRec& progress) {
  if (!JPEGTakesRows(source.PixelFormat(), params)) return progress.Fail("JPEG rows in a form this writer cannot take");
  if (source.Width() < 1 || source.Height() < 1) return progress.Fail("there is no image to save");
  // The source's own coding, as the whole picture's writer carries it over:
  // the rows are not needed then.
  std::vector<std::uint8_t> carried;
  if (JpegCarriedCoding(source.Width(), source.Height(), params, carried)) {
    IEWriteAll(stream, carried, progress, "JPEG");
    return;
  }
  JpegStoreRecordMarkers(params, source.Width(), source.Height());
  WriteJPegRows(stream, source, params, progress);
}

namespace {

void EncodeRows(TStream& stream, int width, int height, TIEPixelFormat pf, RowFeed& feed, TIOParamsVals& params,
                TProgressRec& progress) {
  TIEAbortFlag abortFlag(progress);
  Compressor c;
  if (!c.Create()) Raise(c, progress);
  c.AttachDestination(stream, &abortFlag.Get());
  if (abortFlag) return;

  jpeg_compress_struct& ci = c.cinfo;
  const ColourSpaceRow space = FileColourSpace(params.JPEG_COLORSPACE);
  ci.image_width = static_cast<JDIMENSION>(width);
  ci.image_height = static_cast<JDIMENSION>(height);
  ci.input_components = space.CMYKInput ? 4 : 3;
  ci.in_color_space = space.CMYKInput ? JCS_CMYK : JCS_EXT_BGR;
  const bool setUp = JpegGuarded(c.err, [&] {
    jpeg_set_defaults(&ci);
    jpeg_set_colorspace(&ci, space.File);
    SetDensity(ci, params);
    ci.dct_method = JpegDctMethod(params.JPEG_DCTMETHOD);
    ci.optimize_coding = params.JPEG_OPTIMALHUFFMAN ? TRUE : FALSE;
    ci.smoothing_factor = std::clamp(params.JPEG_SMOOTH, 0, 100);
    // libjpeg takes quality 0 (the converter's lowest setting) as 1.
    jpeg_set_quality(&ci, params.JPEG_QUALITY, TRUE);
    if (space.File == JCS_YCbCr) {
      LumaSampling(params.JPEG_CROMASUBSAMPLING, ci.comp_info[0].h_samp_factor, ci.comp_info[0].v_samp_factor);
      ci.comp_info[1].h_samp_factor = ci.comp_info[1].v_samp_factor = 1;
      ci.comp_info[2].h_samp_factor = ci.comp_info[2].v_samp_factor = 1;
    }
    // A CMYK file carries a JFIF header besides libjpeg's Adobe marker.
    if (space.File == JCS_CMYK) ci.write_JFIF_header = TRUE;
    if (params.JPEG_PROGRESSIVE) jpeg_simple_progression(&ci);
    jpeg_start_compress(&ci, TRUE);
  });
  if (!setUp) Raise(c, progress);

  // Markers in their order.
  TIEMarkerList& markers = params.JPEG_MARKERLIST;
  markers.Sort();
  const std::vector<std::vector<std::uint8_t>> profile = ProfileChunks(params, space.File, space.CMYKInput);
  if (!WriteMarkers(c, markers, profile)) Raise(c, progress);

  std::unique_ptr<std::uint8_t[]> rgbRow, cmykRow;
  if (pf == ie1g) rgbRow = std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(width) * 3);
  if (space.CMYKInput) cmykRow = std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(width) * 4);
  static constexpr TRGB kBlackWhite[2] = {TRGB{0, 0, 0}, TRGB{255, 255, 255}};
  TIERowProgress rows(progress, height);
  while (static_cast<int>(ci.next_scanline) < height) {
    const int y = static_cast<int>(ci.next_scanline);
    // libjpeg takes rows it may not change; ours are only read.
    auto* row = const_cast<std::uint8_t*>(feed.Row(y));
    if (row == nullptr) return;  // the reader stopped: the front discards the file
    if (pf == ie1g) {
      _ConvertXBitsToYBits(row, rgbRow.get(), 1, 24, width, kBlackWhite, 2, nullptr);
      row = rgbRow.get();
    }
    if (space.CMYKInput) {
      // Complemented ink, which libjpeg stores as Adobe-style inverted CMYK.
      IEConvertColorFunction(row, iecmsBGR, cmykRow.get(), iecmsCMYK, width, &params);
      row = cmykRow.get();
    }
    JSAMPROW rowPtr = row;
    if (!JpegGuarded(c.err, [&] { jpeg_write_scanlines(&ci, &rowPtr, 1); })) Raise(c, progress);
    rows.Done(y + 1);
    if (abortFlag) break;
  }
  if (abortFlag) return;  // the file stays as far as it got; the front discards it
  if (!JpegGuarded(c.err, [&ci] { jpeg_finish_compress(&ci); })) Raise(c, progress);
}

}  // namespace

}  // namespace pravik
