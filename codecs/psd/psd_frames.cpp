// The PSD steps of the front's load and save frames (codec table slots).
#include <algorithm>
#include <cstdint>
#include <vector>

#include "codecs/psd/psd.h"
#include "codecs/psd/psd_private.h"
#include "image/bitmap.h"
#include "imageio/base/params.h"
#include "imageio/base/progress.h"
#include "imageio/base/stream.h"

namespace pravik {

namespace {

// A one-layer file keeps its transparency in the layer: the layer's alpha
// goes to the image at the layer's place, clipped to the canvas on every
// side; outside the layer the image is transparent.
void AlphaFromLayer(TIEBitmap& bitmap, TPSDLayer& layer) {
  TIEBitmap& src = *layer.Bitmap;
  TIEBitmap* srcAlpha = src.GetHasAlphaChannel() ? src.GetAlphaChannel() : nullptr;
  const int w = bitmap.GetWidth(), h = bitmap.GetHeight();
  const int x0 = std::max(0, layer.Left), y0 = std::max(0, layer.Top);
  const int x1 = int(std::min<std::int64_t>(w, std::int64_t(layer.Left) + src.GetWidth()));
  const int y1 = int(std::min<std::int64_t>(h, std::int64_t(layer.Top) + src.GetHeight()));
  // A layer without transparency says nothing against the merged image's own.
  if (srcAlpha == nullptr && bitmap.GetHasAlphaChannel() && !bitmap.GetAlphaChannel()->AllSet) return;
  if (srcAlpha == nullptr && x0 == 0 && y0 == 0 && x1 == w && y1 == h) {
    bitmap.GetAlphaChannel()->Fill(255);  // an opaque layer over the whole canvas
    return;
  }
  TIEBitmap* alpha = bitmap.GetAlphaChannel();
  alpha->Fill(0);
  alpha->AllSet = false;
  bool opaque = x0 == 0 && y0 == 0 && x1 == w && y1 == h;
  for (int y = y0; y < y1; ++y) {
    std::uint8_t* d = alpha->GetScanLine(y);
    const std::uint8_t* s = srcAlpha ? srcAlpha->GetScanLine(y - layer.Top) : nullptr;
    for (int x = x0; x < x1; ++x) {
      d[x] = s ? s[x - layer.Left] : 255;
      opaque = opaque && d[x] == 255;
    }
  }
  // A transparency channel of nothing but 255 (common in Photoshop files)
  // carries no transparency.
  alpha->AllSet = opaque;
}

}  // namespace

void PSDFrameRead(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress, bool preview) {
  bitmap.RemoveAlphaChannel();
  // The record holds no layer list, so only a one-layer file's layer is read:
  // for its transparency.
  std::vector<TPSDLayer> layers;
  IEReadPSD(stream, bitmap, params, progress, preview, false, &layers);
  if (preview || progress.Aborted() || bitmap.IsEmpty() || params.GETTHUMBNAIL()) return;
  if (layers.size() != 1 || !layers[0].Bitmap || layers[0].AlphaDropped) return;
  TPSDLayer& layer = *layers.data();
  // Its colours are exact where the merged image has them over white.
  if (PSDLayerIsThePicture(bitmap, layer)) bitmap.AssignImage(*layer.Bitmap);
  // The merged image's own transparency is the document's (with what layer
  // effects add); the layer's stands in only without it.
  if (!bitmap.GetHasAlphaChannel() || bitmap.GetAlphaChannel()->AllSet) AlphaFromLayer(bitmap, layer);
}

void PSDFrameWrite(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress) {
  IEWritePSD(stream, params, progress, bitmap, nullptr);
}

}  // namespace pravik
