// GDCM behind a module table (see imageio/base/codec_module.h): what the
// DICOM reader asks of it, in types of its own, since GDCM's are C++ classes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "imageio/base/codec_module.h"

namespace pravik {

// What GDCM found in a file.
struct TDicomInfo {
  enum class TColour { Monochrome2, Monochrome1, Palette, RGB, YBRFull, YBRFull422, Other };
  int Width = 0, Height = 0, Frames = 1, Samples = 1, BitsAllocated = 0, BitsStored = 0, HighBit = 0;
  bool Signed = false, Planar = false, Encapsulated = false, Rle = false, Jpeg2000 = false;
  // JPEG baseline or extended (8 or 12 bits: .50, .51); native little-endian
  // data (implicit or explicit VR).
  bool JpegBaseline = false, NativeLittle = false;
  TColour Colour = TColour::Other;
  // Rescale Slope and Intercept, the first VOI window: NaN when absent.
  double Slope = 0, Intercept = 0, Center = 0, WindowWidth = 0;
  std::size_t BufferLength = 0;  // every frame as GDCM decodes them
  // Bytes of native (not encapsulated) pixel data the file holds; GDCM's
  // decoder reads BufferLength of them whatever it has, so Decode pads a
  // shorter value with zeros first.
  std::size_t NativeBytes = 0;
};

// How a call into GDCM ended: done, false, or GDCM gave up (threw, or an
// assertion aborted).
enum class TDicomEnd { kDone, kFailed, kGaveUp };

// GDCM's reader over one file.
struct TDicomFile;

struct TGdcm {
  // Reads the file's data set and describes its image.
  TDicomEnd (*Read)(std::string&& bytes, TDicomFile** file, TDicomInfo& info);
  // Decodes every frame into buffer (at least BufferLength bytes); decodedAs:
  // the colour the buffer holds (GDCM's JPEG decoder keeps YBR as it is, and
  // says so).
  TDicomEnd (*Decode)(TDicomFile* file, std::uint8_t* buffer, TDicomInfo::TColour& decodedAs);
  // Palette colour through the file's table, to 8-bit RGB.
  bool (*Palette)(TDicomFile* file, std::uint8_t* rgb, std::size_t rgbSize, const std::uint8_t* px, std::size_t pxSize);
  // The bytes of a top-level element as the file holds them; false when absent.
  bool (*Element)(TDicomFile* file, std::uint16_t group, std::uint16_t element, std::string& value);
  // The fragments of encapsulated pixel data (the offset table left out).
  bool (*Fragments)(TDicomFile* file, std::vector<std::string>& fragments);
  // Ends the file (what GDCM built is left alone when it gave up half-way).
  void (*Close)(TDicomFile* file);
};

}  // namespace pravik

extern "C" const void* pravik_dicom_module(std::size_t tableSize);
