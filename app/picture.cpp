/*
 * Carries out the picture steps between loading a file and writing it. PrepareLoad runs before the
 * load and picks a reduced JPEG or raw decode. After the load, ApplyPictureSteps (for a whole
 * bitmap) or ApplyPictureStepsToRows (for rows in order) strips metadata, resizes and settles the
 * colour profile, and the bitmap path also flattens alpha. Both paths share ResizeBase and
 * GeometrySize, so a geometry is measured from the source's full size even when the decoder
 * delivered a fraction of it. ProfileStep is shared too and differs only in the callback that
 * turns pixels into sRGB. The parameter record is edited in place, and what these calls leave
 * there is what the writer sees.
 */
#include "app/picture.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>

#include "app/targets.h"
#include "image/bitmap.h"
#include "image/colour.h"
#include "image/resample.h"
#include "imageio/base/formats.h"
#include "imageio/base/params.h"
#include "imageio/base/rows.h"
#include "imageio/imageio.h"

namespace pravik {

namespace {

// Succeeds only when the whole text is a decimal integer within int's range, so "12a", an empty
// text and an overflowing number all fail. from_chars accepts a leading minus but no plus sign or
// spaces.
bool ParseInt(std::string_view text, int& value) {
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  return !text.empty() && ptr == end && ec == std::errc();
}

// The most an output side may get: as the readers' own size cap.
constexpr int kMaxSide = 1 << 20;

// A JPEG APP2 marker (0xE2) whose data starts with the 12-byte signature, its zero included. The
// length must exceed 14, so more than the signature and two further bytes are present.
bool IsICCChunk(const TIEMarkerList& list, int i) {
  return list.GetMarkerType(i) == 0xE2 && list.GetMarkerLength(i) > 14 &&
         std::memcmp(list.GetMarkerData(i), "ICC_PROFILE\0", 12) == 0;
}

// Clears the profile both as the decoded object and as its raw APP2 chunks, so neither path
// carries it into the output.
void DropProfile(TIOParamsVals& params) {
  params.INPUTICC = nullptr;
  TIEMarkerList& list = params.JPEG_MARKERLIST;
  // Walks from the end, so deleting a marker never shifts the indexes still to be visited.
  for (int i = list.GetCount() - 1; i >= 0; --i)
    if (IsICCChunk(list, i)) list.DeleteMarker(i);
}

// The profile goes to a writer that embeds it, or the pixels become sRGB
// (toSRGB: the whole picture's or its rows').
template <typename ToSRGB>
std::string ProfileStep(TIOParamsVals& params, const TTargetFormat& target, const ToSRGB& toSRGB) {
  const TIEICC* icc = params.INPUTICC.get();
  // There is nothing to do and no warning when the profile is absent, empty, or already applied to
  // the pixels.
  if (icc == nullptr || icc->Raw.empty() || icc->Applied) return {};
  if (target.HoldsProfile) {
    // A writer that embeds profiles keeps a usable one untouched. An unusable one is dropped with
    // a warning rather than written out.
    if (IEProfileIsUsable(icc->Raw.data(), icc->Raw.size())) return {};
    DropProfile(params);
    return "colour profile ignored (not a usable ICC profile)";
  }
  // Otherwise the callback converts the pixels. After a transform the profile no longer describes
  // them and is dropped. A rejected profile is dropped with the warning, and NothingToDo leaves
  // the record as it was.
  switch (toSRGB(icc->Raw.data(), icc->Raw.size())) {
    case TIEProfileResult::Transformed:
      DropProfile(params);
      return {};
    case TIEProfileResult::Rejected:
      DropProfile(params);
      return "colour profile ignored (not a usable ICC profile)";
    case TIEProfileResult::NothingToDo:
      return {};
  }
  // Reached only for a result value outside the three cases above.
  return {};
}

// Everything but the colour profile: EXIF (GPS and thumbnail with it), XMP,
// IPTC, comments and texts.
void Strip(TIOParamsVals& params) {
  params.ResetEXIF();
  params.XMP_INFO.clear();
  params.IPTC_INFO.Clear();
  params.GIF_COMMENTS.clear();
  params.PXM_COMMENTS.clear();
  params.PNG_TEXTKEYS.clear();
  params.PNG_TEXTVALUES.clear();
  TIEMarkerList& list = params.JPEG_MARKERLIST;
  // The opposite filter to DropProfile: every marker goes except the ICC chunks, so the profile
  // survives stripping.
  for (int i = list.GetCount() - 1; i >= 0; --i)
    if (!IsICCChunk(list, i)) list.DeleteMarker(i);
}

bool KeepsAlpha(const TTargetFormat& target, const TIOParamsVals& params) {
  // taBMPSetting keeps alpha only when the record asks the BMP writer for transparency. taNone,
  // and any other value, means the picture is flattened first.
  switch (target.Alpha) {
    case taKept: return true;
    case taBMPSetting: return params.BMP_HANDLETRANSPARENCY;
    default: return false;
  }
}

// The size a resize is measured from: a JPEG decoded at a fraction, or a raw
// file developed at half size, counts at its full size, turned as the pixels
// were.
void ResizeBase(int width, int height, const TIOParamsVals& params, int& w, int& h) {
  w = width;
  h = height;
  // Example: a 4000x3000 JPEG decoded at 1/4 arrives as 1000x750, but the resize is measured from
  // the 4000x3000 original. So "50%" gives 2000x1500, not 500x375.
  if ((params.JPEG_SCALE_USED > 1 && params.FILETYPE == ioJPEG) || (params.RAW_HALFSIZE && params.FILETYPE == ioRAW)) {
    w = params.ORIGINALWIDTH;
    h = params.ORIGINALHEIGHT;
    // The original size may not match how the pixels were turned. When its landscape/portrait
    // sense differs from the loaded one, the sides swap: 4000x3000 against a loaded 750x1000
    // becomes 3000x4000.
    if ((w > h) != (width > height)) std::swap(w, h);
  }
}

}  // namespace

std::optional<TResizeGeometry> ParseGeometry(std::string_view text, std::string* why) {
  auto fail = [&](const char* reason) -> std::optional<TResizeGeometry> {
    if (why != nullptr) *why = "\"" + std::string(text) + "\" is not a geometry (" + reason + ")";
    return std::nullopt;
  };
  TResizeGeometry g;
  std::string_view t = text;
  // The trailing flag is peeled off first, then the rest is read as either a percentage or W, xH,
  // WxH.
  if (!t.empty() && (t.back() == '>' || t.back() == '<' || t.back() == '!')) {
    g.Flag = t.back();
    t.remove_suffix(1);
  }
  if (!t.empty() && t.back() == '%') {
    t.remove_suffix(1);
    double percent = 0;
    const auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), percent);
    // The !(percent > 0) form also rejects NaN, and t.empty() catches a bare "%".
    if (t.empty() || ptr != t.data() + t.size() || ec != std::errc() || !(percent > 0) || percent > 10000)
      return fail("N% takes a number above 0 and up to 10000");
    g.Percent = percent;
    return g;
  }
  // Only the first x splits the text. "100x" gives a width alone, "x50" a height alone, and
  // "10x20x30" fails because "20x30" is not an integer.
  const std::size_t x = t.find_first_of("xX");
  const std::string_view w = t.substr(0, x), h = x == std::string_view::npos ? std::string_view() : t.substr(x + 1);
  if (!w.empty() && (!ParseInt(w, g.Width) || g.Width < 1 || g.Width > kMaxSide))
    return fail("the width is a whole number from 1");
  if (!h.empty() && (!ParseInt(h, g.Height) || g.Height < 1 || g.Height > kMaxSide))
    return fail("the height is a whole number from 1");
  // An empty side means not given, so "" or "x" (with or without a flag) is no geometry.
  if (g.Width == 0 && g.Height == 0) return fail("W, xH, WxH, WxH>, WxH<, WxH! or N%");
  return g;
}

void GeometrySize(const TResizeGeometry& g, int width, int height, int& newWidth, int& newHeight) {
  newWidth = width;
  newHeight = height;
  // A degenerate source keeps its own size, which also keeps the divisions below from dividing by
  // zero.
  if (width < 1 || height < 1) return;
  auto scaled = [](double side, double factor) {
    // Rounds half up and clamps to 1..kMaxSide, so a tiny factor never yields a zero side.
    return static_cast<int>(std::clamp(std::floor(side * factor + 0.5), 1.0, double(kMaxSide)));
  };
  if (g.Percent > 0) {
    newWidth = scaled(width, g.Percent / 100);
    newHeight = scaled(height, g.Percent / 100);
    return;
  }
  // Each given side is used exactly and a missing side keeps the source's; the aspect ratio is not
  // kept.
  if (g.Flag == '!') {
    if (g.Width > 0) newWidth = g.Width;
    if (g.Height > 0) newHeight = g.Height;
    return;
  }
  // A missing side gets a huge factor, so min picks the other side's factor. Example: 4000x3000 to
  // "1000x1000" gives fx 0.25 and fy 0.333, so the factor is 0.25 and the result 1000x750.
  const double fx = g.Width > 0 ? double(g.Width) / width : 1e300;
  const double fy = g.Height > 0 ? double(g.Height) / height : 1e300;
  const double factor = std::min(fx, fy);
  // Example: 800x600 with "1000x1000>" has factor 1.25, so it stays 800x600. With '<', a picture
  // that would shrink or stay the same is left as it is.
  if ((g.Flag == '>' && factor >= 1) || (g.Flag == '<' && factor <= 1)) return;
  // The side that decided the factor gets the asked number exactly, with no rounding drift; the
  // other side is scaled. When fx equals fy, both sides get their asked values.
  newWidth = g.Width > 0 && fx <= fy ? g.Width : scaled(width, factor);
  newHeight = g.Height > 0 && fy <= fx ? g.Height : scaled(height, factor);
}

std::optional<TRGB> ParseColour(std::string_view text) {
  if (text == "white") return CreateRGB(255, 255, 255);
  if (text == "black") return CreateRGB(0, 0, 0);
  int c[3] = {};
  // Each two-character pair must be consumed in full by the base-16 parse; both letter cases are
  // read.
  if (text.size() == 7 && text[0] == '#') {
    for (int i = 0; i < 3; ++i) {
      const char* p = text.data() + 1 + 2 * i;
      const auto [ptr, ec] = std::from_chars(p, p + 2, c[i], 16);
      if (ptr != p + 2 || ec != std::errc()) return std::nullopt;
    }
  } else {
    std::string_view rest = text;
    for (int i = 0; i < 3; ++i) {
      // Red and green each end at a comma and blue takes everything left. So "1,2,3,4" fails,
      // because "3,4" is parsed as blue.
      const std::size_t comma = i < 2 ? rest.find(',') : rest.size();
      if (comma == std::string_view::npos || !ParseInt(rest.substr(0, comma), c[i]) || c[i] < 0 || c[i] > 255)
        return std::nullopt;
      rest = i < 2 ? rest.substr(comma + 1) : rest;
    }
  }
  return CreateRGB(static_cast<std::uint8_t>(c[0]), static_cast<std::uint8_t>(c[1]), static_cast<std::uint8_t>(c[2]));
}

int JpegReductionFor(const TResizeGeometry& g, int width, int height) {
  int newWidth = width, newHeight = height;
  GeometrySize(g, width, height, newWidth, newHeight);
  // libjpeg rounds a reduced side up: the decoded picture is never smaller
  // than the size asked for.
  for (int d : {8, 4, 2})
    if ((width + d - 1) / d >= newWidth && (height + d - 1) / d >= newHeight) return d;
  return 1;
}

void PrepareLoad(TIOParamsVals& params, const TPictureSettings& settings, const std::string& source) {
  // Stripping drops the orientation tag: the picture must be upright first.
  params.SetEnableAdjustOrientation(settings.AutoOrient || settings.Strip);
  // libjpeg decodes at 1/2, 1/4 or 1/8 and LibRaw develops at 1/2 for a
  // fraction of the work; the resampler takes the picture the rest of the way.
  if (!settings.Resize) return;
  // What an earlier file of the batch chose is not this one's.
  params.JPEG_SCALE = ioJPEG_FULLSIZE;
  params.RAW_HALFSIZE = false;
  int reduction = 1, fileType = 0;
  if (settings.Resize->Percent > 0) {
    const double p = settings.Resize->Percent;
    // A percentage needs no header. 12.5% or less decodes at 1/8, up to 25% at 1/4, and up to 50%
    // at 1/2, so 30% gives 2.
    reduction = p <= 12.5 ? 8 : p <= 25 ? 4 : p <= 50 ? 2 : 1;
  } else if (!source.empty()) {
    // A size in pixels: the file's header says how much it shrinks.
    TImageIO probe;
    probe.ParamsFromFile(source);
    const TIOParamsVals& header = probe.IOParams();
    fileType = header.FILETYPE;
    // An unreadable header, another format or a zero size returns with full-size decoding, which
    // the two resets above have already set.
    if (probe.AbortFlag || (fileType != ioJPEG && fileType != ioRAW) || header.WIDTH < 1 || header.HEIGHT < 1) return;
    // A raw file's size is already the upright one.
    const bool sideways = fileType == ioJPEG && params.ENABLEADJUSTORIENTATION() && header.EXIF_ORIENTATION() >= 5;
    // EXIF orientations 5 to 8 involve a quarter turn. When the reader will turn the JPEG, the
    // header's sides are swapped before the geometry is applied.
    reduction = sideways ? JpegReductionFor(*settings.Resize, header.HEIGHT, header.WIDTH)
                         : JpegReductionFor(*settings.Resize, header.WIDTH, header.HEIGHT);
  }
  params.JPEG_SCALE = reduction == 8 ? ioJPEG_EIGHTH : reduction == 4 ? ioJPEG_QUARTER
                      : reduction == 2 ? ioJPEG_HALF : ioJPEG_FULLSIZE;
  // Raw development has only the half-size step here, and it is taken for any reduction of 2 or
  // more.
  params.RAW_HALFSIZE = reduction >= 2;
}

void MergeOntoBackground(TIEBitmap& bitmap, TRGB background) {
  if (!bitmap.GetHasAlphaChannel()) return;
  TIEBitmap& alpha = *bitmap.GetAlphaChannel();
  // A fully opaque or empty alpha channel needs no blending; the channel is just dropped.
  if (alpha.AllSet || alpha.IsEmpty()) {
    bitmap.RemoveAlphaChannel(false);
    return;
  }
  // A grey picture on a grey background stays grey (a PGM stays a PGM).
  const bool grey = bitmap.GetPixelFormat() == ie8g && background.r == background.g && background.g == background.b;
  // Any other format becomes 24-bit RGB, so the colour loop can treat each row as TRGB pixels.
  if (!grey && bitmap.GetPixelFormat() != ie24RGB) bitmap.ConvertToPixelFormat(ie24RGB);
  // Both loops cover only the area the picture and its alpha channel share.
  const int w = std::min(bitmap.GetWidth(), alpha.GetWidth()), h = std::min(bitmap.GetHeight(), alpha.GetHeight());
  // Rounded, so that opaque pixels keep their colour exactly.
  auto blend = [](int c, int b, int a) { return static_cast<std::uint8_t>((c * a + b * (255 - a) + 127) / 255); };
  // The two loops are exclusive through grey. The grey loop blends single bytes against
  // background.r, since all three components are equal there.
  for (int y = 0; grey && y < h; ++y) {
    const std::uint8_t* a = alpha.GetScanLine(y);
    std::uint8_t* p = bitmap.GetScanLine(y);
    // Example on white: c 200 and a 128 give (25600 + 32385 + 127) / 255 = 227.
    for (int x = 0; x < w; ++x) p[x] = blend(p[x], background.r, a[x]);
  }
  for (int y = 0; !grey && y < h; ++y) {
    const std::uint8_t* a = alpha.GetScanLine(y);
    auto* p = reinterpret_cast<TRGB*>(bitmap.GetScanLine(y));
    for (int x = 0; x < w; ++x) {
      if (a[x] == 255) continue;
      p[x] = CreateRGB(blend(p[x].r, background.r, a[x]), blend(p[x].g, background.g, a[x]),
                       blend(p[x].b, background.b, a[x]));
    }
  }
  bitmap.RemoveAlphaChannel(false);
}

void ResizePicture(TIEBitmap& bitmap, int width, int height) {
  // An empty bitmap or an unchanged size leaves everything untouched, alpha included.
  if (bitmap.IsEmpty() || (width == bitmap.GetWidth() && height == bitmap.GetHeight())) return;
  if (bitmap.GetPixelFormat() != ie24RGB && bitmap.GetPixelFormat() != ie8g) bitmap.ConvertToPixelFormat(ie24RGB);
  const TIEPixelFormat format = bitmap.GetPixelFormat();
  const int channels = format == ie24RGB ? 3 : 1;
  // An all-set alpha channel is treated as none while filtering, and a fresh channel replaces it
  // further down.
  TIEBitmap* alpha = bitmap.GetHasAlphaChannel() && !bitmap.GetAlphaChannel()->AllSet ? bitmap.GetAlphaChannel()
                                                                                     : nullptr;
  // Colour weighted by alpha while filtering: a transparent pixel's stored
  // colour (often black) must not darken the edges next to it.
  if (alpha != nullptr) {
    for (int y = 0; y < bitmap.GetHeight(); ++y) {
      std::uint8_t* p = bitmap.GetScanLine(y);
      const std::uint8_t* a = alpha->GetScanLine(y);
      // Premultiplies with rounding: a value of 200 at alpha 128 becomes (25600 + 127) / 255 =
      // 100.
      for (int x = 0; x < bitmap.GetWidth(); ++x)
        for (int c = 0; c < channels; ++c) p[x * channels + c] = static_cast<std::uint8_t>((p[x * channels + c] * a[x] + 127) / 255);
    }
  }
  TIEBitmap resized(width, height, format);
  _ResampleEx(bitmap, resized, rfLanczos3);
  if (alpha != nullptr) {
    auto newAlpha = std::make_unique<TIEBitmap>(width, height, ieMemory);
    _ResampleEx(*alpha, *newAlpha, rfLanczos3);
    for (int y = 0; y < height; ++y) {
      std::uint8_t* p = resized.GetScanLine(y);
      const std::uint8_t* a = newAlpha->GetScanLine(y);
      for (int x = 0; x < width; ++x)
        for (int c = 0; c < channels; ++c) {
          std::uint8_t& v = p[x * channels + c];
          // Undoes the premultiply with rounding, capped at 255 because Lanczos overshoot can
          // leave colour above alpha. Fully transparent pixels become 0. Example: v 100 and a 128
          // give (25500 + 64) / 128 = 199.
          v = a[x] == 0 ? 0 : static_cast<std::uint8_t>(std::min(255, (v * 255 + a[x] / 2) / a[x]));
        }
    }
    // Marks the resampled channel as varying, so MergeOntoBackground blends it instead of just
    // dropping it.
    newAlpha->AllSet = false;
    // The bitmap takes the channel through a raw pointer, hence release.
    resized.SetAlphaChannel(newAlpha.release());
  } else if (bitmap.GetHasAlphaChannel()) {
    resized.SetAlphaChannel(new TIEBitmap(width, height, ieMemory));  // opaque, as it was
  }
  // Leaves the resized picture in bitmap, so the caller's object holds the result.
  resized.SwitchTo(bitmap);
}

bool MakeTwoLevel(TIEBitmap& bitmap, TIOParamsVals& params) {
  const TIEPixelFormat f = bitmap.GetPixelFormat();
  // An ie1g bitmap is already two-level; only the record needs setting.
  if (f != ie1g) {
    // Varying transparency cannot be carried by a two-level image.
    if (bitmap.GetHasAlphaChannel() && !bitmap.GetAlphaChannel()->AllSet) return false;
    const auto pure = [](int v) { return v == 0 || v == 255; };
    const auto pureColour = [&](TRGB c) { return pure(c.r) && c.r == c.g && c.g == c.b; };
    const int w = bitmap.GetWidth(), h = bitmap.GetHeight();
    for (int y = 0; y < h; ++y) {
      const std::uint8_t* row = bitmap.GetScanLine(y);
      for (int x = 0; x < w; ++x) {
        bool ok = false;
        switch (f) {
          case ie8g: ok = pure(row[x]); break;
          case ie8p: ok = pureColour(bitmap.GetPalette(row[x])); break;
          case ie24RGB: ok = pureColour({row[3 * x + 2], row[3 * x + 1], row[3 * x]}); break;
          // Any other pixel format refuses at once, before anything has been changed.
          default: return false;
        }
        if (!ok) return false;
      }
    }
    // Reached only when every pixel is pure black or white, so the conversion loses nothing.
    bitmap.RemoveAlphaChannel();
    bitmap.ConvertToPixelFormat(ie1g);
  }
  params.BITSPERSAMPLE = 1;
  params.SAMPLESPERPIXEL = 1;
  return true;
}

std::string ApplyPictureSteps(TIEBitmap& bitmap, TIOParamsVals& params, const TTargetFormat& target,
                              const TPictureSettings& settings) {
  std::string warning;
  if (settings.Strip) Strip(params);
  if (settings.Resize) {
    int w = 0, h = 0;
    ResizeBase(bitmap.GetWidth(), bitmap.GetHeight(), params, w, h);
    int nw = w, nh = h;
    GeometrySize(*settings.Resize, w, h, nw, nh);
    // ResizePicture returns at once when the computed size equals the bitmap's.
    ResizePicture(bitmap, nw, nh);
  }
  // Runs after the resize, so a shrunk picture converts fewer pixels. The callback converts the
  // whole bitmap in place.
  warning = ProfileStep(params, target, [&bitmap](const std::uint8_t* profile, std::size_t size) {
    return IEProfileToSRGB(profile, size, bitmap);
  });
  // Flattening comes last, so the resize and the colour conversion both work on the transparent
  // picture.
  if (!KeepsAlpha(target, params)) MergeOntoBackground(bitmap, settings.Background);
  return warning;
}

bool ApplyPictureStepsToRows(TIERowSource& rows, TIOParamsVals& params, const TTargetFormat& target,
                             const TPictureSettings& settings, TRowSteps& steps, std::string& warning) {
  steps.clear();
  warning.clear();
  // The current end of the chain: each new step reads from the one pushed before it, or from rows
  // when there is none.
  auto top = [&]() -> TIERowSource& { return steps.empty() ? rows : *steps.back(); };
  if (settings.Resize) {
    int w = 0, h = 0;
    ResizeBase(rows.Width(), rows.Height(), params, w, h);
    int nw = w, nh = h;
    GeometrySize(*settings.Resize, w, h, nw, nh);
    // Compared with the rows' own size, so a geometry that changes nothing pushes no step.
    if (nw != rows.Width() || nh != rows.Height()) {
      // ResizePicture turns other formats into ie24RGB first: such rows go whole.
      auto resized = std::make_unique<TIEResizeRowSource>(rows, nw, nh, rfLanczos3);
      // A resize that cannot work on these rows makes the whole call fail, and the picture must
      // then go through as a whole.
      if (!resized->Ok()) return false;
      steps.push_back(std::move(resized));
    }
  }
  if (settings.Strip) Strip(params);
  // Rows carry no alpha channel: there is nothing to put onto the background.
  warning = ProfileStep(params, target, [&](const std::uint8_t* profile, std::size_t size) {
    auto transform = std::make_unique<TIESRGBTransform>();
    // The transform is opened for the pixel format at the chain's current end, so it follows the
    // resize when there is one.
    const TIEProfileResult result = transform->Open(profile, size, top().PixelFormat());
    if (result == TIEProfileResult::Transformed)
      steps.push_back(std::make_unique<TIESRGBRowSource>(top(), std::move(transform)));
    return result;
  });
  // Returns true even with a warning; the warning string carries the profile outcome.
  return true;
}

}  // namespace pravik
