#include "app/targets.h"

#include "app/names.h"
#include "codecs/bitmap/pxm.h"
#include "imageio/imageio.h"

namespace pravik {

namespace {

void SetJpeg(TIOParamsVals& p, const TTargetSettings& s) { p.JPEG_QUALITY = s.Quality.value_or(kDefaultJpegQuality); }
// Without a position the record's rate stands.
void SetJ2000(TIOParamsVals& p, const TTargetSettings& s) {
  if (s.Quality) p.J2000_RATE = *s.Quality / 100.0;
}
void SetGif(TIOParamsVals& p, const TTargetSettings&) {
  p.BITSPERSAMPLE = 8;
  p.GIF_TRANSPARENT = true;
  p.GIF_INTERLACED = true;
  // A loaded GIF is its whole composed screen; the offset its frame had there
  // (or an earlier file's) would put a margin around the written image.
  p.GIF_XPOS = 0;
  p.GIF_YPOS = 0;
}
void SetPng(TIOParamsVals& p, const TTargetSettings& s) {
  p.PNG_FILTER = ioPNG_FILTER_ADAPTIVE;
  p.PNG_COMPRESSION = s.Quality ? PNGCompressionFor(*s.Quality) : kDefaultPngCompression;
}
// One entry per checked box from the first on; later entries keep their
// values, so an icon with no box checked holds whatever entry 0 held.
void SetIco(TIOParamsVals& p, const TTargetSettings& s) {
  static constexpr int kSides[3] = {64, 32, 16};
  std::size_t entry = 0;
  for (int box = 0; box < 3; ++box)
    if (s.IconSizes[static_cast<std::size_t>(box)]) p.ICO_SIZES[entry++] = TIOICOSize{kSides[box], kSides[box]};
  // The icon holds exactly the ticked sizes: pairs left by an earlier batch or
  // by a loaded icon would add images nobody asked for. Nothing ticked keeps
  // the one 64 x 64 image a fresh record describes.
  if (entry == 0) p.ICO_SIZES[entry++] = TIOICOSize{64, 64};
  for (; entry < p.ICO_SIZES.size(); ++entry) p.ICO_SIZES[entry] = TIOICOSize{0, 0};
  p.ICO_BITCOUNT[0] = 32;
}
// Each encoder's own scale; 100 is lossless. Without a position, the
// defaults of the libraries' tools (cwebp, heif-enc, cjxl -d 1).
void SetWebp(TIOParamsVals& p, const TTargetSettings& s) { p.WEBP_QUALITY = s.Quality.value_or(75); }
void SetAvif(TIOParamsVals& p, const TTargetSettings& s) { p.AVIF_QUALITY = s.Quality.value_or(50); }
void SetJxl(TIOParamsVals& p, const TTargetSettings& s) { p.JXL_QUALITY = s.Quality.value_or(90); }
void SetPcx(TIOParamsVals& p, const TTargetSettings&) {
  p.BITSPERSAMPLE = 8;
  p.SAMPLESPERPIXEL = 3;
}

// The Netpbm writer picks P4, P5 or P6 from the image; the output is named
// by what it holds, as viewers know it.
const char* PXMExtensionFor(TIEBitmap& bitmap, const TIOParamsVals& params) {
  return PXMExtension(PXMWriteVariant(bitmap, params));
}

// The compression methods of the command line's --compress, each format's
// default first (the command line names it when --compress is not given):
// TIFF none, as ImageMagick and libvips; PDF and PostScript choose per page;
// BMP and TGA store plainly unless asked.
struct TCompressionMethod {
  int FileType;
  const char* Name;
  int Value;  // the format's own compression parameter
};
constexpr TCompressionMethod kCompressions[] = {
    {ioTIFF, "none", ioTIFF_UNCOMPRESSED}, {ioTIFF, "lzw", ioTIFF_LZW},     {ioTIFF, "deflate", ioTIFF_ZIP},
    {ioTIFF, "packbits", ioTIFF_PACKBITS}, {ioTIFF, "jpeg", ioTIFF_JPEG},   {ioTIFF, "g3", ioTIFF_G3FAX1D},
    {ioTIFF, "g4", ioTIFF_G4FAX},          {ioPDF, "auto", ioPDF_AUTO},     {ioPDF, "none", ioPDF_UNCOMPRESSED},
    {ioPDF, "flate", ioPDF_FLATE},         {ioPDF, "lzw", ioPDF_LZW},       {ioPDF, "rle", ioPDF_RLE},
    {ioPDF, "jpeg", ioPDF_JPEG},           {ioPDF, "g4", ioPDF_G4FAX},      {ioPDF, "g3", ioPDF_G3FAX2D},
    {ioPS, "auto", ioPS_AUTO},             {ioPS, "rle", ioPS_RLE},         {ioPS, "jpeg", ioPS_JPEG},
    {ioPS, "g4", ioPS_G4FAX},              {ioPS, "g3", ioPS_G3FAX2D},      {ioBMP, "none", ioBMP_UNCOMPRESSED},
    {ioBMP, "rle", ioBMP_RLE},             {ioTGA, "none", 0},              {ioTGA, "rle", 1},
};

// The method named (or the format's default) into the record; -q is the
// JPEG quality of the formats that code JPEG.
// No method named (the window, which has no control for it): TIFF none, PDF
// and PostScript auto, BMP and TGA as the record says.
void SetCompression(TIOParamsVals& p, int fileType, const TTargetSettings& s) {
  if (s.Compression.empty() && (fileType == ioBMP || fileType == ioTGA)) return;
  const TCompressionMethod* chosen = nullptr;
  for (const TCompressionMethod& m : kCompressions) {
    if (m.FileType != fileType) continue;
    if (chosen == nullptr) chosen = &m;  // the default, unless another is named
    if (s.Compression == m.Name) {
      chosen = &m;
      break;
    }
  }
  if (chosen == nullptr) return;
  const bool jpeg = std::string_view(chosen->Name) == "jpeg";
  const int quality = s.Quality.value_or(kDefaultJpegQuality);
  switch (fileType) {
    case ioTIFF:
      p.TIFF_COMPRESSION = static_cast<TIOTIFFCompression>(chosen->Value);
      if (jpeg) p.TIFF_JPEGQUALITY = quality;
      break;
    case ioPDF:
      p.PDF_COMPRESSION = static_cast<TIOPDFCompression>(chosen->Value);
      if (jpeg) p.JPEG_QUALITY = quality;
      break;
    case ioPS:
      p.PS_COMPRESSION = static_cast<TIOPSCompression>(chosen->Value);
      if (jpeg) p.JPEG_QUALITY = quality;
      break;
    case ioBMP: p.BMP_COMPRESSION = static_cast<TIOBMPCompression>(chosen->Value); break;
    case ioTGA: p.TGA_COMPRESSED = chosen->Value != 0; break;
    default: break;
  }
}

// The format table of the window and the command line.
constexpr TTargetFormat kTargets[kTargetFormatCount] = {
    {"JPEG", "JPEG", ".jpg", ioJPEG, &TImageIO::SaveToFileJpeg, SetJpeg, nullptr, "quality N; default 90 (without -q a JPEG source keeps its own coding, turned losslessly)", true, false, pgQuality, true, taNone},
    // A ".jp2" file holds the boxed JP2 format; a bare code stream there is
    // misread by tools that go by the extension.
    {"JPEG 2000", "JPEG2000", ".jp2", ioJP2, &TImageIO::SaveToFileJP2, SetJ2000, nullptr,
     "compression rate N/100; default 1 (lossless)", true, false, pgQuality, true, taKept},
    {"GIF", "GIF", ".gif", ioGIF, &TImageIO::SaveToFileGIF, SetGif, nullptr, nullptr, false, false, pgRename, false, taKept},
    {"PSD", "PSD", ".psd", ioPSD, &TImageIO::SaveToFilePSD, nullptr, nullptr, nullptr, false, false, pgRename, true, taKept},
    {"TIFF", "TIFF", ".tiff", ioTIFF, &TImageIO::SaveToFileTIFF, nullptr, nullptr, nullptr, false, false, pgRename, true, taKept},
    {"BMP", "BMP", ".bmp", ioBMP, &TImageIO::SaveToFileBMP, nullptr, nullptr, nullptr, false, false, pgRename, false, taBMPSetting},
    {"PNG", "PNG", ".png", ioPNG, &TImageIO::SaveToFilePNG, SetPng, nullptr,
     "zlib level 9 - N*9/100 (100 stores, 0 packs hardest); default level 6", true, false, pgQuality, true, taKept},
    {"ICO", "ICO", ".ico", ioICO, &TImageIO::SaveToFileICO, SetIco, nullptr, nullptr, false, true, pgIconSize, false, taKept},
    {"PCX", "PCX", ".pcx", ioPCX, &TImageIO::SaveToFilePCX, SetPcx, nullptr, nullptr, false, false, pgRename, false, taNone},
    {"TGA", "TGA", ".tga", ioTGA, &TImageIO::SaveToFileTGA, nullptr, nullptr, nullptr, false, false, pgRename, false, taKept},
    {"PXM", "PXM", ".pnm", ioPXM, &TImageIO::SaveToFilePXM, nullptr, PXMExtensionFor, nullptr, false, false, pgRename, false, taNone},
    {"WBMP", "WBMP", ".wbmp", ioWBMP, &TImageIO::SaveToFileWBMP, nullptr, nullptr, nullptr, false, false, pgRename, false, taNone},
    {"PostScript (PS)", "PS", ".ps", ioPS, &TImageIO::SaveToFilePS, nullptr, nullptr, nullptr, false, false, pgRename, false, taNone},
    {"PDF", "PDF", ".pdf", ioPDF, &TImageIO::SaveToFilePDF, nullptr, nullptr, nullptr, false, false, pgRename, false, taNone},
    // Today's formats, after the classic fourteen.
    {"WebP", "WEBP", ".webp", ioWEBP, &TImageIO::SaveToFileWEBP, SetWebp, nullptr,
     "quality N (100: lossless); default 75", true, false, pgQuality, true, taKept},
    {"AVIF", "AVIF", ".avif", ioAVIF, &TImageIO::SaveToFileAVIF, SetAvif, nullptr,
     "quality N (100: lossless); default 50", true, false, pgQuality, true, taKept},
    {"JPEG XL", "JXL", ".jxl", ioJXL, &TImageIO::SaveToFileJXL, SetJxl, nullptr,
     "quality N as cjxl maps it to a distance (100: lossless, a JPEG source's own coding kept); default 90 "
     "(distance 1)", true, false, pgQuality, true,
     taKept},
};

// Further names: the extensions files of each target go by.
struct Alias {
  const char* Name;
  int Index;
};
constexpr Alias kAliases[] = {
    {"JPG", 0}, {"JPE", 0}, {"JP2", 1}, {"J2K", 1}, {"JPC", 1}, {"TIF", 4},  {"DIB", 5},         {"PNM", 10},
    {"PBM", 10}, {"PGM", 10}, {"PPM", 10}, {"EPS", 12}, {"POSTSCRIPT", 12},
    {"JPEGXL", 16}, {"JPEG-XL", 16},
};

bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

const TTargetFormat* TargetFormat(int index) {
  return index >= 0 && index < kTargetFormatCount ? &kTargets[index] : nullptr;
}

int FindTargetFormat(std::string_view name) {
  const std::string n = Trim(name);
  if (n.empty()) return -1;
  const std::string_view bare = n.front() == '.' ? std::string_view(n).substr(1) : std::string_view(n);
  for (int i = 0; i < kTargetFormatCount; ++i) {
    const TTargetFormat& t = kTargets[i];
    if (SameText(n, t.Item) || SameText(n, t.Name) || SameText(bare, t.Extension + 1)) return i;
  }
  for (const Alias& a : kAliases)
    if (SameText(bare, a.Name)) return a.Index;
  return -1;
}

int PNGCompressionFor(int position) { return 9 - position * 9 / 100; }

bool TargetHoldsSeveral(int index) {
  const TTargetFormat* t = TargetFormat(index);
  return t != nullptr && TImageIO::HoldsSeveralImages(t->FileType);
}

std::vector<std::string> TargetExtensions(int index) {
  const TTargetFormat* t = TargetFormat(index);
  if (t == nullptr) return {};
  if (t->LoadedExtension == nullptr) return {t->Extension};
  return {PXMExtension(TPXMVariant::Bits), PXMExtension(TPXMVariant::Grey), PXMExtension(TPXMVariant::Colour)};
}

std::string TargetFormatAliases(int index) {
  std::string list;
  auto add = [&](std::string_view name) {
    std::string lower(name);
    for (char& c : lower)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (list.find(lower) != std::string::npos) return;
    list += (list.empty() ? "" : ", ") + lower;
  };
  const TTargetFormat* t = TargetFormat(index);
  if (t == nullptr) return list;
  if (!SameText(t->Extension + 1, t->Name)) add(t->Extension + 1);
  for (const Alias& a : kAliases)
    if (a.Index == index) add(a.Name);
  return list;
}

void ApplyTargetParams(int index, TIOParamsVals& params, const TTargetSettings& settings) {
  const TTargetFormat* t = TargetFormat(index);
  if (t == nullptr) return;
  if (t->SetParams != nullptr) t->SetParams(params, settings);
  SetCompression(params, t->FileType, settings);
}

std::vector<std::string> TargetCompressions(int index) {
  std::vector<std::string> names;
  if (const TTargetFormat* t = TargetFormat(index))
    for (const TCompressionMethod& m : kCompressions)
      if (m.FileType == t->FileType) names.emplace_back(m.Name);
  return names;
}

const char* TargetRowsExtension(const TTargetFormat& format, TIEPixelFormat rows) {
  // Only RGB and grey pictures go out row by row: Netpbm writes a colour or
  // a grey map then.
  if (format.LoadedExtension == PXMExtensionFor) return PXMExtension(rows == ie8g ? TPXMVariant::Grey : TPXMVariant::Colour);
  return format.Extension;
}

bool TargetReusesCoding(int index, int sourceType, const TTargetSettings& settings) {
  const TTargetFormat* t = TargetFormat(index);
  if (t == nullptr) return false;
  switch (t->FileType) {
    case ioJPEG: return settings.ReuseCoding && (sourceType == ioJPEG || sourceType == ioJXL);
    // Only lossless JPEG XL keeps a JPEG's coefficients (and gives the file back).
    case ioJXL: return sourceType == ioJPEG && settings.Quality == 100;
    case ioPDF:
    case ioPS: return sourceType == ioJPEG && (settings.Compression.empty() || settings.Compression == "auto");
    default: return false;
  }
}

}  // namespace pravik
