// Private to the TIFF writer: the plan that the record's normalisation makes
// (what is written and how), shared by the directory code and the row coders.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "image/pixel.h"
#include "imageio/base/paramtypes.h"

namespace pravik {

class TIEBitmap;
class TIEQuantizer;
class TIERowSource;
class TIOParamsVals;
class TIEWriter;
class TStream;
struct TProgressRec;

enum class TTIFFMode : std::uint8_t { Grey, CCITT, Palette, RGB, CMYK, YCbCr, Lab };

struct TTIFFWritePlan {
  TIEBitmap* Image = nullptr;              // the working image (the caller's or Owned), or
  TIERowSource* Rows = nullptr;            // its rows in order, read once while the strips are coded
  int Width = 0, Height = 0;
  std::unique_ptr<TIEBitmap> Owned;        // a converted or inverted copy
  TIEBitmap* Alpha = nullptr;              // the caller's alpha channel when it is written
  TTIFFMode Mode = TTIFFMode::RGB;
  int Bits = 8;                            // bits per sample of grey and palette rows
  int Samples = 3;                         // SamplesPerPixel written
  int Compression = 1;                     // the Compression tag
  int T4Options = 0;
  bool Predictor = false;
  TTIFFLZWCompFunc LZW = nullptr;
  std::unique_ptr<TIEQuantizer> Quantizer;
  std::array<TRGB, 256> Palette{};
  std::vector<std::uint32_t> BitsTag;      // BitsPerSample values

  TTIFFWritePlan();
  ~TTIFFWritePlan();
  TTIFFWritePlan(const TTIFFWritePlan&) = delete;
  TTIFFWritePlan& operator=(const TTIFFWritePlan&) = delete;
};

// Brings the record into a consistent state for image and fills the plan.
// False (with progress.Fail) when a working copy cannot be made.
bool TIFFPlanWrite(TIEBitmap& image, TIOParamsVals& params, TTIFFWritePlan& plan, TProgressRec& progress);
// The same for rows in order, when TIFFTakesRows accepts them: the plan
// then takes each row as it comes. False (progress.Fail) otherwise.
bool TIFFPlanWriteRows(TIERowSource& rows, TIOParamsVals& params, TTIFFWritePlan& plan, TProgressRec& progress);

// One strip layout: rows per strip and the number of strips.
struct TTIFFStrips {
  std::int64_t RowsPerStrip = 1;
  std::int64_t Count = 1;
};
TTIFFStrips TIFFStripLayout(std::int64_t height, std::int64_t memoryRowLen, bool oneStrip);

// Writes the strips of the plan's image at the writer's position (offsets
// relative to start). Fills offsets and byte counts; returns false when the
// write stopped (abort flag, short write, 4 GB passed).
bool TIFFWriteStrips(TIEWriter& out, std::int64_t start, TTIFFWritePlan& plan, const TTIFFStrips& strips,
                     TIOParamsVals& params, TProgressRec& progress, std::vector<std::uint32_t>& offsets,
                     std::vector<std::uint32_t>& counts);

// CMYK as one JPEG stream of ink amounts (0 = no ink) without Adobe's
// marker, as TIFF readers take the samples of a separated image. False
// (progress.Fail) when libjpeg fails or a write was short.
bool TIFFWriteInkJPEG(TStream& stream, TTIFFWritePlan& plan, TIOParamsVals& params, int quality,
                      TProgressRec& progress);

}  // namespace pravik
