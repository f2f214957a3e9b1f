// The one place where codecs join the front: their load and save procedures,
// the pixel-format conversion their save frame does first, their content
// tests in detection order.
#include "imageio/codec_table.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "codecs/bitmap/bmp.h"
#include "codecs/bitmap/ico.h"
#include "codecs/pcx/pcx.h"
#include "codecs/tga/tga.h"
#include "codecs/jpeg/jpeg.h"
#include "codecs/jpeg2000/jpeg2000.h"
#include "codecs/pdf/pdf.h"
#include "codecs/png/png_codec.h"
#include "codecs/postscript/ps.h"
#include "codecs/psd/psd.h"
#include "codecs/bitmap/pxm.h"
#include "codecs/bitmap/wbmp.h"
#include "codecs/gif/gif.h"
#include "codecs/gif/gif_lzw.h"
#include "codecs/tiff/tiff.h"
#include "codecs/tiff/tiff_lzw.h"
#if PRAVIK_HAVE_WEBP
#include "codecs/webp/webp.h"
#endif
#include "codecs/heif/heif.h"
#if PRAVIK_HAVE_AVIFS
#include "codecs/avifs/avifs.h"
#endif
#include "codecs/metafile/metafile.h"
#if PRAVIK_HAVE_JXL
#include "codecs/jxl/jxl.h"
#endif
#if PRAVIK_HAVE_RAW
#include "codecs/raw/raw.h"
#endif
#if PRAVIK_HAVE_DICOM
#include "codecs/dicom/dicom.h"
#endif
#if PRAVIK_HAVE_VIDEO
#include "codecs/video/video.h"
#endif

#include "imageio/base/formats.h"
#include "imageio/base/paramtypes.h"
#include "imageio/base/progress.h"
#include "imageio/base/rows.h"
#include "imageio/registry.h"
#include "imageio/base/stream.h"

namespace pravik {

// ---- codec slots ------------------------------------------------------------------------------
namespace {

#if PRAVIK_HAVE_HEIF && PRAVIK_HAVE_AVIFS
// libheif reads an AVIF's still pictures, libavif what only a sequence track
// holds: every frame but a still first one. A sequence's frames are what the
// file counts.
void AVIFStillOrSequenceRead(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress,
                             bool preview) {
  // libavif reads a file that holds only a sequence, and any frame after the first when a still
  // comes first. Otherwise libheif reads the still.
  const TAVIFSequence sequence = AVIFSequenceOf(stream);
  if (sequence == TAVIFSequence::Only || (sequence == TAVIFSequence::WithStill && params.HEIF_IMAGEINDEX > 0))
    return AVIFSFrameRead(stream, bitmap, params, progress, preview);
  const std::int64_t start = stream.GetPosition();
  HEIFFrameRead(stream, bitmap, params, progress, preview);
  // After a still with a sequence behind it, the stream is rewound and the image count is raised
  // to the sequence's frame count when that is larger. This is skipped when the read aborted or
  // the rewind missed the start, so the count stays as libheif set it.
  if (sequence == TAVIFSequence::WithStill && !progress.Aborted() && stream.Seek(start, soBeginning) == start)
    params.SetImageCount(std::max(params.IMAGECOUNT(), AVIFSFrameCount(stream)));
}

// A sequence's frames go whole, through libavif.
std::unique_ptr<TIERowSource> AVIFStillOpenRows(std::unique_ptr<TStream> stream, TIOParamsVals& params,
                                                const TProgressRec& progress) {
  // A file with any sequence track gets no row reader here; stills go to libheif's row reader.
  if (AVIFSequenceOf(*stream) != TAVIFSequence::None) return nullptr;
  return HEIFOpenRows(std::move(stream), params, progress);
}
#endif

// The table holds one entry for each id from 0 to IEMaxFileType, plus a fallback at the end. Each
// entry first gets its own id, and ids missing from slots keep their value-initialised fields.
std::array<TIECodec, IEMaxFileType + 2> MakeCodecs() {
  std::array<TIECodec, IEMaxFileType + 2> c{};
  for (int id = 0; id < static_cast<int>(c.size()); ++id) c[static_cast<std::size_t>(id)].FileType = id;
  // id, name, read, write, conversion before the writer
  const TIECodec slots[] = {
      {ioTIFF, "TIFF", TIFFFrameRead, TIFFFrameWrite, iescNone},
      {ioGIF, "GIF", GIFFrameRead, GIFFrameWrite, iescNone},
      // 16-bit rows are narrowed by the writer one at a time: no 8-bit copy.
      {ioJPEG, "JPEG", JPEGFrameRead, JPEGFrameWrite, iescTo24RGBor48},
      {ioPCX, "PCX", PCXFrameRead, PCXFrameWrite, iescTo24RGB},
      {ioBMP, "BMP", BMPFrameRead, BMPFrameWrite, iescNone},
      {ioICO, "ICO", ICOFrameRead, ICOFrameWrite, iescTo24RGB},
      {ioCUR, "CUR", CURFrameRead, nullptr, iescNone},
      {ioPNG, "PNG", PNGFrameRead, PNGFrameWrite, iescNone},
      // The Windows edition puts its GDI player here at start-up.
      {ioWMF, "WMF", MetafileNotDrawnHere, nullptr, iescNone},
      {ioEMF, "EMF", MetafileNotDrawnHere, nullptr, iescNone},
      {ioTGA, "TGA", TGAFrameRead, TGAFrameWrite, iescTo24RGB},
      {ioPXM, "PXM", PXMFrameRead, PXMFrameWrite, iescTo24RGBor48},
      {ioJP2, "JPEG 2000", J2KFrameRead, JP2FrameWrite, iescTo24RGBor48},
      {ioJ2K, "JPEG 2000 code stream", J2KFrameRead, J2KFrameWrite, iescTo24RGBor48},
#if PRAVIK_HAVE_VIDEO
      {ioAVI, "AVI", AVIFrameRead, nullptr, iescNone},
#else
      {ioAVI, "AVI", nullptr, nullptr, iescNone},
#endif
      {ioWBMP, "WBMP", WBMPFrameRead, WBMPFrameWrite, iescTo24RGB},
      {ioPS, "PostScript", nullptr, PSFrameWrite, iescTo24RGB},
      {ioPDF, "PDF", nullptr, PDFFrameWrite, iescNone},  // grey, palettes and alpha kept
      {ioDCX, "DCX", DCXFrameRead, DCXFrameWrite, iescTo24RGB},
#if PRAVIK_HAVE_RAW
      {ioRAW, "camera raw", RAWFrameRead, nullptr, iescNone},
#else
      {ioRAW, "camera raw", nullptr, nullptr, iescNone},
#endif
      {ioBMPRAW, "raw bitmap", nullptr, nullptr, iescNone},
      {ioPSD, "PSD", PSDFrameRead, PSDFrameWrite, iescNone},
      {ioIEV, "IEV", nullptr, nullptr, iescNone},
      {ioLYR, "LYR", nullptr, nullptr, iescNone},
      {ioALL, "ALL", nullptr, nullptr, iescNone},
#if PRAVIK_HAVE_DICOM
      {ioDICOM, "DICOM", DICOMFrameRead, nullptr, iescNone},
#else
      {ioDICOM, "DICOM", nullptr, nullptr, iescNone},
#endif
  // Today's formats, where this build has their libraries.
#if PRAVIK_HAVE_WEBP
      {ioWEBP, "WebP", WEBPFrameRead, WEBPFrameWrite, iescNone},
#else
      {ioWEBP, "WebP", nullptr, nullptr, iescNone},
#endif
#if PRAVIK_HAVE_HEIF && PRAVIK_HAVE_AVIFS
      {ioHEIF, "HEIF", HEIFFrameRead, nullptr, iescNone},
      {ioAVIF, "AVIF", AVIFStillOrSequenceRead, AVIFFrameWrite, iescNone},
#elif PRAVIK_HAVE_HEIF
      {ioHEIF, "HEIF", HEIFFrameRead, nullptr, iescNone},
      {ioAVIF, "AVIF", HEIFFrameRead, AVIFFrameWrite, iescNone},
#else
      {ioHEIF, "HEIF", nullptr, nullptr, iescNone},
      {ioAVIF, "AVIF", nullptr, nullptr, iescNone},
#endif
#if PRAVIK_HAVE_JXL
      {ioJXL, "JPEG XL", JXLFrameRead, JXLFrameWrite, iescNone},
#else
      {ioJXL, "JPEG XL", nullptr, nullptr, iescNone},
#endif
  };
  // Each slot is stored at its own id's index, so the order of slots does not matter.
  for (const TIECodec& s : slots) c[static_cast<std::size_t>(s.FileType)] = s;
  // The row pipeline's readers and writers.
  c[ioJPEG].OpenRows = JPEGOpenRows;
  c[ioPNG].OpenRows = PNGOpenRows;
  c[ioTIFF].OpenRows = TIFFOpenRows;
  c[ioPXM].OpenRows = PXMOpenRows;
  c[ioBMP].OpenRows = BMPOpenRows;
  c[ioTGA].OpenRows = TGAOpenRows;
  c[ioPCX].OpenRows = PCXOpenRows;
  c[ioPSD].OpenRows = PSDOpenRows;
  // JP2 and J2K share one row opener.
  c[ioJP2].OpenRows = c[ioJ2K].OpenRows = J2KOpenRows;
#if PRAVIK_HAVE_VIDEO
  c[ioAVI].OpenRows = AVIOpenRows;
#endif
#if PRAVIK_HAVE_DICOM
  c[ioDICOM].OpenRows = DICOMOpenRows;
#endif
#if PRAVIK_HAVE_RAW
  c[ioRAW].OpenRows = RAWOpenRows;
#endif
#if PRAVIK_HAVE_HEIF && PRAVIK_HAVE_AVIFS
  c[ioHEIF].OpenRows = HEIFOpenRows;
  // AVIF gets the opener that turns sequence files away.
  c[ioAVIF].OpenRows = AVIFStillOpenRows;
#elif PRAVIK_HAVE_HEIF
  c[ioHEIF].OpenRows = c[ioAVIF].OpenRows = HEIFOpenRows;
#endif
  // Formats that can be saved from a row source. Each pairs a test of whether the writer accepts
  // the rows with the row writer itself; the other codecs keep null pointers.
  static constexpr struct {
    int FileType;
    TIECodecTakesRowsProc Takes;
    TIECodecWriteRowsProc Write;
  } kRowWriters[] = {
      {ioPNG, PNGTakesRows, PNGWriteRows},
      {ioBMP, BMPTakesRows, BMPWriteRows},
      {ioPXM, PXMTakesRows, PXMWriteRows},
      {ioJPEG, JPEGTakesRows, JPEGWriteRows},
      {ioTIFF, TIFFTakesRows, TIFFWriteRows},
      {ioTGA, TGATakesRows, TGAWriteRows},
      {ioPCX, PCXTakesRows, PCXWriteRows},
      {ioPDF, PDFTakesRows, PDFWriteRows},
      {ioPS, PSTakesRows, PSWriteRows},
  };
  for (const auto& w : kRowWriters) {
    c[static_cast<std::size_t>(w.FileType)].TakesRows = w.Takes;
    c[static_cast<std::size_t>(w.FileType)].WriteRows = w.Write;
  }
  // The fallback has id 0, a name and no procedures.
  c[IEMaxFileType + 1] = TIECodec{0, "unknown format", nullptr, nullptr, iescNone};
  return c;
}

std::array<TIECodec, IEMaxFileType + 2>& Codecs() {
  // Built once, on the first call, under C++'s rule for function-local statics. It is returned by
  // mutable reference, so entries can be replaced while the program runs.
  static std::array<TIECodec, IEMaxFileType + 2> codecs = MakeCodecs();
  return codecs;
}

}  // namespace

TIECodec& IECodecFor(int fileType) {
  auto& c = Codecs();
  // Ids that are negative, too large or have an empty name all map to the fallback, so callers
  // always get an entry and must test its procedure pointers.
  if (fileType < 0 || fileType > IEMaxFileType || c[static_cast<std::size_t>(fileType)].Name[0] == '\0')
    return c[IEMaxFileType + 1];
  return c[static_cast<std::size_t>(fileType)];
}

bool IECodecReads(int fileType) {
  const TIECodecReadProc read = IECodecFor(fileType).Read;
  // Metafile types carry a reader that does not draw, so they count as unreadable until another
  // procedure replaces it.
  return read != nullptr && read != MetafileNotDrawnHere;
}

// ---- content detection steps, in the order they are asked -----------------------------------
namespace {

// FileType 0 marks the place where the registry's own try functions are asked.
TIEContentTest gContentTests[] = {
    {ioJPEG, "TaggedJFIF", IETryTaggedJFIF},
    {ioGIF, "GIFSignature", IETryGIFSignature},
    {ioPCX, "TaggedPCX2", IETryTaggedPCX2},
    {ioPCX, "PCXTag", IETryPCXTag},
    {ioBMP, "BMPSignature", IETryBMPSignature},
    {ioPCX, "PCXHeader", IETryPCXHeader},
    {ioTIFF, "TaggedTIFF", IETryTaggedTIFF},
    {ioTIFF, "IsTIFFStream", IETryTIFFNotDNG},
    {ioPNG, "IsPNGStream", IsPNGStream},
#if PRAVIK_HAVE_DICOM
    {ioDICOM, "IEDICOMTryStream", IEDICOMTryStream},
#else
    {ioDICOM, "IEDICOMTryStream", nullptr},
#endif
    {ioICO, "ICOTryStream", ICOTryStream},
    {ioCUR, "CURTryStream", CURTryStream},
    {ioTGA, "TryTGA", TryTGA},
    {ioPXM, "TryPXM", TryPXM},
    {ioJPEG, "JpegTryStream", IEJpegContentTest},
    {ioJP2, "J2KTryStreamJP2", J2KTryStreamJP2},
    {ioJ2K, "J2KTryStreamJ2K", J2KTryStreamJ2K},
    {ioAVI, "AVISignature", IETryAVI},
    {ioDCX, "IEDCXTryStream", IEDCXTryStream},
    {ioWMF, "IEWMFTryStream", IEWMFTryStream},
    {ioEMF, "IEEMFTryStream", IEEMFTryStream},
    {ioPSD, "IETryPSD", IETryPSD},
    {ioIEV, "IETryIEV", nullptr},
    {ioLYR, "IETryLYR", nullptr},
    {ioALL, "IETryALL", nullptr},
    {0, "RegistryTryFunctions", nullptr},
#if PRAVIK_HAVE_RAW
    {ioRAW, "IERAWTryStream", IERAWTryStream},
#else
    {ioRAW, "IERAWTryStream", nullptr},
#endif
#if PRAVIK_HAVE_WEBP
    {ioWEBP, "WEBPTryStream", WEBPTryStream},
#endif
    {ioHEIF, "HEIFTryStream", HEIFTryStream},
    {ioAVIF, "AVIFTryStream", AVIFTryStream},
#if PRAVIK_HAVE_JXL
    {ioJXL, "JXLTryStream", JXLTryStream},
#endif
};

}  // namespace

int IEContentTestCount() { return static_cast<int>(std::size(gContentTests)); }

// No bounds check is made: index must be at least 0 and below IEContentTestCount().
TIEContentTest& IEContentTestAt(int index) { return gContentTests[index]; }

// A linear search by name, returning nullptr when no test has that name. The entry found is
// mutable, so a caller can change it.
TIEContentTest* IEFindContentTest(std::string_view name) {
  for (TIEContentTest& t : gContentTests)
    if (name == t.Name) return &t;
  return nullptr;
}

// Without JPEG XL support, the output is emptied and the call returns false.
bool IERebuildJPEGFromJXL(const std::vector<std::uint8_t>& jxl, std::vector<std::uint8_t>& jpeg) {
#if PRAVIK_HAVE_JXL
  return JXLRebuildJPEG(jxl, jpeg);
#else
  (void)jxl;
  jpeg.clear();
  return false;
#endif
}

// ---- registry-owned magic numbers ---------------------------------------------------------------
namespace {

// Reads n bytes from the current position when more than `needMoreThan` bytes
// remain, and moves back. False when they are not there.
bool Head(TStream& stream, std::uint8_t* buf, int n, std::int64_t needMoreThan) {
  const std::int64_t pos = stream.GetPosition();
  // More than needMoreThan bytes must remain: with 12, a 12-byte file read from position 0 fails
  // before any read. A failed position query returns -1 and also fails.
  if (pos < 0 || stream.GetSize() - pos <= needMoreThan) return false;
  const std::int64_t got = stream.Read(buf, n);
  // The position is restored whether or not the read got all n bytes.
  stream.Seek(pos, soBeginning);
  return got == n;
}

// The tag test: the first bytes up to the first zero (at most `limit`) equal tag.
bool TagIs(const std::uint8_t* buf, int limit, const char* tag) {
  // Example with limit 5 and tag "JFIF": "JFIF" followed by a zero matches; "JFIFX" runs to length
  // 5 and fails; "JFI" followed by a zero has length 3 and fails.
  int len = 0;
  while (len < limit && buf[len] != 0) ++len;
  return len == static_cast<int>(std::strlen(tag)) && std::memcmp(buf, tag, static_cast<std::size_t>(len)) == 0;
}

bool TaggedHeader(TStream& stream, const char* tag) {
  std::uint8_t b[12];
  // Needs more than 12 bytes left, and the tag must end within the first 5 bytes.
  return Head(stream, b, 12, 12) && TagIs(b, 5, tag);
}

}  // namespace

bool IETryTaggedJFIF(TStream& stream) { return TaggedHeader(stream, "JFIF"); }
bool IETryTaggedPCX2(TStream& stream) { return TaggedHeader(stream, "PCX2"); }
bool IETryTaggedTIFF(TStream& stream) { return TaggedHeader(stream, "TIFF"); }

bool IETryGIFSignature(TStream& stream) {
  std::uint8_t b[13];
  // Only the three letters are compared; the version bytes after them are not.
  return Head(stream, b, 13, 13) && b[0] == 'G' && b[1] == 'I' && b[2] == 'F';
}

bool IETryPCXTag(TStream& stream) {
  std::uint8_t b[4];
  // "PCX" followed by a zero matches, and so does "PCX" with no zero within the four bytes.
  return Head(stream, b, 4, 4) && TagIs(b, 4, "PCX");
}

bool IETryBMPSignature(TStream& stream) {
  std::uint8_t b[14];
  // Needs more than 14 bytes left; only the first two bytes are compared.
  return Head(stream, b, 14, 14) && b[0] == 'B' && b[1] == 'M';
}

bool IETryPCXHeader(TStream& stream) {
  std::uint8_t b[128];
  // Encoding and bits per pixel the reader takes, too: other files that start
  // with 0x0A (a TGA with a 10-byte identification field) are left to later tests.
  return Head(stream, b, 128, 128) && b[0] == 0x0A && b[1] <= 5 && b[2] <= 1 &&
         (b[3] == 1 || b[3] == 2 || b[3] == 4 || b[3] == 8);
}

bool IETryAVI(TStream& stream) {
  std::uint8_t b[12];
  // Needs at least the 12 bytes it reads. "RIFF" must sit at offset 0 and "AVI " at offset 8;
  // bytes 4 to 7 are not checked.
  return Head(stream, b, 12, 11) && std::memcmp(b, "RIFF", 4) == 0 && std::memcmp(b + 8, "AVI ", 4) == 0;
}

}  // namespace pravik
