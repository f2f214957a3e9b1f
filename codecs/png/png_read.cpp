// PNG decoding: libpng delivers rows in the bitmap's own layout (blue, green,
// red; little-endian 16-bit grey; packed 1-bit) and reads them straight into
// the bitmap. Only images with transparency pass a buffer, which is split
// into colour and alpha.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <zlib.h>

#include "codecs/png/png_codec.h"
#include "codecs/png/png_lib.h"
#include "image/bitmap.h"
#include "image/mask.h"
#include "imageio/base/limits.h"
#include "imageio/base/params.h"
#include "imageio/base/kit.h"
#include "imageio/base/progress.h"
#include "imageio/base/rows.h"
#include "imageio/base/stream.h"

namespace pravik {

using namespace pngio;

namespace {

// A bKGD value at the file's depth as an 8-bit level.
std::uint8_t Level8(unsigned value, int depth) {
  if (depth == 16) return static_cast<std::uint8_t>(value >> 8);
  if (depth >= 8) return static_cast<std::uint8_t>(value);
  const unsigned maxValue = (1u << depth) - 1;
  return static_cast<std::uint8_t>(std::min(value, maxValue) * 255 / maxValue);
}

int DpiFromPixelsPerMetre(png_uint_32 ppm, int fallback) {
  const int dpi = static_cast<int>(std::nearbyint(ppm / 100.0 * 2.54));
  return dpi == 0 ? fallback : dpi;
}

// The text chunks libpng has read, as the record's keys and values.
void TextsToRecord(png_structp png, png_infop info, TIOParamsVals& params) {
  png_textp text = nullptr;
  int count = 0;
  params.PNG_TEXTKEYS.clear();
  params.PNG_TEXTVALUES.clear();
  if (png_get_text(png, info, &text, &count) <= 0 || text == nullptr) return;
  for (int i = 0; i < count; ++i) {
    params.PNG_TEXTKEYS.emplace_back(text[i].key != nullptr ? text[i].key : "");
    params.PNG_TEXTVALUES.emplace_back(text[i].text != nullptr ? text[i].text : "", text[i].text_length);
  }
}

class PngReader {
 public:
  PngReader(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress)
      : s_(stream), bitmap_(bitmap), params_(params), progress_(progress) {}

  void Run(bool headerOnly);

  // Rows in order, for a file read top to bottom in one pass without alpha:
  // OpenRows reads the header (false: failed, or Rowable() says the file
  // must be read whole); NextRow gives the rows as ReadRows would put them
  // in the bitmap (0 past damage), CloseRows ends as Run ends.
  bool OpenRows();
  bool Rowable() const { return rowable_; }
  int Width() const { return static_cast<int>(width_); }
  int Height() const { return static_cast<int>(height_); }
  TIEPixelFormat Format() const { return format_; }
  // ie24RGB rows of a grey file.
  bool Grey() const { return format_ == ie24RGB && colourType_ == PNG_COLOR_TYPE_GRAY; }
  bool NextRow(std::uint8_t* dest, std::size_t bytes);
  void CloseRows();

 private:
  bool Fail(const char* fallback) {
    progress_.Fail(s_.ctx.message[0] != '\0' ? s_.ctx.message : fallback);
    return false;
  }
  bool ReadHeader();
  void ReadTexts();
  bool ReadRows();
  bool PlanRows(bool& alpha);
  void SplitAlpha(const std::uint8_t* rgba, int y);

  PngReadStruct s_;
  TIEBitmap& bitmap_;
  TIOParamsVals& params_;
  TProgressRec& progress_;
  png_uint_32 width_ = 0, height_ = 0;
  int depth_ = 0, colourType_ = 0, interlace_ = 0, passes_ = 1;
  bool native_ = false;
  TIEPixelFormat format_ = ie24RGB;
  bool rowable_ = false, broken_ = false;
  int next_ = 0;
  std::unique_ptr<TIERowProgress> rowProgress_;
};

bool PngReader::ReadHeader() {
  png_structp png = s_.png;
  png_infop info = s_.info;
  if (!PngGuarded(png, [&] {
        png_read_info(png, info);
        png_get_IHDR(png, info, &width_, &height_, &depth_, &colourType_, &interlace_, nullptr, nullptr);
      }))
    return Fail("not a PNG file");

  ReadTexts();
  png_color_16p bg = nullptr;
  if (png_get_bKGD(png, info, &bg) != 0 && bg != nullptr) {
    // libpng gives the palette colour for palette files and the grey level in
    // all three channels for grey files, at the file's depth.
    const int depth = colourType_ == PNG_COLOR_TYPE_PALETTE ? 8 : depth_;
    params_.PNG_BACKGROUND = CreateRGB(Level8(bg->red, depth), Level8(bg->green, depth), Level8(bg->blue, depth));
  }

  // Grey and palette files of 8 and 16 bits keep their own pixel formats when
  // asked to, unless they carry tRNS: transparency needs the RGB + alpha form.
  const bool greyOrPalette = colourType_ == PNG_COLOR_TYPE_GRAY || colourType_ == PNG_COLOR_TYPE_PALETTE;
  const bool hasTRNS = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  native_ = params_.ISNATIVEPIXELFORMAT && (depth_ == 8 || depth_ == 16) && greyOrPalette && !hasTRNS;
  const bool setUp = PngGuarded(png, [&] {
    if (native_) {
      if (depth_ == 16) png_set_swap(png);
    } else if (depth_ == 1 && colourType_ == PNG_COLOR_TYPE_GRAY && !hasTRNS) {
      // Packed 1-bit rows are ie1g rows as they stand (1 = white).
    } else {
      // Everything else becomes 8-bit blue, green, red (+ alpha); 1-bit
      // palette files too, whose colours libpng looks up itself.
      png_set_expand(png);
      png_set_strip_16(png);
      png_set_packing(png);
      if (colourType_ == PNG_COLOR_TYPE_GRAY || colourType_ == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
      png_set_bgr(png);
      if (hasTRNS) png_set_tRNS_to_alpha(png);
    }
    passes_ = png_set_interlace_handling(png);
    png_read_update_info(png, info);
  });
  if (!setUp) return Fail("bad PNG header");

  params_.WIDTH = params_.ORIGINALWIDTH = static_cast<std::int32_t>(width_);
  params_.HEIGHT = params_.ORIGINALHEIGHT = static_cast<std::int32_t>(height_);
  params_.BITSPERSAMPLE = depth_;
  switch (colourType_) {
    case PNG_COLOR_TYPE_GRAY_ALPHA: params_.SAMPLESPERPIXEL = 2; break;
    case PNG_COLOR_TYPE_RGB: params_.SAMPLESPERPIXEL = 3; break;
    case PNG_COLOR_TYPE_RGB_ALPHA: params_.SAMPLESPERPIXEL = 4; break;
    default: params_.SAMPLESPERPIXEL = 1; break;
  }
  params_.SetDpiX(DpiFromPixelsPerMetre(png_get_x_pixels_per_meter(png, info), gDefaultDPIX));
  params_.SetDpiY(DpiFromPixelsPerMetre(png_get_y_pixels_per_meter(png, info), gDefaultDPIY));

  params_.FreeColorMap();
  png_colorp palette = nullptr;
  int count = 0;
  if (colourType_ == PNG_COLOR_TYPE_PALETTE && png_get_PLTE(png, info, &palette, &count) != 0 && count > 0) {
    TRGB colours[256];
    count = std::min(count, 256);
    for (int i = 0; i < count; ++i) colours[i] = CreateRGB(palette[i].red, palette[i].green, palette[i].blue);
    params_.SetColorMap(colours, count);
  }
  params_.PNG_INTERLACED = interlace_ != PNG_INTERLACE_NONE;
  // The colour profile travels to targets that hold one; the others get the
  // colours turned into sRGB.
  png_charp iccName = nullptr;
  int iccCompression = 0;
  png_bytep icc = nullptr;
  png_uint_32 iccLength = 0;
  if (png_get_iCCP(png, info, &iccName, &iccCompression, &icc, &iccLength) != 0 && icc != nullptr && iccLength > 0)
    params_.GetInputICC().LoadFromBuffer(icc, iccLength);
  return true;
}

void PngReader::ReadTexts() { TextsToRecord(s_.png, s_.info, params_); }

void PngReader::SplitAlpha(const std::uint8_t* rgba, int y) {
  std::uint8_t* colour = bitmap_.GetScanLine(y);
  std::uint8_t* alpha = bitmap_.GetAlphaChannel()->GetScanLine(y);
  for (png_uint_32 x = 0; x < width_; ++x) {
    std::memcpy(colour + 3 * x, rgba + 4 * x, 3);
    alpha[x] = rgba[4 * x + 3];
  }
}

// The pixel format the rows decode to, and whether they carry alpha.
bool PngReader::PlanRows(bool& alpha) {
  const int channels = png_get_channels(s_.png, s_.info);
  format_ = ie24RGB;
  if (native_) format_ = colourType_ == PNG_COLOR_TYPE_PALETTE ? ie8p : depth_ == 16 ? ie16g : ie8g;
  else if (channels == 1) format_ = ie1g;
  alpha = channels == 4;
  if (!IEImageSizeAllowed(Width(), Height(), alpha ? 32 : IEPixelFormatBits[format_]))
    return Fail("PNG image too large");
  return true;
}

bool PngReader::ReadRows() {
  png_structp png = s_.png;
  const std::size_t rowBytes = png_get_rowbytes(png, s_.info);
  const int width = static_cast<int>(width_), height = static_cast<int>(height_);
  bool alpha = false;
  if (!PlanRows(alpha)) return false;
  const TIEPixelFormat format = format_;
  bitmap_.ForceReallocate = true;  // rows the decoder does not reach stay 0
  if (!bitmap_.Allocate(width, height, format)) return Fail("not enough memory for the PNG image");
  // The row libpng delivers must be the row we give it room for.
  const std::size_t expected = alpha ? std::size_t(4) * width_ : static_cast<std::size_t>(bitmap_.GetRowLen());
  if (alpha ? rowBytes != expected : rowBytes > expected)
    return Fail("unsupported PNG layout");
  if (format == ie8p) {
    for (int i = 0; i < static_cast<int>(params_.COLORMAP.size()); ++i) bitmap_.SetPalette(i, params_.COLORMAP[i]);
    bitmap_.PaletteColorCount = 1 << depth_;
  }

  // Alpha rows are split off a buffer: one row, or for interlaced files the
  // whole image, where the passes accumulate.
  std::unique_ptr<std::uint8_t[]> buffer;
  const bool whole = alpha && passes_ > 1;
  if (alpha) {
    bitmap_.GetAlphaChannel()->AllSet = false;
    buffer = std::make_unique<std::uint8_t[]>(expected * (whole ? height_ : 1));
  }

  TIERowProgress rows(progress_, std::int64_t(height) * passes_);
  std::int64_t done = 0;
  bool ok = true;
  for (int pass = 0; pass < passes_ && ok; ++pass) {
    for (int y = 0; y < height; ++y) {
      png_bytep row = !alpha ? bitmap_.GetScanLine(y) : whole ? buffer.get() + expected * y : buffer.get();
      if (!PngGuarded(png, [png, row] { png_read_row(png, row, nullptr); })) {
        // Rows libpng delivered are kept. An interlaced file has something
        // of every row after its first pass, so no rows are named there.
        const char* reason = s_.ctx.message[0] != '\0' ? s_.ctx.message : "bad PNG data";
        if (passes_ > 1 && done > 0) progress_.Warn(reason);
        else progress_.RowsMissing(reason, y, height);
        ok = false;
        break;
      }
      if (alpha && !whole) SplitAlpha(row, y);
      if (!rows.Done(++done)) {
        ok = false;
        break;
      }
    }
  }
  if (whole)
    for (int y = 0; y < height; ++y) SplitAlpha(buffer.get() + expected * y, y);
  return ok;
}

bool PngReader::OpenRows() {
  if (!s_.Ok()) return progress_.Fail("cannot start the PNG decoder"), false;
  bool alpha = false;
  if (!ReadHeader() || !PlanRows(alpha)) return false;
  // The row a palette picture needs is the whole picture's: palette rows,
  // alpha and interlaced passes go whole.
  rowable_ = !alpha && passes_ == 1 && format_ != ie8p;
  if (!rowable_) return true;
  if (png_get_rowbytes(s_.png, s_.info) > static_cast<std::size_t>(IEBitmapRowLen(Width(), IEPixelFormatBits[format_], 8)))
    return Fail("unsupported PNG layout");
  rowProgress_ = std::make_unique<TIERowProgress>(progress_, std::int64_t(height_));
  return true;
}

bool PngReader::NextRow(std::uint8_t* dest, std::size_t bytes) {
  const int y = next_++;
  if (!broken_) {
    png_structp png = s_.png;
    if (PngGuarded(png, [png, dest] { png_read_row(png, dest, nullptr); }))
      return rowProgress_->Done(y + 1);
    broken_ = true;
    progress_.RowsMissing(s_.ctx.message[0] != '\0' ? s_.ctx.message : "bad PNG data", y, height_);
  }
  std::memset(dest, 0, bytes);
  return true;
}

// Chunks after the image data: text is kept; a file that ends before its
// IEND marker still holds the whole image.
void PngReader::CloseRows() {
  if (broken_) return;
  png_structp png = s_.png;
  png_infop info = s_.info;
  if (PngGuarded(png, [png, info] { png_read_end(png, info); })) {
    ReadTexts();
  } else if (!s_.ctx.shortRead) {
    // Every pixel is in: damage in the chunks after them costs at most some text.
    progress_.Warn(s_.ctx.message[0] != '\0' ? s_.ctx.message : "bad PNG data after the image");
  }
}

void PngReader::Run(bool headerOnly) {
  if (!s_.Ok()) {
    progress_.Fail("cannot start the PNG decoder");
    return;
  }
  if (!ReadHeader() || headerOnly || !ReadRows()) return;
  CloseRows();
}

// The text chunks of a file, whole (length, type, data, CRC) and in file
// order, when some follow the image data: the record would learn of those
// only after the rows, when a writer of rows has written its header.
struct TTextChunks {
  bool AfterImage = false;
  bool Readable = true;  // a chunk ran past the file's end, or there is too much text to read ahead
  std::vector<std::uint8_t> Bytes;
};

TTextChunks TextChunks(TStream& stream) {
  constexpr std::int64_t kMostText = std::int64_t(16) << 20;
  TTextChunks found;
  const std::int64_t start = stream.GetPosition(), size = stream.GetSize();
  std::int64_t at = start + 8;
  bool image = false;
  std::uint8_t head[8];
  while (at + 12 <= size) {
    stream.Seek(at, soBeginning);
    if (stream.Read(head, 8) != 8) break;
    const std::int64_t length = (std::int64_t{head[0]} << 24) | (head[1] << 16) | (head[2] << 8) | head[3];
    if (std::memcmp(head + 4, "IEND", 4) == 0) break;
    image = image || std::memcmp(head + 4, "IDAT", 4) == 0;
    if (std::memcmp(head + 4, "tEXt", 4) == 0 || std::memcmp(head + 4, "zTXt", 4) == 0 ||
        std::memcmp(head + 4, "iTXt", 4) == 0) {
      found.AfterImage = found.AfterImage || image;
      const std::size_t was = found.Bytes.size();
      if (at + 12 + length > size || std::int64_t(was) + 12 + length > kMostText) {
        found.Readable = false;
        break;
      }
      found.Bytes.resize(was + 12 + static_cast<std::size_t>(length));
      stream.Seek(at, soBeginning);
      if (stream.Read(found.Bytes.data() + was, 12 + length) != 12 + length) {
        found.Readable = false;
        break;
      }
    }
    at += 12 + length;
  }
  stream.Seek(start, soBeginning);
  return found;
}

// Appends a chunk of this type and data with its CRC.
void PutChunk(std::vector<std::uint8_t>& out, const char* type, const std::vector<std::uint8_t>& data) {
  const std::uint32_t length = static_cast<std::uint32_t>(data.size());
  for (int shift : {24, 16, 8, 0}) out.push_back(static_cast<std::uint8_t>(length >> shift));
  const std::size_t typeAt = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  const uLong crc = crc32(0L, out.data() + typeAt, static_cast<uInt>(4 + data.size()));
  for (int shift : {24, 16, 8, 0}) out.push_back(static_cast<std::uint8_t>(crc >> shift));
}

// The texts of a PNG of one pixel that carries the file's text chunks as
// they stand, read by libpng as it reads the file's. False when that failed.
bool ReadTextChunks(const TTextChunks& chunks, TIOParamsVals& params) {
  std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  PutChunk(png, "IHDR", {0, 0, 0, 1, 0, 0, 0, 1, 8, 0, 0, 0, 0});  // 1 x 1, 8-bit grey
  png.insert(png.end(), chunks.Bytes.begin(), chunks.Bytes.end());
  std::vector<std::uint8_t> pixel(16);
  uLongf packed = pixel.size();
  const std::uint8_t row[2] = {0, 0};  // no filter, black
  if (compress(pixel.data(), &packed, row, sizeof row) != Z_OK) return false;
  pixel.resize(packed);
  PutChunk(png, "IDAT", pixel);
  PutChunk(png, "IEND", {});
  TReadOnlyMemoryStream in(png.data(), static_cast<std::int64_t>(png.size()));
  pngio::PngReadStruct s(in);
  png_byte out[1];
  if (!s.Ok() || !pngio::PngGuarded(s.png, [&] {
        png_read_info(s.png, s.info);
        png_read_row(s.png, out, nullptr);
        png_read_end(s.png, s.info);
      }))
    return false;
  TextsToRecord(s.png, s.info, params);
  return true;
}

enum class TTextsAhead { kNone, kRead, kUnreadable };

// The texts of a file whose texts follow its image data, read before its
// pixels (into ahead): a writer of rows writes its header, texts and all,
// before the last row comes, and damage in the image data would stop the
// read before them. kNone when no text follows the image data.
TTextsAhead ReadTextsAhead(TStream& stream, TIOParamsVals& ahead) {
  const TTextChunks texts = TextChunks(stream);
  if (!texts.Readable) return TTextsAhead::kUnreadable;
  if (!texts.AfterImage) return TTextsAhead::kNone;
  return ReadTextChunks(texts, ahead) ? TTextsAhead::kRead : TTextsAhead::kUnreadable;
}

void TakeTexts(TIOParamsVals& ahead, TIOParamsVals& params) {
  params.PNG_TEXTKEYS = std::move(ahead.PNG_TEXTKEYS);
  params.PNG_TEXTVALUES = std::move(ahead.PNG_TEXTVALUES);
}

class PngRowSource final : public TIERowSource {
 public:
  PngRowSource(std::unique_ptr<TStream> stream, TIOParamsVals& params, const TProgressRec& progress)
      : stream_(std::move(stream)), progress_(progress), reader_(*stream_, unused_, params, progress_) {}

  // False: failed (in the progress record) or to be read whole.
  bool Open() {
    if (!reader_.OpenRows() || !reader_.Rowable()) return false;
    SetShape(reader_.Width(), reader_.Height(), reader_.Format());
    SetGrey(reader_.Grey());
    return true;
  }

 private:
  bool DoRead(std::uint8_t* const* rows, int count) override {
    for (int i = 0; i < count; ++i)
      if (!reader_.NextRow(rows[i], RowBytes())) return progress_.Fail("PNG decoding stopped"), false;
    if (Position() + count == Height()) reader_.CloseRows();
    return !progress_.Aborted();
  }

  std::unique_ptr<TStream> stream_;
  TProgressRec progress_;
  TIEBitmap unused_;  // the reader's bitmap, never allocated here
  PngReader reader_;
};

}  // namespace

std::unique_ptr<TIERowSource> PNGOpenRows(std::unique_ptr<TStream> stream, TIOParamsVals& params,
                                          const TProgressRec& progress) {
  if (!IsPNGStream(*stream)) return progress.Fail("not a PNG file"), nullptr;
  TIOParamsVals ahead;
  const TTextsAhead texts = ReadTextsAhead(*stream, ahead);
  if (texts == TTextsAhead::kUnreadable) return nullptr;
  auto source = std::make_unique<PngRowSource>(std::move(stream), params, progress);
  if (!source->Open()) return nullptr;
  if (texts == TTextsAhead::kRead) TakeTexts(ahead, params);
  return source;
}

void ReadPNGStream(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, bool headerOnly,
                   TProgressRec& progress) {
  TIOParamsVals ahead;
  const TTextsAhead texts = headerOnly ? TTextsAhead::kNone : ReadTextsAhead(stream, ahead);
  PngReader reader(stream, bitmap, params, progress);
  reader.Run(headerOnly);
  // The same texts as the rows give, also where damage stopped the read
  // before them.
  if (texts == TTextsAhead::kRead) TakeTexts(ahead, params);
}

bool IsPNGStream(TStream& stream) {
  const std::int64_t pos = stream.GetPosition();
  if (pos < 0 || stream.GetSize() - pos <= 8) return false;
  std::uint8_t sig[8];
  const std::int64_t got = stream.Read(sig, 8);
  stream.Seek(pos, soBeginning);
  return got == 8 && sig[0] == 0x89 && sig[1] == 'P' && sig[2] == 'N' && sig[3] == 'G';
}

}  // namespace pravik
