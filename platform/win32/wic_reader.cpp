/*
 * Decodes HEIC and AVIF through the Windows Imaging Component: the rest of the stream is read into
 * memory and wrapped as a COM stream, and its first frame is converted to 8-bit BGRA, swapped to
 * RGBA and handed to the bitmap. COM is set up for the read's duration, and because the scope is
 * declared before the interface pointers, they are released before COM is torn down. A missing
 * decoder becomes a reason naming the Store extension to install. InstallWindowsReaders puts this
 * reader and the GDI metafile reader into the codec table.
 */
#include "platform/win32/readers.h"

#include <windows.h>
#include <objbase.h>
#include <shlwapi.h>
#include <wincodec.h>

#include <string>
#include <vector>

#include "codecs/heif/heif.h"
#include "image/bitmap.h"
#include "imageio/base/formats.h"
#include "imageio/base/kit.h"
#include "imageio/base/limits.h"
#include "imageio/base/params.h"
#include "imageio/base/progress.h"
#include "imageio/base/stream.h"
#include "imageio/codec_table.h"

namespace pravik::win32 {

namespace {

// A COM interface pointer released when it goes.
template <class T>
class TCom {
 public:
  TCom() = default;
  ~TCom() {
    if (p_ != nullptr) p_->Release();
  }
  TCom(const TCom&) = delete;
  TCom& operator=(const TCom&) = delete;
  T** Out() { return &p_; }
  T* operator->() const { return p_; }
  T* Get() const { return p_; }

 private:
  T* p_ = nullptr;
};

// COM for this thread for as long as the read lasts (a thread the program
// already set up keeps its own apartment).
class TComScope {
 public:
  // When the thread already has another apartment this fails and the destructor leaves COM alone;
  // S_FALSE counts as success and is balanced.
  TComScope() : hr_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
  ~TComScope() {
    if (SUCCEEDED(hr_)) CoUninitialize();
  }

 private:
  HRESULT hr_;
};

std::string MissingExtension(THEIFBrand brand) {
  return brand == THEIFBrand::AVIF
             ? "AVIF pictures need Windows' AV1 Video Extension (from the Microsoft Store)"
             : "HEIC pictures need Windows' HEIF Image Extensions and HEVC Video Extensions (from the Microsoft Store)";
}

}  // namespace

void WicRead(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress, bool preview) {
  bitmap.RemoveAlphaChannel();
  // The brand is taken first, to choose the failure texts.
  const THEIFBrand brand = HEIFBrandOf(stream);
  std::vector<std::uint8_t> file;
  if (!IEReadRest(stream, file, progress)) return;
  TComScope com;
  TCom<IWICImagingFactory> factory;
  if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(factory.Out())))) {
    progress.Fail("the Windows Imaging Component is not available");
    return;
  }
  // The stream comes with one reference, which mem takes over and releases.
  IStream* raw = SHCreateMemStream(file.data(), static_cast<UINT>(file.size()));
  if (raw == nullptr) {
    progress.Fail("not enough memory for the picture");
    return;
  }
  TCom<IStream> mem;
  *mem.Out() = raw;
  TCom<IWICBitmapDecoder> decoder;
  const HRESULT hr = factory->CreateDecoderFromStream(mem.Get(), nullptr, WICDecodeMetadataCacheOnDemand, decoder.Out());
  // WIC gives this code when no installed decoder matches the data, so it is reported as the
  // missing extension rather than as a bad file.
  if (hr == WINCODEC_ERR_COMPONENTNOTFOUND) {
    progress.Fail(MissingExtension(brand));
    return;
  }
  TCom<IWICBitmapFrameDecode> frame;
  UINT width = 0, height = 0, frames = 0;
  if (FAILED(hr) || FAILED(decoder->GetFrame(0, frame.Out())) || FAILED(frame->GetSize(&width, &height))) {
    progress.Fail(brand == THEIFBrand::AVIF ? "bad AVIF file" : "bad HEIF file");
    return;
  }
  // A failure here is ignored and the count stays 0.
  decoder->GetFrameCount(&frames);
  params.SetImageCount(static_cast<int>(frames));
  params.WIDTH = params.ORIGINALWIDTH = static_cast<int>(width);
  params.HEIGHT = params.ORIGINALHEIGHT = static_cast<int>(height);
  params.BITSPERSAMPLE = 8;
  params.SAMPLESPERPIXEL = 4;
  // A preview stops with the size known, before any pixels are decoded.
  if (preview) return;
  if (!IEImageSizeAllowed(width, height, 32)) {
    progress.Fail("picture too large");
    return;
  }
  TCom<IWICBitmapSource> bgra;
  std::vector<std::uint8_t> pixels(std::size_t(width) * height * 4);
  // The stride is width * 4 and the buffer holds exactly height rows of it.
  if (FAILED(WICConvertBitmapSource(GUID_WICPixelFormat32bppBGRA, frame.Get(), bgra.Out())) ||
      FAILED(bgra->CopyPixels(nullptr, width * 4, static_cast<UINT>(pixels.size()), pixels.data()))) {
    progress.Fail("the picture could not be decoded");
    return;
  }
  // Swaps blue and red in each four-byte pixel; alpha stays last.
  for (std::size_t i = 0; i + 3 < pixels.size(); i += 4) std::swap(pixels[i], pixels[i + 2]);  // to RGBA
  if (!IEFromInterleaved(bitmap, pixels.data(), static_cast<int>(width), static_cast<int>(height),
                         std::int64_t(width) * 4, 4, 8))
    progress.Fail("not enough memory for the picture");
}

void InstallWindowsReaders() {
  // HEIF and AVIF get WIC only when their slot has no reader yet; the metafile slots are always
  // set.
  for (int id : {ioHEIF, ioAVIF})
    if (IECodecFor(id).Read == nullptr) IECodecFor(id).Read = WicRead;
  IECodecFor(ioWMF).Read = GdiMetafileRead;
  IECodecFor(ioEMF).Read = GdiMetafileRead;
}

}  // namespace pravik::win32
