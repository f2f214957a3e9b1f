/*
 * Keeps the table of formats known from the start and answers two questions from it: the whole
 * table as a span, and a display name for a format id. The name joins the entry's full name with
 * the first extension in its semicolon list. Lookups scan the table in order, so the first entry
 * with a matching id wins, and an id with no entry gives an empty string.
 */
#include "imageio/base/formats.h"

#include <string>

#include "imageio/base/process.h"

namespace pravik {

namespace {

// Ids are not in numeric order here (ioDICOM follows ioPNG), which nothing in this file relies on.
// Entries with Page -1 have no parameter-dialog page.
constexpr TIEBuiltinFormat kBuiltin[] = {
    {ioTIFF, "TIFF Bitmap", "TIF;TIFF;FAX;G3N;G3F;XIF", ppTIFF, true, true},
    {ioGIF, "CompuServe Bitmap", "GIF", ppGIF, true, true},
    {ioJPEG, "JPEG Bitmap", "JPG;JPEG;JPE;JIF", ppJPEG, true, true},
    {ioPCX, "PaintBrush", "PCX", ppPCX, true, true},
    {ioBMP, "Windows Bitmap", "BMP;DIB;RLE", ppBMP, true, true},
    {ioICO, "Windows Icon", "ICO", -1, true, true},
    {ioCUR, "Windows Cursor", "CUR", -1, true, false},
    {ioPNG, "Portable Network Graphics", "PNG", ppPNG, true, true},
    {ioDICOM, "DICOM Bitmap", "DCM;DIC;DICOM", -1, true, false},
    {ioWMF, "Windows Metafile", "WMF", -1, true, false},
    {ioEMF, "Enhanced Windows Metafile", "EMF", -1, true, false},
    {ioTGA, "Targa Bitmap", "TGA;TARGA;VDA;ICB;VST;PIX", ppTGA, true, true},
    {ioPXM, "Portable Pixmap, GrayMap, BitMap", "PXM;PPM;PGM;PBM", -1, true, true},
    {ioWBMP, "Wireless Bitmap", "WBMP", -1, true, true},
    {ioJP2, "JPEG2000", "JP2", ppJ2000, true, true},
    {ioJ2K, "JPEG2000 Code Stream", "J2K;JPC;J2C", ppJ2000, true, true},
    {ioPS, "PostScript Level 2", "PS;EPS", -1, false, true},
    {ioPDF, "Adobe PDF", "PDF", -1, false, true},
    {ioDCX, "Multipage PCX", "DCX", -1, true, true},
    {ioRAW, "Camera RAW", "CRW;CR2;NEF;RAW;PEF;RAF;X3F;BAY;ORF;SRF;MRW;DCR;SR2", -1, true, false},
    {ioPSD, "Photoshop PSD", "PSD", -1, true, true},
    {ioIEV, "Vectorial objects", "IEV", -1, true, true},
    {ioLYR, "Layers", "LYR", -1, true, true},
    {ioALL, "Layers and objects", "ALL", -1, true, true},
    {ioWEBP, "WebP", "WEBP", -1, true, true},
    {ioHEIF, "HEIF / HEIC", "HEIC;HEIF;HIF", -1, true, false},
    {ioAVIF, "AV1 Image File", "AVIF", -1, true, true},
    {ioJXL, "JPEG XL", "JXL", -1, true, true},
};

}  // namespace

std::span<const TIEBuiltinFormat> IEBuiltinFormats() { return kBuiltin; }

std::string IEBuiltinFileTypeName(int fileType) {
  for (const TIEBuiltinFormat& f : kBuiltin)
    if (f.FileType == fileType) {
      // Copied into a std::string so that find and substr can cut the list. With no ';', find
      // gives npos and substr keeps the whole list: id ioGIF gives "CompuServe Bitmap (GIF)",
      // while id ioTIFF gives "TIFF Bitmap (TIF)".
      const std::string exts = f.Extensions;
      return std::string(f.FullName) + " (" + exts.substr(0, exts.find(';')) + ")";
    }
  return {};
}

}  // namespace pravik
