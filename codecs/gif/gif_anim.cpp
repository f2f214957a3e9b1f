// GIF animation writer: "GIF89a", a logical screen without a global colour
// table, the looping extension, then per frame a graphic control extension
// and an image with its own colour table; the screen size is patched at the
// end, when every frame's rectangle is known.
#include <algorithm>

#include "codecs/gif/gif.h"
#include "codecs/gif/gif_image.h"
#include "image/bitmap.h"
#include "imageio/base/params.h"
#include "imageio/base/progress.h"
#include "imageio/base/reader.h"
#include "imageio/base/stream.h"

namespace pravik {

std::unique_ptr<TGIFAnimation> GIFAnimationCreate(TStream& stream) {
  auto anim = std::make_unique<TGIFAnimation>();
  anim->Start = stream.GetPosition();
  return anim;
}

void GIFAnimationAdd(TGIFAnimation& anim, TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params,
                     TProgressRec& progress) {
  progress.Report(0);
  if (progress.Aborted()) return;
  if (anim.Broken) return progress.Fail("the GIF animation could not be written");
  const int w = bitmap.GetWidth(), h = bitmap.GetHeight();
  if (bitmap.IsEmpty() || w < 1 || h < 1) return progress.Fail("there is no image to save");
  if (w > 0xFFFF || h > 0xFFFF) return progress.Fail("the image is too large for GIF (65535 pixels at most)");
  // A frame must lie inside the 16-bit logical screen.
  const int left = std::clamp(params.GIF_XPOS, 0, 0xFFFF - w), top = std::clamp(params.GIF_YPOS, 0, 0xFFFF - h);

  TGIFImageBlock image;
  if (!image.Prepare(bitmap, params)) return progress.Fail("not enough memory to write the GIF image");
  progress.Report(30);
  if (progress.Aborted()) return;

  // Write errors have a flag of their own: a stop by the user is no failure
  // with a reason.
  bool writeFailed = false;
  TIEWriter out(stream, writeFailed);
  if (anim.Frames == 0) {
    anim.ScreenWidth = std::clamp(params.GIF_WINWIDTH, 0, 0xFFFF);
    anim.ScreenHeight = std::clamp(params.GIF_WINHEIGHT, 0, 0xFFFF);
    out.Text("GIF89a");
    out.Fill(0, 4);  // the screen size, known at the end
    out.U8(0);       // no global colour table: every frame brings its own
    out.U8(0);
    out.U8(0);
    if (params.GIF_LOOPCOUNT >= 0) {
      const int loops = std::min(params.GIF_LOOPCOUNT, 0xFFFF);
      const std::uint8_t ext[19] = {0x21, 0xFF, 11,  'N', 'E', 'T', 'S', 'C', 'A', 'P',
                                    'E',  '2',  '.', '0', 3,   1,   static_cast<std::uint8_t>(loops),
                                    static_cast<std::uint8_t>(loops >> 8), 0};
      out.Write(ext, sizeof ext);
    }
  }
  image.Write(out, stream, writeFailed, params, progress, left, top, true);
  out.Flush();
  if (writeFailed) progress.Fail("the GIF frame could not be written (disk full?)");
  if (writeFailed || progress.Aborted()) {
    anim.Broken = true;
    return;
  }
  anim.ScreenWidth = std::max(anim.ScreenWidth, left + w);
  anim.ScreenHeight = std::max(anim.ScreenHeight, top + h);
  ++anim.Frames;
  progress.Report(100);
}

void GIFAnimationClose(TGIFAnimation& anim, TStream& stream, TProgressRec& progress) {
  if (anim.Broken) return progress.Fail("the GIF animation could not be written");
  if (anim.Frames == 0) return progress.Fail("the GIF animation has no frame");
  bool writeFailed = false;
  {
    TIEWriter out(stream, writeFailed);
    out.U8(0x3B);
    out.Seek(anim.Start + 6);
    out.U16LE(static_cast<std::uint16_t>(anim.ScreenWidth));
    out.U16LE(static_cast<std::uint16_t>(anim.ScreenHeight));
    out.Flush();
  }
  if (writeFailed) {
    anim.Broken = true;
    progress.Fail("the GIF animation could not be written (disk full?)");
  }
}

}  // namespace pravik
