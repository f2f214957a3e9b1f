// Photoshop PSD reader and writer (version 1 files, big-endian): the merged
// image, its layers, and the resolution, IPTC, ICC, thumbnail, transparency
// index and XMP resources.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace pravik {

class TStream;
class TIEBitmap;
class TIOParamsVals;
struct TProgressRec;
class TIERowSource;

// One layer as the reader hands it out and the writer takes it. A user mask
// travels as its own layer (IsMask) right after the layer it belongs to,
// placed at the mask's rectangle, as an ie8g bitmap.
struct TPSDLayer {
  int Left = 0, Top = 0;
  std::uint8_t Opacity = 255;
  bool Visible = true;
  bool BaseClip = true;  // clipping 0: not clipped to the layer below
  bool IsMask = false;
  // The layer had a transparency channel this reader could not decode (an
  // unknown compression, or a ZIP stream that failed):
  // its Bitmap has no alpha, which then says nothing about transparency.
  bool AlphaDropped = false;
  // A channel was cut short, damaged or not decoded: the Bitmap is not the
  // layer as stored.
  bool Damaged = false;
  std::string Name;
  std::unique_ptr<TIEBitmap> Bitmap;  // alpha channel: the layer's transparency
};

// Content test: a 26-byte header with signature, version 1, 1 to 24
// channels, depth 1 to 32 and a colour mode below 10. The position is kept.
bool IETryPSD(TStream& stream);

// Reads the merged image into bitmap. With layers given, a file's layers are
// read into it when loadLayers is set; without loadLayers only a file with
// exactly one layer has it read, for its transparency: that layer's Bitmap
// is then a blank ie1g one carrying the alpha channel (or none), or the
// whole layer when it covers the canvas exactly. Otherwise the layer section
// is skipped. preview fills the record only.
// 32-bit grey and RGB documents come as 16-bit words; a merged image stored
// over white comes without it; a CMYK document converts through its own
// profile when it has one lcms2 takes.
// Unsupported modes and bad data: progress.Fail; damaged layers or rows
// after some decoded: progress.Warn / RowsMissing.
void IEReadPSD(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress, bool preview,
               bool loadLayers, std::vector<TPSDLayer>* layers);

// The merged image as rows, top first, the record filled as the load step
// fills it: for documents whose load gives a picture without transparency
// in ie24RGB (or ie1g in bitmap mode). Null for the others (read whole), or
// with progress.Fail.
std::unique_ptr<TIERowSource> PSDOpenRows(std::unique_ptr<TStream> stream, TIOParamsVals& params,
                                          const TProgressRec& progress);

// Writes bitmap as a PSD file with PackBits rows. Without layers (null or
// empty) the image is written as its own single layer, so its alpha channel
// travels as the layer's transparency; bitmap and indexed images carry no
// layers (Photoshop has none in those modes). A transparent RGB or grey
// image's merged image is stored over white with its transparency, as
// Photoshop stores it. Fails (progress.Fail) for
// pixel formats without a PSD mode, sides above 30,000 pixels and short
// writes.
void IEWritePSD(TStream& stream, TIOParamsVals& params, TProgressRec& progress, TIEBitmap& bitmap,
                std::vector<TPSDLayer>* layers);

// The load and save steps the front runs for PSD (codec table).
void PSDFrameRead(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress, bool preview);
void PSDFrameWrite(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress);

}  // namespace pravik
