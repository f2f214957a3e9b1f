// The fourteen target formats, in the order of the r_Format items: each
// one's extension, writer and the parameters the batch sets before writing.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/picture.h"

namespace pravik {

class TImageIO;
class TIOParamsVals;
class TIEBitmap;

// What the batch reads from the window to set a format's parameters.
struct TTargetSettings {
  // imgTrackBar position, 0..100; none: each format's conventional default
  // (the command line without -q).
  std::optional<int> Quality = 100;
  std::array<bool, 3> IconSizes{true, true, true};  // chkIcon: 64x64, 32x32, 16x16
  // A method of TargetCompressions for the format; "" (the window): TIFF
  // none, PDF and PostScript auto, BMP and TGA as the record stands.
  std::string Compression;
  // The quality asks for no new coding, so a writer may carry the source's
  // coded data over (see TIOParamsVals::SOURCE_CODING): the command line
  // without -q, the window's bar at 100.
  bool ReuseCoding = true;
};

// Which frames of a source with several (an animation, a multi-page TIFF or
// DCX) go out.
enum class TFrameChoice {
  Auto,  // every frame into a target that holds several, the first (with a warning) elsewhere
  All,   // as Auto, and one file per frame ("name-01.png") for other targets
  One,   // frame FrameNumber alone, into any target
};

// Everything a batch reads from whoever starts it: the window fills it from
// its controls (anew at each point the batch reads them), the command line
// from its options.
struct TBatchSettings {
  int FormatIndex = 0;       // r_Format
  std::string Pattern = "*";  // txtName: the rename pattern
  TTargetSettings Target;     // imgTrackBar, chkIcon
  TPictureSettings Picture;   // the window keeps the defaults
  TFrameChoice Frames = TFrameChoice::Auto;
  int FrameNumber = 1;        // 1-based, for TFrameChoice::One
  bool Combine = false;       // chkCombine: the batch writes one document
};

// The tab sheets of the window's page control, in order.
enum TFormatPage { pgQuality = 0, pgIconSize = 1, pgRename = 2, pgSave = 3 };
inline constexpr int kFormatPageCount = 4;
inline constexpr std::array<const char*, kFormatPageCount> kFormatPageCaptions = {"Quality", "Icon Size", "Rename",
                                                                                  "Save"};

struct TTargetFormat {
  const char* Item;       // the r_Format item ("JPEG 2000")
  const char* Name;       // the command line's name ("JPEG2000")
  // Appended to the output stem (".jp2"). For a format whose extension
  // depends on the image (LoadedExtension set) only the family's name, for
  // listings: no output is given it.
  const char* Extension;
  int FileType;           // the format id the writer produces
  void (TImageIO::*Save)(const std::string& fileName);
  void (*SetParams)(TIOParamsVals& params, const TTargetSettings& settings);  // null: none
  // The extension for the loaded image and its record (parameters applied);
  // null: Extension. The batch names such a target after loading.
  const char* (*LoadedExtension)(TIEBitmap& bitmap, const TIOParamsVals& params);
  // What the quality position controls and what the format uses without
  // one; null when it controls nothing.
  const char* Quality;
  // The window's tabs for the format: "Quality" or "Icon Size" shows besides
  // "Rename" and "Save" (which always show), and the page shown first.
  bool QualityTab;
  bool IconSizeTab;
  TFormatPage FirstPage;
  // The writer embeds the source's colour profile; otherwise the batch turns
  // the pixels into sRGB first.
  bool HoldsProfile;
  // Whether the written file keeps the alpha channel; otherwise the batch
  // puts transparent parts onto the background first.
  TTargetAlpha Alpha;
};

inline constexpr int kTargetFormatCount = 17;

// The row of an r_Format index, or null outside 0..16.
const TTargetFormat* TargetFormat(int index);

// The index of a format named by its item ("PostScript (PS)"), its command-line
// name ("PS", "JP2" too) or its extension ("jpg", ".tiff"), ignoring case and
// surrounding spaces; -1 for none.
int FindTargetFormat(std::string_view name);

// PNG_COMPRESSION for a track-bar position: 9 - pos * 9 div 100.
int PNGCompressionFor(int position);

// What a format uses without a quality position: JPEG quality 90 and zlib
// level 6, the defaults of libjpeg's tools and of zlib, which other
// converters share.
inline constexpr int kDefaultJpegQuality = 90;
inline constexpr int kDefaultPngCompression = 6;

// The extension of a target written from rows in order of this pixel format
// (LoadedExtension's choice for the RGB and grey pictures that go so).
const char* TargetRowsExtension(const TTargetFormat& format, TIEPixelFormat rows);

// True when the format at index holds several images (GIF, TIFF, PDF,
// PostScript): every frame of a source goes in, and a batch may combine its
// files into one.
bool TargetHoldsSeveral(int index);

// Every extension an output of the format at index may get.
std::vector<std::string> TargetExtensions(int index);

// Every name FindTargetFormat knows for the format at index besides its
// command-line name, comma separated ("jpg, jpeg"), in lower case.
std::string TargetFormatAliases(int index);

// The compression methods (--compress) of the format at index, its default
// first; empty for a format without a choice.
std::vector<std::string> TargetCompressions(int index);

// Whether the batch hands the writer of the format at index the source's
// coded data (SOURCE_CODING) for a source of format sourceType: a JPEG into
// JPEG, JPEG XL, PDF or PostScript, a JPEG XL into JPEG, as settings allow.
bool TargetReusesCoding(int index, int sourceType, const TTargetSettings& settings);

// Sets the parameters of the format at index in params (nothing for an index
// outside 0..13 or a format without settings).
void ApplyTargetParams(int index, TIOParamsVals& params, const TTargetSettings& settings);

}  // namespace pravik
