// The TIFF reader. A directory's tags become a layout (TTIFFLayout); each
// strip or tile (per plane for planar files) is read whole, bit-reversed for
// fill order 2, decompressed into a buffer of exactly its rows, has the
// predictor undone, and its rows are unpacked into sample values that one
// converter per photometric turns into the image's pixels.
#include "codecs/tiff/tiff.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "codecs/tiff/tiff_bits.h"
#include "codecs/tiff/tiff_ccitt.h"
#include "codecs/tiff/tiff_exif.h"
#include "codecs/tiff/tiff_ifd.h"
#include "codecs/tiff/tiff_jpeg.h"
#include "codecs/tiff/tiff_lzw.h"
#include "codecs/tiff/tiff_packbits.h"
#include "image/bitmap.h"
#include "image/colour.h"
#include "image/convert.h"
#include "imageio/base/kit.h"
#include "imageio/base/limits.h"
#include "imageio/base/params.h"
#include "imageio/base/progress.h"
#include "imageio/base/reader.h"
#include "imageio/base/rows.h"
#include "imageio/base/stream.h"

namespace pravik {

namespace {

// Samples per pixel beyond what any photometric here uses (CMYK plus extras)
// are refused before anything is allocated.
constexpr int kMaxSamples = 16;
// Tiles may exceed the image (a 256x256 tile for a small image), by this much.
constexpr std::int64_t kTileSlack = 1024;

enum TTag : int {
  tgWidth = 256, tgHeight = 257, tgBits = 258, tgCompression = 259, tgPhotometric = 262, tgFillOrder = 266,
  tgDocumentName = 269, tgDescription = 270, tgMake = 271, tgModel = 272, tgStripOffsets = 273,
  tgOrientation = 274, tgSamples = 277, tgRowsPerStrip = 278, tgStripByteCounts = 279, tgXRes = 282,
  tgYRes = 283, tgPlanar = 284, tgPageName = 285, tgXPos = 286, tgYPos = 287, tgT4Options = 292,
  tgResUnit = 296, tgPageNumber = 297, tgSoftware = 305, tgDateTime = 306, tgArtist = 315, tgPredictor = 317,
  tgColorMap = 320, tgTileWidth = 322, tgTileLength = 323, tgTileOffsets = 324, tgTileByteCounts = 325,
  tgSubIFDs = 330, tgExtraSamples = 338, tgSampleFormat = 339, tgJPEGTables = 347, tgJPEGProc = 512,
  tgJPEGIF = 513, tgJPEGIFLength = 514, tgJPEGRestart = 515, tgJPEGQTables = 519, tgJPEGDCTables = 520,
  tgJPEGACTables = 521, tgYCbCrSubSampling = 530, tgXMP = 700, tgCopyright = 33432,
  tgIPTC = 33723, tgExif = 34665, tgICC = 34675, tgGPS = 34853, tgDNGVersion = 50706,
};

// How the samples of a pixel become the image's pixel.
enum class TKind : std::uint8_t { Bilevel, Grey8, Grey16, GreyRGB, Palette8, PaletteRGB, RGB, RGB48, CMYK, CMYKRGB, Lab, YCbCr };

struct TTIFFLayout {
  std::int64_t Width = 0, Height = 0;
  int Samples = 1, Bits = 1, SampleFormat = 1;
  int Photometric = -1, Planar = 1, Predictor = 1, FillOrder = 1, T4Options = 0;
  // The tag's value, and how the data is decoded: an old-style JPEG
  // interchange format makes any compression but LZW old-style JPEG.
  int TagCompression = 1, Compression = 1;
  int Orientation = 1;
  std::int64_t RowsPerStrip = 0, TileWidth = 0, TileLength = 0;
  bool Tiled = false;
  std::vector<std::int64_t> ExtraSamples;
  int SubH = 2, SubV = 2;
  std::vector<std::int64_t> Offsets, Counts;
  std::vector<TRGB> ColorMap;
  // Where alpha comes from (-1: none), whether colour is premultiplied, and
  // how many samples ahead of the extras carry colour.
  int AlphaSample = -1;
  bool Unpremultiply = false;
  int ColourSamples = 1;
};

std::string Describe(const TTIFFLayout& l) {
  return "photometric " + std::to_string(l.Photometric) + ", " + std::to_string(l.Samples) + " samples of " +
         std::to_string(l.Bits) + " bits" + (l.SampleFormat == 3 ? " (float)" : l.SampleFormat == 2 ? " (signed)" : "") +
         ", compression " + std::to_string(l.Compression) + (l.Planar == 2 ? ", planar" : "");
}

TIOTIFFCompression CompressionParam(int c, int t4) {
  switch (c) {
    case 1: return ioTIFF_UNCOMPRESSED;
    case 2: return ioTIFF_CCITT1D;
    case 3: return (t4 & 1) ? ioTIFF_G3FAX2D : ioTIFF_G3FAX1D;
    case 4: return ioTIFF_G4FAX;
    case 5: return ioTIFF_LZW;
    case 6: return ioTIFF_OLDJPEG;
    case 7: return ioTIFF_JPEG;
    case 8: return ioTIFF_DEFLATE;
    case 32773: return ioTIFF_PACKBITS;
    case 32946: return ioTIFF_ZIP;
    default: return ioTIFF_UNKNOWN;
  }
}

// Unpacks count samples of `bits` bits (most significant first; 16-bit
// samples in the file's byte order) into values.
void Unpack(const std::uint8_t* src, int bits, bool little, std::int64_t count, std::uint16_t* out) {
  if (bits == 8) {
    for (std::int64_t i = 0; i < count; ++i) out[i] = src[i];
  } else if (bits == 16) {
    for (std::int64_t i = 0; i < count; ++i)
      out[i] = little ? std::uint16_t(src[2 * i] | (src[2 * i + 1] << 8)) : std::uint16_t((src[2 * i] << 8) | src[2 * i + 1]);
  } else {
    std::uint64_t bit = 0;
    const std::uint32_t mask = (1u << bits) - 1;
    for (std::int64_t i = 0; i < count; ++i, bit += static_cast<std::uint64_t>(bits)) {
      // Up to 16 bits starting anywhere in a byte: three bytes hold them.
      const std::uint64_t byte = bit >> 3;
      const int shift = static_cast<int>(bit & 7);
      const int need = (shift + bits + 7) / 8;
      std::uint32_t v = 0;
      for (int k = 0; k < 3; ++k) v = (v << 8) | (k < need ? src[byte + static_cast<std::uint64_t>(k)] : 0u);
      out[i] = static_cast<std::uint16_t>((v >> (24 - shift - bits)) & mask);
    }
  }
}

// Sample value to 8 bits, as libtiff-based viewers show them: 4-bit x 17,
// 2-bit x 85 and so on; 7-bit x 2 (old scanners' habit); above 8 bits the
// high byte.
std::vector<std::uint8_t> ScaleTable(int bits) {
  const int n = 1 << bits;
  std::vector<std::uint8_t> t(static_cast<std::size_t>(n));
  for (int v = 0; v < n; ++v) {
    int s;
    if (bits >= 8) s = v >> (bits - 8);
    else if (bits == 7) s = v * 2;
    else s = (v * 255 + (n - 1) / 2) / (n - 1);
    t[static_cast<std::size_t>(v)] = static_cast<std::uint8_t>(std::min(s, 255));
  }
  return t;
}

class TTIFFReader {
 public:
  TTIFFReader(TIEBitmap* bitmap, TStream& stream, TIOParamsVals* params, TProgressRec& progress, bool preview,
              bool ignoreAlpha)
      : bitmap_(bitmap), r_(stream), params_(params), progress_(progress), preview_(preview), ignoreAlpha_(ignoreAlpha) {}

  int Run();

  // Rows in order, one strip or row of tiles (a band) at a time, into a
  // bitmap of one band: OpenBands reads up to the rows (false: failed, or
  // Bandable() says the image must be read whole: turned, with alpha, one
  // JPEG stream for all, one tile asked for); NextBand decodes the next band
  // as the whole-picture load decodes it, EndBands reports as it does.
  bool OpenBands();
  bool Bandable() const { return bandable_; }
  // Grey levels of one sample (min-is-white or min-is-black), no alpha.
  bool Grey() const { return (l_.Photometric == 0 || l_.Photometric == 1) && l_.AlphaSample < 0; }
  std::int64_t BandHeight() const { return d_.ch; }
  bool NextBand();
  void EndBands() { EndDecode(); }
  std::int64_t Height() const { return fullH_; }

 private:
  // The directory read and the record filled; false when there is no image.
  bool Open(int& count);
  bool ReadLayout();
  void FillParams();
  bool Prepare();
  void Decode();
  void BeginDecode();
  bool DecodeChunkRow(std::int64_t ty);
  void EndDecode();
  void OldJPEGSetup(std::int64_t chunks, std::vector<std::uint8_t>& whole, TTIFFOldJPEG& header);
  bool ReadChunk(std::int64_t index, std::int64_t needed, std::vector<std::uint8_t>& raw);
  // Decompresses raw into out (rows x rowBytes, zeroed); returns the rows
  // complete, sets bad when the data is corrupt (not just short).
  std::int64_t Decompress(std::vector<std::uint8_t>& raw, std::uint8_t* out, std::int64_t width, std::int64_t rows,
                          std::int64_t rowBytes, bool& bad);
  void UndoPredictor(std::uint8_t* row, std::int64_t width, int samples) const;
  void PutRow(std::int64_t y, std::int64_t x0, std::int64_t count, std::uint16_t* s, const std::uint8_t* packed);
  void ChooseAlpha(int colourSamples, bool firstExtraIsAlpha);
  void UnpremultiplyRow(std::uint16_t* s, std::int64_t count) const;
  void PutYCbCrBlocks(const std::uint8_t* data, std::int64_t x0, std::int64_t y0, std::int64_t w, std::int64_t h);
  bool Unsupported() {
    progress_.Fail("unsupported TIFF image: " + Describe(l_));
    return false;
  }
  // Notes damage from image row firstBadRow on; the first reason is kept.
  void Damaged(const std::string& reason, std::int64_t firstBadRow) {
    if (firstBadRow_ < 0 || firstBadRow < firstBadRow_) firstBadRow_ = firstBadRow;
    if (damage_.empty()) damage_ = reason;
  }

  TIEBitmap* bitmap_;
  TIEReader r_;
  TIOParamsVals* params_;
  TProgressRec& progress_;
  bool preview_, ignoreAlpha_;
  TTIFFHeader header_;
  std::unique_ptr<TTIFFEnv> env_;
  TTIFFLayout l_;
  TKind kind_ = TKind::RGB;
  std::vector<std::uint8_t> scale_;
  TIEBitmap* alpha_ = nullptr;
  std::int64_t firstBadRow_ = -1;
  std::string damage_;
  bool faxDamaged_ = false;
  // The file's image size, and with TIFF_GETTILE the one tile loaded and
  // where it lies in the image (the bitmap then has the tile's size).
  std::int64_t fullW_ = 0, fullH_ = 0;
  std::int64_t tile_ = -1, originX_ = 0, originY_ = 0;
  std::vector<std::uint8_t> jpegTables_;
  std::unique_ptr<TIECMYKProfileTransform> cmyk_;  // CMYK into sRGB, made before the rows
  // Row scratch: samples of one row, and converted pixels.
  std::vector<std::uint16_t> samples_;
  std::vector<std::uint8_t> pixels_;
  // The chunk grid and buffers while decoding.
  struct DecodeState {
    int planes = 1, chunkSamples = 1, colourPlanes = 1;
    std::int64_t cw = 0, ch = 0, across = 1, down = 0, perPlane = 0, rowBytes = 0, chunkRows = 0, chunkBytes = 0;
    bool subsampled = false, jpeg = false;
    std::vector<std::vector<std::uint8_t>> planeData;
    std::vector<std::uint8_t> raw, oldJpeg;
    std::vector<std::uint16_t> planeSamples;
    TTIFFOldJPEG oldHeader;
  } d_;
  bool band_ = false, bandable_ = false;
  std::int64_t nextBand_ = 0;
};

int TTIFFReader::Run() {
  int count = 0;
  if (!Open(count) || preview_ || bitmap_ == nullptr) return count;
  if (!Prepare()) return count;
  Decode();
  if (params_->TIFF_ENABLEADJUSTORIENTATION && l_.Orientation > 1 && !progress_.Aborted())
    IETurnUpright(*bitmap_, *params_, l_.Orientation);
  return count;
}

bool TTIFFReader::OpenBands() {
  int count = 0;
  if (!Open(count)) return false;
  bandable_ = !(params_->TIFF_ENABLEADJUSTORIENTATION && l_.Orientation > 1) && params_->TIFF_GETTILE < 0 &&
              l_.Compression != 6;
  if (!bandable_) return false;
  band_ = true;
  if (!Prepare()) return false;
  if (alpha_ != nullptr) {
    bandable_ = false;
    return false;
  }
  BeginDecode();
  return true;
}

bool TTIFFReader::NextBand() {
  const std::int64_t ty = nextBand_++;
  originY_ = ty * d_.ch;
  for (int y = 0; y < bitmap_->GetHeight(); ++y)
    std::memset(bitmap_->GetScanLine(y), 0, static_cast<std::size_t>(bitmap_->GetRowLen()));
  return !progress_.Aborted() && DecodeChunkRow(ty);
}

bool TTIFFReader::Open(int& count) {
  const char* reason = "";
  if (!TIFFReadHeader(r_, header_, reason)) {
    progress_.Fail(reason);
    return false;
  }
  env_ = std::make_unique<TTIFFEnv>(r_, header_.LittleEndian, header_.BigTIFF);
  const int index = params_ != nullptr ? params_->TIFF_IMAGEINDEX : -1;
  bool loaded = false;
  count = TIFFWalkChain(*env_, header_.FirstIFD, index, loaded);
  if (params_ != nullptr) params_->SetImageCount(count);
  if (params_ == nullptr) return false;
  if (!loaded) {
    // Counting and the parameter-only preview just learn the count; a pixel
    // load has nothing to load and must not pass off the previous image.
    if (!preview_ && bitmap_ != nullptr)
      progress_.Fail(count == 0 ? "TIFF file without a readable directory"
                                : "TIFF directory " + std::to_string(index) + " not found (the file has " +
                                      std::to_string(count) + ")");
    return false;
  }
  if (params_->TIFF_SUBINDEX >= 0) {
    const std::vector<std::int64_t> subs = env_->Integers(tgSubIFDs, static_cast<std::uint64_t>(params_->TIFF_SUBINDEX) + 1);
    if (static_cast<std::int64_t>(subs.size()) > params_->TIFF_SUBINDEX && subs[params_->TIFF_SUBINDEX] > 0) {
      std::uint64_t next;
      TTIFFEnv sub(r_, header_.LittleEndian, header_.BigTIFF);
      if (sub.Load(static_cast<std::uint64_t>(subs[params_->TIFF_SUBINDEX]), next) && !sub.Entries.empty())
        env_->Entries = std::move(sub.Entries);
    }
  }
  if (!ReadLayout()) return false;
  FillParams();
  return true;
}

bool TTIFFReader::ReadLayout() {
  const TTIFFEnv& e = *env_;
  l_.Width = e.Single(tgWidth, 0);
  l_.Height = e.Single(tgHeight, 0);
  l_.Samples = static_cast<int>(std::clamp<std::int64_t>(e.Single(tgSamples, 1), 0, 65535));
  l_.TagCompression = l_.Compression = static_cast<int>(e.Single(tgCompression, 1));
  if (l_.Compression != 5 && e.Single(tgJPEGIF, 0) > 0 && e.Single(tgJPEGProc, 1) < 2) l_.Compression = 6;
  l_.T4Options = static_cast<int>(e.Single(tgT4Options, 0));
  l_.Planar = static_cast<int>(e.Single(tgPlanar, 1));
  l_.Predictor = static_cast<int>(e.Single(tgPredictor, 1));
  l_.FillOrder = static_cast<int>(e.Single(tgFillOrder, 1));
  l_.Orientation = static_cast<int>(e.Single(tgOrientation, 1));
  l_.SampleFormat = static_cast<int>(e.Single(tgSampleFormat, 1));
  if (l_.Samples > kMaxSamples) {
    progress_.Fail("TIFF image with " + std::to_string(l_.Samples) + " samples per pixel");
    return false;
  }
  if (l_.Samples < 1) l_.Samples = 1;
  // BitsPerSample: only the first SamplesPerPixel values count (some writers
  // store more), and they must agree.
  const std::vector<std::int64_t> bits = e.Integers(tgBits, static_cast<std::uint64_t>(l_.Samples));
  l_.Bits = bits.empty() ? 1 : static_cast<int>(std::clamp<std::int64_t>(bits[0], 0, 255));
  for (std::int64_t b : bits)
    if (b != bits[0]) {
      progress_.Fail("TIFF samples of different sizes");
      return false;
    }
  const std::int64_t photometric = e.Single(tgPhotometric, -1);
  if (photometric >= 0) {
    l_.Photometric = static_cast<int>(photometric);
    // A bilevel image marked RGB: fax software's habit; it is white-is-zero.
    if (l_.Photometric == 2 && l_.Samples == 1 && l_.Bits == 1 && l_.Compression >= 1 && l_.Compression <= 4)
      l_.Photometric = 0;
  } else {
    // Missing: fax data is white-is-zero, one sample black-is-zero, else RGB.
    l_.Photometric = l_.Samples == 1 ? (l_.Bits == 1 && l_.Compression >= 2 && l_.Compression <= 4 ? 0 : 1) : 2;
  }
  // Old-style JPEG colour without SamplesPerPixel (a scanner's habit) has the
  // three samples its photometric says, as libtiff takes it.
  if (l_.Compression == 6 && !e.Has(tgSamples) && (l_.Photometric == 2 || l_.Photometric == 6)) l_.Samples = 3;
  const std::int64_t tw = e.Single(tgTileWidth, 0), tl = e.Single(tgTileLength, 0);
  l_.Tiled = tw > 0 || tl > 0 || e.Has(tgTileOffsets);
  l_.TileWidth = tw;
  l_.TileLength = tl;
  l_.RowsPerStrip = e.Single(tgRowsPerStrip, l_.Height);
  l_.ExtraSamples = e.Integers(tgExtraSamples, 10);
  const std::vector<std::int64_t> sub = e.Integers(tgYCbCrSubSampling, 2);
  if (sub.size() == 2) {
    l_.SubH = sub[0] == 0 ? 2 : static_cast<int>(sub[0]);
    l_.SubV = sub[1] == 0 ? 2 : static_cast<int>(sub[1]);
  }
  return true;
}

void TTIFFReader::FillParams() {
  TIOParamsVals& p = *params_;
  const TTIFFEnv& e = *env_;
  p.BITSPERSAMPLE = l_.Bits;
  p.SAMPLESPERPIXEL = l_.Samples;
  p.WIDTH = static_cast<std::int32_t>(std::clamp<std::int64_t>(l_.Width, 0, INT32_MAX));
  p.HEIGHT = static_cast<std::int32_t>(std::clamp<std::int64_t>(l_.Height, 0, INT32_MAX));
  p.ORIGINALWIDTH = p.WIDTH;
  p.ORIGINALHEIGHT = p.HEIGHT;
  p.TIFF_BYTEORDER = header_.LittleEndian ? ioLittleEndian : ioBigEndian;
  p.SetTIFF_Orientation(l_.Orientation);
  p.TIFF_COMPRESSION = CompressionParam(l_.TagCompression, l_.T4Options);
  static constexpr TIOTIFFPhotometInterpret kPhotometric[] = {ioTIFF_WHITEISZERO, ioTIFF_BLACKISZERO, ioTIFF_RGB,
                                                              ioTIFF_RGBPALETTE,  ioTIFF_TRANSPMASK,  ioTIFF_CMYK,
                                                              ioTIFF_YCBCR,       ioTIFF_CIELAB,      ioTIFF_CIELAB};
  if (l_.Photometric >= 0 && l_.Photometric <= 8 && l_.Photometric != 7) p.TIFF_PHOTOMETINTEPRET = kPhotometric[l_.Photometric];
  p.TIFF_PLANARCONF = l_.Planar;
  p.TIFF_FILLORDER = l_.FillOrder;
  const std::vector<std::int64_t> page = e.Integers(tgPageNumber, 2);
  if (page.size() == 2) {
    p.TIFF_PAGENUMBER = static_cast<std::int32_t>(page[0]);
    p.TIFF_PAGECOUNT = static_cast<std::int32_t>(page[1]);
  }
  p.TIFF_DOCUMENTNAME = e.Text(tgDocumentName);
  p.TIFF_IMAGEDESCRIPTION = e.Text(tgDescription);
  p.TIFF_PAGENAME = e.Text(tgPageName);
  p.EXIF_IMAGEDESCRIPTION = p.TIFF_IMAGEDESCRIPTION;

  // Resolution: unit 3 is centimetres; 1 (none) is taken as inches.
  const double f = e.Single(tgResUnit, 2) == 3 ? 2.54 : 1.0;
  const double xr = e.Number(tgXRes, 0) * f, yr = e.Number(tgYRes, 0) * f;
  auto dpi = [](double v) {
    const double r = std::nearbyint(v);  // halves to even
    return r >= 1 && r < INT32_MAX ? static_cast<int>(r) : gDefaultDPIX;
  };
  if (std::isfinite(xr) && std::isfinite(yr)) {
    p.SetDpiX(dpi(xr));
    p.SetDpiY(dpi(yr));
  }
  const double xp = e.Number(tgXPos, 0) * f, yp = e.Number(tgYPos, 0) * f;
  if (std::isfinite(xp) && std::fabs(xp) < INT32_MAX) p.TIFF_XPOS = static_cast<std::int32_t>(xp);
  if (std::isfinite(yp) && std::fabs(yp) < INT32_MAX) p.TIFF_YPOS = static_cast<std::int32_t>(yp);

  // Colour map: 2^bits entries per colour, red, green, blue. Values all below
  // 256 are taken as 8-bit (old writers), else their high byte.
  if (l_.Photometric == 3 && l_.Bits >= 1 && l_.Bits <= 8) {
    const std::uint64_t n = 1ull << l_.Bits;
    const std::vector<std::int64_t> map = e.Integers(tgColorMap, 3 * n);
    if (map.size() == 3 * n) {
      const bool eightBit = std::all_of(map.begin(), map.end(), [](std::int64_t v) { return v < 256; });
      l_.ColorMap.resize(n);
      for (std::uint64_t i = 0; i < n; ++i) {
        auto c = [&](std::uint64_t k) { return static_cast<std::uint8_t>(eightBit ? map[k] : (map[k] >> 8) & 255); };
        l_.ColorMap[i] = TRGB{c(2 * n + i), c(n + i), c(i)};
      }
      p.SetColorMap(l_.ColorMap.data(), static_cast<int>(n));
    }
  }

  const std::vector<std::uint8_t> icc = e.Raw(tgICC, static_cast<std::uint64_t>(64) << 20);
  if (!icc.empty()) p.GetInputICC().LoadFromBuffer(icc.data(), static_cast<std::int64_t>(icc.size()));
  const TTIFFEntry* xmp = e.Find(tgXMP);
  if (xmp != nullptr && (xmp->Type == ttByte || xmp->Type == ttUndefined)) {
    const std::vector<std::uint8_t> x = e.Raw(tgXMP, static_cast<std::uint64_t>(64) << 20);
    p.XMP_INFO.assign(x.begin(), x.end());
  }
  // IPTC: the bytes of the entry, whatever type the writer gave it (sizes in
  // 64 bits, checked against the file).
  const std::vector<std::uint8_t> iptc = e.Raw(tgIPTC, static_cast<std::uint64_t>(64) << 20);
  if (!iptc.empty()) p.IPTC_INFO.LoadFromStandardBuffer(iptc.data(), static_cast<std::int64_t>(iptc.size()));
  TIFFReadExifTags(*env_, p);
}

bool TTIFFReader::Prepare() {
  const int b = l_.Bits, s = l_.Samples, ph = l_.Photometric;
  if (l_.Width < 1 || l_.Height < 1) {
    progress_.Fail("TIFF image without a size");
    return false;
  }
  if (l_.Width > INT32_MAX || l_.Height > INT32_MAX) {
    progress_.Fail("TIFF image too large");
    return false;
  }
  // Signed integers are shown by their raw bits, as libtiff's RGBA reader does.
  if ((l_.SampleFormat != 1 && l_.SampleFormat != 2) || b < 1 || b > 16) return Unsupported();
  if (l_.Planar != 1 && l_.Planar != 2) return Unsupported();
  static constexpr int kCompressions[] = {1, 2, 3, 4, 5, 6, 7, 8, 32773, 32946};
  if (std::find(std::begin(kCompressions), std::end(kCompressions), l_.Compression) == std::end(kCompressions))
    return Unsupported();
  const bool fax = l_.Compression >= 2 && l_.Compression <= 4;
  if (fax && (b != 1 || s != 1)) return Unsupported();
  // The predictor belongs to the LZW and deflate coders; other compressions
  // ignore the tag, as libtiff does.
  const bool predicted = l_.Compression == 5 || l_.Compression == 8 || l_.Compression == 32946;
  if (!predicted) l_.Predictor = 1;
  if (l_.Predictor == 2 && b != 8 && b != 16) return Unsupported();
  if (l_.Predictor != 1 && l_.Predictor != 2) return Unsupported();
  if (l_.Compression == 6 || l_.Compression == 7) {
    if (b != 8) return Unsupported();
  }
  // Old-style JPEG's lossless process: libjpeg decodes none of it.
  if (l_.Compression == 6 && env_->Single(tgJPEGProc, 1) == 14) return Unsupported();
  const bool native = params_->ISNATIVEPIXELFORMAT;
  const bool jpeg = l_.Compression == 6 || l_.Compression == 7;
  // The decoding table: photometric, samples and bits to a pixel format.
  TIEPixelFormat format = ie24RGB;
  if (jpeg) {
    // libjpeg delivers blue-green-red rows for every colour space it reads.
    if (l_.Compression == 7 && ph != 0 && ph != 1 && ph != 2 && ph != 5 && ph != 6) return Unsupported();
    kind_ = TKind::RGB;
  } else if ((ph == 0 || ph == 1) && s <= 2 + static_cast<int>(l_.ExtraSamples.size())) {
    if (b == 1 && s == 1) {
      kind_ = TKind::Bilevel;
      format = ie1g;
    } else if (s == 1 && native && b <= 8) {
      kind_ = TKind::Grey8;
      format = ie8g;
    } else if (s == 1 && native && b == 16) {
      kind_ = TKind::Grey16;
      format = ie16g;
    } else {
      kind_ = TKind::GreyRGB;
    }
    ChooseAlpha(1, true);
  } else if (ph == 3 && (s == 1 || s == 2) && b <= 8 && !l_.ColorMap.empty() && !jpeg) {
    kind_ = s == 1 && native ? TKind::Palette8 : TKind::PaletteRGB;
    format = kind_ == TKind::Palette8 ? ie8p : ie24RGB;
    ChooseAlpha(1, true);
    l_.Unpremultiply = false;  // an index cannot be premultiplied
  } else if (ph == 2 && s >= 3) {
    kind_ = b == 16 && s == 3 && native ? TKind::RGB48 : TKind::RGB;
    format = kind_ == TKind::RGB48 ? ie48RGB : ie24RGB;
    ChooseAlpha(3, s == 4);
  } else if (ph == 5 && s >= 4) {
    kind_ = native && (b == 8 || b == 16) ? TKind::CMYK : TKind::CMYKRGB;
    format = kind_ == TKind::CMYK ? ieCMYK : ie24RGB;
    // Only an extra sample marked as alpha is one: others may be spot inks.
    ChooseAlpha(4, false);
  } else if (ph == 8 && s >= 3 && (b == 8 || b == 16) && !jpeg) {
    kind_ = TKind::Lab;
  } else if (ph == 6 && s == 3 && b == 8) {
    kind_ = TKind::YCbCr;
  } else {
    return Unsupported();
  }
  // YCbCr subsampling other than 1x1 is decoded for chunky data of 1, 2 or 4.
  if (kind_ == TKind::YCbCr && !jpeg && (l_.SubH != 1 || l_.SubV != 1)) {
    const auto ok = [](int v) { return v == 1 || v == 2 || v == 4; };
    if (!ok(l_.SubH) || !ok(l_.SubV) || l_.Planar != 1 || l_.Predictor != 1) return Unsupported();
  }
  if (l_.Planar == 2 && (fax || jpeg) && s > 1) return Unsupported();
  if (jpeg && l_.Planar == 2) return Unsupported();

  // Chunk geometry.
  if (l_.Tiled) {
    if (l_.TileWidth < 1 || l_.TileLength < 1 || l_.TileWidth > l_.Width + kTileSlack ||
        l_.TileLength > l_.Height + kTileSlack) {
      progress_.Fail("TIFF tile size out of range");
      return false;
    }
  } else {
    const std::int64_t stated = l_.RowsPerStrip;
    l_.RowsPerStrip = stated < 1 ? l_.Height : std::min(stated, l_.Height);
    // A RowsPerStrip of the whole height (or more: 2^31 + 1 has been seen)
    // with more strips than one per plane is a broken value: the strip count
    // tells how the rows are shared out.
    const std::uint64_t strips = env_->Count(tgStripOffsets), planesN = l_.Planar == 2 ? static_cast<std::uint64_t>(s) : 1;
    if (stated >= l_.Height && strips > planesN && strips % planesN == 0 &&
        strips / planesN <= static_cast<std::uint64_t>(l_.Height)) {
      const std::int64_t perPlane = static_cast<std::int64_t>(strips / planesN);
      l_.RowsPerStrip = (l_.Height + perPlane - 1) / perPlane;
    }
  }
  if (!IEImageSizeAllowed(l_.Width, l_.Height, IEPixelFormatBits[format])) {
    progress_.Fail("TIFF image too large");
    return false;
  }
  const std::int64_t cw = l_.Tiled ? l_.TileWidth : l_.Width, ch = l_.Tiled ? l_.TileLength : l_.RowsPerStrip;
  if (!IEImageSizeAllowed(cw, ch, static_cast<std::int64_t>(b) * s)) {
    progress_.Fail("TIFF strip or tile too large");
    return false;
  }
  // Decompression bombs: refuse before allocating an image that no data of
  // this file's size could fill. The bounds are what each coder can do at
  // best: an LZW code of 9 bits or more stands for at most 4096 bytes, deflate
  // for about 1032 bytes per byte, PackBits 64; a fax row takes at least one
  // bit and a JPEG block of 64 pixels at least one; uncompressed data cut to
  // less than a 64th has nothing worth keeping.
  {
    const std::int64_t fileBytes = std::max<std::int64_t>(r_.Size(), 1);
    const double rowBytes = std::ceil(static_cast<double>(l_.Width) * s * b / 8.0);
    const double decoded = rowBytes * static_cast<double>(l_.Height);
    double limit;
    switch (l_.Compression) {
      case 5: limit = 3641.0 * fileBytes; break;
      case 8: case 32946: limit = 1032.0 * fileBytes; break;
      case 2: case 3: case 4: limit = rowBytes * 8.0 * (static_cast<double>(fileBytes) + 1); break;
      case 6: case 7: limit = 512.0 * static_cast<double>(fileBytes) * s; break;
      default: limit = 64.0 * fileBytes; break;
    }
    if (decoded > limit + 65536.0) {
      progress_.Fail("TIFF data far too short for the image size");
      return false;
    }
  }
  const std::int64_t across = l_.Tiled ? (l_.Width + cw - 1) / cw : 1;
  const std::int64_t down = (l_.Height + ch - 1) / ch;
  const std::int64_t chunks = across * down * (l_.Planar == 2 ? s : 1);
  fullW_ = l_.Width;
  fullH_ = l_.Height;
  if (params_->TIFF_GETTILE >= 0 && l_.Tiled) {
    // One tile, whole (edge tiles with their padding), as the image.
    tile_ = params_->TIFF_GETTILE;
    if (tile_ >= across * down) {
      progress_.Fail("TIFF tile " + std::to_string(tile_) + " not found (the image has " + std::to_string(across * down) + ")");
      return false;
    }
    originX_ = (tile_ % across) * cw;
    originY_ = (tile_ / across) * ch;
    l_.Width = cw;
    l_.Height = ch;
    params_->WIDTH = params_->ORIGINALWIDTH = static_cast<std::int32_t>(cw);
    params_->HEIGHT = params_->ORIGINALHEIGHT = static_cast<std::int32_t>(ch);
  }
  // Offsets and byte counts: only as many as the grid needs are read, and
  // only after their count was checked against the file (Integers does).
  const int offTag = l_.Tiled && env_->Has(tgTileOffsets) ? tgTileOffsets : tgStripOffsets;
  const int cntTag = l_.Tiled && env_->Has(tgTileOffsets) ? tgTileByteCounts : tgStripByteCounts;
  l_.Offsets = env_->Integers(offTag, static_cast<std::uint64_t>(chunks));
  l_.Counts = env_->Integers(cntTag, static_cast<std::uint64_t>(chunks));
  if (l_.Offsets.empty() && !(l_.Compression == 6 && env_->Single(tgJPEGIF, 0) > 0)) {
    progress_.Fail("TIFF image without strip or tile offsets");
    return false;
  }
  if (jpeg) {
    jpegTables_ = env_->Raw(tgJPEGTables, static_cast<std::uint64_t>(16) << 20);
  }

  // A band is one strip or row of tiles high.
  const int allocatedHeight = static_cast<int>(band_ ? std::min(ch, l_.Height) : l_.Height);
  if (!bitmap_->Allocate(static_cast<int>(l_.Width), allocatedHeight, format)) {
    progress_.Fail("not enough memory for the TIFF image");
    return false;
  }
  // Rows the data does not reach stay 0, never uninitialised memory.
  for (int y = 0; y < bitmap_->GetHeight(); ++y) std::memset(bitmap_->GetScanLine(y), 0, static_cast<std::size_t>(bitmap_->GetRowLen()));
  if (format == ie8p) {
    for (int i = 0; i < static_cast<int>(l_.ColorMap.size()); ++i) bitmap_->SetPalette(i, l_.ColorMap[static_cast<std::size_t>(i)]);
    bitmap_->PaletteColorCount = static_cast<int>(l_.ColorMap.size());
  }
  if (l_.AlphaSample >= 0 && !ignoreAlpha_ && !jpeg) {
    alpha_ = bitmap_->GetAlphaChannel();
    if (alpha_ != nullptr) {
      alpha_->Allocate(static_cast<int>(l_.Width), allocatedHeight, ie8g);
      for (int y = 0; y < alpha_->GetHeight(); ++y) std::memset(alpha_->GetScanLine(y), 255, static_cast<std::size_t>(alpha_->GetRowLen()));
      alpha_->AllSet = false;
    }
  }
  scale_ = ScaleTable(b);
  samples_.resize(static_cast<std::size_t>(cw) * static_cast<std::size_t>(s) + 16);
  pixels_.resize(static_cast<std::size_t>(cw) * 8 + 16);
  return true;
}

bool TTIFFReader::ReadChunk(std::int64_t index, std::int64_t needed, std::vector<std::uint8_t>& raw) {
  raw.clear();
  if (index >= static_cast<std::int64_t>(l_.Offsets.size())) return false;
  const std::int64_t offset = l_.Offsets[static_cast<std::size_t>(index)];
  if (offset <= 0 || offset >= r_.Size()) return false;
  std::int64_t length = index < static_cast<std::int64_t>(l_.Counts.size()) ? l_.Counts[static_cast<std::size_t>(index)] : 0;
  if (length <= 0) {
    // No byte count: up to the next chunk that starts after this one (or the
    // end), so a file of N strips is not read N times over.
    std::int64_t end = r_.Size();
    for (std::int64_t o : l_.Offsets)
      if (o > offset && o < end) end = o;
    length = end - offset;
  }
  if (l_.Compression == 1) length = std::max(length, needed);  // uncompressed: what the rows take
  length = std::min(length, r_.Size() - offset);
  raw.resize(static_cast<std::size_t>(length));
  r_.SeekOffset(offset);
  r_.Read(raw.data(), length);
  if (!r_.Ok()) {
    raw.clear();
    return false;
  }
  return true;
}

std::int64_t TTIFFReader::Decompress(std::vector<std::uint8_t>& raw, std::uint8_t* out, std::int64_t width,
                                     std::int64_t rows, std::int64_t rowBytes, bool& bad) {
  bad = false;
  const std::int64_t total = rows * rowBytes;
  if (l_.FillOrder == 2) TIFFReverseBits(raw.data(), static_cast<std::int64_t>(raw.size()));
  const std::int64_t size = static_cast<std::int64_t>(raw.size());
  switch (l_.Compression) {
    case 1: {
      const std::int64_t n = std::min(size, total);
      std::memcpy(out, raw.data(), static_cast<std::size_t>(n));
      return n / rowBytes;
    }
    case 32773: {
      std::int64_t pos = 0;
      for (std::int64_t y = 0; y < rows; ++y)
        if (PackBitsDecodeRow(raw.data(), size, pos, out + y * rowBytes, rowBytes) < rowBytes) return y;
      return rows;
    }
    case 5: {
      if (TIFFLZWIsOldStyle(raw.data(), size)) {
        progress_.Fail("old-style TIFF LZW (least significant bit first) is not supported");
        bad = true;
        return 0;
      }
      TTIFFLZWDecompFunc hook =
          params_->TIFF_LZWDECOMPFUNC != nullptr ? params_->TIFF_LZWDECOMPFUNC : DefTIFF_LZWDECOMPFUNC;
      if (hook != nullptr && hook != TIFFLZWDecompress) {
        // A decoder installed through the record, called per row.
        void* state = nullptr;
        std::int64_t y = 0;
        for (; y < rows; ++y) {
          const std::uint8_t* row = hook(raw.data(), size, static_cast<int>(rowBytes), state, 1);
          if (row == nullptr) {
            bad = true;
            break;
          }
          std::memcpy(out + y * rowBytes, row, static_cast<std::size_t>(rowBytes));
        }
        hook(nullptr, 0, 0, state, 1);
        return y;
      }
      auto d = std::make_unique<TTIFFLZWDecoder>(raw.data(), size);
      const std::int64_t n = d->Decode(out, total);
      if (d->Status() == TTIFFLZWDecoder::TStatus::BadCode) bad = true;
      return n / rowBytes;
    }
    case 8:
    case 32946: {
      z_stream z{};
      if (inflateInit(&z) != Z_OK) return 0;
      z.next_in = raw.data();
      z.avail_in = static_cast<uInt>(std::min<std::int64_t>(size, UINT32_MAX));
      std::int64_t produced = 0;
      int rc = Z_OK;
      while (produced < total && rc == Z_OK) {
        z.next_out = out + produced;
        z.avail_out = static_cast<uInt>(std::min<std::int64_t>(total - produced, 1 << 30));
        rc = inflate(&z, Z_SYNC_FLUSH);
        produced = static_cast<std::int64_t>(z.next_out - out);
        if (rc == Z_BUF_ERROR && z.avail_in == 0) break;
      }
      if (rc == Z_DATA_ERROR || rc == Z_NEED_DICT || rc == Z_MEM_ERROR) bad = produced < total;
      inflateEnd(&z);
      return produced / rowBytes;
    }
    case 2:
    case 3:
    case 4: {
      const TCCITTScheme scheme = l_.Compression == 2   ? TCCITTScheme::MH
                                  : l_.Compression == 4 ? TCCITTScheme::T6
                                  : (l_.T4Options & 1) ? TCCITTScheme::T4_2D
                                                       : TCCITTScheme::T4;
      TCCITTDecoder d(raw.data(), size, static_cast<int>(width), scheme);
      std::int64_t complete = 0;
      bool stop = false;
      for (std::int64_t y = 0; y < rows; ++y) {
        std::uint8_t* row = out + y * rowBytes;
        const TCCITTDecoder::TRow got = d.DecodeRow(row);
        // The decoder's 1 is the code's white, sample value 0.
        for (std::int64_t k = 0; k < rowBytes; ++k) row[k] = static_cast<std::uint8_t>(~row[k]);
        // Rows after the first damaged one are decoded, but not trusted.
        if (got == TCCITTDecoder::TRow::Complete && !d.Damaged() && !stop) {
          complete = y + 1;
        } else {
          if (!stop && got != TCCITTDecoder::TRow::NoData) faxDamaged_ = true;
          stop = true;
        }
      }
      return complete;
    }
    default:
      return 0;
  }
}

void TTIFFReader::UndoPredictor(std::uint8_t* row, std::int64_t width, int samples) const {
  const std::int64_t n = width * samples;
  if (l_.Bits == 8) {
    for (std::int64_t i = samples; i < n; ++i) row[i] = static_cast<std::uint8_t>(row[i] + row[i - samples]);
  } else if (l_.Bits == 16) {
    // Values in the file's byte order, summed as numbers.
    const bool little = header_.LittleEndian;
    auto get = [&](std::int64_t i) {
      return little ? std::uint16_t(row[2 * i] | (row[2 * i + 1] << 8)) : std::uint16_t((row[2 * i] << 8) | row[2 * i + 1]);
    };
    for (std::int64_t i = samples; i < n; ++i) {
      const std::uint16_t v = static_cast<std::uint16_t>(get(i) + get(i - samples));
      row[2 * i + (little ? 0 : 1)] = static_cast<std::uint8_t>(v);
      row[2 * i + (little ? 1 : 0)] = static_cast<std::uint8_t>(v >> 8);
    }
  }
}

// Alpha: the first extra sample marked associated (1) or unassociated (2);
// without such a mark the first extra one where the layout makes it alpha by
// habit (grey + 1, RGB + 1), taken as unassociated.
void TTIFFReader::ChooseAlpha(int colourSamples, bool firstExtraIsAlpha) {
  l_.ColourSamples = colourSamples;
  if (l_.Samples <= colourSamples) return;
  for (std::size_t k = 0; k < l_.ExtraSamples.size() && colourSamples + static_cast<int>(k) < l_.Samples; ++k)
    if (l_.ExtraSamples[k] == 1 || l_.ExtraSamples[k] == 2) {
      l_.AlphaSample = colourSamples + static_cast<int>(k);
      l_.Unpremultiply = l_.ExtraSamples[k] == 1;
      return;
    }
  if (firstExtraIsAlpha) l_.AlphaSample = colourSamples;
}

// Associated alpha: colour back to straight values in the samples' own
// range, so 16-bit data keeps its precision. value x max / alpha, truncated
// and clamped, as libtiff-based readers and ImageMagick give it; at alpha 0
// the stored colour stays (libtiff's RGBA reader shows it unchanged).
void TTIFFReader::UnpremultiplyRow(std::uint16_t* s, std::int64_t count) const {
  const std::uint32_t max = (1u << l_.Bits) - 1;
  const int spp = l_.Samples;
  for (std::int64_t i = 0; i < count; ++i) {
    std::uint16_t* p = s + i * spp;
    const std::uint32_t a = p[l_.AlphaSample];
    if (a == 0 || a >= max) continue;
    for (int k = 0; k < l_.ColourSamples; ++k) p[k] = static_cast<std::uint16_t>(std::min<std::uint32_t>(max, p[k] * max / a));
  }
}

void TTIFFReader::PutRow(std::int64_t y, std::int64_t x0, std::int64_t count, std::uint16_t* s,
                         const std::uint8_t* packed) {
  const int spp = l_.Samples;
  if (l_.Unpremultiply && alpha_ != nullptr) UnpremultiplyRow(s, count);
  const std::uint8_t* sc = scale_.data();
  std::uint8_t* dst = bitmap_->GetScanLine(static_cast<int>(y));
  const bool white0 = l_.Photometric == 0;
  switch (kind_) {
    case TKind::Bilevel: {
      // ie1g: 1 is white. Black-is-zero samples go as they are.
      if ((x0 & 7) == 0 && packed != nullptr) {
        const std::int64_t bytes = (count + 7) / 8;
        std::uint8_t* d = dst + x0 / 8;
        for (std::int64_t i = 0; i < bytes; ++i) {
          std::uint8_t v = white0 ? static_cast<std::uint8_t>(~packed[i]) : packed[i];
          if (i == bytes - 1 && (count & 7) != 0) {
            const std::uint8_t keep = static_cast<std::uint8_t>(0xFF >> (count & 7));
            v = static_cast<std::uint8_t>((v & ~keep) | (d[i] & keep));
          }
          d[i] = v;
        }
      } else {
        for (std::int64_t i = 0; i < count; ++i) {
          const std::int64_t x = x0 + i;
          const bool white = (s[i] != 0) != white0;
          if (white) dst[x >> 3] |= static_cast<std::uint8_t>(0x80 >> (x & 7));
          else dst[x >> 3] &= static_cast<std::uint8_t>(~(0x80 >> (x & 7)));
        }
      }
      break;
    }
    case TKind::Grey8:
      for (std::int64_t i = 0; i < count; ++i) {
        const std::uint8_t v = sc[s[i * spp]];
        dst[x0 + i] = white0 ? static_cast<std::uint8_t>(255 - v) : v;
      }
      break;
    case TKind::Grey16: {
      std::uint8_t* d = dst + 2 * x0;
      for (std::int64_t i = 0; i < count; ++i) {
        const std::uint16_t v = white0 ? static_cast<std::uint16_t>(65535 - s[i * spp]) : s[i * spp];
        d[2 * i] = static_cast<std::uint8_t>(v);
        d[2 * i + 1] = static_cast<std::uint8_t>(v >> 8);
      }
      break;
    }
    case TKind::GreyRGB: {
      TRGB* d = reinterpret_cast<TRGB*>(dst) + x0;
      for (std::int64_t i = 0; i < count; ++i) {
        std::uint8_t v = sc[s[i * spp]];
        if (white0) v = static_cast<std::uint8_t>(255 - v);
        d[i] = TRGB{v, v, v};
      }
      break;
    }
    case TKind::Palette8: {
      const std::size_t n = l_.ColorMap.size();
      for (std::int64_t i = 0; i < count; ++i) dst[x0 + i] = s[i * spp] < n ? static_cast<std::uint8_t>(s[i * spp]) : 0;
      break;
    }
    case TKind::PaletteRGB: {
      const std::size_t n = l_.ColorMap.size();
      TRGB* d = reinterpret_cast<TRGB*>(dst) + x0;
      // Indexes past the colour map take entry 0.
      for (std::int64_t i = 0; i < count; ++i) d[i] = l_.ColorMap[s[i * spp] < n ? s[i * spp] : 0];
      break;
    }
    case TKind::RGB: {
      TRGB* d = reinterpret_cast<TRGB*>(dst) + x0;
      for (std::int64_t i = 0; i < count; ++i) {
        const std::uint16_t* p = s + i * spp;
        d[i] = TRGB{sc[p[2]], sc[p[1]], sc[p[0]]};
      }
      break;
    }
    case TKind::RGB48: {
      std::uint8_t* d = dst + 6 * x0;
      for (std::int64_t i = 0; i < count; ++i)
        for (int k = 0; k < 3; ++k) {
          d[6 * i + 2 * k] = static_cast<std::uint8_t>(s[i * spp + k]);
          d[6 * i + 2 * k + 1] = static_cast<std::uint8_t>(s[i * spp + k] >> 8);
        }
      break;
    }
    case TKind::CMYK:
    case TKind::CMYKRGB: {
      // TCMYK holds the complement of the ink.
      TCMYK* c = kind_ == TKind::CMYK ? reinterpret_cast<TCMYK*>(dst) + x0 : reinterpret_cast<TCMYK*>(pixels_.data());
      for (std::int64_t i = 0; i < count; ++i) {
        const std::uint16_t* p = s + i * spp;
        c[i] = TCMYK{static_cast<std::uint8_t>(255 - sc[p[0]]), static_cast<std::uint8_t>(255 - sc[p[1]]),
                     static_cast<std::uint8_t>(255 - sc[p[2]]), static_cast<std::uint8_t>(255 - sc[p[3]])};
      }
      if (kind_ == TKind::CMYKRGB)
        cmyk_->ToRGB(c, reinterpret_cast<TRGB*>(dst) + x0, static_cast<int>(count));
      break;
    }
    case TKind::Lab: {
      TCIELab* c = reinterpret_cast<TCIELab*>(pixels_.data());
      const int shift = l_.Bits == 16 ? 8 : 0;
      for (std::int64_t i = 0; i < count; ++i) {
        const std::uint16_t* p = s + i * spp;
        c[i] = TCIELab{static_cast<std::uint8_t>(p[0] >> shift), static_cast<std::int8_t>(p[1] >> shift),
                       static_cast<std::int8_t>(p[2] >> shift)};
      }
      IEConvertColorFunction(c, iecmsCIELab, reinterpret_cast<TRGB*>(dst) + x0, iecmsBGR, static_cast<int>(count), params_);
      break;
    }
    case TKind::YCbCr: {
      TRGB* d = reinterpret_cast<TRGB*>(dst) + x0;
      for (std::int64_t i = 0; i < count; ++i) IEYCbCr2RGB(d[i], s[i * 3], s[i * 3 + 1], s[i * 3 + 2]);
      break;
    }
  }
  if (alpha_ != nullptr && l_.AlphaSample >= 0) {
    std::uint8_t* a = alpha_->GetScanLine(static_cast<int>(y)) + x0;
    // Alpha is the sample itself, for palette images as for grey and RGB.
    for (std::int64_t i = 0; i < count; ++i) a[i] = sc[s[i * spp + l_.AlphaSample]];
  }
}

void TTIFFReader::PutYCbCrBlocks(const std::uint8_t* data, std::int64_t x0, std::int64_t y0, std::int64_t w,
                                 std::int64_t h) {
  const int bh = l_.SubH, bv = l_.SubV, blockBytes = bh * bv + 2;
  const std::int64_t across = (w + bh - 1) / bh, down = (h + bv - 1) / bv;
  for (std::int64_t by = 0; by < down; ++by)
    for (std::int64_t bx = 0; bx < across; ++bx) {
      const std::uint8_t* blk = data + (by * across + bx) * blockBytes;
      const int cb = blk[bh * bv], cr = blk[bh * bv + 1];
      for (int dy = 0; dy < bv; ++dy) {
        const std::int64_t y = y0 + by * bv + dy;
        if (y >= l_.Height || by * bv + dy >= h) break;
        TRGB* row = reinterpret_cast<TRGB*>(bitmap_->GetScanLine(static_cast<int>(y)));
        for (int dx = 0; dx < bh; ++dx) {
          const std::int64_t x = x0 + bx * bh + dx;
          if (x >= l_.Width || bx * bh + dx >= w) break;
          IEYCbCr2RGB(row[x], blk[dy * bh + dx], cb, cr);
        }
      }
    }
}

// Old-style JPEG. The interchange format (tables, frame header, often the
// whole stream) is the image's one stream when the image is a single strip
// or tile (the strip's bytes appended when they lie beyond it), when no
// strips are given, or when its frame covers the image and every strip lies
// inside it. Otherwise each
// strip or tile is a stream of its own, built with the tables of the
// interchange format or, without one, of the JPEGQTables, JPEGDCTables and
// JPEGACTables tags (one table of each per component).
void TTIFFReader::OldJPEGSetup(std::int64_t chunks, std::vector<std::uint8_t>& whole, TTIFFOldJPEG& header) {
  const std::int64_t jif = env_->Single(tgJPEGIF, 0);
  if (jif > 0 && jif < r_.Size()) {
    std::int64_t len = env_->Single(tgJPEGIFLength, 0);
    const std::int64_t stripAt = l_.Offsets.empty() ? 0 : l_.Offsets[0];
    const std::int64_t stripLen = l_.Counts.empty() ? 0 : l_.Counts[0];
    if (len <= 0) len = std::max(stripAt + stripLen, r_.Size()) - jif;
    if (stripAt == jif && stripLen > len) len = stripLen;
    len = std::min(len, r_.Size() - jif);
    whole.resize(static_cast<std::size_t>(len));
    r_.SeekOffset(jif);
    r_.Read(whole.data(), len);
    const bool parsed = r_.Ok() && TIFFOldJPEGParseHeader(whole, header);
    const bool inside = std::all_of(l_.Offsets.begin(), l_.Offsets.end(),
                                    [&](std::int64_t o) { return o >= jif && o < jif + len; });
    if (chunks == 1 || l_.Offsets.empty() || (parsed && header.Scan && inside && header.FrameWidth >= l_.Width && header.FrameHeight >= l_.Height)) {
      if (stripAt >= jif + len && stripAt < r_.Size() && stripLen > 0) {
        const std::int64_t n = std::min(stripLen, r_.Size() - stripAt);
        const std::size_t at = whole.size();
        whole.resize(at + static_cast<std::size_t>(n));
        r_.SeekOffset(stripAt);
        r_.Read(whole.data() + at, n);
      }
      if (!r_.Ok()) whole.clear();
      return;
    }
    whole.clear();
    if (!parsed) header = TTIFFOldJPEG{};
    if (!header.Tables.empty() && !header.Components.empty()) return;
  }
  // The tables from the tags, and a frame of one component per colour sample
  // (luma subsampled as YCbCrSubSampling says).
  const int n = std::min(l_.Photometric == 5 ? 4 : l_.Photometric == 2 || l_.Photometric == 6 ? 3 : 1, l_.Samples);
  const auto read = [&](std::int64_t at, std::int64_t count, std::vector<std::uint8_t>& out) {
    if (at <= 0 || count > r_.Size() - at) return false;
    const std::size_t from = out.size();
    out.resize(from + static_cast<std::size_t>(count));
    r_.SeekOffset(at);
    r_.Read(out.data() + from, count);
    return r_.Ok();
  };
  std::vector<std::uint8_t> tables;
  const std::vector<std::int64_t> q = env_->Integers(tgJPEGQTables, static_cast<std::uint64_t>(n));
  const std::vector<std::int64_t> dc = env_->Integers(tgJPEGDCTables, static_cast<std::uint64_t>(n));
  const std::vector<std::int64_t> ac = env_->Integers(tgJPEGACTables, static_cast<std::uint64_t>(n));
  for (std::size_t k = 0; k < q.size(); ++k) {
    std::vector<std::uint8_t> body = {static_cast<std::uint8_t>(k)};
    if (read(q[k], 64, body)) TIFFJPEGPutSegment(tables, 0xDB, body);
  }
  // A Huffman table: 16 counts of code lengths, then the values they count.
  const auto huffman = [&](const std::vector<std::int64_t>& at, std::uint8_t tableClass) {
    for (std::size_t k = 0; k < at.size(); ++k) {
      std::vector<std::uint8_t> body = {static_cast<std::uint8_t>(tableClass | k)};
      if (!read(at[k], 16, body)) continue;
      int values = 0;
      for (int i = 1; i <= 16; ++i) values += body[static_cast<std::size_t>(i)];
      if (values <= 256 && read(at[k] + 16, values, body)) TIFFJPEGPutSegment(tables, 0xC4, body);
    }
  };
  huffman(dc, 0x00);
  huffman(ac, 0x10);
  const std::int64_t restart = env_->Single(tgJPEGRestart, 0);
  if (restart > 0 && restart < 65536)
    TIFFJPEGPutSegment(tables, 0xDD, {static_cast<std::uint8_t>(restart >> 8), static_cast<std::uint8_t>(restart)});
  if (header.Tables.empty()) header.Tables = std::move(tables);
  if (header.Components.empty()) {
    const auto last = [](const std::vector<std::int64_t>& v, int k) {
      return static_cast<std::uint8_t>(v.empty() ? 0 : std::min<std::size_t>(static_cast<std::size_t>(k), v.size() - 1));
    };
    for (int k = 0; k < n; ++k) {
      TTIFFOldJPEG::TComponent c;
      c.Id = static_cast<std::uint8_t>(k + 1);
      if (k == 0 && n == 3 && l_.Photometric == 6) c.Sampling = static_cast<std::uint8_t>((l_.SubH << 4) | l_.SubV);
      c.QTable = last(q, k);
      c.HuffTables = static_cast<std::uint8_t>((last(dc, k) << 4) | last(ac, k));
      header.Components.push_back(c);
    }
  }
}

void TTIFFReader::BeginDecode() {
  DecodeState& d = d_;
  const int spp = l_.Samples;
  d.planes = l_.Planar == 2 ? spp : 1;
  d.chunkSamples = l_.Planar == 2 ? 1 : spp;
  d.cw = l_.Tiled ? l_.TileWidth : l_.Width;
  d.ch = l_.Tiled ? l_.TileLength : l_.RowsPerStrip;
  d.across = l_.Tiled ? (fullW_ + d.cw - 1) / d.cw : 1;
  d.down = (fullH_ + d.ch - 1) / d.ch;
  d.perPlane = d.across * d.down;
  d.subsampled = kind_ == TKind::YCbCr && (l_.SubH != 1 || l_.SubV != 1) && l_.Compression != 7;
  // Row length: ceil(width x samples x bits / 8).
  d.rowBytes = d.subsampled ? ((d.cw + l_.SubH - 1) / l_.SubH) * (l_.SubH * l_.SubV + 2)
                            : (d.cw * d.chunkSamples * l_.Bits + 7) / 8;
  d.chunkRows = d.subsampled ? (d.ch + l_.SubV - 1) / l_.SubV : d.ch;
  d.chunkBytes = d.rowBytes * d.chunkRows;
  d.planeData.assign(static_cast<std::size_t>(d.planes), {});
  d.planeSamples.assign(static_cast<std::size_t>(d.cw) + 16, 0);
  progress_.PerCentFactor = 100.0 / static_cast<double>(d.down);
  d.jpeg = l_.Compression == 6 || l_.Compression == 7;
  const int ph = l_.Photometric;
  d.colourPlanes = ph == 5 ? 4 : (ph == 2 || ph == 6 || ph == 8) ? 3 : 1;
  // Old-style JPEG: one stream for the whole image, or the header every
  // strip's or tile's stream is built with.
  if (l_.Compression == 6) OldJPEGSetup(d.perPlane, d.oldJpeg, d.oldHeader);
  // CMYK pixels turned into RGB go through the file's own profile when it has one.
  cmyk_ = kind_ == TKind::CMYKRGB || (d.jpeg && ph == 5) ? IECMYKToSRGB(*params_)
                                                         : std::make_unique<TIECMYKProfileTransform>(nullptr, 0);
}

bool TTIFFReader::DecodeChunkRow(std::int64_t ty) {
  DecodeState& d = d_;
  const int spp = l_.Samples;
  const std::int64_t cw = d.cw, ch = d.ch, across = d.across, perPlane = d.perPlane, rowBytes = d.rowBytes;
  const bool subsampled = d.subsampled, jpeg = d.jpeg;
  std::vector<std::uint8_t>& raw = d.raw;
  for (std::int64_t tx = 0; tx < across && !progress_.Aborted(); ++tx) {
    const std::int64_t c = ty * across + tx;
    if (tile_ >= 0 && c != tile_) continue;
    // Where the chunk goes in the bitmap (a band's rows start at originY_),
    // and where damage is counted from (the image's rows for a band).
    const std::int64_t x0 = tx * cw - originX_, y0 = ty * ch - originY_, at = band_ ? ty * ch : y0;
    const std::int64_t w = tile_ >= 0 ? cw : std::min(cw, fullW_ - tx * cw);
    const std::int64_t h = tile_ >= 0 ? ch : std::min(ch, fullH_ - ty * ch);
    // Rows of this chunk that hold image rows (the last strip may be short).
    const std::int64_t rows = subsampled ? (h + l_.SubV - 1) / l_.SubV : h;
    if (l_.Compression == 6 && d.oldJpeg.size() > 0) {
      // Old-style JPEG with an interchange format: one stream for the image.
      if (c == 0) {
        std::string reason;
        const std::int64_t got =
            TIFFDecodeJPEGChunk(d.oldJpeg, {}, -1, *bitmap_, 0, 0, l_.Width, l_.Height, *cmyk_, reason);
        if (got < l_.Height) Damaged(reason.empty() ? "TIFF JPEG data damaged" : reason, got);
      }
    } else if (jpeg) {
      if (ReadChunk(c, 0, raw)) {
        if (l_.Compression == 6) raw = TIFFOldJPEGChunkStream(d.oldHeader, raw, cw, ch);
        std::string reason;
        const std::int64_t got = TIFFDecodeJPEGChunk(raw, jpegTables_, l_.Compression == 6 ? -1 : l_.Photometric,
                                                     *bitmap_, x0, y0, w, h, *cmyk_, reason);
        if (got < h) Damaged(reason.empty() ? "TIFF JPEG data damaged" : reason, at + got);
      } else {
        Damaged("TIFF strip or tile missing or outside the file", at);
      }
    } else {
      std::int64_t good = rows;
      for (int p = 0; p < d.planes; ++p) {
        std::vector<std::uint8_t>& out = d.planeData[static_cast<std::size_t>(p)];
        out.assign(static_cast<std::size_t>(d.chunkBytes), 0);
        if (!ReadChunk(p * perPlane + c, d.chunkBytes, raw)) {
          // A missing plane of extra samples (alpha) leaves the colour whole:
          // the plane reads as opaque, and the load carries a warning.
          if (p >= d.colourPlanes) {
            out.assign(out.size(), 0xFF);
            if (damage_.empty()) damage_ = "TIFF extra-sample plane missing";
            firstBadRow_ = firstBadRow_ < 0 ? l_.Height : firstBadRow_;
          } else {
            good = 0;
          }
          continue;
        }
        bool bad = false;
        const std::int64_t done = Decompress(raw, out.data(), cw, d.chunkRows, rowBytes, bad);
        if (progress_.Aborted()) return false;
        if (bad) Damaged("corrupt TIFF compressed data", at + std::min(done, rows));
        good = std::min(good, done);
        if (l_.Predictor == 2)
          for (std::int64_t y = 0; y < d.chunkRows; ++y) UndoPredictor(out.data() + y * rowBytes, cw, d.chunkSamples);
      }
      if (good < rows) Damaged(good == 0 && raw.empty() ? "TIFF strip or tile missing or outside the file"
                               : faxDamaged_                 ? "damaged fax data"
                                                             : "TIFF data cut short",
                               at + (subsampled ? good * l_.SubV : good));
      if (subsampled) {
        PutYCbCrBlocks(d.planeData[0].data(), x0, y0, w, h);
      } else {
        for (std::int64_t y = 0; y < h; ++y) {
          if (d.planes == 1) {
            const std::uint8_t* row = d.planeData[0].data() + y * rowBytes;
            if (kind_ != TKind::Bilevel || (x0 & 7) != 0)
              Unpack(row, l_.Bits, header_.LittleEndian, w * spp, samples_.data());
            PutRow(y0 + y, x0, w, samples_.data(), row);
          } else {
            for (int p = 0; p < d.planes; ++p) {
              Unpack(d.planeData[static_cast<std::size_t>(p)].data() + y * rowBytes, l_.Bits, header_.LittleEndian, w,
                     d.planeSamples.data());
              for (std::int64_t x = 0; x < w; ++x)
                samples_[static_cast<std::size_t>(x * spp + p)] = d.planeSamples[static_cast<std::size_t>(x)];
            }
            PutRow(y0 + y, x0, w, samples_.data(), nullptr);
          }
        }
      }
    }
    if (tx == across - 1) progress_.ReportDone(ty + 1);
  }
  return true;
}

void TTIFFReader::EndDecode() {
  // Rows before the first damage are kept (with a warning); none: a failure.
  if (!damage_.empty()) progress_.RowsMissing(damage_, std::max<std::int64_t>(firstBadRow_, 0), l_.Height);
}

void TTIFFReader::Decode() {
  BeginDecode();
  for (std::int64_t ty = 0; ty < d_.down && !progress_.Aborted(); ++ty)
    if (!DecodeChunkRow(ty)) return;
  EndDecode();
}

class TiffRowSource final : public TIERowSource {
 public:
  TiffRowSource(std::unique_ptr<TStream> stream, TIOParamsVals& params, const TProgressRec& progress)
      : stream_(std::move(stream)), progress_(progress), reader_(&band_, *stream_, &params, progress_, false, false) {}

  // False: failed (in the progress record) or to be read whole.
  bool Open() {
    if (!reader_.OpenBands()) return false;
    SetShape(band_.GetWidth(), static_cast<int>(reader_.Height()), band_.GetPixelFormat());
    SetGrey(reader_.Grey() && band_.GetPixelFormat() == ie24RGB);
    return true;
  }

 private:
  bool DoRead(std::uint8_t* const* rows, int count) override {
    const std::int64_t bandHeight = reader_.BandHeight();
    for (int i = 0; i < count; ++i) {
      const std::int64_t y = Position() + i;
      if (y % bandHeight == 0 && !reader_.NextBand()) return false;
      std::memcpy(rows[i], band_.GetScanLine(static_cast<int>(y % bandHeight)), RowBytes());
    }
    if (Position() + count == Height()) reader_.EndBands();
    return !progress_.Aborted();
  }

  std::unique_ptr<TStream> stream_;
  TProgressRec progress_;
  TIEBitmap band_;
  TTIFFReader reader_;
};

}  // namespace

std::unique_ptr<TIERowSource> TIFFOpenRows(std::unique_ptr<TStream> stream, TIOParamsVals& params,
                                           const TProgressRec& progress) {
  auto source = std::make_unique<TiffRowSource>(std::move(stream), params, progress);
  if (!source->Open()) return nullptr;
  return source;
}

void TIFFReadStream(TIEBitmap* bitmap, TStream& stream, int& imageCount, TIOParamsVals* params,
                    TProgressRec& progress, bool preview, bool ignoreAlpha) {
  imageCount = 0;
  TTIFFReader reader(bitmap, stream, params, progress, preview, ignoreAlpha);
  imageCount = reader.Run();
}

int EnumTIFFImStream(TStream& stream) {
  const std::int64_t pos = stream.GetPosition();
  bool abort = false;
  TProgressRec progress;
  progress.AbortFlag = &abort;
  int count = 0;
  TIFFReadStream(nullptr, stream, count, nullptr, progress, true, true);
  stream.Seek(pos, soBeginning);
  return count;
}

namespace {

// Directory 0 of the stream, or false. The position is restored.
bool LoadFirstDirectory(TStream& stream, const std::function<bool(TTIFFEnv&)>& test) {
  const std::int64_t pos = stream.GetPosition();
  bool result = false;
  {
    TIEReader r(stream, 1024);
    if (r.Size() > 8) {
      TTIFFHeader h;
      const char* reason = "";
      if (TIFFReadHeader(r, h, reason) && h.FirstIFD < static_cast<std::uint64_t>(r.Size())) {
        std::uint8_t b8 = 0;
        r.SeekOffset(8);
        b8 = r.U8();
        // Big-endian files with 0xBA after the header are another format's.
        if (h.LittleEndian || b8 != 0xBA) {
          TTIFFEnv env(r, h.LittleEndian, h.BigTIFF);
          std::uint64_t next;
          if (env.Load(h.FirstIFD, next) && !env.Entries.empty()) result = test(env);
        }
      }
    }
  }
  stream.Seek(pos, soBeginning);
  return result;
}

}  // namespace

bool IsTIFFStream(TStream& stream) {
  return LoadFirstDirectory(stream, [](TTIFFEnv& e) { return e.Has(tgWidth) && e.Has(tgHeight); });
}

bool IsDNGStream(TStream& stream) {
  return LoadFirstDirectory(stream, [](TTIFFEnv& e) {
    const TTIFFEntry* dng = e.Find(tgDNGVersion);
    if (dng != nullptr && dng->Type == ttByte && dng->Count == 4) return true;
    const TTIFFEntry* ph = e.Find(tgPhotometric);
    if (ph != nullptr && ph->Type == ttShort && ph->Count == 1) {
      const std::int64_t v = e.Single(tgPhotometric, 0);
      if (v == 32803 || v == 34892) return true;
    }
    return e.Has(tgSubIFDs) && e.Has(37398) && e.Single(tgWidth, 0) < 200 && e.Single(tgHeight, 0) < 200;
  });
}

bool IETryTIFFNotDNG(TStream& stream) { return IsTIFFStream(stream) && !IsDNGStream(stream); }

void TIFFFrameRead(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress, bool preview) {
  bitmap.RemoveAlphaChannel();
  int count = 0;
  TIFFReadStream(&bitmap, stream, count, &params, progress, preview, false);
}

}  // namespace pravik
