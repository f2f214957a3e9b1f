// HEIF over libheif: HEIC (HEVC) and AVIF (AV1) pictures read, with the
// file's rotation, mirroring and crop applied, 10- and 12-bit samples, alpha,
// ICC profile, EXIF and XMP; AVIF written (AV1 through libaom).
#pragma once

#include <cstdint>
#include <memory>

namespace pravik {

class TStream;
class TIEBitmap;
class TIOParamsVals;
class TIERowSource;
struct TProgressRec;

// Content tests: an "ftyp" box whose brands name HEIC (heic heix hevc heim
// heis mif1 msf1) or AVIF (avif avis). The position is kept. Built without
// libheif too.
enum class THEIFBrand : std::uint8_t { None, HEIC, AVIF };
THEIFBrand HEIFBrandOf(TStream& stream);
bool HEIFTryStream(TStream& stream);
bool AVIFTryStream(TStream& stream);

// The load and save steps the front runs (codec table; with libheif only). HEIF_IMAGEINDEX
// picks an image of a collection (0: the primary one). AVIF_QUALITY: 100
// writes lossless 4:4:4, below it 4:2:0 at that quality.
void HEIFFrameRead(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress, bool preview);
// The picture as rows in order where its coded YCbCr is taken straight from
// its decoder (no alpha, no turn, mirror or crop; any matrix but YCgCo and
// those derived from the primaries, either range): only its planes are
// held, the RGB rows are made as they are read. Null otherwise (nothing failed: read it whole)
// or with progress.Fail.
std::unique_ptr<TIERowSource> HEIFOpenRows(std::unique_ptr<TStream> stream, TIOParamsVals& params,
                                           const TProgressRec& progress);
void AVIFFrameWrite(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress);

}  // namespace pravik
