#include "codecs/webp/webp.h"

#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "codecs/tiff/tiff_exif.h"
#include "image/bitmap.h"
#include "imageio/base/kit.h"
#include "imageio/base/limits.h"
#include "imageio/base/params.h"
#include "imageio/base/progress.h"
#include "imageio/base/reader.h"
#include "imageio/base/stream.h"

namespace pravik {

namespace {

struct TDemuxDeleter {
  void operator()(WebPDemuxer* d) const { WebPDemuxDelete(d); }
};
struct TAnimDeleter {
  void operator()(WebPAnimDecoder* d) const { WebPAnimDecoderDelete(d); }
};
struct TMuxDeleter {
  void operator()(WebPMux* m) const { WebPMuxDelete(m); }
};

std::vector<std::uint8_t> Chunk(WebPDemuxer* demux, const char* fourcc) {
  WebPChunkIterator it;
  std::vector<std::uint8_t> out;
  if (WebPDemuxGetChunk(demux, fourcc, 1, &it)) out.assign(it.chunk.bytes, it.chunk.bytes + it.chunk.size);
  WebPDemuxReleaseChunkIterator(&it);
  return out;
}

// An animation cut short, made a whole file of the frames that arrived
// whole: it ends after the last of them, and its RIFF size says so
// (libwebp's animation decoder takes complete files only). False when not
// even the first frame is whole.
bool KeepWholeFrames(std::vector<std::uint8_t>& file) {
  const WebPData data{file.data(), file.size()};
  WebPDemuxState state;
  std::unique_ptr<WebPDemuxer, TDemuxDeleter> demux(WebPDemuxPartial(&data, &state));
  if (!demux || state == WEBP_DEMUX_PARSE_ERROR) return false;
  std::size_t end = 0;
  WebPIterator it;
  if (WebPDemuxGetFrame(demux.get(), 1, &it)) {
    // A frame's data ends its ANMF chunk.
    do {
      if (it.complete) end = static_cast<std::size_t>(it.fragment.bytes + it.fragment.size - file.data());
    } while (it.complete && WebPDemuxNextFrame(&it));
    WebPDemuxReleaseIterator(&it);
  }
  if (end == 0 || end > file.size()) return false;
  file.resize(end + (end & 1), 0);  // chunks are padded to even sizes
  const std::uint32_t riff = static_cast<std::uint32_t>(file.size() - 8);
  for (int i = 0; i < 4; ++i) file[4 + i] = static_cast<std::uint8_t>(riff >> (8 * i));
  return true;
}

// The file's header into the record: size, frame count, metadata. False
// with progress failed when libwebp does not take the file. An animation cut
// short keeps its whole frames, with a warning.
bool ReadHeader(std::vector<std::uint8_t>& file, TIOParamsVals& params, TProgressRec& progress,
                WebPBitstreamFeatures& f) {
  const bool features = WebPGetFeatures(file.data(), file.size(), &f) == VP8_STATUS_OK;
  WebPData data{file.data(), file.size()};
  std::unique_ptr<WebPDemuxer, TDemuxDeleter> demux(features ? WebPDemux(&data) : nullptr);
  if (!demux && features && f.has_animation && KeepWholeFrames(file)) {
    data = WebPData{file.data(), file.size()};
    demux.reset(WebPDemux(&data));
    if (demux) progress.Warn("WebP animation cut short");
  }
  if (!demux) {
    progress.Fail("bad WebP data");
    return false;
  }
  const int frames = static_cast<int>(WebPDemuxGetI(demux.get(), WEBP_FF_FRAME_COUNT));
  params.SetImageCount(std::max(1, frames));
  params.WIDTH = params.ORIGINALWIDTH = f.width;
  params.HEIGHT = params.ORIGINALHEIGHT = f.height;
  params.BITSPERSAMPLE = 8;
  params.SAMPLESPERPIXEL = f.has_alpha ? 4 : 3;
  params.FreeColorMap();
  const std::uint32_t flags = WebPDemuxGetI(demux.get(), WEBP_FF_FORMAT_FLAGS);
  TIECarried carried;
  if (flags & EXIF_FLAG) carried.Exif = Chunk(demux.get(), "EXIF");
  if (flags & XMP_FLAG) carried.Xmp = Chunk(demux.get(), "XMP ");
  if (flags & ICCP_FLAG) carried.Icc = Chunk(demux.get(), "ICCP");
  IETakeCarried(params, carried);
  return true;
}

// The frames of an animation composed on its canvas, one at a time: the
// decoder keeps one canvas, whatever the number of frames.
class TAnimation {
 public:
  explicit TAnimation(const std::vector<std::uint8_t>& file) : data_{file.data(), file.size()} {
    WebPAnimDecoderOptions options;
    WebPAnimDecoderOptionsInit(&options);
    options.color_mode = MODE_RGBA;
    options.use_threads = 1;
    anim_.reset(WebPAnimDecoderNew(&data_, &options));
    if (anim_ && !WebPAnimDecoderGetInfo(anim_.get(), &info_)) anim_.reset();
  }
  bool Ok() const { return anim_ != nullptr; }
  const WebPAnimInfo& Info() const { return info_; }

  // The next frame into bitmap and how long it shows (milliseconds: the
  // difference of the end times libwebp gives). False with progress failed.
  bool Next(TIEBitmap& bitmap, int& delayMs, TProgressRec& progress) {
    std::uint8_t* canvas = nullptr;
    int end = 0;
    if (!WebPAnimDecoderGetNext(anim_.get(), &canvas, &end)) {
      progress.Fail("bad WebP animation frame");
      return false;
    }
    delayMs = std::max(0, end - end_);
    end_ = end;
    if (!IEFromInterleaved(bitmap, canvas, static_cast<int>(info_.canvas_width), static_cast<int>(info_.canvas_height),
                           std::int64_t(info_.canvas_width) * 4, 4, 8)) {
      progress.Fail("not enough memory for the WebP image");
      return false;
    }
    return true;
  }

 private:
  WebPData data_;
  std::unique_ptr<WebPAnimDecoder, TAnimDeleter> anim_;
  WebPAnimInfo info_{};
  int end_ = 0;
};

// A still picture into bitmap. False with progress failed. libwebp decodes
// into rows laid out as far apart as the bitmap's, which then become its
// rows: the picture is held once.
bool ReadStill(const std::vector<std::uint8_t>& file, const WebPBitstreamFeatures& f, TIEBitmap& bitmap,
               TProgressRec& progress) {
  const int channels = f.has_alpha ? 4 : 3;
  const std::int64_t stride = std::max<std::int64_t>(std::int64_t(f.width) * channels, (std::int64_t(f.width) * 3 + 3) & ~3);
  std::vector<std::uint8_t> rows;
  WebPDecoderConfig config;
  try {
    rows.resize(static_cast<std::size_t>(stride * f.height));
  } catch (const std::bad_alloc&) {
    progress.Fail("not enough memory for the WebP image");
    return false;
  }
  if (!WebPInitDecoderConfig(&config)) {
    progress.Fail("cannot start the WebP decoder");
    return false;
  }
  config.output.colorspace = f.has_alpha ? MODE_RGBA : MODE_RGB;
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = rows.data();
  config.output.u.RGBA.stride = static_cast<int>(stride);
  config.output.u.RGBA.size = rows.size();
  const VP8StatusCode status = WebPDecode(file.data(), file.size(), &config);
  WebPFreeDecBuffer(&config.output);  // external rows stay: only libwebp's own state goes
  if (status != VP8_STATUS_OK) {
    progress.Fail("bad WebP data");
    return false;
  }
  if (!IEAdoptInterleaved(bitmap, std::move(rows), f.width, f.height, stride, channels, 8)) {
    progress.Fail("not enough memory for the WebP image");
    return false;
  }
  return true;
}

// The file in memory and its header read; false with progress failed (or a
// preview, which stops at the header).
bool Open(TStream& stream, TIOParamsVals& params, TProgressRec& progress, bool preview, std::vector<std::uint8_t>& file,
          WebPBitstreamFeatures& f) {
  if (!IEReadRest(stream, file, progress) || !ReadHeader(file, params, progress, f) || preview) return false;
  if (!IEImageSizeAllowed(f.width, f.height, 32)) {
    progress.Fail("WebP image too large");
    return false;
  }
  return true;
}

void Read(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress, bool preview) {
  std::vector<std::uint8_t> file;
  WebPBitstreamFeatures f;
  if (!Open(stream, params, progress, preview, file, f)) return;
  if (f.has_animation) {
    // Frame IMAGEINDEX on its canvas, the frames before it drawn first (the
    // frame walk reads them all in one pass).
    TAnimation anim(file);
    const int index = std::max(0, params.IMAGEINDEX());
    const int count = anim.Ok() ? static_cast<int>(anim.Info().frame_count) : 0;
    int delayMs = 0;
    if (!anim.Ok()) {
      progress.Fail("bad WebP animation");
    } else if (index >= count) {
      progress.Fail("WebP frame " + std::to_string(index + 1) + " not found (the animation has " +
                    std::to_string(count) + ")");
    } else {
      for (int k = 0; k <= index && anim.Next(bitmap, delayMs, progress); ++k) params.GIF_DELAYTIME = (delayMs + 5) / 10;
    }
  } else {
    ReadStill(file, f, bitmap, progress);
  }
  if (!progress.Aborted()) progress.Report(100);
}

int WriteToStream(const std::uint8_t* data, std::size_t size, const WebPPicture* picture) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(picture->custom_ptr);
  out->insert(out->end(), data, data + size);
  return 1;
}

int ReportProgress(int percent, const WebPPicture* picture) {
  auto* progress = static_cast<TProgressRec*>(picture->user_data);
  progress->Report(percent);
  return progress->Aborted() ? 0 : 1;
}

void Write(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress) {
  if (bitmap.IsEmpty()) {
    progress.Fail("there is no image to save");
    return;
  }
  if (bitmap.GetWidth() > WEBP_MAX_DIMENSION || bitmap.GetHeight() > WEBP_MAX_DIMENSION) {
    progress.Fail("image too large for WebP (at most 16383 pixels a side)");
    return;
  }
  const int quality = std::clamp(params.WEBP_QUALITY, 0, 100);
  WebPConfig config;
  if (!WebPConfigInit(&config)) {
    progress.Fail("cannot start the WebP encoder");
    return;
  }
  config.lossless = quality >= 100 ? 1 : 0;
  config.quality = quality >= 100 ? 75.0f : static_cast<float>(quality);
  config.thread_level = 1;
  if (config.lossless) config.exact = 1;  // colours under transparent pixels kept too
  const bool alpha = bitmap.GetHasAlphaChannel() && !bitmap.GetAlphaChannel()->AllSet;
  WebPPicture picture;
  if (!WebPPictureInit(&picture)) {
    progress.Fail("cannot start the WebP encoder");
    return;
  }
  picture.use_argb = config.lossless;
  picture.width = bitmap.GetWidth();
  picture.height = bitmap.GetHeight();
  // An opaque ie24RGB picture in one block goes to the encoder as it is
  // (libwebp takes B, G, R rows at any stride, bottom-up ones too): no
  // interleaved copy of the whole picture.
  std::uint8_t* row0 = nullptr;
  std::int64_t span = 0;
  int imported = 0;
  if (!alpha && bitmap.GetPixelFormat() == ie24RGB && bitmap.GetRowSpan(row0, span) && span >= INT_MIN && span <= INT_MAX) {
    imported = WebPPictureImportBGR(&picture, row0, static_cast<int>(span));
  } else {
    const std::vector<std::uint8_t> rgba = IEToInterleaved(bitmap, alpha);
    const int stride = picture.width * (alpha ? 4 : 3);
    imported = alpha ? WebPPictureImportRGBA(&picture, rgba.data(), stride)
                     : WebPPictureImportRGB(&picture, rgba.data(), stride);
  }
  std::vector<std::uint8_t> coded;
  picture.writer = WriteToStream;
  picture.custom_ptr = &coded;
  picture.progress_hook = ReportProgress;
  picture.user_data = &progress;
  const bool ok = imported && WebPEncode(&config, &picture);
  const WebPEncodingError error = picture.error_code;
  WebPPictureFree(&picture);
  if (progress.Aborted()) return;
  if (!ok) {
    progress.Fail(error == VP8_ENC_ERROR_OUT_OF_MEMORY ? "not enough memory for the WebP encoder" : "WebP encoding failed");
    return;
  }
  // The metadata goes around the coded picture in an extended file.
  const TIECarried carried = IECarriedOf(params);
  std::vector<std::uint8_t> file;
  if (carried.Exif.empty() && carried.Xmp.empty() && carried.Icc.empty()) {
    file = std::move(coded);
  } else {
    std::unique_ptr<WebPMux, TMuxDeleter> mux(WebPMuxNew());
    const WebPData image{coded.data(), coded.size()};
    WebPData assembled{nullptr, 0};
    bool muxed = mux && WebPMuxSetImage(mux.get(), &image, 0) == WEBP_MUX_OK;
    auto chunk = [&](const char* fourcc, const std::vector<std::uint8_t>& bytes) {
      if (!bytes.empty() && muxed) {
        const WebPData d{bytes.data(), bytes.size()};
        muxed = WebPMuxSetChunk(mux.get(), fourcc, &d, 1) == WEBP_MUX_OK;
      }
    };
    chunk("ICCP", carried.Icc);
    chunk("EXIF", carried.Exif);
    chunk("XMP ", carried.Xmp);
    if (!muxed || WebPMuxAssemble(mux.get(), &assembled) != WEBP_MUX_OK) {
      progress.Fail("cannot assemble the WebP file");
      return;
    }
    file.assign(assembled.bytes, assembled.bytes + assembled.size);
    WebPDataClear(&assembled);
  }
  IEWriteAll(stream, file, progress, "WebP");
}

}  // namespace

bool WEBPTryStream(TStream& stream) {
  std::uint8_t head[12] = {};
  return IEPeek(stream, head, 12) == 12 && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WEBP", 4) == 0;
}

void WEBPFrameRead(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress, bool preview) {
  bitmap.RemoveAlphaChannel();
  Read(stream, bitmap, params, progress, preview);
  if (!preview && !progress.Aborted() && params.ENABLEADJUSTORIENTATION())
    IETurnUpright(bitmap, params, params.EXIF_ORIENTATION());
}

void WEBPReadEveryFrame(TStream& stream, TIOParamsVals& params, TProgressRec& progress, const TWEBPEveryFrame& onFrame) {
  std::vector<std::uint8_t> file;
  WebPBitstreamFeatures f;
  if (!Open(stream, params, progress, false, file, f)) return;
  // Turned as a load of the file turns its first frame; the record says
  // orientation 1 once the first frame is upright.
  const int orientation = params.ENABLEADJUSTORIENTATION() ? params.EXIF_ORIENTATION() : 1;
  TIEBitmap frame;
  if (!f.has_animation) {
    params.GIF_DELAYTIME = 0;
    if (!ReadStill(file, f, frame, progress)) return;
    IETurnUpright(frame, params, orientation);
    onFrame(frame, 0, 1);
    return;
  }
  TAnimation anim(file);
  if (!anim.Ok()) {
    progress.Fail("bad WebP animation");
    return;
  }
  // WebP counts the times the animation plays (0: forever), GIF the times it
  // repeats after the first, and once by having no loop extension.
  const std::uint32_t loops = anim.Info().loop_count;
  params.GIF_LOOPCOUNT = loops == 0 ? 0 : loops == 1 ? -1 : static_cast<std::int32_t>(std::min<std::uint32_t>(loops - 1, 0xFFFF));
  const int count = static_cast<int>(anim.Info().frame_count);  // bounded by the file's size
  for (int k = 0; k < count; ++k) {
    int delayMs = 0;
    if (!anim.Next(frame, delayMs, progress)) return;
    params.GIF_DELAYTIME = (delayMs + 5) / 10;
    if (k == 0) IETurnUpright(frame, params, orientation);
    else if (orientation > 1) IEAdjustEXIFOrientation(frame, orientation);
    if (!onFrame(frame, k, count)) return;
  }
}

void WEBPFrameWrite(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress) {
  Write(stream, bitmap, params, progress);
}

}  // namespace pravik
