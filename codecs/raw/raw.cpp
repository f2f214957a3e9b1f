#include "codecs/raw/raw.h"

#include "codecs/jpeg/jpeg.h"
#include "codecs/raw/raw_module.h"

#include <algorithm>
#include <array>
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
#include "imageio/base/rows.h"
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


// LibRaw's developed picture (four 16-bit samples a pixel, in its output
// colours) made into 8-bit rows as LibRaw's own output makes them: a white
// point from the picture's histogram, LibRaw's gamma curve up to it, and the
// turn the camera was held at. A row at a time, so that the developed
// picture is never copied whole.
class TRawRows {
 public:
  // False when the picture is not one made so here: a stretched picture
  // (pixels not square) or a SuperCCD one, whose histogram LibRaw counts
  // before its last step or by half; LibRaw's own output stands for those.
  static bool Takes(const libraw_data_t& r) {
    return r.image != nullptr && r.idata.colors == 3 && r.sizes.pixel_aspect == 1.0 &&
           r.rawdata.ioparams.fuji_width == 0 && r.sizes.iwidth == r.sizes.width && r.sizes.iheight == r.sizes.height &&
           r.sizes.width > 0 && r.sizes.height > 0;
  }

  explicit TRawRows(const libraw_data_t& r)
      : image_(r.image), width_(r.sizes.width), height_(r.sizes.height), flip_(r.sizes.flip) {
    MakeCurve(r);
  }

  int Width() const { return flip_ & 4 ? height_ : width_; }
  int Height() const { return flip_ & 4 ? width_ : height_; }

  // Row y of the upright picture as blue, green, red.
  void Row(int y, std::uint8_t* out) const {
    const std::int64_t first = Index(y, 0), step = Width() > 1 ? Index(y, 1) - first : 0;
    for (int x = 0; x < Width(); ++x, out += 3) {
      const std::uint16_t* pixel = image_[first + step * x];
      out[0] = curve_[pixel[2]];
      out[1] = curve_[pixel[1]];
      out[2] = curve_[pixel[0]];
    }
  }

 private:
  // Where the upright picture's pixel (row, col) lies in LibRaw's picture.
  std::int64_t Index(int row, int col) const {
    if (flip_ & 4) std::swap(row, col);
    if (flip_ & 2) row = height_ - 1 - row;
    if (flip_ & 1) col = width_ - 1 - col;
    return std::int64_t(row) * width_ + col;
  }

  // The white point is where the brightest auto_bright_thr of a channel's
  // pixels begins (the highest of the three), in steps of 8; the curve is
  // LibRaw's: a linear toe of slope gamm[1] joined smoothly to a power of
  // gamm[0], scaled so that the white point maps to the top.
  void MakeCurve(const libraw_data_t& r) {
    const libraw_output_params_t& o = r.params;
    int white = 0x2000;
    if (!((o.highlight & ~2) || o.no_auto_bright)) {
      std::vector<std::array<int, 0x2000>> histogram(3);
      for (std::int64_t i = 0, n = std::int64_t(width_) * height_; i < n; ++i)
        for (int c = 0; c < 3; ++c) ++histogram[std::size_t(c)][image_[i][c] >> 3];
      // The threshold as LibRaw computes it: the pixel count in single precision.
      const int brightest = static_cast<int>(static_cast<float>(width_ * height_) * o.auto_bright_thr);
      white = 0;
      for (const auto& counts : histogram) {
        int level = 0x2000, total = 0;
        while (--level > 32)
          if ((total += counts[std::size_t(level)]) > brightest) break;
        white = std::max(white, level);
      }
    }
    const int top = static_cast<int>(static_cast<float>(white << 3) / o.bright);
    const double power = o.gamm[0], slope = o.gamm[1];
    // The toe ends where line and power curve meet with the same slope:
    // found by halving, 48 times, the interval it lies in.
    double knee = 0, offset = 0, bound[2] = {0, 0};
    bound[slope >= 1] = 1;
    if (slope != 0 && (slope - 1) * (power - 1) <= 0) {
      for (int i = 0; i < 48; ++i) {
        knee = (bound[0] + bound[1]) / 2;
        if (power != 0)
          bound[(std::pow(knee / slope, -power) - 1) / power - 1 / knee > -1] = knee;
        else
          bound[knee / std::exp(1 - 1 / knee) < slope] = knee;
      }
      offset = power != 0 ? knee * (1 / power - 1) : 0;
    }
    const double toe = slope != 0 ? knee / slope : 0;
    for (int i = 0; i < 0x10000; ++i) {
      const double v = static_cast<double>(i) / top;
      std::uint16_t level = 0xFFFF;
      if (v < 1)
        level = static_cast<std::uint16_t>(
            0x10000 * (v < toe ? v * slope : power != 0 ? std::pow(v, power) * (1 + offset) - offset : std::log(v) * knee + 1));
      curve_[std::size_t(i)] = static_cast<std::uint8_t>(level >> 8);
    }
  }

  const std::uint16_t (*image_)[4];
  int width_, height_, flip_;  // LibRaw's picture's, before the turn
  std::array<std::uint8_t, 0x10000> curve_{};
};

// A raw file opened and developed by LibRaw, its picture in LibRaw's hands.
// The file is declared first: LibRaw reads it in place.
struct TDeveloped {
  std::vector<std::uint8_t> file;
  std::unique_ptr<TRawNotes> notes = std::make_unique<TRawNotes>();
  TRaw raw;
};

enum class TDevelopment { Failed, Unread, Developed };

// Opens the raw file, describes it in params and (unless only its
// description is wanted) develops it: Developed with LibRaw's picture in
// `developed` (the file it was read from let go); Unread where the raw data
// could not be read, with the camera's preview in *previewInto if that is
// given and there is one (else, when given, with progress.Fail); Failed
// with progress.Fail (or when only the description was wanted).
TDevelopment Develop(TStream& stream, TIEBitmap* previewInto, TIOParamsVals& params, TProgressRec& progress,
                     bool preview, TDeveloped& developed) {
  if (RawLib.Load(progress) == nullptr) return TDevelopment::Failed;
  std::vector<std::uint8_t>& file = developed.file;
  if (!IEReadRest(stream, file, progress)) return TDevelopment::Failed;
  int error = 0;
  developed.raw = OpenRaw(file, params.RAW_HALFSIZE, *developed.notes, error);
  libraw_data_t* raw = developed.raw.get();
  if (raw == nullptr || error != LIBRAW_SUCCESS) {
    progress.Fail(error == LIBRAW_FILE_UNSUPPORTED ? "not a camera raw file LibRaw knows"
                                                   : std::string("bad camera raw file: ") + RawLib().libraw_strerror(error));
    return TDevelopment::Failed;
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
  if (preview) return TDevelopment::Failed;
  if (!IEImageSizeAllowed(s.raw_width, s.raw_height, 64) || !IEImageSizeAllowed(w, h, 64)) {
    progress.Fail("camera raw image too large");
    return TDevelopment::Failed;
  }
  progress.Report(5);
  if ((error = RawLib().libraw_unpack(raw)) != LIBRAW_SUCCESS) {
    // Stripped or cut: the camera's own preview may stand in, said so.
    if (previewInto != nullptr && !ReadPreview(file, *previewInto, params, progress))
      progress.Fail(std::string("bad camera raw data: ") + RawLib().libraw_strerror(error));
    return TDevelopment::Unread;
  }
  progress.Report(40);
  if ((error = RawLib().libraw_dcraw_process(raw)) != LIBRAW_SUCCESS) {
    progress.Fail(std::string("camera raw could not be developed: ") + RawLib().libraw_strerror(error));
    return TDevelopment::Failed;
  }
  // Developed: nothing more is read from the file.
  RawLib().libraw_recycle_datastream(raw);
  IEReleaseMemory(file);
  progress.Report(90);
  return TDevelopment::Developed;
}

// LibRaw's own 8-bit output, adopted as the bitmap's rows: for the pictures
// TRawRows does not make.
bool AdoptLibRawOutput(TDeveloped& developed, TIEBitmap& bitmap, TProgressRec& progress) {
  int error = 0;
  std::unique_ptr<libraw_processed_image_t, TImageDeleter> image(
      RawLib().libraw_dcraw_make_mem_image(developed.raw.get(), &error));
  if (!image || image->type != LIBRAW_IMAGE_BITMAP || image->colors != 3 || image->bits != 8) {
    progress.Fail("camera raw could not be developed");
    return false;
  }
  // LibRaw's working picture and the raw data go before the developed
  // picture is taken over (or, when its packed rows are too close for the
  // bitmap's, copied).
  developed.raw.reset();
  const int width = image->width, height = image->height;
  libraw_processed_image_t* output = image.release();
  if (!IEAdoptInterleaved(bitmap, output->data, width, height, std::int64_t(width) * 3, 3, 8,
                          [output] { TImageDeleter()(output); })) {
    progress.Fail("not enough memory for the camera raw image");
    return false;
  }
  return true;
}

// The rows of a developed raw picture, made as they are asked for.
class TRawRowSource final : public TIERowSource {
 public:
  TRawRowSource(std::unique_ptr<TDeveloped> developed, const TProgressRec& progress)
      : developed_(std::move(developed)), rows_(*developed_->raw), progress_(progress) {
    SetShape(rows_.Width(), rows_.Height(), ie24RGB);
  }

 private:
  bool DoRead(std::uint8_t* const* rows, int count) override {
    for (int i = 0; i < count; ++i) rows_.Row(Position() + i, rows[i]);
    return !progress_.Aborted();
  }
  std::unique_ptr<TDeveloped> developed_;
  TRawRows rows_;
  TProgressRec progress_;
};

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
  TDeveloped developed;
  if (Develop(stream, &bitmap, params, progress, preview, developed) != TDevelopment::Developed) return;
  if (TRawRows::Takes(*developed.raw)) {
    const TRawRows rows(*developed.raw);
    if (!bitmap.Allocate(rows.Width(), rows.Height(), ie24RGB)) return progress.Fail("not enough memory for the camera raw image");
    for (int y = 0; y < rows.Height(); ++y) rows.Row(y, bitmap.GetScanLine(y));
  } else if (!AdoptLibRawOutput(developed, bitmap, progress)) {
    return;
  }
  params.WIDTH = bitmap.GetWidth();
  params.HEIGHT = bitmap.GetHeight();
  if (developed.notes->Damaged) progress.Warn(developed.notes->Warning());  // LibRaw develops what it could read
  progress.Report(100);
}

std::unique_ptr<TIERowSource> RAWOpenRows(std::unique_ptr<TStream> stream, TIOParamsVals& params,
                                          const TProgressRec& progress) {
  TProgressRec own = progress;
  auto developed = std::make_unique<TDeveloped>();
  // A preview standing in for unreadable raw data goes the whole way.
  if (Develop(*stream, nullptr, params, own, false, *developed) != TDevelopment::Developed ||
      !TRawRows::Takes(*developed->raw))
    return nullptr;
  if (developed->notes->Damaged) own.Warn(developed->notes->Warning());
  auto rows = std::make_unique<TRawRowSource>(std::move(developed), own);
  params.WIDTH = rows->Width();
  params.HEIGHT = rows->Height();
  return rows;
}

}  // namespace pravik
