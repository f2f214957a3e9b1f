// Windows metafiles played with GDI into a white bitmap at the size the file
// gives: a placeable WMF its bounding box in its own units per inch, a plain
// WMF what GDI makes of it, an EMF its frame at 96 dots per inch.
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "codecs/metafile/metafile.h"
#include "image/bitmap.h"
#include "imageio/base/kit.h"
#include "imageio/base/limits.h"
#include "imageio/base/params.h"
#include "imageio/base/progress.h"
#include "imageio/base/stream.h"
#include "platform/win32/readers.h"

namespace pravik::win32 {

namespace {

constexpr int kScreenDpi = 96;
constexpr int kMaxSide = 20000;  // a drawing, not a poster: larger frames are scaled down

struct TMetaDeleter {
  void operator()(HENHMETAFILE h) const { DeleteEnhMetaFile(h); }
};
using TMeta = std::unique_ptr<std::remove_pointer_t<HENHMETAFILE>, TMetaDeleter>;

// The drawing as an enhanced metafile, and its size in pixels.
TMeta Open(const TMetafilePlay& play, int& width, int& height) {
  width = height = 0;
  const std::vector<std::uint8_t>& bits = play.Bits;
  if (play.Placeable) {
    // Bounding box in units of `inch` per inch.
    const int inch = std::max(1, play.UnitsPerInch);
    const int boxWidth = std::abs(play.Right - play.Left), boxHeight = std::abs(play.Bottom - play.Top);
    width = static_cast<int>(boxWidth * std::int64_t(kScreenDpi) / inch);
    height = static_cast<int>(boxHeight * std::int64_t(kScreenDpi) / inch);
    METAFILEPICT pict = {MM_ANISOTROPIC, boxWidth * 2540 / inch, boxHeight * 2540 / inch, nullptr};
    return TMeta(SetWinMetaFileBits(static_cast<UINT>(bits.size()), bits.data(), nullptr, &pict));
  }
  TMeta meta(play.Enhanced ? SetEnhMetaFileBits(static_cast<UINT>(bits.size()), bits.data())
                           : SetWinMetaFileBits(static_cast<UINT>(bits.size()), bits.data(), nullptr, nullptr));
  ENHMETAHEADER header = {};
  if (meta && GetEnhMetaFileHeader(meta.get(), sizeof header, &header) != 0) {
    // The frame is in hundredths of a millimetre.
    width = static_cast<int>(std::int64_t(header.rclFrame.right - header.rclFrame.left) * kScreenDpi / 2540);
    height = static_cast<int>(std::int64_t(header.rclFrame.bottom - header.rclFrame.top) * kScreenDpi / 2540);
    if (width <= 0 || height <= 0) {
      width = header.rclBounds.right - header.rclBounds.left + 1;
      height = header.rclBounds.bottom - header.rclBounds.top + 1;
    }
  }
  return meta;
}

}  // namespace

void GdiMetafileRead(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress, bool preview) {
  bitmap.RemoveAlphaChannel();
  std::vector<std::uint8_t> file;
  if (!IEReadRest(stream, file, progress, std::int64_t(256) << 20)) return;
  // GDI is handed whole records only, with header sizes that agree.
  TMetafilePlay play;
  if (const char* reason = IEMetafileForPlay(std::move(file), play)) {
    progress.Fail(reason);
    return;
  }
  int width = 0, height = 0;
  TMeta meta = Open(play, width, height);
  if (!meta || width <= 0 || height <= 0) {
    progress.Fail("bad Windows metafile");
    return;
  }
  // What the file holds up to where it breaks is drawn.
  if (play.Damage != nullptr) progress.Warn(play.Damage);
  if (width > kMaxSide || height > kMaxSide) {
    const double f = double(kMaxSide) / std::max(width, height);
    width = std::max(1, static_cast<int>(width * f));
    height = std::max(1, static_cast<int>(height * f));
  }
  params.WIDTH = params.ORIGINALWIDTH = width;
  params.HEIGHT = params.ORIGINALHEIGHT = height;
  params.BITSPERSAMPLE = 8;
  params.SAMPLESPERPIXEL = 3;
  params.SetDpiX(kScreenDpi);
  params.SetDpiY(kScreenDpi);
  if (preview) return;
  if (!IEImageSizeAllowed(width, height, 32)) {
    progress.Fail("metafile drawing too large");
    return;
  }
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // top row first
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP dib = dc != nullptr ? CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0) : nullptr;
  if (dib == nullptr || bits == nullptr) {
    if (dc != nullptr) DeleteDC(dc);
    progress.Fail("not enough memory for the metafile drawing");
    return;
  }
  HGDIOBJ old = SelectObject(dc, dib);
  std::memset(bits, 0xFF, std::size_t(width) * height * 4);  // white paper
  RECT area = {0, 0, width, height};
  const BOOL played = PlayEnhMetaFile(dc, meta.get(), &area);
  GdiFlush();
  // GDI's rows are blue, green, red, unused: to red, green, blue.
  std::vector<std::uint8_t> rgb(std::size_t(width) * height * 3);
  const auto* src = static_cast<const std::uint8_t*>(bits);
  for (std::size_t i = 0, n = std::size_t(width) * height; i < n; ++i) {
    rgb[3 * i] = src[4 * i + 2];
    rgb[3 * i + 1] = src[4 * i + 1];
    rgb[3 * i + 2] = src[4 * i];
  }
  SelectObject(dc, old);
  DeleteObject(dib);
  DeleteDC(dc);
  if (!IEFromInterleaved(bitmap, rgb.data(), width, height, std::int64_t(width) * 3, 3, 8)) {
    progress.Fail("not enough memory for the metafile drawing");
    return;
  }
  // Some records GDI could not play: what it drew is kept.
  if (!played) progress.Warn("parts of the metafile could not be drawn");
}

}  // namespace pravik::win32
