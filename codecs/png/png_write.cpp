// PNG encoding. Colour type and depth follow the record: SAMPLESPERPIXEL 1
// asks for a grey or palette file (through the quantizer), anything else for
// RGB (+ alpha from the mask). Rows already in the file's layout (RGB, 16-bit
// RGB and grey, 8-bit grey, 1-bit) are taken straight from the bitmap; the
// others are built in a row buffer. libpng writes the chunks around the
// image data; the image data itself is filtered and compressed here
// (png_deflate.h), except for interlaced files.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "codecs/png/png_codec.h"
#include "codecs/png/png_deflate.h"
#include "codecs/png/png_lib.h"
#include "image/bitmap.h"
#include "image/colour.h"
#include "image/convert.h"
#include "image/mask.h"
#include "image/quantize.h"
#include "imageio/base/params.h"
#include "imageio/base/kit.h"
#include "imageio/base/process.h"
#include "imageio/base/progress.h"
#include "imageio/base/reader.h"
#include "imageio/base/rows.h"
#include "imageio/base/stream.h"

namespace pravik {

using namespace pngio;

namespace {

constexpr const char* kCreateError = "Error on creating PNG";

// How each file row is made.
enum class RowKind : std::uint8_t {
  kBitmapRow,     // the bitmap row as it is
  kRGBA,          // ie24RGB or ie48RGB colour and the mask's alpha
  kPaletteIndex,  // ie8p indexes through a table
  kPaletteRGB,    // ie24RGB colours through the quantizer
  kPaletteAlpha,  // index 0 where the mask is not opaque, quantizer index + 1 elsewhere
  kGrey,          // grey levels of ie24RGB, ie8g or ie8p rows, at depth 8 or 16
  kPaletteExact,  // each colour-and-alpha pair its own entry
};

// The record's resolution comes from whatever file was read: worked out in
// double and kept to what pHYs holds (at most 2^31 - 1).
png_uint_32 PixelsPerMetre(int dpi, int fallback) {
  if (dpi <= 0) dpi = fallback;
  return static_cast<png_uint_32>(std::clamp(std::nearbyint(dpi * 100.0 / 2.54), 1.0, 2147483647.0));
}

// A keyword libpng can store: after its clean-up (unprintable characters to
// spaces, spaces trimmed) something must remain.
// A profile libpng takes for this colour type: it refuses the whole file for
// one whose size, signature, colour space or tag table does not hold up, so
// such a profile is left out instead.
bool UsableProfile(const std::vector<std::uint8_t>& p, bool grey) {
  auto be32 = [&p](std::size_t at) {
    return std::uint32_t(p[at]) << 24 | std::uint32_t(p[at + 1]) << 16 | std::uint32_t(p[at + 2]) << 8 | p[at + 3];
  };
  if (p.size() < 132 || std::memcmp(p.data() + 36, "acsp", 4) != 0) return false;
  const std::uint32_t declared = be32(0);
  const std::uint32_t tags = be32(128);
  const bool pcs = std::memcmp(p.data() + 20, "XYZ ", 4) == 0 || std::memcmp(p.data() + 20, "Lab ", 4) == 0;
  if (declared != p.size() || !pcs || std::memcmp(p.data() + 16, grey ? "GRAY" : "RGB ", 4) != 0 ||
      tags > (p.size() - 132) / 12)
    return false;
  for (std::uint32_t i = 0; i < tags; ++i) {
    const std::uint64_t offset = be32(132 + 12 * i + 4), length = be32(132 + 12 * i + 8);
    if (offset + length > p.size()) return false;
  }
  return true;
}

bool UsableKeyword(const std::string& key) {
  for (unsigned char c : key)
    if ((c > 32 && c < 127) || c >= 161) return true;
  return false;
}

// libpng's filter mask for the same choice (interlaced files).
int LibpngFilters(TPNGRowFilter filter) {
  static constexpr int kMask[] = {PNG_FILTER_NONE, PNG_FILTER_SUB,   PNG_FILTER_UP,
                                  PNG_FILTER_AVG,  PNG_FILTER_PAETH, PNG_ALL_FILTERS};
  return kMask[static_cast<int>(filter)];
}

class PngWriter {
 public:
  PngWriter(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TIEMask* mask, TProgressRec& progress)
      : bitmap_(&bitmap), params_(params), progress_(progress),
        abortFlag_(progress), s_(stream, &abortFlag_.Get()) {
    if (mask != nullptr && !mask->AllSet && mask->BitsPerPixel() == 8 && mask->Width() == bitmap.GetWidth() &&
        mask->Height() == bitmap.GetHeight())
      mask_ = mask;
  }
  // Rows from a reader, for a picture and record PNGTakesRows accepts.
  PngWriter(TStream& stream, TIERowSource& source, TIOParamsVals& params, TProgressRec& progress)
      : source_(&source), params_(params), progress_(progress), abortFlag_(progress), s_(stream, &abortFlag_.Get()) {}

  void Run();

 private:
  [[noreturn]] void Raise();
  bool Choose();
  void ChoosePalette(bool transparent);
  bool PartialAlpha() const;
  bool ChooseExactAlphaPalette();
  std::uint32_t ColourKey(const std::uint8_t* src, const std::uint8_t* alpha, int x) const;
  void SetUp();
  const std::uint8_t* SourceRow(int y) const;
  bool Fetch(int rows);
  const std::uint8_t* MakeRow(int y, std::uint8_t* out) const;
  void FileRow(int y, std::uint8_t* out) const;
  int Channels() const;
  std::size_t FileRowBytes() const;
  TPNGRowFilter RowFilter() const;
  void WriteRows();
  void WriteInterlaced();

  TIEBitmap* bitmap_ = nullptr;    // the whole picture, or
  TIERowSource* source_ = nullptr;  // its rows in order, through the ring
  std::vector<std::uint8_t> ring_;  // source rows: row y at slot y % ringRows_
  int ringRows_ = 0, fetched_ = 0;
  int width_ = 0, height_ = 0;
  TIOParamsVals& params_;
  TProgressRec& progress_;
  TIEAbortFlag abortFlag_;
  PngWriteStruct s_;
  TIEMask* mask_ = nullptr;  // null: no transparency

  TIEBitmap* image_ = bitmap_;  // what is encoded: the bitmap or a converted copy (null for rows)
  std::unique_ptr<TIEBitmap> copy_;
  std::unique_ptr<TIEQuantizer> quantizer_;
  TRGB quantPalette_[256]{};
  std::vector<png_color> filePalette_;
  std::uint8_t indexTable_[256]{};  // ie8p index -> file index
  std::vector<png_byte> entryAlpha_;  // tRNS of kPaletteExact
  std::unordered_map<std::uint32_t, std::uint8_t> exactIndex_;  // ColourKey -> file index
  int colourType_ = PNG_COLOR_TYPE_RGB;
  int depth_ = 8;
  RowKind kind_ = RowKind::kBitmapRow;
};

void PngWriter::Raise() {
  const std::string reason = s_.ctx.message[0] != '\0' ? std::string(kCreateError) + ": " + s_.ctx.message
                                                       : std::string(kCreateError);
  progress_.Fail(reason);
  throw EInvalidGraphic(kCreateError);
}

// The image to encode and the file's colour type and depth.
bool PngWriter::Choose() {
  if (params_.SAMPLESPERPIXEL == 1 && params_.BITSPERSAMPLE != 1 && params_.BITSPERSAMPLE != 8 &&
      params_.BITSPERSAMPLE != 16)
    params_.BITSPERSAMPLE = 8;
  const int spp = params_.SAMPLESPERPIXEL, bits = params_.BITSPERSAMPLE;
  if (source_ != nullptr) {
    // Only what PNGTakesRows accepts comes here: RGB or grey rows as they are.
    depth_ = source_->PixelFormat() == ie48RGB ? 16 : 8;
    colourType_ = source_->PixelFormat() == ie8g ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB;
    kind_ = RowKind::kBitmapRow;
    return true;
  }
  const TIEPixelFormat pf = bitmap_->GetPixelFormat();
  auto convertedCopy = [&](TIEPixelFormat target) {
    copy_ = std::make_unique<TIEBitmap>();
    copy_->Assign(*bitmap_);
    copy_->ConvertToPixelFormat(target);
    image_ = copy_.get();
    return copy_->GetPixelFormat() == target;
  };

  // One bit per pixel: black and white as a 1-bit grey file (the darker of
  // two colours black). Two other colours keep their colours in a 1-bit
  // palette file, and a transparent image takes the palette paths below; a
  // grey file would lose either.
  if (spp == 1 && bits == 1 && mask_ == nullptr) {
    depth_ = 1;
    kind_ = RowKind::kBitmapRow;
    colourType_ = PNG_COLOR_TYPE_GRAY;
    if (pf == ie1g) return true;
    TRGB dark, light;
    copy_ = IETwoLevelCopy(*bitmap_, dark, light);
    if (!copy_) return false;
    image_ = copy_.get();
    if (dark == TRGB{0, 0, 0} && light == TRGB{255, 255, 255}) return true;
    colourType_ = PNG_COLOR_TYPE_PALETTE;
    filePalette_ = {png_color{dark.r, dark.g, dark.b}, png_color{light.r, light.g, light.b}};
    return true;
  }
  if (spp == 1) {
    // Grey images with transparency become palette files through their colours.
    const bool keep = pf == ie8p || pf == ie24RGB || (mask_ == nullptr && (pf == ie8g || pf == ie16g));
    if (!keep && !convertedCopy(ie24RGB)) return false;
    // With transparency and at most 256 colour-and-alpha pairs (every fully
    // transparent pixel one pair) the palette is exact, an alpha per entry;
    // more pairs with partial transparency go out as RGB + alpha, so smooth
    // edges survive; more pairs with all-or-nothing alpha are quantized.
    if (mask_ != nullptr && ChooseExactAlphaPalette()) return true;
    if (mask_ != nullptr && PartialAlpha()) {
      if (image_->GetPixelFormat() != ie24RGB && !convertedCopy(ie24RGB)) return false;
      colourType_ = PNG_COLOR_TYPE_RGB_ALPHA;
      depth_ = 8;
      kind_ = RowKind::kRGBA;
      return true;
    }
    ChoosePalette(mask_ != nullptr);
    return true;
  }
  // RGB: 16 bits per sample for 48-bit images that ask for them, else 8.
  if (pf == ie48RGB && bits == 16) {
    depth_ = 16;
  } else if (pf != ie24RGB && !convertedCopy(ie24RGB)) {
    return false;
  }
  colourType_ = mask_ != nullptr ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB;
  kind_ = mask_ != nullptr ? RowKind::kRGBA : RowKind::kBitmapRow;
  return true;
}

bool PngWriter::PartialAlpha() const {
  for (int y = 0; y < mask_->Height(); ++y) {
    const std::uint8_t* a = mask_->GetScanLine(y);
    for (int x = 0; x < mask_->Width(); ++x)
      if (a[x] != 0 && a[x] != 255) return true;
  }
  return false;
}

// Alpha in the top byte; every fully transparent pixel shares one key.
std::uint32_t PngWriter::ColourKey(const std::uint8_t* src, const std::uint8_t* alpha, int x) const {
  if (alpha[x] == 0) return 0;
  const TRGB c = image_->GetPixelFormat() == ie24RGB ? reinterpret_cast<const TRGB*>(src)[x] : image_->GetPalette(src[x]);
  return std::uint32_t(alpha[x]) << 24 | std::uint32_t(c.r) << 16 | std::uint32_t(c.g) << 8 | c.b;
}

bool PngWriter::ChooseExactAlphaPalette() {
  const TIEPixelFormat pf = image_->GetPixelFormat();
  if (pf != ie24RGB && pf != ie8p) return false;
  std::vector<std::uint32_t> keys;
  for (int y = 0; y < image_->GetHeight(); ++y) {
    const std::uint8_t* src = image_->GetScanLine(y);
    const std::uint8_t* a = mask_->GetScanLine(y);
    for (int x = 0; x < image_->GetWidth(); ++x) {
      const std::uint32_t key = ColourKey(src, a, x);
      if (!exactIndex_.try_emplace(key, 0).second) continue;
      if (keys.size() == 256) {
        exactIndex_.clear();
        return false;
      }
      keys.push_back(key);
    }
  }
  // Entries that are not opaque first: tRNS then lists only those.
  std::stable_partition(keys.begin(), keys.end(), [](std::uint32_t k) { return (k >> 24) != 255; });
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const std::uint32_t k = keys[i];
    exactIndex_[k] = static_cast<std::uint8_t>(i);
    filePalette_.push_back(png_color{png_byte(k >> 16), png_byte(k >> 8), png_byte(k)});
    if ((k >> 24) != 255) entryAlpha_.push_back(png_byte(k >> 24));
  }
  colourType_ = PNG_COLOR_TYPE_PALETTE;
  depth_ = 8;
  kind_ = RowKind::kPaletteExact;
  return true;
}

void PngWriter::ChoosePalette(bool transparent) {
  TIEBitmap& image = *image_;
  const TIEPixelFormat pf = image.GetPixelFormat();
  if (transparent) {
    // Entry 0 is the background and fully transparent; the image's colours
    // follow it.
    const int n = std::min(1 << std::clamp(params_.BITSPERSAMPLE, 1, 8), 255);
    quantizer_ = std::make_unique<TIEQuantizer>(image, quantPalette_, 255, n);
    const int count = std::clamp(quantizer_->ColorCount(), 1, 255);
    const TRGB bg = params_.PNG_BACKGROUND;
    filePalette_.push_back(png_color{bg.r, bg.g, bg.b});
    for (int i = 0; i < count; ++i)
      filePalette_.push_back(png_color{quantPalette_[i].r, quantPalette_[i].g, quantPalette_[i].b});
    if (pf == ie8p)
      for (int i = 0; i < 256; ++i)
        indexTable_[i] = static_cast<std::uint8_t>(quantizer_->GetRGBIndex(image.GetPalette(i)) + 1);
    colourType_ = PNG_COLOR_TYPE_PALETTE;
    depth_ = 8;
    kind_ = RowKind::kPaletteAlpha;
    return;
  }
  quantizer_ = std::make_unique<TIEQuantizer>(image, quantPalette_, 255, 256);
  if (quantizer_->IsGrayScale()) {
    colourType_ = PNG_COLOR_TYPE_GRAY;
    depth_ = params_.BITSPERSAMPLE;
    kind_ = pf == ie16g && depth_ == 16 ? RowKind::kBitmapRow
            : pf == ie8g && depth_ == 8 ? RowKind::kBitmapRow
                                        : RowKind::kGrey;
    return;
  }
  // A colour image: an 8-bit palette (PNG has no 16-bit palettes).
  const int count = std::clamp(quantizer_->ColorCount(), 1, 256);
  for (int i = 0; i < count; ++i)
    filePalette_.push_back(png_color{quantPalette_[i].r, quantPalette_[i].g, quantPalette_[i].b});
  if (pf == ie8p) {
    for (int i = 0; i < 256; ++i)
      indexTable_[i] = static_cast<std::uint8_t>(i < count ? i : quantizer_->GetRGBIndex(image.GetPalette(i)));
    kind_ = RowKind::kPaletteIndex;
  } else {
    kind_ = RowKind::kPaletteRGB;
  }
  colourType_ = PNG_COLOR_TYPE_PALETTE;
  depth_ = 8;
}

void PngWriter::SetUp() {
  png_structp png = s_.png;
  png_infop info = s_.info;
  const int width = width_, height = height_;
  const TRGB bg = params_.PNG_BACKGROUND;
  png_color_16 background{};
  if (colourType_ == PNG_COLOR_TYPE_PALETTE && !quantizer_) {
    // A palette made without the quantizer: the nearest entry.
    auto distance = [&bg](const png_color& c) {
      return (c.red - bg.r) * (c.red - bg.r) + (c.green - bg.g) * (c.green - bg.g) + (c.blue - bg.b) * (c.blue - bg.b);
    };
    std::size_t best = 0;
    for (std::size_t i = 1; i < filePalette_.size(); ++i)
      if (distance(filePalette_[i]) < distance(filePalette_[best])) best = i;
    background.index = static_cast<png_byte>(best);
  } else if (colourType_ == PNG_COLOR_TYPE_PALETTE) {
    background.index = kind_ == RowKind::kPaletteAlpha ? 0 : static_cast<png_byte>(quantizer_->GetRGBIndex(bg));
  } else if (colourType_ == PNG_COLOR_TYPE_GRAY) {
    const unsigned grey = _RGBToGray(bg);
    background.gray = static_cast<png_uint_16>(depth_ == 1 ? grey >> 7 : depth_ == 16 ? grey * 257 : grey);
  } else {
    const unsigned scale = depth_ == 16 ? 257 : 1;
    background.red = static_cast<png_uint_16>(bg.r * scale);
    background.green = static_cast<png_uint_16>(bg.g * scale);
    background.blue = static_cast<png_uint_16>(bg.b * scale);
  }
  png_byte transparent[1] = {0};

  std::vector<png_text> texts;
  const std::size_t pairs = std::min(params_.PNG_TEXTKEYS.size(), params_.PNG_TEXTVALUES.size());
  for (std::size_t i = 0; i < pairs; ++i) {
    if (!UsableKeyword(params_.PNG_TEXTKEYS[i])) continue;  // libpng would refuse the whole file
    png_text t{};
    t.compression = PNG_TEXT_COMPRESSION_NONE;
    t.key = const_cast<png_charp>(params_.PNG_TEXTKEYS[i].c_str());
    t.text = const_cast<png_charp>(params_.PNG_TEXTVALUES[i].c_str());
    t.text_length = std::strlen(t.text);
    texts.push_back(t);
  }

  const int filter = LibpngFilters(RowFilter());
  const int level = std::clamp(params_.PNG_COMPRESSION, 0, 9);
  const bool interlace = params_.PNG_INTERLACED;
  const png_uint_32 xppm = PixelsPerMetre(params_.DPIX(), gDefaultDPIX);
  const png_uint_32 yppm = PixelsPerMetre(params_.DPIY(), gDefaultDPIY);

  const bool ok = PngGuarded(png, [&] {
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), depth_, colourType_,
                 interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (!filePalette_.empty()) png_set_PLTE(png, info, filePalette_.data(), static_cast<int>(filePalette_.size()));
    if (kind_ == RowKind::kPaletteAlpha) png_set_tRNS(png, info, transparent, 1, nullptr);
    if (!entryAlpha_.empty())
      png_set_tRNS(png, info, entryAlpha_.data(), static_cast<int>(entryAlpha_.size()), nullptr);
    png_set_pHYs(png, info, xppm, yppm, PNG_RESOLUTION_METER);
    // The source's colours travel with it: without the profile a wide-gamut
    // photo looks dull in every colour-managed viewer.
    if (params_.INPUTICC && !params_.INPUTICC->Applied &&
        UsableProfile(params_.INPUTICC->Raw, (colourType_ & PNG_COLOR_MASK_COLOR) == 0))
      png_set_iCCP(png, info, "ICC profile", PNG_COMPRESSION_TYPE_BASE, params_.INPUTICC->Raw.data(),
                   static_cast<png_uint_32>(params_.INPUTICC->Raw.size()));
    png_set_filter(png, PNG_FILTER_TYPE_BASE, filter);  // interlaced rows: libpng filters them
    png_set_bKGD(png, info, &background);
    png_set_compression_level(png, level);
    png_set_compression_buffer_size(png, 65536);  // fewer, larger IDAT chunks
    // ie24RGB rows are blue first; ie48RGB rows are red first, in
    // little-endian words.
    if (depth_ != 16) png_set_bgr(png);
    if (!texts.empty()) png_set_text(png, info, texts.data(), static_cast<int>(texts.size()));
    png_write_info(png, info);
    if (depth_ == 16) png_set_swap(png);  // only takes once libpng knows the depth
  });
  if (!ok) Raise();
}

// Row y as libpng takes it (before its byte-order transforms: FileRow), in out
// (width * 8 bytes) or straight from the bitmap. Safe on several threads at
// once for a bitmap held in memory, except through the quantizer.
const std::uint8_t* PngWriter::SourceRow(int y) const {
  if (source_ == nullptr) return image_->GetScanLine(y);
  return ring_.data() + static_cast<std::size_t>(y % ringRows_) * source_->RowBytes();
}

// Rows below `rows` into the ring, in order.
bool PngWriter::Fetch(int rows) {
  const std::size_t n = source_->RowBytes();
  for (; fetched_ < rows; ++fetched_)
    if (!source_->ReadRow(ring_.data() + static_cast<std::size_t>(fetched_ % ringRows_) * n)) return false;
  return true;
}

const std::uint8_t* PngWriter::MakeRow(int y, std::uint8_t* out) const {
  const std::uint8_t* src = SourceRow(y);
  if (kind_ == RowKind::kBitmapRow) return src;
  TIEBitmap& image = *image_;
  const int width = image.GetWidth();
  const TIEPixelFormat pf = image.GetPixelFormat();
  switch (kind_) {
    case RowKind::kBitmapRow:
      return src;
    case RowKind::kRGBA: {
      const std::uint8_t* a = mask_->GetScanLine(y);
      if (depth_ == 16) {
        auto* o = reinterpret_cast<std::uint16_t*>(out);
        const auto* s = reinterpret_cast<const std::uint16_t*>(src);
        for (int x = 0; x < width; ++x) {
          std::memcpy(o + 4 * x, s + 3 * x, 6);  // ie48RGB is red first, as the file
          o[4 * x + 3] = static_cast<std::uint16_t>(a[x] * 257);
        }
      } else {
        for (int x = 0; x < width; ++x) {
          std::memcpy(out + 4 * x, src + 3 * x, 3);
          out[4 * x + 3] = a[x];
        }
      }
      return out;
    }
    case RowKind::kPaletteIndex:
      for (int x = 0; x < width; ++x) out[x] = indexTable_[src[x]];
      return out;
    case RowKind::kPaletteRGB: {
      const auto* p = reinterpret_cast<const TRGB*>(src);
      for (int x = 0; x < width; ++x) out[x] = static_cast<std::uint8_t>(quantizer_->GetRGBIndex(p[x]));
      return out;
    }
    case RowKind::kPaletteAlpha: {
      // Only fully opaque pixels keep their colour.
      const std::uint8_t* a = mask_->GetScanLine(y);
      if (pf == ie8p) {
        for (int x = 0; x < width; ++x) out[x] = a[x] == 255 ? indexTable_[src[x]] : 0;
      } else {
        const auto* p = reinterpret_cast<const TRGB*>(src);
        for (int x = 0; x < width; ++x)
          out[x] = a[x] == 255 ? static_cast<std::uint8_t>(quantizer_->GetRGBIndex(p[x]) + 1) : 0;
      }
      return out;
    }
    case RowKind::kPaletteExact: {
      const std::uint8_t* a = mask_->GetScanLine(y);
      for (int x = 0; x < width; ++x) out[x] = exactIndex_.find(ColourKey(src, a, x))->second;
      return out;
    }
    case RowKind::kGrey: {
      auto level = [&](int x) -> unsigned {
        switch (pf) {
          case ie8g: return src[x];
          case ie8p: return image.GetPalette(src[x]).r;
          case ie16g: return reinterpret_cast<const std::uint16_t*>(src)[x] >> 8;
          default: return src[3 * x + 2];  // a grey ie24RGB pixel: its red channel
        }
      };
      if (depth_ == 16) {
        auto* o = reinterpret_cast<std::uint16_t*>(out);
        for (int x = 0; x < width; ++x) o[x] = static_cast<std::uint16_t>(level(x) * 257);
      } else {
        for (int x = 0; x < width; ++x) out[x] = static_cast<std::uint8_t>(level(x));
      }
      return out;
    }
  }
  return src;
}

// Row y in the file's byte order: red first at 8 bits (our RGB rows are
// blue first), big-endian samples at 16 bits (ours are little-endian words).
void PngWriter::FileRow(int y, std::uint8_t* out) const {
  const std::uint8_t* row = MakeRow(y, out);
  const std::size_t n = FileRowBytes();
  if (depth_ == 16) {
    for (std::size_t i = 0; i + 1 < n; i += 2) {
      const std::uint8_t low = row[i];
      out[i] = row[i + 1];
      out[i + 1] = low;
    }
  } else if (depth_ == 8 && (colourType_ == PNG_COLOR_TYPE_RGB || colourType_ == PNG_COLOR_TYPE_RGB_ALPHA)) {
    const std::size_t step = colourType_ == PNG_COLOR_TYPE_RGB ? 3 : 4;
    for (std::size_t i = 0; i + step <= n; i += step) {
      const std::uint8_t blue = row[i];
      out[i] = row[i + 2];
      out[i + 1] = row[i + 1];
      out[i + 2] = blue;
      if (step == 4) out[i + 3] = row[i + 3];
    }
  } else if (row != out) {
    std::memcpy(out, row, n);
  }
}

int PngWriter::Channels() const {
  return colourType_ == PNG_COLOR_TYPE_RGB ? 3 : colourType_ == PNG_COLOR_TYPE_RGB_ALPHA ? 4 : 1;
}

std::size_t PngWriter::FileRowBytes() const {
  return (static_cast<std::size_t>(width_) * Channels() * depth_ + 7) / 8;
}

// The record's filter as the row filter. Adaptive, and a value outside the
// enumeration (libpng's own choice, which such values once got), chooses per
// row; palette and below-8-bit rows stay unfiltered then, as libpng leaves
// them: their bytes are not samples that predict their neighbours.
TPNGRowFilter PngWriter::RowFilter() const {
  static constexpr TPNGRowFilter kByRecord[] = {TPNGRowFilter::kNone, TPNGRowFilter::kSub, TPNGRowFilter::kPaeth,
                                                TPNGRowFilter::kAdaptive};
  const TIOPNGFilter asked = params_.PNG_FILTER;
  const TPNGRowFilter filter = asked < std::size(kByRecord) ? kByRecord[asked] : TPNGRowFilter::kAdaptive;
  if (filter == TPNGRowFilter::kAdaptive && (colourType_ == PNG_COLOR_TYPE_PALETTE || depth_ < 8))
    return TPNGRowFilter::kNone;
  return filter;
}

// The image data of a file without interlacing: made here in pieces
// (codecs/png/png_deflate.h), on the threads the batch leaves to this
// writer, and handed to libpng as IDAT chunks; libpng writes every other chunk.
void PngWriter::WriteRows() {
  png_structp png = s_.png;
  TPNGDeflateJob job;
  job.height = height_;
  job.rowBytes = FileRowBytes();
  job.rowBuffer = std::max(job.rowBytes, static_cast<std::size_t>(width_) * 8);
  job.pixelBytes = std::max(1, Channels() * depth_ / 8);
  job.filter = RowFilter();
  job.level = std::clamp(params_.PNG_COMPRESSION, 0, 9);
  // One thread where rows share state: a file-backed bitmap has one working
  // row, and the quantizer's lookups memoise (NeuQuant) or fill cells.
  const bool sharedState = (image_ != nullptr && image_->GetLocation() != ieMemory) ||
                           kind_ == RowKind::kPaletteRGB || kind_ == RowKind::kPaletteAlpha;
  job.threads = sharedState ? 1 : std::max(1, iegCodecThreads.load());
  job.row = [this](int y, std::uint8_t* out) { FileRow(y, out); };
  if (source_ != nullptr) {
    // The reader's rows wait in a ring as long as a piece may still want them.
    ringRows_ = PNGFetchWindow(job);
    ring_.assign(static_cast<std::size_t>(ringRows_) * source_->RowBytes(), 0);
    job.fetch = [this](int rows) { return Fetch(rows); };
  }
  TIERowProgress rows(progress_, job.height);
  job.emit = [&](const std::uint8_t* data, std::size_t size, int rowsDone) {
    if (!PngGuarded(png, [png, data, size] { png_write_chunk(png, reinterpret_cast<png_const_bytep>("IDAT"), data, size); }))
      Raise();
    rows.Done(rowsDone);
    return !abortFlag_;
  };
  std::string reason;
  if (!PNGDeflateRows(job, reason)) {
    if (!abortFlag_) progress_.Fail(std::string(kCreateError) + ": " + reason);
    return;
  }
  // No png_write_end: libpng did not see the image data, and nothing is
  // left for it to write after it.
  if (!PngGuarded(png, [png] { png_write_chunk(png, reinterpret_cast<png_const_bytep>("IEND"), nullptr, 0); }))
    Raise();
}

// Adam7 stays with libpng's own row writing and compression.
void PngWriter::WriteInterlaced() {
  const int width = image_->GetWidth(), height = image_->GetHeight();
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(width) * 8);
  png_structp png = s_.png;
  int passes = 1;
  if (!PngGuarded(png, [&] { passes = png_set_interlace_handling(png); })) Raise();
  TIERowProgress rows(progress_, std::int64_t(height) * passes);
  std::int64_t done = 0;
  for (int pass = 0; pass < passes && !abortFlag_; ++pass) {
    for (int y = 0; y < height; ++y) {
      const std::uint8_t* row = MakeRow(y, buffer.data());
      if (!PngGuarded(png, [png, row] { png_write_row(png, row); })) Raise();
      rows.Done(++done);
      if (abortFlag_) break;
    }
  }
  if (abortFlag_) return;  // stopped or a short write: no end chunk
  png_infop info = s_.info;
  if (!PngGuarded(png, [png, info] { png_write_end(png, info); })) Raise();
}

void PngWriter::Run() {
  width_ = source_ != nullptr ? source_->Width() : bitmap_->GetWidth();
  height_ = source_ != nullptr ? source_->Height() : bitmap_->GetHeight();
  if (width_ < 1 || height_ < 1 || (bitmap_ != nullptr && bitmap_->IsEmpty())) {
    progress_.Fail("there is no image to save");
    return;
  }
  if (!s_.Ok()) Raise();
  if (!Choose()) {
    progress_.Fail("not enough memory to convert the image");
    return;
  }
  SetUp();
  if (params_.PNG_INTERLACED && source_ == nullptr) {
    WriteInterlaced();
  } else {
    WriteRows();
  }
}

}  // namespace

void WritePNGStream(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TIEMask* mask,
                    TProgressRec& progress) {
  PngWriter writer(stream, bitmap, params, mask, progress);
  writer.Run();
}

bool PNGTakesRows(TIEPixelFormat format, const TIOParamsVals& params) {
  // Adam7 passes go over the picture seven times. Palette files and grey
  // ones of other depths need the whole picture's colours; grey rows (of a
  // grey source) are what the whole picture would be found to be.
  if (params.PNG_INTERLACED) return false;
  if (params.SAMPLESPERPIXEL == 1) return format == ie8g && params.BITSPERSAMPLE == 8;
  return format == ie24RGB || (format == ie48RGB && params.BITSPERSAMPLE == 16);
}

void PNGWriteRows(TStream& stream, TIERowSource& source, TIOParamsVals& params, TProgressRec& progress) {
  if (!PNGTakesRows(source.PixelFormat(), params)) return progress.Fail("PNG rows in a form this writer cannot take");
  PngWriter writer(stream, source, params, progress);
  writer.Run();
}

}  // namespace pravik
