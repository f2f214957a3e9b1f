// GIF writer: one image with a global colour table, a graphic control
// extension, the LZW image data and a comment extension.
#include <algorithm>
#include <array>
#include <cstring>
#include <new>

#include "codecs/gif/gif.h"
#include "codecs/gif/gif_image.h"
#include "image/bitmap.h"
#include "imageio/base/params.h"
#include "imageio/base/progress.h"
#include "imageio/base/reader.h"
#include "imageio/base/stream.h"

namespace pravik {

void WriteGIFStream(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress) {
  progress.Report(0);
  if (progress.Aborted()) return;
  const int w = bitmap.GetWidth(), h = bitmap.GetHeight();
  if (bitmap.IsEmpty() || w < 1 || h < 1) return progress.Fail("there is no image to save");
  if (w > 0xFFFF || h > 0xFFFF) return progress.Fail("the image is too large for GIF (65535 pixels at most)");

  TGIFImageBlock image;
  if (!image.Prepare(bitmap, params)) return progress.Fail("not enough memory to write the GIF image");
  const int background = image.IndexOf(params.GIF_BACKGROUND);

  progress.Report(30);
  if (progress.Aborted()) return;

  TIEAbortFlag abortFlag(progress);
  TIEWriter out(stream, abortFlag.Get());
  // The image lies inside the logical screen, wherever GIF_XPOS/GIF_YPOS put
  // it; positions from another file are kept to the 16-bit fields.
  const int left = std::clamp(params.GIF_XPOS, 0, 0xFFFF), top = std::clamp(params.GIF_YPOS, 0, 0xFFFF);
  const int bits = image.Bits();
  out.Text("GIF89a");
  out.U16LE(static_cast<std::uint16_t>(std::min(0xFFFF, left + w)));
  out.U16LE(static_cast<std::uint16_t>(std::min(0xFFFF, top + h)));
  out.U8(static_cast<std::uint8_t>(0x80 | ((bits - 1) << 4) | (bits - 1)));
  out.U8(static_cast<std::uint8_t>(background));
  out.U8(0);
  const TRGB* palette = image.Palette();
  for (int i = 0; i < image.Slots(); ++i) {
    const std::uint8_t rgb[3] = {palette[i].r, palette[i].g, palette[i].b};
    out.Write(rgb, 3);
  }
  image.Write(out, stream, abortFlag.Get(), params, progress, left, top, false);
  if (progress.Aborted()) return;

  // Comments: long ones split into 255-byte sub-blocks; empty ones dropped
  // (a zero length would end the extension). Without any text there is no
  // comment extension: an empty one trips giflib's readers.
  const bool anyComment = std::any_of(params.GIF_COMMENTS.begin(), params.GIF_COMMENTS.end(),
                                      [](const std::string& c) { return !c.empty(); });
  if (anyComment) {
    out.U8(0x21);
    out.U8(0xFE);
    for (const std::string& comment : params.GIF_COMMENTS) {
      for (std::size_t at = 0; at < comment.size(); at += 255) {
        const std::size_t n = std::min<std::size_t>(255, comment.size() - at);
        out.U8(static_cast<std::uint8_t>(n));
        out.Write(comment.data() + at, static_cast<std::int64_t>(n));
      }
    }
    out.U8(0);
  }
  out.U8(0x3B);
  out.Flush();
  progress.Report(100);
}

void GIFFrameWrite(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress) {
  WriteGIFStream(stream, bitmap, params, progress);
}

}  // namespace pravik
