// The variant and compression of each format. The record tells what the
// readers keep for writing the file back (versions, compression kinds, colour
// spaces); the rest (a JPEG's coding process, a PNG's colour type, a DICOM
// transfer syntax) sits at known places in the header, so it is read from
// there rather than carried through every reader for this one listing.
#include "cli/describe.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <span>

#include "codecs/jpeg/jpeg.h"
#include "imageio/base/formats.h"
#include "imageio/base/params.h"
#include "imageio/base/reader.h"
#include "imageio/base/stream.h"

namespace pravik {

namespace {

struct TName {
  std::uint32_t Code;
  const char* Name;
};

const char* NameOf(std::span<const TName> table, std::uint32_t code, const char* otherwise) {
  for (const TName& n : table)
    if (n.Code == code) return n.Name;
  return otherwise;
}

// The non-empty parts, separated by ", ".
std::string Join(std::initializer_list<std::string> parts) {
  std::string out;
  for (const std::string& p : parts)
    if (!p.empty()) out.append(out.empty() ? "" : ", ").append(p);
  return out;
}

std::string FourCC(TIEReader& r) {
  char c[4];
  r.Read(c, 4);
  return std::string(c, 4);
}

// A printable four-character code as it is, another as its little-endian number.
std::string ShowFourCC(const std::string& code) {
  std::uint32_t number = 0;
  bool printable = true;
  for (int i = 3; i >= 0; --i) {
    const auto c = static_cast<std::uint8_t>(code[static_cast<std::size_t>(i)]);
    number = number << 8 | c;
    printable = printable && c >= 0x20 && c <= 0x7E;
  }
  return printable ? code : std::to_string(number);
}

// ISO base media boxes (JPEG 2000, HEIF, JPEG XL containers): finds the box of
// that type among those from the reader's position up to `end`, and leaves the
// reader at its payload. `end` and `payloadEnd` are window offsets.
bool FindBox(TIEReader& r, std::int64_t end, const char* type, std::int64_t& payloadEnd) {
  while (r.Ok() && r.Offset() + 8 <= end) {
    const std::int64_t start = r.Offset();
    std::uint64_t size = r.U32BE();
    const std::string t = FourCC(r);
    if (size == 1) size = r.U64BE();
    else if (size == 0) size = static_cast<std::uint64_t>(end - start);
    const std::int64_t header = r.Offset() - start;
    if (size < static_cast<std::uint64_t>(header) || size > static_cast<std::uint64_t>(end - start)) return false;
    payloadEnd = start + static_cast<std::int64_t>(size);
    if (t == type) return r.Ok();
    r.SeekOffset(payloadEnd);
  }
  return false;
}

// ---- one describer per format ------------------------------------------------------------------
// The version by the size of the info header: the record folds the newer
// Windows headers into one value.
void Bmp(const TIOParamsVals& p, TIEReader& r, TFormatVariant& v) {
  static constexpr const char* kVersions[] = {"Windows", "Windows 3", "OS/2 1", "OS/2 2"};
  static constexpr TName kHeaders[] = {{12, "OS/2 1"},         {16, "OS/2 2"},    {40, "Windows 3"},
                                       {52, "Windows 3 with masks"}, {56, "Windows 3 with masks"},
                                       {64, "OS/2 2"},         {108, "Windows 4"}, {124, "Windows 5"}};
  static constexpr TName kCompression[] = {{0, "none"}, {1, "RLE8"}, {2, "RLE4"}, {3, "bit fields"},
                                           {4, "JPEG"}, {5, "PNG"},  {6, "bit fields"}};
  static constexpr TName kOS2Compression[] = {{3, "Huffman 1D"}, {4, "RLE24"}};
  const char* version = kVersions[p.BMP_VERSION & 3];
  const char* compression = p.BMP_COMPRESSION == ioBMP_RLE ? "RLE" : "none";
  r.Skip(14);
  const std::uint32_t header = r.U32LE();
  r.Skip(12);
  const std::uint32_t code = r.U32LE();
  if (r.Ok()) version = NameOf(kHeaders, header, version);
  // The old headers end before the compression field.
  if (r.Ok() && header >= 40) {
    const char* os2 = p.BMP_VERSION == ioBMP_BMOS2V2 ? NameOf(kOS2Compression, code, nullptr) : nullptr;
    compression = os2 != nullptr ? os2 : NameOf(kCompression, code, compression);
  }
  v.Variant = version;
  v.Compression = compression;
}

// The entry the reader took holds a bitmap or, in newer icons, a whole PNG.
void Icon(const TIOParamsVals& p, TIEReader& r, TFormatVariant& v) {
  const int index = p.FILETYPE == ioCUR ? p.CUR_IMAGEINDEX : p.ICO_IMAGEINDEX;
  r.Skip(4);
  if (index < 0 || index >= r.U16LE()) return;
  r.Skip(std::int64_t(index) * 16 + 12);
  r.SeekOffset(r.U32LE());
  static constexpr std::uint8_t kPNG[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  std::uint8_t head[8];
  if (!r.Read(head, 8)) return;
  const bool png = std::memcmp(head, kPNG, 8) == 0;
  v.Variant = png ? "PNG entry" : "bitmap entry";
  v.Compression = png ? "deflate (PNG)" : "none";
}

void Pxm(const TIOParamsVals& p, TIEReader& r, TFormatVariant& v) {
  static constexpr TName kMagic[] = {{'1', "plain PBM"}, {'2', "plain PGM"}, {'3', "plain PPM"},
                                     {'4', "raw PBM"},   {'5', "raw PGM"},   {'6', "raw PPM"},
                                     {'7', "PAM"}};
  v.Compression = "none";
  r.Skip(1);
  const std::uint8_t magic = r.U8();
  const char* fallback = p.BITSPERSAMPLE == 1 ? "PBM" : p.SAMPLESPERPIXEL == 1 ? "PGM" : "PPM";
  v.Variant = r.Ok() ? NameOf(kMagic, magic, fallback) : fallback;
}

void Wbmp(const TIOParamsVals&, TIEReader& r, TFormatVariant& v) {
  const std::uint8_t type = r.U8();
  if (r.Ok()) v.Variant = "type " + std::to_string(type);
  v.Compression = "none";
}

void Pcx(const TIOParamsVals& p, TIEReader& r, TFormatVariant& v) {
  v.Compression = p.PCX_COMPRESSION == ioPCX_RLE ? "RLE" : "none";
  if (p.FILETYPE == ioDCX) {  // the header of the page read, through the record
    v.Variant = "PCX version " + std::to_string(p.PCX_VERSION);
    return;
  }
  r.Skip(3);
  const int bits = r.U8();
  r.SeekOffset(65);
  const int planes = r.U8();
  v.Variant = "version " + std::to_string(p.PCX_VERSION);
  if (r.Ok())
    v.Variant += ", " + std::to_string(planes) + (planes == 1 ? " plane of " : " planes of ") + std::to_string(bits) +
                 (bits == 1 ? " bit" : " bits");
}

void Tga(const TIOParamsVals& p, TIEReader& r, TFormatVariant& v) {
  struct Type {
    std::uint8_t Code;
    const char* Variant;
    const char* Compression;
  };
  static constexpr Type kTypes[] = {
      {1, "colour-mapped", "none"},  {2, "true-colour", "none"},
      {3, "greyscale", "none"},      {9, "colour-mapped", "RLE"},
      {10, "true-colour", "RLE"},    {11, "greyscale", "RLE"},
      {32, "colour-mapped", "Huffman, delta and RLE"},
      {33, "colour-mapped", "Huffman, delta and RLE, four-pass"},
  };
  v.Compression = p.TGA_COMPRESSED ? "RLE" : "none";
  r.Skip(2);
  const std::uint8_t code = r.U8();
  for (const Type& t : kTypes)
    if (r.Ok() && t.Code == code) {
      v.Variant = t.Variant;
      v.Compression = t.Compression;
    }
}

void Gif(const TIOParamsVals& p, TIEReader&, TFormatVariant& v) {
  v.Variant = Join({p.GIF_VERSION, p.GIF_INTERLACED ? "interlaced" : ""});
  v.Compression = "LZW";
}

// From the image's directory: whether it has a TileWidth tag (322), and its
// Compression tag (259), which names the kinds the record has no value for.
struct TTiffDirectory {
  const char* Layout = "";
  std::uint32_t Compression = 0;
};

TTiffDirectory TiffDirectory(const TIOParamsVals& p, TIEReader& r) {
  TTiffDirectory d;
  const std::uint16_t order = r.U16LE();
  const bool le = order == 0x4949;
  if (!le && order != 0x4D4D) return d;
  const bool big = r.U16(le) == 43;
  if (big) r.Skip(4);  // offset size and padding
  const auto offset = [&] { return big ? (le ? r.U64LE() : r.U64BE()) : std::uint64_t(r.U32(le)); };
  const int entrySize = big ? 20 : 12;
  std::uint64_t ifd = offset();
  for (int index = 0; r.Ok(); ++index) {
    if (ifd > static_cast<std::uint64_t>(r.Size()) || !r.SeekOffset(static_cast<std::int64_t>(ifd))) return d;
    const std::uint64_t count = big ? (le ? r.U64LE() : r.U64BE()) : r.U16(le);
    if (!r.Fits(static_cast<std::int64_t>(std::min<std::uint64_t>(count, 1u << 30)), entrySize)) return d;
    if (index < p.TIFF_IMAGEINDEX) {
      r.Skip(static_cast<std::int64_t>(count) * entrySize);
      const std::uint64_t next = offset();
      if (next <= ifd) return d;  // a loop, or the end before the page
      ifd = next;
      continue;
    }
    d.Layout = "strips";
    for (std::uint64_t i = 0; i < count && r.Ok(); ++i) {
      const std::uint16_t tag = r.U16(le), type = r.U16(le);
      r.Skip(big ? 8 : 4);  // the value count
      if (tag == 322) d.Layout = "tiles";
      // A short value sits in the first two bytes of the value field.
      const std::uint32_t value = type == 3 ? r.U16(le) : r.U32(le);
      r.Skip(entrySize - (big ? 12 : 8) - (type == 3 ? 2 : 4));
      if (tag == 259) d.Compression = value;
    }
    if (!r.Ok()) d.Layout = "";
    return d;
  }
  return d;
}

void Tiff(const TIOParamsVals& p, TIEReader& r, TFormatVariant& v) {
  static constexpr const char* kCompression[] = {"none", "CCITT 1D", "CCITT G3 1D", "CCITT G3 2D", "CCITT G4",
                                                 "LZW",  "old JPEG", "JPEG",        "PackBits",    "deflate",
                                                 "deflate"};
  static constexpr TName kOtherCompression[] = {{34712, "JPEG 2000"}, {34887, "LERC"},      {34925, "LZMA"},
                                                {50000, "Zstandard"}, {50001, "WebP"},      {52546, "JPEG XL"},
                                                {32809, "ThunderScan"}, {34676, "SGI log"}, {34677, "SGI log24"}};
  static constexpr const char* kPhotometric[] = {"grey (white is zero)", "grey", "RGB", "palette", "mask",
                                                 "CMYK", "YCbCr", "CIE Lab"};
  const TTiffDirectory d = TiffDirectory(p, r);
  const auto c = static_cast<std::size_t>(p.TIFF_COMPRESSION);
  const char* other = NameOf(kOtherCompression, d.Compression, nullptr);
  if (c < std::size(kCompression)) v.Compression = kCompression[c];
  else if (other != nullptr) v.Compression = other;
  else v.Compression = d.Compression != 0 ? "code " + std::to_string(d.Compression) : "other";
  const auto m = static_cast<std::size_t>(p.TIFF_PHOTOMETINTEPRET);
  v.Variant = Join({m < std::size(kPhotometric) ? kPhotometric[m] : "",
                    p.TIFF_PLANARCONF == 2 ? "planar" : "contiguous", d.Layout});
}

void Psd(const TIOParamsVals&, TIEReader& r, TFormatVariant& v) {
  static constexpr TName kModes[] = {{0, "bitmap"}, {1, "greyscale"},    {2, "indexed"}, {3, "RGB"},
                                     {4, "CMYK"},   {7, "multichannel"}, {8, "duotone"}, {9, "Lab"}};
  static constexpr TName kCompression[] = {
      {0, "none"}, {1, "PackBits"}, {2, "deflate"}, {3, "deflate with prediction"}};
  r.Skip(4);
  const bool psb = r.U16BE() == 2;
  r.Skip(16);  // reserved, channels, height, width
  const std::uint16_t depth = r.U16BE(), mode = r.U16BE();
  if (!r.Ok()) return;
  v.Variant = Join({psb ? "PSB" : "PSD", NameOf(kModes, mode, "other mode"), std::to_string(depth) + " bits"});
  // Colour mode data, image resources, layers and masks, then the composite
  // image's compression.
  r.Skip(r.U32BE());
  r.Skip(r.U32BE());
  const std::uint64_t layers = psb ? r.U64BE() : r.U32BE();
  if (layers > static_cast<std::uint64_t>(r.Remaining())) return;
  r.Skip(static_cast<std::int64_t>(layers));
  const std::uint16_t compression = r.U16BE();
  if (r.Ok()) v.Compression = NameOf(kCompression, compression, "other");
}

// The colour space the reader found, where it agrees with the frame's number
// of components (0: not known); a reader stopped before it found one left the
// record's default, and the count alone tells the usual space.
std::string JpegSpace(int recorded, int components) {
  struct Space {
    int Record;
    int Components;
    const char* Name;
  };
  static constexpr Space kSpaces[] = {{ioJPEG_GRAYLEV, 1, "grey"}, {ioJPEG_YCbCr, 3, "YCbCr"}, {ioJPEG_RGB, 3, "RGB"},
                                      {ioJPEG_CMYK, 4, "CMYK"},    {ioJPEG_YCbCrK, 4, "YCCK"}};
  for (const Space& s : kSpaces)
    if (s.Record == recorded && (components == 0 || s.Components == components)) return s.Name;
  for (const Space& s : kSpaces)
    if (s.Components == components) return s.Name;
  return components > 0 ? std::to_string(components) + " components" : "";
}

// The coding process from the first frame header (SOFn).
void Jpeg(const TIOParamsVals& p, TIEReader& r, TFormatVariant& v) {
  struct Process {
    std::uint8_t Marker;
    const char* Variant;
    bool Lossless;
  };
  static constexpr Process kProcesses[] = {
      {0xC0, "baseline", false},
      {0xC1, "extended", false},
      {0xC2, "progressive", false},
      {0xC3, "lossless", true},
      {0xC5, "hierarchical", false},
      {0xC6, "hierarchical progressive", false},
      {0xC7, "hierarchical lossless", true},
      {0xC9, "arithmetic", false},
      {0xCA, "arithmetic progressive", false},
      {0xCB, "arithmetic lossless", true},
      {0xCD, "hierarchical arithmetic", false},
      {0xCE, "hierarchical arithmetic progressive", false},
      {0xCF, "hierarchical arithmetic lossless", true},
  };
  v.Variant = Join({p.JPEG_PROGRESSIVE ? "progressive" : "baseline", JpegSpace(p.JPEG_COLORSPACE, 0)});
  v.Compression = "DCT";
  // The stream may start a little way in, as the reader allows.
  r.Sync();
  const std::int64_t start = JpegTryStream(r.Stream());
  if (start < 0 || !r.Seek(start + 2)) return;
  while (r.Ok() && !r.AtEnd()) {
    if (r.U8() != 0xFF) continue;  // stray bytes between segments, as decoders skip them
    std::uint8_t marker = r.U8();
    while (marker == 0xFF && r.Ok()) marker = r.U8();  // fill bytes
    if (marker == 0xDA || marker == 0xD9) return;      // scan data or end before any frame
    if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length
    const std::uint16_t length = r.U16BE();
    for (const Process& process : kProcesses)
      if (process.Marker == marker) {
        const int precision = r.U8();
        r.Skip(4);  // height and width
        const std::uint8_t components = r.U8();
        if (!r.Ok()) return;
        v.Variant = Join({process.Variant, precision != 8 ? std::to_string(precision) + "-bit" : "",
                          JpegSpace(p.JPEG_COLORSPACE, components)});
        v.Compression = process.Lossless ? "lossless JPEG" : "DCT";
        return;
      }
    if (length < 2) return;
    r.Skip(length - 2);
  }
}

void Png(const TIOParamsVals& p, TIEReader& r, TFormatVariant& v) {
  static constexpr TName kTypes[] = {
      {0, "greyscale"}, {2, "RGB"}, {3, "palette"}, {4, "greyscale with alpha"}, {6, "RGBA"}};
  const auto typeName = [](int type) {
    const char* name = NameOf(kTypes, static_cast<std::uint32_t>(type), nullptr);
    return name != nullptr ? std::string(name) : "colour type " + std::to_string(type);
  };
  v.Compression = "deflate";
  r.Skip(12);
  const bool ihdr = FourCC(r) == "IHDR";
  r.Skip(8);
  const int depth = r.U8(), type = r.U8();
  v.Variant = Join({r.Ok() && ihdr ? typeName(type) +
                                         ", " + std::to_string(depth) + (depth == 1 ? " bit" : " bits")
                                   : "",
                    p.PNG_INTERLACED ? "interlaced" : ""});
}

// JP2 or raw code stream, and the wavelet its coding style (COD) names:
// the reversible 5/3 one keeps every value, the 9/7 one does not.
void Jpeg2000(const TIOParamsVals& p, TIEReader& r, TFormatVariant& v) {
  const char* kind = p.FILETYPE == ioJP2 ? "JP2" : "J2K";
  v.Variant = kind;
  v.Compression = "wavelet";
  std::int64_t end = r.Size();
  if (p.FILETYPE == ioJP2 && !FindBox(r, r.Size(), "jp2c", end)) return;
  if (r.U16BE() != 0xFF4F) return;  // SOC
  while (r.Ok() && r.Offset() < end) {
    const std::uint16_t marker = r.U16BE(), length = r.U16BE();
    if (marker == 0xFF90 || marker == 0xFF93 || length < 2) return;  // tile data first
    if (marker != 0xFF52) {
      r.Skip(length - 2);
      continue;
    }
    r.Skip(9);  // Scod, progression, layers, colour transform, levels, code-block size and style
    const std::uint8_t transform = r.U8();
    if (!r.Ok()) return;
    v.Variant = Join({kind, transform == 1 ? "reversible" : "lossy"});
    v.Compression = transform == 1 ? "wavelet 5/3" : "wavelet 9/7";
    return;
  }
}

void Webp(const TIOParamsVals&, TIEReader& r, TFormatVariant& v) {
  r.Skip(12);
  bool animated = false;
  while (r.Ok() && !r.AtEnd()) {
    const std::string id = FourCC(r);
    const std::uint32_t size = r.U32LE();
    if (!r.Ok()) return;
    if (id == "VP8 " || id == "VP8L") {
      v.Variant = Join({animated ? "animated" : "", id == "VP8L" ? "lossless" : "lossy"});
      v.Compression = id == "VP8L" ? "VP8L" : "VP8";
      return;
    }
    if (id == "ANMF") {
      r.Skip(16);  // a frame's header; its image chunks follow
      continue;
    }
    const std::int64_t next = r.Offset() + size + (size & 1);
    if (id == "VP8X") animated = (r.U8() & 0x02) != 0;
    r.SeekOffset(next);
  }
}

// The brand, and the bit depth of the first pixel information property
// (meta > iprp > ipco > pixi): the record keeps only 8 or 16.
void Heif(const TIOParamsVals& p, TIEReader& r, TFormatVariant& v) {
  v.Compression = p.FILETYPE == ioAVIF ? "AV1" : "HEVC";
  r.Skip(4);
  if (FourCC(r) != "ftyp") return;
  const std::string brand = FourCC(r);
  if (!r.Ok()) return;
  v.Variant = "brand " + ShowFourCC(brand);
  r.SeekOffset(0);
  std::int64_t end = r.Size();
  if (!FindBox(r, end, "meta", end)) return;
  r.Skip(4);  // version and flags
  if (!FindBox(r, end, "iprp", end) || !FindBox(r, end, "ipco", end) || !FindBox(r, end, "pixi", end)) return;
  r.Skip(4);
  const int channels = r.U8(), bits = r.U8();
  if (r.Ok() && channels > 0) v.Variant += ", " + std::to_string(bits) + " bits";
}

void Jxl(const TIOParamsVals&, TIEReader& r, TFormatVariant& v) {
  v.Compression = "JPEG XL";
  if (r.U16BE() == 0xFF0A) {
    v.Variant = "code stream";
    return;
  }
  v.Variant = "container";
  r.SeekOffset(0);
  std::int64_t end = r.Size();
  // A JPEG kept for bit-exact reconstruction.
  if (FindBox(r, r.Size(), "jbrd", end)) v.Compression = "JPEG XL (recompressed JPEG)";
}

// The camera's make and model as the reader found them.
void Raw(const TIOParamsVals& p, TIEReader&, TFormatVariant& v) {
  const std::size_t first = p.RAW_CAMERA.find_first_not_of(' '), last = p.RAW_CAMERA.find_last_not_of(' ');
  if (first != std::string::npos) v.Variant = p.RAW_CAMERA.substr(first, last - first + 1);
}

// ---- DICOM: the file meta group and the data set up to (0028,0004) --------------------------
struct TDicomElement {
  std::uint32_t Tag = 0;
  std::uint32_t Length = 0;
};
constexpr std::uint32_t kUndefined = 0xFFFFFFFFu;

TDicomElement DicomElement(TIEReader& r, bool explicitVR) {
  TDicomElement e;
  const std::uint32_t group = r.U16LE();
  e.Tag = group << 16 | r.U16LE();
  if (group == 0xFFFE || !explicitVR) {  // items and delimiters have no VR
    e.Length = r.U32LE();
    return e;
  }
  char vr[3] = {};
  r.Read(vr, 2);
  static constexpr const char* kLong[] = {"OB", "OD", "OF", "OL", "OV", "OW", "SQ", "SV", "UC", "UN", "UR", "UT", "UV"};
  for (const char* l : kLong)
    if (std::strcmp(vr, l) == 0) {
      r.Skip(2);
      e.Length = r.U32LE();
      return e;
    }
  e.Length = r.U16LE();
  return e;
}

// Skips a value of undefined length (a sequence or an item) up to its
// delimiter, nested ones included.
void SkipUndefined(TIEReader& r, bool explicitVR, int depth) {
  if (depth > 16) {
    r.Fail("DICOM sequences nested too deep");
    return;
  }
  while (r.Ok()) {
    const TDicomElement e = DicomElement(r, explicitVR);
    if (e.Tag == 0xFFFEE00D || e.Tag == 0xFFFEE0DD) return;
    if (e.Length == kUndefined) SkipUndefined(r, explicitVR, depth + 1);
    else r.Skip(e.Length);
  }
}

std::string DicomText(TIEReader& r, std::uint32_t length) {
  if (length > 64) return {};
  std::string s(length, '\0');
  if (!r.Read(s.data(), length)) return {};
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  return s;
}

// (0028,0004) of a little-endian data set, "" when it is not found before
// the elements that follow it.
std::string DicomPhotometric(TIEReader& r, bool explicitVR) {
  while (r.Ok() && !r.AtEnd()) {
    const TDicomElement e = DicomElement(r, explicitVR);
    if (e.Tag > 0x00280004) return {};
    if (e.Tag == 0x00280004) {
      std::string photometric = DicomText(r, e.Length);
      return r.Ok() ? photometric : std::string();
    }
    if (e.Length == kUndefined) SkipUndefined(r, explicitVR, 0);
    else r.Skip(e.Length);
  }
  return {};
}

void Dicom(const TIOParamsVals&, TIEReader& r, TFormatVariant& v) {
  struct Syntax {
    const char* Uid;
    const char* Name;
    const char* Compression;
  };
  static constexpr Syntax kSyntaxes[] = {
      {"1.2.840.10008.1.2", "Implicit VR Little Endian", "none"},
      {"1.2.840.10008.1.2.1", "Explicit VR Little Endian", "none"},
      {"1.2.840.10008.1.2.1.99", "Deflated Explicit VR Little Endian", "deflate"},
      {"1.2.840.10008.1.2.2", "Explicit VR Big Endian", "none"},
      {"1.2.840.10008.1.2.4.50", "JPEG Baseline (Process 1)", "JPEG"},
      {"1.2.840.10008.1.2.4.51", "JPEG Extended (Process 2 & 4)", "JPEG"},
      {"1.2.840.10008.1.2.4.57", "JPEG Lossless, Non-Hierarchical (Process 14)", "lossless JPEG"},
      {"1.2.840.10008.1.2.4.70", "JPEG Lossless, First-Order Prediction", "lossless JPEG"},
      {"1.2.840.10008.1.2.4.80", "JPEG-LS Lossless", "JPEG-LS"},
      {"1.2.840.10008.1.2.4.81", "JPEG-LS Near-Lossless", "JPEG-LS"},
      {"1.2.840.10008.1.2.4.90", "JPEG 2000 (Lossless Only)", "JPEG 2000"},
      {"1.2.840.10008.1.2.4.91", "JPEG 2000", "JPEG 2000"},
      {"1.2.840.10008.1.2.4.92", "JPEG 2000 Part 2 Multi-component (Lossless Only)", "JPEG 2000"},
      {"1.2.840.10008.1.2.4.93", "JPEG 2000 Part 2 Multi-component", "JPEG 2000"},
      {"1.2.840.10008.1.2.4.100", "MPEG2 Main Profile / Main Level", "MPEG-2"},
      {"1.2.840.10008.1.2.4.101", "MPEG2 Main Profile / High Level", "MPEG-2"},
      {"1.2.840.10008.1.2.4.102", "MPEG-4 AVC/H.264 High Profile / Level 4.1", "H.264"},
      {"1.2.840.10008.1.2.4.103", "MPEG-4 AVC/H.264 BD-compatible High Profile / Level 4.1", "H.264"},
      {"1.2.840.10008.1.2.4.107", "HEVC/H.265 Main Profile / Level 5.1", "HEVC"},
      {"1.2.840.10008.1.2.4.108", "HEVC/H.265 Main 10 Profile / Level 5.1", "HEVC"},
      {"1.2.840.10008.1.2.4.201", "High-Throughput JPEG 2000 (Lossless Only)", "HTJ2K"},
      {"1.2.840.10008.1.2.4.203", "High-Throughput JPEG 2000", "HTJ2K"},
      {"1.2.840.10008.1.2.5", "RLE Lossless", "RLE"},
  };
  std::string uid;
  r.SeekOffset(128);
  if (FourCC(r) == "DICM") {
    while (r.Ok() && r.Remaining() >= 8) {
      const std::int64_t at = r.Offset();
      const TDicomElement e = DicomElement(r, true);
      if (e.Tag >> 16 != 0x0002) {
        r.SeekOffset(at);
        break;
      }
      if (e.Tag == 0x00020010) uid = DicomText(r, e.Length);
      else r.Skip(e.Length);
    }
  } else {
    r.SeekOffset(0);
  }
  // Without a transfer syntax the data set is implicitly coded; for a file
  // without the meta group that is said only once the data set reads so.
  const bool assumed = uid.empty();
  if (assumed) uid = kSyntaxes[0].Uid;
  const Syntax* syntax = nullptr;
  for (const Syntax& s : kSyntaxes)
    if (uid == s.Uid) syntax = &s;
  // The photometric interpretation, where the data set is little-endian and
  // not deflated.
  const bool readable = uid != "1.2.840.10008.1.2.2" && uid != "1.2.840.10008.1.2.1.99";
  const std::string photometric = readable ? DicomPhotometric(r, uid != kSyntaxes[0].Uid) : std::string();
  if (assumed && photometric.empty()) return;
  v.Variant = Join({syntax != nullptr ? syntax->Name : uid, photometric});
  v.Compression = syntax != nullptr ? syntax->Compression : "";
}

// The first video stream's coding: its format chunk (strf) after a stream
// header (strh) of type "vids" in the header list.
void Avi(const TIOParamsVals&, TIEReader& r, TFormatVariant& v) {
  static constexpr struct {
    const char* Code;
    const char* Name;
  } kCodecs[] = {
      {"MJPG", "Motion JPEG"},  {"H264", "H.264"},       {"AVC1", "H.264"},       {"X264", "H.264"},
      {"XVID", "MPEG-4 Part 2"}, {"DIVX", "MPEG-4 Part 2"}, {"DX50", "MPEG-4 Part 2"}, {"FMP4", "MPEG-4 Part 2"},
      {"MP4V", "MPEG-4 Part 2"}, {"HEVC", "HEVC"},        {"H265", "HEVC"},        {"HVC1", "HEVC"},
      {"MP42", "MS MPEG-4 v2"}, {"MP43", "MS MPEG-4 v3"}, {"CVID", "Cinepak"},     {"MSVC", "Microsoft Video 1"},
      {"CRAM", "Microsoft Video 1"}, {"MRLE", "Microsoft RLE"}, {"FFV1", "FFV1"}, {"VP80", "VP8"},
      {"VP90", "VP9"},          {"AV01", "AV1"},         {"DIB ", "uncompressed"},
  };
  r.Skip(12);
  bool video = false;
  while (r.Ok() && r.Remaining() >= 8) {
    const std::string id = FourCC(r);
    const std::uint32_t size = r.U32LE();
    if (id == "LIST") {
      const std::string list = FourCC(r);
      if (list == "movi") return;
      if (list != "hdrl" && list != "strl") r.Skip(std::int64_t(size) - 4 + (size & 1));
      continue;  // the header lists' chunks are read in turn
    }
    const std::int64_t next = r.Offset() + size + (size & 1);
    if (id == "strh") video = FourCC(r) == "vids";
    if (id == "strf" && video) {
      r.Skip(16);
      const std::uint32_t compression = r.U32LE();
      if (!r.Ok()) return;
      static constexpr TName kBitmap[] = {{0, "uncompressed"}, {1, "RLE8"}, {2, "RLE4"}, {3, "uncompressed"}};
      std::string code(4, ' ');
      for (int i = 0; i < 4; ++i) code[i] = static_cast<char>(compression >> (8 * i));
      std::string upper = code;
      for (char& c : upper) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
      const char* name = compression < 4 ? NameOf(kBitmap, compression, "") : nullptr;
      for (const auto& c : kCodecs)
        if (name == nullptr && upper == c.Code) name = c.Name;
      v.Variant = name != nullptr ? std::string(name) + " video" : "video";
      v.Compression = compression < 4 ? NameOf(kBitmap, compression, "") : ShowFourCC(code);
      if (v.Compression == "uncompressed") v.Compression = "none";
      return;
    }
    r.SeekOffset(next);
  }
}

void Metafile(const TIOParamsVals& p, TIEReader& r, TFormatVariant& v) {
  v.Compression = "none";
  if (p.FILETYPE == ioEMF) {
    v.Variant = "enhanced";
    return;
  }
  v.Variant = r.U32LE() == 0x9AC6CDD7u ? "placeable" : "standard";
}

using TDescribe = void (*)(const TIOParamsVals&, TIEReader&, TFormatVariant&);
struct TDescriber {
  int FileType;
  TDescribe Describe;
};
constexpr TDescriber kDescribers[] = {
    {ioBMP, Bmp},       {ioICO, Icon},     {ioCUR, Icon},    {ioPXM, Pxm},        {ioWBMP, Wbmp},
    {ioPCX, Pcx},       {ioDCX, Pcx},      {ioTGA, Tga},     {ioGIF, Gif},        {ioTIFF, Tiff},
    {ioPSD, Psd},       {ioJPEG, Jpeg},    {ioPNG, Png},     {ioJP2, Jpeg2000},   {ioJ2K, Jpeg2000},
    {ioWEBP, Webp},     {ioHEIF, Heif},    {ioAVIF, Heif},   {ioJXL, Jxl},        {ioRAW, Raw},
    {ioDICOM, Dicom},   {ioAVI, Avi},      {ioWMF, Metafile}, {ioEMF, Metafile},
};

}  // namespace

TFormatVariant DescribeVariant(const TIOParamsVals& params, const std::string& path) {
  TFormatVariant v;
  for (const TDescriber& d : kDescribers) {
    if (d.FileType != params.FILETYPE) continue;
    try {
      TFileStream file(path, TFileMode::fmOpenRead);
      TIEReader r(file);
      d.Describe(params, r, v);
    } catch (const std::exception&) {
      // Gone since it was read: what the record holds is all there is.
      TMemoryStream empty;
      TIEReader r(empty);
      d.Describe(params, r, v);
    }
  }
  return v;
}

}  // namespace pravik
