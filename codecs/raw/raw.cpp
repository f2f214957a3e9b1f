#include "codecs/raw/raw.h"

#include "codecs/jpeg/jpeg.h"
#include "codecs/raw/raw_module.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "image/bitmap.h"
#include "imageio/base/kit.h"
#include "imageio/base/limits.h"
#include "imageio/base/params.h"
#include "imageio/base/progress.h"
#include "imageio/base/quiet_progress.h"
#include "imageio/base/stream.h"

namespace pravik {

namespace {

// LibRaw, loaded by the first raw file (or content test that gets as far).
const TModuleTable<TLibRaw> RawLib("raw", PRAVIK_LINKED(pravik_raw_module), "The camera raw reader");

struct TRawDeleter {
  void operator()(libraw_data_t* r) const { RawLib().libraw_close(r); }
};
struct TImageDeleter {
  void operator()(libraw_processed_image_t* i) const { RawLib().libraw_dcraw_clear_mem(i); }
};
using TRaw = std::unique_ptr<libraw_data_t, TRawDeleter>;

// What LibRaw would otherwise print on standard error: damaged or missing
// data (offset -1: the data ended early), and memory it could not get. The
// reader turns it into its warning.
struct TRawNotes {
  bool Damaged = false, CutShort = false;
  std::int64_t At = 0;  // the first damaged byte
  static void OnData(void* self, const char*, const int offset) {
    auto& n = *static_cast<TRawNotes*>(self);
    if (offset < 0) n.CutShort = true;
    else if (!n.Damaged) n.At = offset;
    n.Damaged = true;
  }
  static void OnMemory(void* self, const char*, const char*) { static_cast<TRawNotes*>(self)->Damaged = true; }
  std::string Warning() const {
    return CutShort ? "camera raw data cut short" : "damaged camera raw data at byte " + std::to_string(At);
  }
};

// The development LibRaw's own dcraw_emu -w gives: camera white balance,
// sRGB, 8 bits; the raw data a hostile header could claim is capped.
TRaw OpenRaw(std::vector<std::uint8_t>& file, bool halfSize, TRawNotes& notes, int& error) {
  TRaw raw(RawLib().libraw_init(0));
  if (!raw) {
    error = LIBRAW_UNSUFFICIENT_MEMORY;
    return raw;
  }
  RawLib().libraw_set_dataerror_handler(raw.get(), TRawNotes::OnData, &notes);
  RawLib().libraw_set_memerror_handler(raw.get(), TRawNotes::OnMemory, &notes);
  libraw_output_params_t& o = raw->params;
  o.use_camera_wb = 1;
  o.output_color = 1;
  o.output_bps = 8;
  o.half_size = halfSize ? 1 : 0;
  o.max_raw_memory_mb = static_cast<unsigned>(std::clamp<std::int64_t>(iegMaxDecodedBytes >> 20, 64, 4096));
  error = RawLib().libraw_open_buffer(raw.get(), file.data(), file.size());
  return raw;
}

// The camera's data as EXIF fields: the developed picture is upright.
void CameraToRecord(const libraw_data_t& r, TIOParamsVals& p) {
  p.EXIF_HASEXIF = true;
  p.EXIF_MAKE = r.idata.make;
  p.EXIF_MODEL = r.idata.model;
  p.RAW_CAMERA = std::string(r.idata.make) + " " + r.idata.model;
  p.EXIF_ARTIST = r.other.artist;
  p.EXIF_IMAGEDESCRIPTION = r.other.desc;
  if (r.other.shutter > 0) p.EXIF_EXPOSURETIME = r.other.shutter;
  if (r.other.aperture > 0) p.EXIF_FNUMBER = r.other.aperture;
  if (r.other.focal_len > 0) p.EXIF_FOCALLENGTH = r.other.focal_len;
  if (r.other.iso_speed > 0) p.EXIF_ISOSPEEDRATINGS[0] = static_cast<std::int32_t>(std::lround(r.other.iso_speed));
  if (r.other.timestamp > 0) {
    const std::time_t t = r.other.timestamp;
    std::tm tm{};
#ifdef _WIN32
    gmtime_s(&tm, &t);
#else
    gmtime_r(&t, &tm);
#endif
    char text[32];
    std::strftime(text, sizeof text, "%Y:%m:%d %H:%M:%S", &tm);
    p.EXIF_DATETIMEORIGINAL = text;
  }
  p.SetEXIF_Orientation(1);
}

// LibRaw's flip (as the camera was held) as an EXIF orientation: the
// inverse of the table dcraw reads the orientation tag with.
int OrientationOfFlip(int flip) {
  constexpr int kOrientation[8] = {1, 2, 4, 3, 5, 8, 6, 7};
  return flip >= 0 && flip < 8 ? kOrientation[flip] : 1;
}

// The preview the camera embedded, for a file whose raw data cannot be read:
// a JPEG, or 8-bit RGB samples. Turned as the developed picture would be.
// False when there is none to show (the caller's failure stands).
// LibRaw takes no further call after a failed unpack: the file is opened anew.
bool ReadPreview(std::vector<std::uint8_t>& file, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress) {
  TRawNotes notes;
  int error = 0;
  TRaw opened = OpenRaw(file, false, notes, error);
  if (!opened || error != LIBRAW_SUCCESS || RawLib().libraw_unpack_thumb(opened.get()) != LIBRAW_SUCCESS) return false;
  libraw_data_t& raw = *opened;
  std::unique_ptr<libraw_processed_image_t, TImageDeleter> thumb(RawLib().libraw_dcraw_make_mem_thumb(&raw, &error));
  if (!thumb) return false;
  if (thumb->type == LIBRAW_IMAGE_JPEG) {
    TReadOnlyMemoryStream jpeg(thumb->data, thumb->data_size);
    TIOParamsVals scratch;  // the camera's record stays
    TIEQuietOutcome outcome;
    TProgressRec quiet = outcome.Progress();
    ReadJPegStream(jpeg, nullptr, bitmap, scratch, quiet, false, false, false, false, false, false, -1, false);
    if (outcome.Abort || !outcome.Warning.empty() || bitmap.IsEmpty()) return false;
  } else if (thumb->type == LIBRAW_IMAGE_BITMAP && thumb->colors == 3 && thumb->bits == 8) {
    if (!IEImageSizeAllowed(thumb->width, thumb->height, 24) ||
        std::int64_t(thumb->width) * thumb->height * 3 > std::int64_t(thumb->data_size) ||
        !IEFromInterleaved(bitmap, thumb->data, thumb->width, thumb->height, std::int64_t(thumb->width) * 3, 3, 8))
      return false;
  } else {
    return false;
  }
  IETurnUpright(bitmap, params, OrientationOfFlip(raw.sizes.flip));
  params.WIDTH = params.ORIGINALWIDTH = bitmap.GetWidth();
  params.HEIGHT = params.ORIGINALHEIGHT = bitmap.GetHeight();
  progress.Warn("raw data unreadable; wrote the embedded " + std::to_string(bitmap.GetWidth()) + "x" +
                std::to_string(bitmap.GetHeight()) + " preview");
  return true;
}

}  // namespace

bool IERAWTryStream(TStream& stream) {
  // LibRaw needs the whole file to be sure; files of no plausible size are
  // not asked about.
  const std::int64_t pos = stream.GetPosition();
  const std::int64_t size = stream.GetSize() - pos;
  if (size < 1024 || size > (std::int64_t(256) << 20)) return false;
  std::vector<std::uint8_t> file;
  TProgressRec quiet;
  const bool read = IEReadRest(stream, file, quiet);
  stream.Seek(pos, soBeginning);
  if (!read || RawLib.Load(quiet) == nullptr) return false;
  int error = 0;
  TRawNotes notes;
  TRaw raw = OpenRaw(file, false, notes, error);
  return raw && error == LIBRAW_SUCCESS;
}

void RAWFrameRead(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress, bool preview) {
  bitmap.RemoveAlphaChannel();
  if (RawLib.Load(progress) == nullptr) return;
  std::vector<std::uint8_t> file;
  if (!IEReadRest(stream, file, progress)) return;
  int error = 0;
  TRawNotes notes;
  TRaw raw = OpenRaw(file, params.RAW_HALFSIZE, notes, error);
  if (!raw || error != LIBRAW_SUCCESS) {
    progress.Fail(error == LIBRAW_FILE_UNSUPPORTED ? "not a camera raw file LibRaw knows"
                                                   : std::string("bad camera raw file: ") + RawLib().libraw_strerror(error));
    return;
  }
  const libraw_image_sizes_t& s = raw->sizes;
  // The developed size, turned as the camera held it.
  const bool turned = s.flip == 5 || s.flip == 6;
  const int w = params.RAW_HALFSIZE ? (s.width + 1) / 2 : s.width;
  const int h = params.RAW_HALFSIZE ? (s.height + 1) / 2 : s.height;
  params.WIDTH = turned ? h : w;
  params.HEIGHT = turned ? w : h;
  // The full size, even when developed at half: what a resize measures.
  params.ORIGINALWIDTH = turned ? s.height : s.width;
  params.ORIGINALHEIGHT = turned ? s.width : s.height;
  params.BITSPERSAMPLE = 8;
  params.SAMPLESPERPIXEL = 3;
  params.FreeColorMap();
  params.SetImageCount(1);
  CameraToRecord(*raw, params);
  if (preview) return;
  if (!IEImageSizeAllowed(s.raw_width, s.raw_height, 64) || !IEImageSizeAllowed(w, h, 64)) {
    progress.Fail("camera raw image too large");
    return;
  }
  progress.Report(5);
  if ((error = RawLib().libraw_unpack(raw.get())) != LIBRAW_SUCCESS) {
    // Stripped or cut: the camera's own preview may stand in, said so.
    if (!ReadPreview(file, bitmap, params, progress))
      progress.Fail(std::string("bad camera raw data: ") + RawLib().libraw_strerror(error));
    return;
  }
  progress.Report(40);
  if ((error = RawLib().libraw_dcraw_process(raw.get())) != LIBRAW_SUCCESS) {
    progress.Fail(std::string("camera raw could not be developed: ") + RawLib().libraw_strerror(error));
    return;
  }
  progress.Report(90);
  std::unique_ptr<libraw_processed_image_t, TImageDeleter> image(RawLib().libraw_dcraw_make_mem_image(raw.get(), &error));
  if (!image || image->type != LIBRAW_IMAGE_BITMAP || image->colors != 3 || image->bits != 8) {
    progress.Fail("camera raw could not be developed");
    return;
  }
  // LibRaw's working picture (four 16-bit samples a pixel) and the raw data
  // go before the developed picture is taken over (or, when its packed rows
  // are too close for the bitmap's, copied).
  RawLib().libraw_recycle(raw.get());
  const int width = image->width, height = image->height;
  libraw_processed_image_t* developed = image.release();
  if (!IEAdoptInterleaved(bitmap, developed->data, width, height, std::int64_t(width) * 3, 3, 8,
                          [developed] { TImageDeleter()(developed); })) {
    progress.Fail("not enough memory for the camera raw image");
    return;
  }
  params.WIDTH = width;
  params.HEIGHT = height;
  if (notes.Damaged) progress.Warn(notes.Warning());  // LibRaw develops what it could read
  progress.Report(100);
}

}  // namespace pravik
