#include "codecs/avifs/avifs.h"

#include "codecs/avifs/avifs_module.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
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

// libavif (and the AV1 decoders behind it), loaded by the first AVIF sequence.
const TModuleTable<TAvifLib> Avif("avifs", PRAVIK_LINKED(pravik_avifs_module), "The AVIF sequence reader");

struct TDecoderDeleter {
  void operator()(avifDecoder* d) const { Avif().avifDecoderDestroy(d); }
};

// What IEReadRest takes of a file at most.
constexpr std::int64_t kWholeFileCap = std::int64_t(2) << 30;

// ---- the boxes ------------------------------------------------------------------------------

struct TBoxes {
  bool Avis = false, Moov = false, Pitm = false;
};

bool IsType(const std::uint8_t* type, const char* name) { return std::memcmp(type, name, 4) == 0; }

// Walks the boxes of [r's position, end) (at most `most` of them), calling
// onBox(type, payloadStart, payloadEnd) for each. The walk ends at the first
// box that does not fit; returns where that box starts when it only runs past
// `end` (a file cut short), else -1.
template <class F>
std::int64_t WalkBoxes(TIEReader& r, std::int64_t end, int most, F onBox) {
  for (int n = 0; n < most && r.Ok() && end - r.Position() >= 8; ++n) {
    const std::int64_t at = r.Position();
    std::int64_t size = r.U32BE();
    std::uint8_t type[4];
    r.Read(type, 4);
    std::int64_t header = 8;
    if (size == 1) {
      const std::uint64_t large = r.U64BE();
      size = large > std::uint64_t(INT64_MAX) ? -1 : static_cast<std::int64_t>(large);
      header = 16;
    } else if (size == 0) {
      size = end - at;  // to the end
    }
    if (!r.Ok() || size < header) return -1;
    if (size > end - at) return at;
    onBox(type, at + header, at + size);
    if (!r.Seek(at + size)) return -1;
  }
  return -1;
}

TBoxes ScanBoxes(TStream& stream) {
  TBoxes b;
  TIEReader r(stream, 512);
  WalkBoxes(r, r.End(), 64, [&](const std::uint8_t* type, std::int64_t from, std::int64_t to) {
    if (IsType(type, "ftyp")) {
      // The major brand, the minor version, then the compatible brands.
      for (std::int64_t at = from; at + 4 <= std::min(to, from + 256) && !b.Avis; at += 4) {
        std::uint8_t brand[4];
        if (!r.Seek(at) || !r.Read(brand, 4)) return;
        b.Avis = at != from + 4 && IsType(brand, "avis");
      }
    } else if (IsType(type, "moov")) {
      b.Moov = true;
    } else if (IsType(type, "meta") && r.Seek(from + 4)) {  // a full box: version and flags first
      WalkBoxes(r, to, 64, [&](const std::uint8_t* child, std::int64_t, std::int64_t) {
        b.Pitm = b.Pitm || IsType(child, "pitm");
      });
    }
  });
  return b;
}

// libavif refuses a file whose frames lie past its end. When the media data
// is what was cut short, it is padded back to the size its box claims (within
// the kit's rule for claims and the cap on a file read whole), so that the
// frames before the cut still decode; the frames past it are refused by their
// extents. Returns how many bytes the
// file really has when it was padded, else 0.
std::int64_t PadCutMediaData(std::vector<std::uint8_t>& file) {
  TReadOnlyMemoryStream stream(file.data(), std::int64_t(file.size()));
  std::int64_t at = -1, claimed = 0;
  {
    TIEReader r(stream, 512);
    at = WalkBoxes(r, r.End(), 64, [](const std::uint8_t*, std::int64_t, std::int64_t) {});
    if (at < 0 || !r.Seek(at)) return 0;
    const std::uint32_t size = r.U32BE();
    r.Skip(4);
    const std::uint64_t large = size == 1 ? r.U64BE() : size;
    if (!r.Ok() || large > std::uint64_t(INT64_MAX) || !IECheckedAdd(at, std::int64_t(large), claimed)) return 0;
  }
  const std::int64_t real = std::int64_t(file.size());
  if (!IsType(file.data() + at + 4, "mdat") || !IEDataCanHold(real, claimed) || claimed > kWholeFileCap) return 0;
  file.resize(static_cast<std::size_t>(claimed), 0);
  return real;
}

// ---- the track ------------------------------------------------------------------------------

std::string Why(const char* what, avifResult result) {
  const char* text = Avif().avifResultToString(result);
  return std::string(what) + (text != nullptr && text[0] != '\0' ? std::string(": ") + text : std::string());
}

// A parsed sequence and its frames, decoded one at a time into one RGB buffer.
class TSequence {
 public:
  // The file read and its track parsed (no frame decoded). False with
  // progress failed.
  bool Open(TStream& stream, TProgressRec& progress) {
    if (Avif.Load(progress) == nullptr || !IEReadRest(stream, file_, progress)) return false;
    real_ = PadCutMediaData(file_);
    if (real_ > 0) progress.Warn("AVIF sequence cut short");
    decoder_.reset(Avif().avifDecoderCreate());
    if (!decoder_) {
      progress.Fail("cannot start the AVIF decoder");
      return false;
    }
    avifResult result = Avif().avifDecoderSetSource(decoder_.get(), AVIF_DECODER_SOURCE_TRACKS);
    if (result == AVIF_RESULT_OK) result = Avif().avifDecoderSetIOMemory(decoder_.get(), file_.data(), file_.size());
    if (result == AVIF_RESULT_OK) result = Avif().avifDecoderParse(decoder_.get());
    if (result != AVIF_RESULT_OK || decoder_->imageCount < 1) {
      progress.Fail(Why("bad AVIF sequence", result));
      return false;
    }
    return true;
  }

  // The record told the size, frame count and profile of the track.
  void Describe(TIOParamsVals& params) const {
    const avifImage& image = *decoder_->image;
    params.WIDTH = params.ORIGINALWIDTH = static_cast<int>(image.width);
    params.HEIGHT = params.ORIGINALHEIGHT = static_cast<int>(image.height);
    params.BITSPERSAMPLE = image.depth > 8 ? 16 : 8;
    params.SAMPLESPERPIXEL = decoder_->alphaPresent ? 4 : 3;
    params.FreeColorMap();
    params.SetImageCount(decoder_->imageCount);
    // libavif of this platform does not tell how often a sequence repeats;
    // viewers loop it.
    params.GIF_LOOPCOUNT = 0;
    TIECarried carried;
    if (image.icc.size > 0) carried.Icc.assign(image.icc.data, image.icc.data + image.icc.size);
    IETakeCarried(params, carried);
  }

  int Count() const { return decoder_->imageCount; }

  // Frame `index` (-1: the one after the last decoded) into bitmap, its
  // duration into the record. False with progress failed.
  bool Decode(int index, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress) {
    const std::uint32_t frame = static_cast<std::uint32_t>(index < 0 ? decoder_->imageIndex + 1 : index);
    avifExtent extent{};
    if (real_ > 0 && (Avif().avifDecoderNthImageMaxExtent(decoder_.get(), frame, &extent) != AVIF_RESULT_OK ||
                      extent.offset + extent.size > std::uint64_t(real_))) {
      progress.Fail("AVIF sequence cut short");
      return false;
    }
    const avifResult result = index < 0 ? Avif().avifDecoderNextImage(decoder_.get())
                                        : Avif().avifDecoderNthImage(decoder_.get(), frame);
    if (result != AVIF_RESULT_OK) {
      progress.Fail(Why("bad AVIF sequence data", result));
      return false;
    }
    const avifImage& image = *decoder_->image;
    const bool wide = image.depth > 8, alpha = image.alphaPlane != nullptr;
    if (!IEImageSizeAllowed(image.width, image.height, wide ? 64 : 32)) {
      progress.Fail("AVIF sequence frame too large");
      return false;
    }
    avifRGBImage rgb;
    Avif().avifRGBImageSetDefaults(&rgb, &image);
    rgb.format = alpha ? AVIF_RGB_FORMAT_RGBA : AVIF_RGB_FORMAT_RGB;
    rgb.depth = wide ? 16 : 8;
    rgb.rowBytes = rgb.width * Avif().avifRGBImagePixelSize(&rgb);
    pixels_.assign(std::size_t(rgb.rowBytes) * rgb.height, 0);
    rgb.pixels = pixels_.data();
    const avifResult converted = Avif().avifImageYUVToRGB(&image, &rgb);
    if (converted != AVIF_RESULT_OK) {
      progress.Fail(Why("bad AVIF sequence data", converted));
      return false;
    }
    if (!IEFromInterleaved(bitmap, pixels_.data(), static_cast<int>(rgb.width), static_cast<int>(rgb.height),
                           rgb.rowBytes, alpha ? 4 : 3, static_cast<int>(rgb.depth))) {
      progress.Fail("not enough memory for the AVIF image");
      return false;
    }
    params.WIDTH = bitmap.GetWidth();
    params.HEIGHT = bitmap.GetHeight();
    // Hundredths of a second, rounded, from the track's own units.
    const avifImageTiming& t = decoder_->imageTiming;
    const std::uint64_t hundredths = t.timescale == 0 ? 0 : (t.durationInTimescales * 100 + t.timescale / 2) / t.timescale;
    params.GIF_DELAYTIME = static_cast<std::int32_t>(std::min<std::uint64_t>(hundredths, 0xFFFF));
    return true;
  }

 private:
  std::vector<std::uint8_t> file_;  // libavif reads from it while it lives
  std::unique_ptr<avifDecoder, TDecoderDeleter> decoder_;
  std::vector<std::uint8_t> pixels_;
  std::int64_t real_ = 0;  // the bytes the file has, when it was padded
};

}  // namespace

TAVIFSequence AVIFSequenceOf(TStream& stream) {
  const std::int64_t start = stream.GetPosition();
  const TBoxes b = ScanBoxes(stream);
  stream.Seek(start, soBeginning);
  if (!b.Avis || !b.Moov) return TAVIFSequence::None;
  return b.Pitm ? TAVIFSequence::WithStill : TAVIFSequence::Only;
}

void AVIFSFrameRead(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress, bool preview) {
  bitmap.RemoveAlphaChannel();
  TSequence sequence;
  if (!sequence.Open(stream, progress)) return;
  sequence.Describe(params);
  if (preview) return;
  const int index = std::max(0, params.HEIF_IMAGEINDEX);
  if (index >= sequence.Count()) {
    progress.Fail("AVIF frame " + std::to_string(index) + " not found (the sequence has " +
                  std::to_string(sequence.Count()) + ")");
    return;
  }
  if (sequence.Decode(index, bitmap, params, progress)) progress.Report(100);
}

int AVIFSFrameCount(TStream& stream) {
  const std::int64_t start = stream.GetPosition();
  bool failed = false;
  TProgressRec quiet;
  quiet.AbortFlag = &failed;
  TSequence sequence;
  const int count = sequence.Open(stream, quiet) ? sequence.Count() : 0;
  stream.Seek(start, soBeginning);
  return count;
}

void AVIFSReadEveryFrame(TStream& stream, TIOParamsVals& params, TProgressRec& progress, const TAVIFSEveryFrame& onFrame) {
  TSequence sequence;
  if (!sequence.Open(stream, progress)) return;
  sequence.Describe(params);
  TIEBitmap frame;
  for (int k = 0; k < sequence.Count(); ++k)
    if (!sequence.Decode(-1, frame, params, progress) || !onFrame(frame, k, sequence.Count())) return;
}

}  // namespace pravik
