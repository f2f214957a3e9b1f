// TPictureSteps: what the batch does to a loaded picture before the target's
// parameters and the writer, so that the output looks as the source did:
// upright (the reader turns it, see TPictureSettings::AutoOrient), the colour
// profile carried or the pixels turned into sRGB, transparent parts put onto
// a background where the target keeps no alpha, and an optional resize. Each
// step costs nothing when there is nothing to do.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "image/pixel.h"

namespace pravik {

class TIEBitmap;
class TIOParamsVals;
class TIERowSource;
struct TTargetFormat;

// Which targets keep the alpha channel.
enum TTargetAlpha : std::uint8_t {
  taNone = 0,        // the writer drops it
  taKept = 1,        // alpha channel or palette transparency
  taBMPSetting = 2,  // only with BMP_HANDLETRANSPARENCY (32-bit BMP)
};

// ImageMagick's geometry, which script writers already know: W, xH, WxH (fit
// inside, aspect kept), WxH> (only shrink), WxH< (only enlarge), WxH! (exact),
// N% (both sides).
struct TResizeGeometry {
  int Width = 0, Height = 0;  // 0: not given
  double Percent = 0;         // > 0 for N%
  char Flag = 0;              // 0, '>', '<' or '!'
};

// The geometry in text, or none with why in *why.
std::optional<TResizeGeometry> ParseGeometry(std::string_view text, std::string* why = nullptr);
// The size an image of width x height gets; its own size when the geometry
// leaves it as it is.
void GeometrySize(const TResizeGeometry& g, int width, int height, int& newWidth, int& newHeight);

// "white", "black", "#rrggbb" or "r,g,b" (0..255 each).
std::optional<TRGB> ParseColour(std::string_view text);

struct TPictureSettings {
  TRGB Background{255, 255, 255};
  // Turn the pixels by the orientation the file carries (the readers do it
  // when the record's switch is on); off keeps the stored pixels and tag.
  bool AutoOrient = true;
  // The output gets the source's modification time (on Windows its creation
  // time too).
  bool PreserveDates = true;
  // No EXIF, XMP, IPTC, comments or thumbnails in the output; the colour
  // profile stays and the picture is turned upright first.
  bool Strip = false;
  std::optional<TResizeGeometry> Resize;
};

// Before the load: the reader's orientation switch, and a JPEG decoded
// smaller where a resize shrinks it by 2 or more (the resampler finishes);
// for a size in pixels the source's header is read first.
void PrepareLoad(TIOParamsVals& params, const TPictureSettings& settings, const std::string& source);
// The factor (1, 2, 4 or 8) a JPEG of width x height may be decoded smaller
// by and still be at least the size the geometry gives it.
int JpegReductionFor(const TResizeGeometry& g, int width, int height);

// After a clean load, before the target's parameters. Returns a warning ("" for
// none): a profile lcms2 cannot use is ignored, the file still converts.
std::string ApplyPictureSteps(TIEBitmap& bitmap, TIOParamsVals& params, const TTargetFormat& target,
                              const TPictureSettings& settings);

// The same steps for a picture that comes as rows in order (it carries no
// alpha channel): the record's part as ApplyPictureSteps, the resize and the
// colour step as sources over rows pushed onto steps (the rows to write are
// the last one's, or rows' own when steps is empty), with the same bytes.
// False when a step needs the whole picture (rows of a format the resize
// takes only after a conversion).
using TRowSteps = std::vector<std::unique_ptr<TIERowSource>>;
bool ApplyPictureStepsToRows(TIERowSource& rows, TIOParamsVals& params, const TTargetFormat& target,
                             const TPictureSettings& settings, TRowSteps& steps, std::string& warning);

// For CCITT coding (g3, g4), which holds black and white alone: a picture
// of only black and white opaque pixels becomes a two-level image (and the
// record says one bit); false, the picture untouched, for any other.
bool MakeTwoLevel(TIEBitmap& bitmap, TIOParamsVals& params);

// The step alone: composites onto background and drops the alpha channel.
void MergeOntoBackground(TIEBitmap& bitmap, TRGB background);
// The step alone: Lanczos3 to the new size, alpha premultiplied while
// filtering so that transparent colours do not bleed into the edges.
void ResizePicture(TIEBitmap& bitmap, int width, int height);

}  // namespace pravik
