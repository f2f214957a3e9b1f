#include "codecs/video/video.h"

#include "codecs/video/video_module.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "image/bitmap.h"
#include "imageio/base/kit.h"
#include "imageio/base/limits.h"
#include "imageio/base/params.h"
#include "imageio/base/progress.h"
#include "imageio/base/rows.h"
#include "imageio/base/stream.h"

namespace pravik {

namespace {

// The codings AVI files of the wild use, by FFmpeg's codec id: a coding's
// decoder may have another name (MS-MPEG-4 v3, DivX 3, is decoded by
// "msmpeg4"). Anything else is refused rather than handed to a decoder nobody
// asked for. The Windows build enables the decoders of the same codings
// (cmake/windows-deps.sh).
constexpr AVCodecID kCodings[] = {
    AV_CODEC_ID_MJPEG,     AV_CODEC_ID_RAWVIDEO,   AV_CODEC_ID_MPEG4,      AV_CODEC_ID_MSMPEG4V1, AV_CODEC_ID_MSMPEG4V2,
    AV_CODEC_ID_MSMPEG4V3, AV_CODEC_ID_H264,       AV_CODEC_ID_MPEG1VIDEO, AV_CODEC_ID_MPEG2VIDEO, AV_CODEC_ID_CINEPAK,
    AV_CODEC_ID_MSVIDEO1,  AV_CODEC_ID_MSRLE,      AV_CODEC_ID_INDEO3,     AV_CODEC_ID_INDEO4,    AV_CODEC_ID_INDEO5,
    AV_CODEC_ID_HUFFYUV,   AV_CODEC_ID_FFVHUFF,    AV_CODEC_ID_UTVIDEO,    AV_CODEC_ID_PNG,       AV_CODEC_ID_ZLIB,
    AV_CODEC_ID_DVVIDEO,   AV_CODEC_ID_H263,       AV_CODEC_ID_WMV1,       AV_CODEC_ID_WMV2,      AV_CODEC_ID_WMV3,
    AV_CODEC_ID_VP6,       AV_CODEC_ID_VP6F,       AV_CODEC_ID_VP8,        AV_CODEC_ID_VP9,       AV_CODEC_ID_MJPEGB,
    AV_CODEC_ID_JPEGLS,    AV_CODEC_ID_FFV1,       AV_CODEC_ID_QTRLE,      AV_CODEC_ID_ZMBV,      AV_CODEC_ID_TSCC,
    AV_CODEC_ID_TSCC2,     AV_CODEC_ID_MSZH,       AV_CODEC_ID_FRAPS,      AV_CODEC_ID_LAGARITH,  AV_CODEC_ID_MAGICYUV,
    AV_CODEC_ID_AASC,
};
// Packets read in search of the first frame.
constexpr int kPacketBudget = 2000;

// FFmpeg, loaded by the first video.
const TModuleTable<TFFmpeg> FF("video", PRAVIK_LINKED(pravik_video_module), "The video reader");

struct TFormatDeleter {
  void operator()(AVFormatContext* c) const { FF().avformat_close_input(&c); }
};
struct TCodecDeleter {
  void operator()(AVCodecContext* c) const { FF().avcodec_free_context(&c); }
};
struct TFrameDeleter {
  void operator()(AVFrame* f) const { FF().av_frame_free(&f); }
};
struct TPacketDeleter {
  void operator()(AVPacket* p) const { FF().av_packet_free(&p); }
};
struct TIODeleter {
  void operator()(AVIOContext* io) const {
    FF().av_freep(&io->buffer);
    FF().avio_context_free(&io);
  }
};
struct TSwsDeleter {
  void operator()(SwsContext* s) const { FF().sws_freeContext(s); }
};

int ReadPacket(void* opaque, std::uint8_t* buf, int size) {
  auto* s = static_cast<TStream*>(opaque);
  try {
    const std::int64_t n = s->Read(buf, size);
    return n > 0 ? static_cast<int>(n) : AVERROR_EOF;
  } catch (const EStreamError&) {
    return AVERROR(EIO);
  }
}

std::int64_t SeekStream(void* opaque, std::int64_t offset, int whence) {
  auto* s = static_cast<TStream*>(opaque);
  try {
    if (whence == AVSEEK_SIZE) return s->GetSize();
    const TSeekOrigin origin = (whence & 3) == SEEK_CUR ? soCurrent : (whence & 3) == SEEK_END ? soEnd : soBeginning;
    return s->Seek(offset, origin);
  } catch (const EStreamError&) {
    return -1;
  }
}

bool CodingAllowed(AVCodecID id) { return std::find(std::begin(kCodings), std::end(kCodings), id) != std::end(kCodings); }

// The names of the decoders FFmpeg has for those codings: what the
// demuxer's codec_whitelist option takes, should it open a decoder itself.
const std::string& DecoderNames() {
  static const std::string names = [] {
    std::string list;
    for (const AVCodecID id : kCodings)
      if (const AVCodec* decoder = FF().avcodec_find_decoder(id)) list += (list.empty() ? "" : ",") + std::string(decoder->name);
    return list;
  }();
  return names;
}

std::string Why(int error, const char* what) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  FF().av_strerror(error, text, sizeof text);
  return std::string(what) + ": " + text;
}


// Rows converted to 24-bit colour in bands of this many (rounded up to
// what the scaler asks): the whole-picture load and the row reader convert
// the same bands, so their rows are the same bytes whatever the scaler does.
constexpr int kBandRows = 64;

// swscale's vector code writes whole blocks: rows aligned and padded, and
// room past the last one (an odd-width frame wrote past an exact buffer).
int RGBStride(int width) { return (width * 3 + 63) & ~63; }
constexpr std::size_t kRGBTail = 64;

// The buffer a band is converted into belongs to the caller: the scaler
// takes a reference to it and must not free it.
void KeepBuffer(void*, std::uint8_t*) {}

// What a reader wants of a file: its description alone, its first frame,
// or every frame in turn.
enum class TAVIWant { Preview, FirstFrame, EveryFrame };

// An AVI file open for decoding: the demuxer, the video stream's decoder and
// the scaler to 24-bit colour. Frames come out one after the other.
class TAVIDecoder {
 public:
  // Opens the file and describes it in the record; for a preview nothing
  // more. False with progress failed when it cannot be decoded.
  bool Open(TStream& stream, TIOParamsVals& params, TProgressRec& progress, TAVIWant want);
  // The next frame decoded, held as the decoder gives it; false at the end
  // (progress untouched) or on a failure (progress failed).
  bool Decode(TProgressRec& progress);
  // The next frame into bitmap, as Decode.
  bool Next(TIEBitmap& bitmap, TProgressRec& progress);
  // Rows y.. of the frame last decoded, in 24-bit colour, into rgb (stride
  // bytes a row, RGBStride or more, kRGBTail to spare after the last): the
  // band starting at y, Band() rows or the rest of the picture.
  bool ConvertBand(int y, std::uint8_t* rgb, int stride);
  int Band() const { return band_; }
  int Width() const { return frame_->width; }
  int Height() const { return frame_->height; }
  int Frames() const { return frames_; }
  // Frees all but the frame last decoded (no other frame is wanted).
  void KeepFrameOnly();

 private:
  std::unique_ptr<AVIOContext, TIODeleter> io_;
  std::unique_ptr<AVFormatContext, TFormatDeleter> format_;
  std::unique_ptr<AVCodecContext, TCodecDeleter> decoder_;
  std::unique_ptr<AVPacket, TPacketDeleter> packet_;
  std::unique_ptr<AVFrame, TFrameDeleter> frame_, band_frame_;
  std::unique_ptr<SwsContext, TSwsDeleter> sws_;
  int index_ = -1, frames_ = 0, band_ = kBandRows;
  bool drained_ = false, damaged_ = false;
};

bool TAVIDecoder::Open(TStream& stream, TIOParamsVals& params, TProgressRec& progress, TAVIWant want) {
  if (FF.Load(progress) == nullptr) return false;
  FF().av_log_set_level(AV_LOG_QUIET);
  auto* buffer = static_cast<std::uint8_t*>(FF().av_malloc(65536));
  io_.reset(buffer == nullptr ? nullptr : FF().avio_alloc_context(buffer, 65536, 0, &stream, ReadPacket, nullptr, SeekStream));
  if (!io_) {
    FF().av_free(buffer);
    progress.Fail("not enough memory for the video reader");
    return false;
  }
  AVFormatContext* raw = FF().avformat_alloc_context();
  if (raw == nullptr) {
    progress.Fail("not enough memory for the video reader");
    return false;
  }
  raw->pb = io_.get();
  raw->flags |= AVFMT_FLAG_CUSTOM_IO;
  FF().av_opt_set(raw, "codec_whitelist", DecoderNames().c_str(), 0);
  FF().av_opt_set(raw, "format_whitelist", "avi", 0);
  AVDictionary* options = nullptr;
  FF().av_dict_set(&options, "probesize", "5000000", 0);
  int e = FF().avformat_open_input(&raw, nullptr, FF().av_find_input_format("avi"), &options);
  FF().av_dict_free(&options);
  if (e < 0) {
    progress.Fail(Why(e, "bad AVI file"));
    return false;
  }
  format_.reset(raw);
  index_ = FF().av_find_best_stream(format_.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (index_ < 0) {
    progress.Fail("AVI file without a video stream");
    return false;
  }
  AVStream* video = format_->streams[index_];
  const AVCodecParameters* par = video->codecpar;
  frames_ = video->nb_frames > 0 ? static_cast<int>(std::min<std::int64_t>(video->nb_frames, INT32_MAX)) : 0;
  params.SetImageCount(frames_);
  const AVRational rate = video->avg_frame_rate.num > 0 ? video->avg_frame_rate : video->r_frame_rate;
  params.AVI_FRAMEDELAYTIME = rate.num > 0 ? static_cast<std::int32_t>(std::lround(1000.0 * rate.den / rate.num)) : 0;
  params.WIDTH = params.ORIGINALWIDTH = par->width;
  params.HEIGHT = params.ORIGINALHEIGHT = par->height;
  params.BITSPERSAMPLE = 8;
  params.SAMPLESPERPIXEL = 3;
  params.FreeColorMap();
  if (want == TAVIWant::Preview) return true;
  if (!IEImageSizeAllowed(par->width, par->height, 32)) {
    progress.Fail("AVI frame too large");
    return false;
  }
  const AVCodec* codec = CodingAllowed(par->codec_id) ? FF().avcodec_find_decoder(par->codec_id) : nullptr;
  if (codec == nullptr) {
    progress.Fail(std::string("AVI video coding not supported (") + FF().avcodec_get_name(par->codec_id) + ")");
    return false;
  }
  decoder_.reset(FF().avcodec_alloc_context3(codec));
  if (!decoder_ || FF().avcodec_parameters_to_context(decoder_.get(), par) < 0) {
    progress.Fail("cannot start the video decoder");
    return false;
  }
  decoder_->max_pixels = std::max<std::int64_t>(1, std::min<std::int64_t>(iegMaxDecodedBytes / 4, INT32_MAX));
  decoder_->thread_count = 2;
  // Threads on several frames at once gain nothing for the first frame
  // alone, and each holds pictures of its own (a big MPEG-4 frame's
  // decoding held more than its 24-bit picture).
  if (want == TAVIWant::FirstFrame) decoder_->thread_type = FF_THREAD_SLICE;
  if ((e = FF().avcodec_open2(decoder_.get(), codec, nullptr)) < 0) {
    progress.Fail(Why(e, "cannot start the video decoder"));
    return false;
  }
  packet_.reset(FF().av_packet_alloc());
  frame_.reset(FF().av_frame_alloc());
  band_frame_.reset(FF().av_frame_alloc());
  if (!packet_ || !frame_ || !band_frame_) {
    progress.Fail("not enough memory for the video reader");
    return false;
  }
  return true;
}

bool TAVIDecoder::Decode(TProgressRec& progress) {
  AVCodecContext* decoder = decoder_.get();
  AVFrame* frame = frame_.get();
  // Packets of other streams (sound) between two frames are skipped; a file
  // that gives no frame within the budget is not read on for ever.
  bool got = false;
  for (int n = 0; n < kPacketBudget && !progress.Aborted(); ++n) {
    if (FF().avcodec_receive_frame(decoder, frame) >= 0) {
      got = true;
      break;
    }
    if (drained_) return false;  // the end: every frame is out
    if (FF().av_read_frame(format_.get(), packet_.get()) < 0) {
      FF().avcodec_send_packet(decoder, nullptr);  // the frames the decoder still holds
      drained_ = true;
      continue;
    }
    if (packet_->stream_index == index_) {
      // The demuxer marks a frame's data cut short by the end of the file;
      // the decoder makes a frame of it all the same.
      damaged_ = damaged_ || (packet_->flags & AV_PKT_FLAG_CORRUPT) != 0;
      FF().avcodec_send_packet(decoder, packet_.get());
    }
    FF().av_packet_unref(packet_.get());
  }
  if (!got || frame->width < 1 || frame->height < 1) {
    if (!progress.Aborted()) progress.Fail("no video frame could be decoded");
    return false;
  }
  if (damaged_ || frame->decode_error_flags != 0 || (frame->flags & AV_FRAME_FLAG_CORRUPT) != 0)
    progress.Warn("damaged AVI frame data");
  damaged_ = false;
  if (!IEImageSizeAllowed(frame->width, frame->height, 32)) {
    progress.Fail("AVI frame too large");
    return false;
  }
  sws_.reset(FF().sws_getCachedContext(sws_.release(), frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                                       frame->width, frame->height, AV_PIX_FMT_RGB24, SWS_BICUBIC, nullptr, nullptr, nullptr));
  if (!sws_) {
    progress.Fail("the video frame could not be converted");
    return false;
  }
  // Bands start where the scaler can start one.
  const int align = std::max(1, static_cast<int>(FF().sws_receive_slice_alignment(sws_.get())));
  band_ = (kBandRows + align - 1) / align * align;
  return true;
}

bool TAVIDecoder::ConvertBand(int y, std::uint8_t* rgb, int stride) {
  const int rows = std::min(band_, frame_->height - y);
  AVFrame* out = band_frame_.get();
  out->format = AV_PIX_FMT_RGB24;
  out->width = frame_->width;
  out->height = frame_->height;
  out->linesize[0] = stride;
  // The scaler writes row y at data[0] + y * stride: the band's first row
  // lands at its start. Worked out in integers, as the address before the
  // band is only ever offset back into it.
  out->data[0] = reinterpret_cast<std::uint8_t*>(reinterpret_cast<std::uintptr_t>(rgb) -
                                                 static_cast<std::uintptr_t>(y) * static_cast<std::uintptr_t>(stride));
  out->buf[0] = FF().av_buffer_create(rgb, static_cast<std::size_t>(stride) * rows + kRGBTail, KeepBuffer, nullptr, 0);
  bool ok = out->buf[0] != nullptr && FF().sws_frame_start(sws_.get(), out, frame_.get()) >= 0;
  if (ok) {
    ok = FF().sws_send_slice(sws_.get(), 0, static_cast<unsigned>(frame_->height)) >= 0 &&
         FF().sws_receive_slice(sws_.get(), static_cast<unsigned>(y), static_cast<unsigned>(rows)) >= 0;
    FF().sws_frame_end(sws_.get());
  }
  FF().av_frame_unref(out);
  return ok;
}

bool TAVIDecoder::Next(TIEBitmap& bitmap, TProgressRec& progress) {
  if (!Decode(progress)) return false;
  const int width = Width(), height = Height(), stride = RGBStride(width);
  std::vector<std::uint8_t> rgb(std::size_t(stride) * height + kRGBTail);
  bool ok = true;
  for (int y = 0; y < height && ok; y += band_) ok = ConvertBand(y, rgb.data() + std::size_t(stride) * y, stride);
  if (!ok || !IEAdoptInterleaved(bitmap, std::move(rgb), width, height, stride, 3, 8)) {
    progress.Fail("the video frame could not be converted");
    return false;
  }
  return true;
}

void TAVIDecoder::KeepFrameOnly() {
  // The frame holds its own reference to its planes: the decoder's other
  // buffers, threads and the demuxer go.
  decoder_.reset();
  packet_.reset();
  format_.reset();
  io_.reset();
}

// The first frame's rows, converted a band at a time from the decoded frame:
// only the frame as the decoder gives it (4:2:0 or 4:2:2 for most codings)
// and one band of 24-bit rows are held.
class TAVIRowSource final : public TIERowSource {
 public:
  TAVIRowSource(std::unique_ptr<TStream> stream, const TProgressRec& progress)
      : stream_(std::move(stream)), progress_(progress) {}

  bool Open(TIOParamsVals& params) {
    if (!avi_.Open(*stream_, params, progress_, TAVIWant::FirstFrame)) return false;
    if (!avi_.Decode(progress_)) {
      if (!progress_.Aborted()) progress_.Fail("no video frame could be decoded");
      return false;
    }
    avi_.KeepFrameOnly();
    stream_.reset();
    params.WIDTH = avi_.Width();
    params.HEIGHT = avi_.Height();
    SetShape(avi_.Width(), avi_.Height(), ie24RGB);
    stride_ = RGBStride(avi_.Width());
    band_.resize(std::size_t(stride_) * avi_.Band() + kRGBTail);
    progressRows_.emplace(progress_, avi_.Height());
    return true;
  }

 private:
  bool DoRead(std::uint8_t* const* rows, int count) override {
    for (int i = 0; i < count; ++i) {
      const int y = Position() + i;
      if (!progressRows_->Done(y)) return false;  // the user's stop
      if (y >= bandStart_ + avi_.Band() || bandStart_ < 0) {
        bandStart_ = y - y % avi_.Band();
        if (!avi_.ConvertBand(bandStart_, band_.data(), stride_)) {
          progress_.Fail("the video frame could not be converted");
          return false;
        }
      }
      // Bitmap rows are blue first, as the load's adoption of the frame turns them.
      const std::uint8_t* from = band_.data() + std::size_t(stride_) * (y - bandStart_);
      std::uint8_t* to = rows[i];
      for (int x = 0; x < Width(); ++x, from += 3, to += 3) {
        to[0] = from[2];
        to[1] = from[1];
        to[2] = from[0];
      }
    }
    return true;
  }

  std::unique_ptr<TStream> stream_;
  TProgressRec progress_;
  TAVIDecoder avi_;
  std::vector<std::uint8_t> band_;
  std::optional<TIERowProgress> progressRows_;
  int stride_ = 0, bandStart_ = -1;
};

}  // namespace

void AVIFrameRead(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress, bool preview) {
  bitmap.RemoveAlphaChannel();
  TAVIDecoder avi;
  if (!avi.Open(stream, params, progress, preview ? TAVIWant::Preview : TAVIWant::FirstFrame) || preview) return;
  if (!avi.Next(bitmap, progress)) {
    if (!progress.Aborted()) progress.Fail("no video frame could be decoded");
    return;
  }
  params.WIDTH = bitmap.GetWidth();
  params.HEIGHT = bitmap.GetHeight();
  progress.Report(100);
}

std::unique_ptr<TIERowSource> AVIOpenRows(std::unique_ptr<TStream> stream, TIOParamsVals& params,
                                          const TProgressRec& progress) {
  auto source = std::make_unique<TAVIRowSource>(std::move(stream), progress);
  if (!source->Open(params)) return nullptr;
  return source;
}

void AVIReadEveryFrame(TStream& stream, TIOParamsVals& params, TProgressRec& progress,
                       const std::function<bool(TIEBitmap& frame, int index, int count)>& onFrame) {
  TAVIDecoder avi;
  if (!avi.Open(stream, params, progress, TAVIWant::EveryFrame)) return;
  for (int k = 0;; ++k) {
    TIEBitmap frame;
    if (!avi.Next(frame, progress)) {
      if (k == 0 && !progress.Aborted()) progress.Fail("no video frame could be decoded");
      return;
    }
    params.WIDTH = frame.GetWidth();
    params.HEIGHT = frame.GetHeight();
    // The header's count can be short; the frames seen are there.
    if (!onFrame(frame, k, std::max(avi.Frames(), k + 1))) return;
  }
}

}  // namespace pravik
