// What the JPEG 2000 reader decides from OpenJPEG's image, kept apart so that
// the tests can give it images built in code.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <openjpeg.h>

namespace pravik {

class TStream;
class TIEBitmap;
class TIOParamsVals;
struct TProgressRec;

// Which components make the picture, and how.
struct J2KPlan {
  enum Kind : int { kGrey = 0, kRGB = 1, kYCbCr = 2 };
  Kind kind = kGrey;
  int comp[3] = {0, 0, 0};  // red, green, blue or Y, Cb, Cr; grey uses comp[0]
  int bitsPerSample = 8;    // the first chosen component's precision
  int alpha = -1;           // the opacity component a JP2 channel definition names; -1: none
  bool premultiplied = false;  // the colour samples were multiplied by it
  int ColourCount() const { return kind == kGrey ? 1 : 3; }
  bool Bilevel() const { return kind == kGrey && bitsPerSample == 1 && alpha < 0; }
};

// False with a reason for colour spaces and precisions this reader refuses.
bool J2KChoosePlan(const opj_image_t& image, J2KPlan& plan, std::string& reason);

// For each of `count` image columns (rows) from imageOrigin on the full grid,
// the component column (row) it takes, at `reduce` halvings.
std::vector<std::int32_t> J2KSampleIndexes(std::int64_t imageOrigin, int reduce, int count,
                                           const opj_image_comp_t& comp, bool columns);

// One component's samples to 8 bits: signed samples are moved up by half the
// range; below 8 bits the range is stretched (white stays white), above it the
// low bits go.
class J2KReduce {
 public:
  J2KReduce() : J2KReduce(8, false) {}
  J2KReduce(int precision, bool isSigned);
  std::uint8_t operator()(std::int64_t sample) const;
  void Line(const std::int32_t* src, const std::int32_t* column, std::uint8_t* out, int width) const;

 private:
  std::int64_t offset_ = 0, max_ = 255;
  int shift_ = 0;
  std::vector<std::uint8_t> lut_;
};

// Colour that was multiplied by its opacity, back to plain colour (8-bit
// blue, green, red); colour above its opacity, which no such file should
// hold, saturates.
void J2KUnpremultiply(std::uint8_t* bgr, const std::uint8_t* alpha, int width);

// An OpenJPEG warning that says the data was cut or damaged (the image still
// decoded, with parts missing).
bool J2KWarningMeansDamage(const std::string& warning);

// J2KReadStream without bands or areas: the whole code stream decoded in one
// pass, whatever its tiles (the banded load is held to it).
void J2KReadStreamInOnePass(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress);

}  // namespace pravik
